// The converter of ViewSpec.
#pragma once

#include "abi/custom/detail.hpp"

namespace velmorant::abi {

template <>
struct Converter<ViewSpec> {
  static void write(WireWriter& out, const ViewSpec& spec) {
    out.write<std::int32_t>(static_cast<std::int32_t>(spec.index()) + 1);
    std::visit(
        [&out](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, view_spec::Inbox> || std::is_same_v<V, view_spec::Search>) {
            out.write<std::int64_t>(v.account);
          } else if constexpr (std::is_same_v<V, view_spec::Split>) {
            out.write<std::int64_t>(v.account);
            Converter<Triage>::write(out, v.triage);
          } else if constexpr (std::is_same_v<V, view_spec::Splits>) {
            out.write<std::int64_t>(v.account);
            Converter<std::vector<Triage>>::write(out, v.triages);
          } else if constexpr (std::is_same_v<V, view_spec::Container>) {
            out.write<std::int64_t>(v.container_id);
          } else if constexpr (std::is_same_v<V, view_spec::Label>) {
            out.write<std::int64_t>(v.account);
            out.write<std::int64_t>(v.label);
          } else {
            out.write<std::uint32_t>(v.rows);
            out.write<std::uint64_t>(v.seed);
          }
        },
        spec);
  }
  static LiftResult<ViewSpec> try_read(WireReader& in) {
    auto number = in.read_case(7, "ViewSpec");
    if (!number) return std::unexpected(std::move(number.error()));
    switch (*number) {
      case 1: {
        view_spec::Inbox v;
        VELMORANT_ABI_READ(std::int64_t, v.account)
        return v;
      }
      case 2: {
        view_spec::Split v;
        VELMORANT_ABI_READ(std::int64_t, v.account)
        VELMORANT_ABI_READ(Triage, v.triage)
        return v;
      }
      case 3: {
        view_spec::Splits v;
        VELMORANT_ABI_READ(std::int64_t, v.account)
        VELMORANT_ABI_READ(std::vector<Triage>, v.triages)
        return v;
      }
      case 4: {
        view_spec::Container v;
        VELMORANT_ABI_READ(std::int64_t, v.container_id)
        return v;
      }
      case 5: {
        view_spec::Label v;
        VELMORANT_ABI_READ(std::int64_t, v.account)
        VELMORANT_ABI_READ(std::int64_t, v.label)
        return v;
      }
      case 6: {
        view_spec::Search v;
        VELMORANT_ABI_READ(std::int64_t, v.account)
        return v;
      }
      default: {
        view_spec::Synthetic v;
        VELMORANT_ABI_READ(std::uint32_t, v.rows)
        VELMORANT_ABI_READ(std::uint64_t, v.seed)
        return v;
      }
    }
  }
};

}  // namespace velmorant::abi

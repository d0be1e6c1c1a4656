// The converter of SearchChipValue: the core's one folder chip is two cases on the wire, by role
// (7) or by name (8).
#pragma once

#include "abi/custom/detail.hpp"

namespace velmorant::abi {

template <>
struct Converter<SearchChipValue> {
  static void write(WireWriter& out, const SearchChipValue& value) {
    std::visit(
        [&out](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, chip::From>) {
            out.write<std::int32_t>(1);
            Converter<std::string>::write(out, v.text);
          } else if constexpr (std::is_same_v<V, chip::To>) {
            out.write<std::int32_t>(2);
            Converter<std::string>::write(out, v.text);
          } else if constexpr (std::is_same_v<V, chip::Subject>) {
            out.write<std::int32_t>(3);
            Converter<std::string>::write(out, v.text);
          } else if constexpr (std::is_same_v<V, chip::HasAttachment>) {
            out.write<std::int32_t>(4);
          } else if constexpr (std::is_same_v<V, chip::OfFileKind>) {
            out.write<std::int32_t>(5);
            Converter<FileKind>::write(out, v.kind);
          } else if constexpr (std::is_same_v<V, chip::Date>) {
            out.write<std::int32_t>(6);
            Converter<std::optional<std::int64_t>>::write(out, v.start);
            Converter<std::optional<std::int64_t>>::write(out, v.end);
          } else if constexpr (std::is_same_v<V, chip::Folder>) {
            if (const auto* role = std::get_if<ContainerRole>(&v.folder)) {
              out.write<std::int32_t>(7);
              Converter<ContainerRole>::write(out, *role);
            } else {
              out.write<std::int32_t>(8);
              Converter<std::string>::write(out, std::get<std::string>(v.folder));
            }
          } else if constexpr (std::is_same_v<V, chip::Unread>) {
            out.write<std::int32_t>(9);
          } else if constexpr (std::is_same_v<V, chip::Read>) {
            out.write<std::int32_t>(10);
          } else {
            out.write<std::int32_t>(11);
          }
        },
        value);
  }
  static LiftResult<SearchChipValue> try_read(WireReader& in) {
    auto number = in.read_case(11, "SearchChipValue");
    if (!number) return std::unexpected(std::move(number.error()));
    std::string text;
    switch (*number) {
      case 1: VELMORANT_ABI_READ(std::string, text) return chip::From{std::move(text)};
      case 2: VELMORANT_ABI_READ(std::string, text) return chip::To{std::move(text)};
      case 3: VELMORANT_ABI_READ(std::string, text) return chip::Subject{std::move(text)};
      case 4: return chip::HasAttachment{};
      case 5: {
        chip::OfFileKind v;
        VELMORANT_ABI_READ(FileKind, v.kind)
        return v;
      }
      case 6: {
        chip::Date v;
        VELMORANT_ABI_READ(std::optional<std::int64_t>, v.start)
        VELMORANT_ABI_READ(std::optional<std::int64_t>, v.end)
        return v;
      }
      case 7: {
        ContainerRole role{};
        VELMORANT_ABI_READ(ContainerRole, role)
        return chip::Folder{role};
      }
      case 8: VELMORANT_ABI_READ(std::string, text) return chip::Folder{std::move(text)};
      case 9: return chip::Unread{};
      case 10: return chip::Read{};
      default: return chip::Flagged{};
    }
  }
};

}  // namespace velmorant::abi

// The converter of WeightState.
#pragma once

#include "abi/custom/detail.hpp"

namespace velmorant::abi {

template <>
struct Converter<WeightState> {
  using Kind = WeightState::Kind;
  static void write(WireWriter& out, const WeightState& s) {
    custom_detail::write_kind(out, s.kind);
    if (s.kind == Kind::Waiting || s.kind == Kind::Downloading) {
      out.write<std::uint64_t>(s.received);
      out.write<std::uint64_t>(s.total);
    }
    if (s.kind == Kind::Failed) Converter<std::string>::write(out, s.message);
  }
  static LiftResult<WeightState> try_read(WireReader& in) {
    auto kind = custom_detail::read_kind<Kind>(in, 8, "WeightState");
    if (!kind) return std::unexpected(std::move(kind.error()));
    WeightState s;
    s.kind = *kind;
    if (s.kind == Kind::Waiting || s.kind == Kind::Downloading) {
      VELMORANT_ABI_READ(std::uint64_t, s.received)
      VELMORANT_ABI_READ(std::uint64_t, s.total)
    }
    if (s.kind == Kind::Failed) VELMORANT_ABI_READ(std::string, s.message)
    return s;
  }
};

}  // namespace velmorant::abi

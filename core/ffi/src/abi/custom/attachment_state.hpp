// The converter of AttachmentState.
#pragma once

#include "abi/custom/detail.hpp"

namespace velmorant::abi {

template <>
struct Converter<AttachmentState> {
  using Kind = AttachmentState::Kind;
  static void write(WireWriter& out, const AttachmentState& s) {
    custom_detail::write_kind(out, s.kind);
    if (s.kind == Kind::downloading) out.write<std::uint8_t>(s.percent);
    if (s.kind == Kind::failed) Converter<AttachmentFailure>::write(out, s.failure);
  }
  static LiftResult<AttachmentState> try_read(WireReader& in) {
    auto kind = custom_detail::read_kind<Kind>(in, 4, "AttachmentState");
    if (!kind) return std::unexpected(std::move(kind.error()));
    AttachmentState s;
    s.kind = *kind;
    if (s.kind == Kind::downloading) VELMORANT_ABI_READ(std::uint8_t, s.percent)
    if (s.kind == Kind::failed) VELMORANT_ABI_READ(AttachmentFailure, s.failure)
    return s;
  }
};

}  // namespace velmorant::abi

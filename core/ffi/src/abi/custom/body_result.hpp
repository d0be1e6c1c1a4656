// The converter of BodyResult.
#pragma once

#include "abi/custom/detail.hpp"

namespace velmorant::abi {

template <>
struct Converter<BodyResult> {
  using Kind = BodyResult::Kind;
  static void write(WireWriter& out, const BodyResult& r) {
    custom_detail::write_kind(out, r.kind);
    if (r.kind == Kind::ready) Converter<SanitizedHtml>::write(out, r.html);
    if (r.kind == Kind::unavailable) Converter<BodyUnavailable>::write(out, r.reason);
  }
  static LiftResult<BodyResult> try_read(WireReader& in) {
    auto kind = custom_detail::read_kind<Kind>(in, 3, "BodyResult");
    if (!kind) return std::unexpected(std::move(kind.error()));
    BodyResult r;
    r.kind = *kind;
    if (r.kind == Kind::ready) VELMORANT_ABI_READ(SanitizedHtml, r.html)
    if (r.kind == Kind::unavailable) VELMORANT_ABI_READ(BodyUnavailable, r.reason)
    return r;
  }
};

}  // namespace velmorant::abi

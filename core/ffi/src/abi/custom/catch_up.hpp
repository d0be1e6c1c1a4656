// The converter of CatchUp.
#pragma once

#include "abi/custom/detail.hpp"

namespace velmorant::abi {

template <>
struct Converter<CatchUp> {
  using Kind = CatchUp::Kind;
  static void write(WireWriter& out, const CatchUp& c) {
    custom_detail::write_kind(out, c.kind, 1);
    out.write<std::uint64_t>(c.count);
    if (c.kind == Kind::olderMail) Converter<std::optional<std::uint64_t>>::write(out, c.about);
  }
  static LiftResult<CatchUp> try_read(WireReader& in) {
    auto kind = custom_detail::read_kind<Kind>(in, 5, "CatchUp", 1);
    if (!kind) return std::unexpected(std::move(kind.error()));
    CatchUp c;
    c.kind = *kind;
    VELMORANT_ABI_READ(std::uint64_t, c.count)
    if (c.kind == Kind::olderMail) VELMORANT_ABI_READ(std::optional<std::uint64_t>, c.about)
    return c;
  }
};

}  // namespace velmorant::abi

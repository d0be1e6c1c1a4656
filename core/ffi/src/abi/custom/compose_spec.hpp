// The converter of ComposeSpec.
#pragma once

#include "abi/custom/detail.hpp"

namespace velmorant::abi {

template <>
struct Converter<ComposeSpec> {
  using Kind = ComposeSpec::Kind;
  static void write(WireWriter& out, const ComposeSpec& s) {
    custom_detail::write_kind(out, s.kind);
    out.write<std::int64_t>(s.id);
    if (s.kind == Kind::Reply) out.write_bool(s.all);
  }
  static LiftResult<ComposeSpec> try_read(WireReader& in) {
    auto kind = custom_detail::read_kind<Kind>(in, 3, "ComposeSpec");
    if (!kind) return std::unexpected(std::move(kind.error()));
    ComposeSpec s{*kind, 0, false};
    VELMORANT_ABI_READ(std::int64_t, s.id)
    if (s.kind == Kind::Reply) VELMORANT_ABI_READ(bool, s.all)
    return s;
  }
};

}  // namespace velmorant::abi

// The converter of RuleCompileError.
#pragma once

#include "abi/custom/detail.hpp"

namespace velmorant::abi {

template <>
struct Converter<RuleCompileError> {
  using Kind = RuleCompileError::Kind;
  static void write(WireWriter& out, const RuleCompileError& e) {
    custom_detail::write_kind(out, e.kind);
    if (e.kind == Kind::NotConfigured || e.kind == Kind::Failed) Converter<std::string>::write(out, e.text);
  }
  static LiftResult<RuleCompileError> try_read(WireReader& in) {
    auto kind = custom_detail::read_kind<Kind>(in, 7, "RuleCompileError");
    if (!kind) return std::unexpected(std::move(kind.error()));
    RuleCompileError e{*kind, {}};
    if (e.kind == Kind::NotConfigured || e.kind == Kind::Failed) VELMORANT_ABI_READ(std::string, e.text)
    return e;
  }
};

}  // namespace velmorant::abi

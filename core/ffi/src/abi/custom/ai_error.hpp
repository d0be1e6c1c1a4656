// The converter of AiError.
#pragma once

#include "abi/custom/detail.hpp"

namespace velmorant::abi {

template <>
struct Converter<AiError> {
  static void write(WireWriter& out, const AiError& e) {
    custom_detail::write_kind(out, e.kind);
    if (e.kind == AiError::Kind::NotConfigured || e.kind == AiError::Kind::Failed) {
      Converter<std::string>::write(out, e.text);
    }
  }
  static LiftResult<AiError> try_read(WireReader& in) {
    auto kind = custom_detail::read_kind<AiError::Kind>(in, 5, "AiError");
    if (!kind) return std::unexpected(std::move(kind.error()));
    AiError e{*kind, {}};
    if (e.kind == AiError::Kind::NotConfigured || e.kind == AiError::Kind::Failed) VELMORANT_ABI_READ(std::string, e.text)
    return e;
  }
};

}  // namespace velmorant::abi

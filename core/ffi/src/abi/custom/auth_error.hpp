// The converter of AuthError.
#pragma once

#include "abi/custom/detail.hpp"

namespace velmorant::abi {

template <>
struct Converter<AuthError> {
  using Kind = AuthError::Kind;
  static void write(WireWriter& out, const AuthError& e) {
    custom_detail::write_kind(out, e.kind);
    if (e.kind == Kind::InteractionRequired)
      Converter<std::optional<std::string>>::write(
          out, e.message.empty() ? std::nullopt : std::optional<std::string>(e.message));
    if (e.kind == Kind::ConsentRequired) Converter<std::optional<std::string>>::write(out, e.consent_link);
    if (e.kind == Kind::Failed || e.kind == Kind::Refused) Converter<std::string>::write(out, e.message);
  }
  static LiftResult<AuthError> try_read(WireReader& in) {
    auto kind = custom_detail::read_kind<Kind>(in, 6, "AuthError");
    if (!kind) return std::unexpected(std::move(kind.error()));
    AuthError e;
    e.kind = *kind;
    if (e.kind == Kind::InteractionRequired) {
      std::optional<std::string> reason;
      VELMORANT_ABI_READ(std::optional<std::string>, reason)
      e.message = reason.value_or(std::string());
    }
    if (e.kind == Kind::ConsentRequired) VELMORANT_ABI_READ(std::optional<std::string>, e.consent_link)
    if (e.kind == Kind::Failed || e.kind == Kind::Refused) VELMORANT_ABI_READ(std::string, e.message)
    return e;
  }
};

template <>
struct CatchAll<AuthError> {
  static AuthError failed(std::string message) {
    AuthError e;
    e.kind = AuthError::Kind::Failed;
    e.message = std::move(message);
    return e;
  }
};

}  // namespace velmorant::abi

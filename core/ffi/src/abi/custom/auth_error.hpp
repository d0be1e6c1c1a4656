// The converter of AuthError.
#pragma once

#include <chrono>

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
    if (e.kind == Kind::Failed || e.kind == Kind::Refused || e.kind == Kind::Unreachable)
      Converter<std::string>::write(out, e.message);
    if (e.kind == Kind::Throttled) out.write<std::int64_t>(e.retry_after.count());
  }
  static LiftResult<AuthError> try_read(WireReader& in) {
    auto kind = custom_detail::read_kind<Kind>(in, 8, "AuthError");
    if (!kind) return std::unexpected(std::move(kind.error()));
    AuthError e;
    e.kind = *kind;
    if (e.kind == Kind::InteractionRequired) {
      std::optional<std::string> reason;
      VELMORANT_ABI_READ(std::optional<std::string>, reason)
      e.message = reason.value_or(std::string());
    }
    if (e.kind == Kind::ConsentRequired) VELMORANT_ABI_READ(std::optional<std::string>, e.consent_link)
    if (e.kind == Kind::Failed || e.kind == Kind::Refused || e.kind == Kind::Unreachable)
      VELMORANT_ABI_READ(std::string, e.message)
    if (e.kind == Kind::Throttled) {
      std::int64_t ms = 0;
      VELMORANT_ABI_READ(std::int64_t, ms)
      e.retry_after = std::chrono::milliseconds(ms);
    }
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

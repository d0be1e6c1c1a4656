#include "velmorant/core/provider_error.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "velmorant/core/ports.hpp"

namespace velmorant {
namespace {

// `whole` and a fraction of `frac_digits` digits (trailing zeros dropped) with `unit`.
std::string with_fraction(std::uint64_t whole, std::uint64_t frac, int frac_digits, std::string_view unit) {
  std::string out = std::to_string(whole);
  if (frac != 0) {
    std::string digits = fmt::format("{:0{}}", frac, frac_digits);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  out += unit;
  return out;
}

}  // namespace

std::string short_duration(std::chrono::nanoseconds delay) {
  const auto count = delay.count();
  const std::uint64_t ns = count < 0 ? 0 : static_cast<std::uint64_t>(count);
  if (ns >= 1'000'000'000) return with_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return with_fraction(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return with_fraction(ns / 1'000, ns % 1'000, 3, "\u00b5s");
  return std::to_string(ns) + "ns";
}

std::string ProviderError::display_text() const {
  switch (kind) {
    case Kind::Offline:
      if (code == kUntrustedCertificate) return "the server's certificate could not be verified: " + text;
      return "offline";
    case Kind::Throttled: return "throttled for " + short_duration(retry_after);
    case Kind::CursorExpired: return code == kRefusedAddress ? "address refused" : "cursor expired";
    case Kind::Unauthorized: return "sign-in required";
    case Kind::AccessMissing: return "access missing";
    case Kind::AdminConsentRequired: return "admin consent required";
    case Kind::NotFound: return "not found";
    case Kind::Transient: return "transient failure: " + text;
    case Kind::Permanent: return fmt::format("permanent failure ({}): {}", code, text);
    case Kind::Blocked: return "not permitted: " + text;
  }
  return "offline";
}

std::string core_error_text(const CoreError& error) { return error.display_text(); }

std::string EngineError::display_text() const {
  if (const auto* core = std::get_if<CoreError>(&error)) return core_error_text(*core);
  return std::get<ProviderError>(error).display_text();
}

namespace engine {

std::string error_code(const EngineError& error) {
  const auto* p = std::get_if<ProviderError>(&error.error);
  if (p == nullptr) return "store";
  using K = ProviderError::Kind;
  switch (p->kind) {
    case K::Offline: return p->code == ProviderError::kUntrustedCertificate ? "offline:certificate" : "offline";
    case K::Throttled: return "throttled";
    case K::CursorExpired: return "cursor_expired";
    case K::Unauthorized: return "needs_sign_in";
    case K::AccessMissing: return "access_missing";
    case K::AdminConsentRequired: return "consent_required";
    case K::NotFound: return "not_found";
    case K::Transient: return p->code == ProviderError::kRefusedAddress ? "transient:refused_address" : "transient";
    case K::Permanent: return "permanent:" + p->code;
    case K::Blocked: return "not_permitted";
  }
  return "other";
}

ErrorLevel error_level(const EngineError& error) {
  const auto* p = std::get_if<ProviderError>(&error.error);
  if (p == nullptr) return ErrorLevel::error;
  using K = ProviderError::Kind;
  const bool notice = p->kind == K::Offline || p->kind == K::Throttled || p->kind == K::CursorExpired;
  return notice ? ErrorLevel::notice : ErrorLevel::error;
}

ErrorReport error_report(ErrorArea area, std::optional<std::int64_t> account, const EngineError& error) {
  return ErrorReport::make(area, error_level(error), account, error_code(error), {}, error.display_text());
}

CoreError error_text(EngineError error) {
  if (auto* core = std::get_if<CoreError>(&error.error)) return std::move(*core);
  return CoreError::store(std::get<ProviderError>(error.error).display_text());
}

std::string error_text_ref(const ProviderError& error) { return error.display_text(); }

std::string search_failure_reason(const EngineError& error) {
  const auto* p = std::get_if<ProviderError>(&error.error);
  if (p == nullptr) return "what the server found couldn't be stored";
  using K = ProviderError::Kind;
  switch (p->kind) {
    case K::Offline:
      if (p->code == ProviderError::kUntrustedCertificate) return "the server's certificate couldn't be verified";
      return "this computer is offline";
    case K::Throttled: return "the server is busy; try again shortly";
    case K::Unauthorized:
    case K::AccessMissing: return "sign in again to search the server";
    case K::AdminConsentRequired: return "an administrator must approve Velmorant first";
    default: return "the server didn't answer the search";
  }
}

}  // namespace engine
ProviderError from_auth_error(const AuthError& error) {
  switch (error.kind) {
    case AuthError::Kind::InteractionRequired: {
      ProviderError out = ProviderError::unauthorized();
      out.text = error.message;
      return out;
    }
    case AuthError::Kind::NotSignedIn: return ProviderError::unauthorized();
    case AuthError::Kind::ConsentRequired: return ProviderError::admin_consent_required(error.consent_link);
    case AuthError::Kind::AccessMissing: return ProviderError::access_missing();
    case AuthError::Kind::Failed: return ProviderError::sign_in_failed(error.message);
    case AuthError::Kind::Refused: return ProviderError::sign_in_refused(error.message);
    case AuthError::Kind::Unreachable: return ProviderError::sign_in_unreachable(error.message);
    case AuthError::Kind::Throttled:
      return ProviderError::sign_in_throttled(
          std::clamp<std::chrono::nanoseconds>(error.retry_after, std::chrono::nanoseconds(0), kMaxSignInWait));
  }
  return ProviderError::sign_in_failed(error.message);
}

}  // namespace velmorant

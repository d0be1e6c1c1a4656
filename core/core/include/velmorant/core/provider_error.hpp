// The one error of every provider operation, the engine's error that wraps it together with store
// failures, and the texts and report codes each case is shown and logged with.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "velmorant/store/foundation/error.hpp"

namespace velmorant {

struct ProviderError {
  enum class Kind : std::uint8_t {
    Offline,               // the network could not be reached
    Throttled,             // `retry_after`: the service asked us to wait
    CursorExpired,         // a stored feed cursor is refused; the feed starts again
    Unauthorized,          // the access token was refused; sign in again
    AccessMissing,         // a scope the request needs was not granted
    AdminConsentRequired,  // `link`: where an administrator can approve us, when named
    NotFound,              // the object does not exist on the service
    Transient,             // `text`: may pass
    Permanent,             // `code` and `text`: will not pass by retrying
    Blocked,               // `text`: what the permit or policy does not allow
  };

  Kind kind = Kind::Offline;
  std::chrono::nanoseconds retry_after{0};
  std::optional<std::string> link;
  std::string code;
  std::string text;

  static ProviderError offline() { return {Kind::Offline, {}, {}, {}, {}}; }
  static ProviderError throttled(std::chrono::nanoseconds delay) { return {Kind::Throttled, delay, {}, {}, {}}; }
  static ProviderError cursor_expired() { return {Kind::CursorExpired, {}, {}, {}, {}}; }
  static ProviderError unauthorized() { return {Kind::Unauthorized, {}, {}, {}, {}}; }
  static ProviderError access_missing() { return {Kind::AccessMissing, {}, {}, {}, {}}; }
  static ProviderError admin_consent_required(std::optional<std::string> link) {
    return {Kind::AdminConsentRequired, {}, std::move(link), {}, {}};
  }
  static ProviderError not_found() { return {Kind::NotFound, {}, {}, {}, {}}; }
  static ProviderError transient(std::string text) { return {Kind::Transient, {}, {}, {}, std::move(text)}; }
  static ProviderError permanent(std::string code, std::string message) {
    return {Kind::Permanent, {}, {}, std::move(code), std::move(message)};
  }
  static ProviderError blocked(std::string text) { return {Kind::Blocked, {}, {}, {}, std::move(text)}; }

  // Four failures with a code of their own, each shown to the user as what it is rather than as
  // a plain outage or a passing failure.
  // The service cannot reach the account's mailbox at all (not hosted where the service can
  // read it, or not licensed): permanent with `kMailboxUnreachable`.
  static ProviderError mailbox_unreachable(std::string message) {
    return permanent(std::string(kMailboxUnreachable), std::move(message));
  }
  // The identity service refused the token request in a way that trying again cannot mend:
  // permanent with `kSignInRefused`, `sentence` saying what is wrong and what mends it.
  static ProviderError sign_in_refused(std::string sentence) {
    return permanent(std::string(kSignInRefused), std::move(sentence));
  }
  // An address the service answered with (a next or delta link) that is not followed because it
  // leaves the service: a cursor to give up, with `kRefusedAddress`.
  static ProviderError refused_address() { return {Kind::CursorExpired, {}, {}, std::string(kRefusedAddress), {}}; }
  // The same refusal of a link a walk just got from the service, so starting again would only
  // get it again: a transient failure with `kRefusedAddress`.
  static ProviderError refused_again() {
    return {Kind::Transient, {}, {}, std::string(kRefusedAddress), "the service answered with an address outside it"};
  }
  // The connection failed because the server's certificate was not trusted: offline with
  // `kUntrustedCertificate`, `check` saying which check failed.
  static ProviderError untrusted_certificate(std::string check) {
    return {Kind::Offline, {}, {}, std::string(kUntrustedCertificate), std::move(check)};
  }
  // A server that could not be reached: offline, or `untrusted_certificate` when a certificate
  // check failed (`failed_check` not empty).
  static ProviderError unreachable(std::string_view failed_check) {
    return failed_check.empty() ? offline() : untrusted_certificate(std::string(failed_check));
  }
  // The identity service gave no usable answer to a token request (it could not be reached, or
  // answered a 5xx): a transient failure with `kSignInUnreachable`, tried again as any other, and
  // said as what it is.
  static ProviderError sign_in_unreachable(std::string message) {
    return {Kind::Transient, {}, {}, std::string(kSignInUnreachable), std::move(message)};
  }
  // The identity service answered a token request 429, asking to wait `delay`: throttled with
  // `kSignInThrottled`, said as the sign-in service's request.
  static ProviderError sign_in_throttled(std::chrono::nanoseconds delay) {
    return {Kind::Throttled, delay, {}, std::string(kSignInThrottled), {}};
  }
  // The token port failed for another reason (an answer it could not use, the port itself
  // failing): a transient failure with `kSignInFailed`, said as a sync that did not finish.
  static ProviderError sign_in_failed(std::string message) {
    return {Kind::Transient, {}, {}, std::string(kSignInFailed), std::move(message)};
  }
  static constexpr std::string_view kMailboxUnreachable = "MailboxNotEnabledForRESTAPI";
  static constexpr std::string_view kSignInUnreachable = "signInUnreachable";
  static constexpr std::string_view kSignInThrottled = "signInThrottled";
  static constexpr std::string_view kSignInFailed = "signInFailed";
  static constexpr std::string_view kSignInRefused = "signInRefused";
  static constexpr std::string_view kRefusedAddress = "refusedAddress";
  static constexpr std::string_view kUntrustedCertificate = "untrustedCertificate";
  [[nodiscard]] bool has_code(std::string_view c) const { return code == c; }

  // "offline", "throttled for 1.5s", "permanent failure (code): message", ...
  [[nodiscard]] std::string display_text() const;

  friend bool operator==(const ProviderError&, const ProviderError&) = default;
};

// A delay in the short form: whole or fractional seconds, milliseconds, microseconds or
// nanoseconds ("30s", "1.5s", "250ms", "0ns").
[[nodiscard]] std::string short_duration(std::chrono::nanoseconds delay);

// The display text of a store or core-service error: "store error: {}", "not found", ...
[[nodiscard]] std::string core_error_text(const CoreError& error);

// What a step of the sync engine fails with.
struct EngineError {
  std::variant<CoreError, ProviderError> error;

  static EngineError store(CoreError e) { return {std::move(e)}; }
  static EngineError provider(ProviderError e) { return {std::move(e)}; }
  [[nodiscard]] bool is_store() const { return error.index() == 0; }
  // The carried error's display text.
  [[nodiscard]] std::string display_text() const;

  friend bool operator==(const EngineError&, const EngineError&) = default;
};

template <class T>
using ProviderResult = std::expected<T, ProviderError>;

struct AuthError;  // the token port's failure (ports.hpp)

// What a provider call fails with when the token port gave no token: a sign-in that needs the
// user is `Unauthorized` (with the reason, when the token port gave one, as its text), missing
// consent or access as such, a refusal retrying cannot mend `sign_in_refused` with its sentence,
// a service that gave no answer or a 5xx `sign_in_unreachable`, a 429 `sign_in_throttled` (its
// wait at most `kMaxSignInWait`), any other failure `sign_in_failed` with its message.
[[nodiscard]] ProviderError from_auth_error(const AuthError& error);
// The longest wait a sign-in service's 429 holds an account's requests.
inline constexpr std::chrono::seconds kMaxSignInWait{300};

enum class ErrorArea : std::uint8_t { sync, backfill, body, attachment, outbox, draft };
enum class ErrorLevel : std::uint8_t { notice, error };

// One report for the application's error log.
struct ErrorReport {
  ErrorArea area = ErrorArea::sync;
  ErrorLevel level = ErrorLevel::error;
  std::optional<std::int64_t> account;
  std::string code;     // cleaned: ASCII letters, digits and - . : _, at most 80, "other" if empty
  std::string context;  // as given
  std::string detail;   // scrubbed

  // Builds a report with the code cleaned and the detail scrubbed. Never fails.
  [[nodiscard]] static ErrorReport make(ErrorArea area, ErrorLevel level, std::optional<std::int64_t> account,
                                        std::string_view code, std::string context, std::string_view detail);
  // The code reduced to its kept characters (see `code`).
  [[nodiscard]] static std::string clean_code(std::string_view code);
  // The detail without quoted passages, addresses, tokens and query strings, at most 300
  // characters and an ellipsis.
  [[nodiscard]] static std::string scrub_detail(std::string_view detail);

  friend bool operator==(const ErrorReport&, const ErrorReport&) = default;
};

namespace scrub {
// At least 24 alphanumeric characters (Unicode letters and numbers) and at least one ASCII digit.
[[nodiscard]] bool is_opaque(std::string_view piece);
}  // namespace scrub

namespace engine {

// The report code and level of an engine error: "store", "offline", "permanent:{code}", ...
[[nodiscard]] std::string error_code(const EngineError& error);
[[nodiscard]] ErrorLevel error_level(const EngineError& error);
// The one report of a failed engine step.
[[nodiscard]] ErrorReport error_report(ErrorArea area, std::optional<std::int64_t> account, const EngineError& error);

// A store error unchanged; a provider error as `CoreError::Store` with its display text.
[[nodiscard]] CoreError error_text(EngineError error);
[[nodiscard]] std::string error_text_ref(const ProviderError& error);
// The sentence shown when one account's server search failed.
[[nodiscard]] std::string search_failure_reason(const EngineError& error);

}  // namespace engine
}  // namespace velmorant

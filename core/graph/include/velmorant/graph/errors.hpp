// How a failed Graph answer is classified, and what each class becomes for the engine.
//
// Every answer outside 2xx, of a single request, of one item of a JSON batch or of an upload
// chunk, is read by `errors::from_response` into one `GraphError`; the client retries some of
// them and converts the final one with `to_provider_error`. The readers here never fail: every
// input yields a value, and none of them looks at more than the status, the error body's code and
// the two headers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velmorant/core/provider_error.hpp"

namespace velmorant::graph {

struct GraphError {
  enum class Kind : std::uint8_t { Throttled, Unauthorized, CursorExpired, NotFound, Transient, Permanent };
  Kind kind = Kind::Transient;
  std::chrono::nanoseconds delay{0};   // Throttled
  std::optional<std::string> claims;   // Unauthorized: the claims challenge, when one came
  std::string code;                    // Permanent; CursorExpired: the refusal's code, when refused
  std::string text;                    // Transient: the text; Permanent: the message

  static GraphError throttled(std::chrono::nanoseconds d) { return {Kind::Throttled, d, {}, {}, {}}; }
  static GraphError unauthorized(std::optional<std::string> c) { return {Kind::Unauthorized, {}, std::move(c), {}, {}}; }
  static GraphError cursor_expired() { return {Kind::CursorExpired, {}, {}, {}, {}}; }
  // An address outside the service root, never sent (`ProviderError::refused_address`).
  static GraphError refused_address() {
    return {Kind::CursorExpired, {}, {}, std::string(ProviderError::kRefusedAddress), {}};
  }
  static GraphError not_found() { return {Kind::NotFound, {}, {}, {}, {}}; }
  static GraphError transient(std::string t) { return {Kind::Transient, {}, {}, {}, std::move(t)}; }
  static GraphError permanent(std::string c, std::string m) { return {Kind::Permanent, {}, {}, std::move(c), std::move(m)}; }

  // The tagged-value form used as the reason of a change to retry: `Throttled(10s)`,
  // `Unauthorized { claims: None }`, `Transient("500 ")`, `Permanent { code: "x", message: "y" }`.
  [[nodiscard]] std::string diagnostic_text() const;

  friend bool operator==(const GraphError&, const GraphError&) = default;
};

// The one-to-one conversion: the claims text is not carried.
[[nodiscard]] ProviderError to_provider_error(const GraphError& error);

namespace errors {

// The code and message of a Graph error body ("error"."code", "error"."message"); empty texts
// for anything else, a body that is not JSON included.
[[nodiscard]] std::pair<std::string, std::string> error_body(std::string_view body);

// The challenge of a `WWW-Authenticate` value that names "insufficient_claims": the text between
// the first `claims="` and the next double quote, unchanged; none when absent or empty.
[[nodiscard]] std::optional<std::string> claims_from_header(std::string_view value);

// Classifies an answer whose status is outside 2xx. `now` is the system time an HTTP-date
// Retry-After is measured from.
[[nodiscard]] GraphError from_response(std::uint16_t status, std::string_view body,
                                       std::optional<std::string_view> retry_after_value,
                                       std::optional<std::string_view> www_authenticate,
                                       std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace errors
}  // namespace velmorant::graph

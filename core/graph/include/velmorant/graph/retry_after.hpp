// The delay a `Retry-After` header asks for: delay-seconds or an HTTP-date (RFC 9110's
// IMF-fixdate, the obsolete RFC 850 form and the asctime form), capped at 300 seconds.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace velmorant::http {

inline constexpr std::chrono::seconds kRetryAfterCap{300};

// None when the value is absent or neither a number nor a date. A number (one optional leading
// "+", digits, fitting 64 bits) is seconds, at most 300; a date not later than `now` is 0, a later
// one its distance from `now` (sub-second part kept), at most 300 s. White space around the value
// is ignored.
[[nodiscard]] std::optional<std::chrono::nanoseconds> retry_after(std::optional<std::string_view> value,
                                                                  std::chrono::system_clock::time_point now);

// The instant an HTTP-date names, in any of the three forms; none for anything else.
[[nodiscard]] std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text);

}  // namespace velmorant::http

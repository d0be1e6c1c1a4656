// Reading a server's request to hold back: the Retry-After header in seconds or as an HTTP-date
// (the three date forms of RFC 9110).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmorant::http {

// The longest pause a server can ask for.
inline constexpr std::chrono::milliseconds kMaxRetryAfter{300'000};

// An HTTP-date in IMF-fixdate, the obsolete RFC 850 form or the asctime form, as Unix seconds.
// `now_unix_s` places a two-digit RFC 850 year: one more than 50 years ahead means the century
// before.
[[nodiscard]] std::optional<std::int64_t> parse_http_date(std::string_view text,
                                                          std::int64_t now_unix_s);

// A Retry-After value: trimmed; an optional "+" and decimal digits fitting 64 bits are seconds;
// otherwise an HTTP-date, giving the time from `now_unix_ms` until then (0 once passed). Both are
// capped at 300 s. Anything else gives nothing.
[[nodiscard]] std::optional<std::chrono::milliseconds> retry_after(
    std::optional<std::string_view> value, std::int64_t now_unix_ms);

}  // namespace velmorant::http

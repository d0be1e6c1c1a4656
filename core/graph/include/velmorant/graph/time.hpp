// The date-time texts of Graph: RFC 3339 in, always "YYYY-MM-DDTHH:MM:SSZ" out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmorant::graph {

// Unix milliseconds of an RFC 3339 date-time (white space around it ignored). Without a zone the
// time is UTC; a fraction keeps its first three digits (cut, not rounded); a day is checked only
// against 1 to 31, so "02-31" runs into March; a leap second counts as one more second.
[[nodiscard]] std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

// The UTC date-time of the millisecond count, the milliseconds dropped (towards minus infinity).
[[nodiscard]] std::string format_rfc3339_ms(std::int64_t ms);

}  // namespace velmorant::graph

// Whole decimal numbers read from text (environment variables, stored settings): the entire
// text, one optional leading sign, digits only, nothing trimmed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmorant::platform {

// "+"/"-" then digits; none on anything else or outside the signed 64-bit range.
[[nodiscard]] std::optional<std::int64_t> parseSignedDecimal(std::string_view text);

}  // namespace velmorant::platform

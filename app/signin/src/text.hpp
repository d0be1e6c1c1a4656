// Text helpers of the sign-in: Unicode-aware trimming and lower-casing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "velmorant/text/ascii.hpp"

namespace velmorant::signin {

// Removes leading and trailing tabs and Unicode space separators; line breaks stay.
[[nodiscard]] std::string trimHorizontalSpace(std::string_view text);
// Unicode lower case (root locale).
[[nodiscard]] std::string lowerCase(std::string_view text);
[[nodiscard]] std::vector<std::string> splitSpaces(std::string_view text);
[[nodiscard]] std::string joinSpaces(const std::vector<std::string>& items);
// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
[[nodiscard]] bool validUtf8(std::string_view bytes);

}  // namespace velmorant::signin

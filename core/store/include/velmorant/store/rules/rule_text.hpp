// Text helpers of rule matching: the folding that makes sender names, subjects and rule values
// comparable, and the checks rule validation applies to addresses, domains and list ids.
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmorant {

namespace text {
// Search folding, then full Unicode lower-casing, then the words (split on Unicode white space)
// joined by single spaces: runs of white space become one space, and white space at either end
// goes. Empty or all-white-space text folds to the empty text.
[[nodiscard]] std::string fold_words(std::string_view text);
// True when any character is Unicode white space or a control character (U+0000 to U+001F,
// U+007F to U+009F).
[[nodiscard]] bool has_space_or_control(std::string_view text);
}  // namespace text

namespace rules {
// A dotted host name: not empty, at most 200 characters, no white space or control character,
// at least one "." but none at either end and no "..", and none of "@", "*", "/", "<", ">".
[[nodiscard]] bool is_valid_domain(std::string_view domain);
}  // namespace rules

}  // namespace velmorant

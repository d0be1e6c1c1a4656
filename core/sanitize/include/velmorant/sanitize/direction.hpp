// Writing direction of a text, judged by its first letter. Pure; any thread. Defined beside the
// compose renderer, which lays out its blocks by the same rule.
#pragma once

#include <string_view>

namespace velmorant::compose {

// True when the first letter of `text` (an ASCII letter, or a character from U+00AA up with the
// Unicode Alphabetic property; digits, punctuation and symbols before it are passed over) lies in
// a right-to-left block: U+0590-U+08FF, U+FB1D-U+FDFF, U+FE70-U+FEFF, U+10800-U+10FFF or
// U+1E800-U+1EFFF. False when that letter lies elsewhere or the text has no letter.
[[nodiscard]] bool first_letter_is_rtl(std::string_view text);

}  // namespace velmorant::compose

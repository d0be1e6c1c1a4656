// Trimming the ends of a text, each routine named after the characters it removes; every other
// byte stays. The text that remains is a view into the one given.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmorant {

// Without spaces and tabs at either end: for what a user types on one line.
std::string_view trim_spaces_and_tabs(std::string_view text);

// Without spaces, tabs and carriage returns at either end: for a line of a file, which may have
// ended in CR LF.
std::string_view trim_spaces_tabs_and_returns(std::string_view text);

// Unicode White_Space: U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
constexpr bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// In UTF-8 text: the byte length of the Unicode White_Space character that starts at `i`
// (< text.size()), or 0. Ill-formed bytes are never white space.
std::size_t unicode_white_space_at(std::string_view text, std::size_t i);
// Without Unicode White_Space at the start, at the end, or at either end.
std::string_view trim_unicode_white_space_start(std::string_view text);
std::string_view trim_unicode_white_space_end(std::string_view text);
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace velmorant

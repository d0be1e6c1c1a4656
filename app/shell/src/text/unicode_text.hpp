// Small Unicode helpers shared by key input, the command registry and the pickers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmorant::shell::text {

// Whether a Unicode scalar is a letter, a mark or a number.
bool isAlphanumeric(char32_t scalar);
// The first Unicode scalar of UTF-8 text (U+FFFD for a damaged start, 0 for empty text).
char32_t firstScalar(std::string_view utf8);
// Whether the text is exactly one user-perceived character (one grapheme cluster).
bool isOneCharacter(std::string_view utf8);
// Full Unicode case mapping.
std::string lower(std::string_view utf8);
std::string upper(std::string_view utf8);
// The byte offsets at which grapheme clusters start, and the text's length at the end.
std::vector<std::size_t> characterBounds(std::string_view utf8);

}  // namespace velmorant::shell::text

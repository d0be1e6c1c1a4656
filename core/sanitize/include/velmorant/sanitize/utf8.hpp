// UTF-8 checks shared by every component that takes text from outside.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmorant::utf8 {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool valid(std::string_view text);

// Byte offset of the first ill-formed sequence, or text.size() when there is none.
std::size_t first_invalid(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD.
std::string repair(std::string_view text);

// The character starting at byte `i` (< text.size()) and its length in bytes; an ill-formed
// sequence gives U+FFFD with length 1.
struct Decoded {
  char32_t cp;
  std::size_t len;
};
Decoded decode(std::string_view text, std::size_t i);

// Appends the UTF-8 form of `cp` (a Unicode scalar value).
void append(std::string& out, char32_t cp);

}  // namespace velmorant::utf8

// UTF-8 checks shared by every component that takes text from outside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace velmorant::utf8 {

// Byte offset of the first ill-formed sequence, or text.size() when there is none.
std::size_t first_invalid(std::string_view text);

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
// Inline: callers ask it of many short names and values, nearly all ASCII, which are settled here
// without a call.
inline bool valid(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  // Long ASCII runs (text, style values) four words at a time.
  for (; i + 32 <= n; i += 32) {
    std::uint64_t w[4];
    std::memcpy(w, text.data() + i, 32);
    if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) != 0) break;
  }
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  for (; i < n; ++i) {
    // Everything before `i` is ASCII, so a character starts there.
    if (static_cast<unsigned char>(text[i]) >= 0x80) return first_invalid(text.substr(i)) == n - i;
  }
  return true;
}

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

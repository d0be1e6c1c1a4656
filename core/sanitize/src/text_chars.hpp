// Character-level helpers for the text preparation code: UTF-8 stepping and the Unicode
// properties the rules are written against (ICU, root locale; never the process locale).
#pragma once

#include "velmorant/sanitize/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "velmorant/text/ascii.hpp"

namespace velmorant::text {

// One decoded character: its code point and its length in bytes. An ill-formed byte decodes
// as U+FFFD of length 1, so a walk always advances.
using Decoded = utf8::Decoded;

Decoded decode_at(std::string_view s, std::size_t i);

// Start of the character that ends at byte `i` (exclusive); `i` > 0.
std::size_t prev_start(std::string_view s, std::size_t i);

void append_utf8(std::string& out, char32_t cp);

// Unicode properties.
bool is_alphabetic(char32_t cp);
bool is_numeric(char32_t cp);  // general categories Nd, Nl, No
bool is_white_space(char32_t cp);
bool is_combining_mark(char32_t cp);  // general categories Mn, Mc, Me

// ASCII letter or digit, a character from U+00AA up that is alphabetic, or from U+00B2 up that
// is numeric.
bool is_alnum(char32_t cp);
// ASCII letter, or a character from U+00AA up that is alphabetic.
bool is_letter(char32_t cp);

// Full lower-case mapping of the root locale.
std::string lower(std::string_view s);
// True when every byte of `s` is ASCII; eight bytes at a time.
inline bool is_ascii(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) return false;
  }
  for (; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}
using velmorant::ascii_lower;

// White-space trimming (Unicode White_Space).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Number of characters (code points; ill-formed bytes count one each).
std::size_t char_count(std::string_view s);
// Byte length of the first `n` characters of `s` (all of it when shorter).
std::size_t prefix_bytes(std::string_view s, std::size_t n);

// Every run of white space collapsed to one space, leading and trailing white space removed.
std::string collapse_white_space(std::string_view s);

inline bool starts_with(std::string_view s, std::string_view p) { return s.starts_with(p); }
inline bool ends_with(std::string_view s, std::string_view p) { return s.ends_with(p); }

}  // namespace velmorant::text

namespace velmorant::text {

bool is_upper(char32_t cp);  // Unicode Uppercase

}  // namespace velmorant::text

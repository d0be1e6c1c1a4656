// Unicode White_Space helpers for the display sanitiser and quote detection (private).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "velmorant/text/ascii.hpp"
#include "velmorant/text/trim.hpp"

namespace velmorant::html::space {

// Decodes the code point at `i`; on an ill-formed sequence returns U+FFFD with length 1.
inline char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    len = 1;
    return c;
  }
  std::size_t n;
  char32_t cp;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    len = 1;
    return 0xFFFD;
  }
  if (i + n > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < n; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      len = 1;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  len = n;
  return cp;
}

// The Unicode White_Space property.
constexpr bool is_white(char32_t c) { return is_unicode_white_space(c); }

// Byte length of the white-space character at `i`, or 0 when the character there is not one.
// Inline with decode_at rather than lib/text's out-of-line routine: the collapse below asks it of
// every non-ASCII character of a quote's text.
inline std::size_t white_at(std::string_view s, std::size_t i) {
  std::size_t len = 0;
  const char32_t c = decode_at(s, i, len);
  return is_white(c) ? len : 0;
}

inline std::string_view trim_start(std::string_view s) { return trim_unicode_white_space_start(s); }

inline std::string_view trim_end(std::string_view s) { return trim_unicode_white_space_end(s); }

inline std::string_view trim(std::string_view s) { return trim_unicode_white_space(s); }

// True when `s` begins with `prefix` (given in lower case), ignoring ASCII case.
inline bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(s[i]) != prefix[i]) return false;
  return true;
}

inline bool equals_nocase(std::string_view s, std::string_view lower) {
  return s.size() == lower.size() && starts_with_nocase(s, lower);
}

// True when `s` contains `needle` (given in lower case), ignoring ASCII case. The places where
// it may begin (its first byte in either case) are found by memchr, which passes many bytes at a
// time: the quote tests ask this of every style attribute.
inline bool contains_nocase(std::string_view s, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > s.size()) return false;
  const char first = needle[0];
  const bool letter = first >= 'a' && first <= 'z';
  const std::size_t starts = s.size() - needle.size() + 1;  // a match begins before this
  const auto next = [&](char c, std::size_t from) -> std::size_t {
    if (from >= starts) return starts;
    const void* at = std::memchr(s.data() + from, c, starts - from);
    return at == nullptr ? starts : static_cast<std::size_t>(static_cast<const char*>(at) - s.data());
  };
  std::size_t lower = next(first, 0);
  std::size_t upper = letter ? next(static_cast<char>(first - 32), 0) : starts;
  while (true) {
    const std::size_t at = std::min(lower, upper);
    if (at >= starts) return false;
    if (starts_with_nocase(s.substr(at), needle)) return true;
    if (at == lower)
      lower = next(first, at + 1);
    else
      upper = next(static_cast<char>(first - 32), at + 1);
  }
}

// ASCII bytes by class for collapse: 1 white space, 2 any other ASCII character; 0 (a byte of a
// longer UTF-8 sequence) takes the decoding path.
inline constexpr std::array<std::uint8_t, 256> kAsciiClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x80; ++c) t[c] = is_white(static_cast<char32_t>(c)) ? 1 : 2;
  return t;
}();

// Appends `s` to `out` (a std::string or std::vector<char>) with every run of white space
// collapsed to one space, both ends trimmed.
template <typename Out>
void collapse_onto(std::string_view s, Out& out) {
  const std::size_t begin = out.size();
  bool pending = false;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const std::uint8_t kind = kAsciiClass[static_cast<unsigned char>(s[i])];
    if (kind == 1) {
      pending = true;
      ++i;
      continue;
    }
    if (kind == 2) {
      // A run of ASCII characters other than white space is copied whole.
      if (pending && out.size() > begin) out.push_back(' ');
      pending = false;
      std::size_t j = i + 1;
      while (j < n && kAsciiClass[static_cast<unsigned char>(s[j])] == 2) ++j;
      out.insert(out.end(), s.data() + i, s.data() + j);
      i = j;
      continue;
    }
    const std::size_t w = white_at(s, i);
    if (w > 0) {
      pending = true;
      i += w;
      continue;
    }
    if (pending && out.size() > begin) out.push_back(' ');
    pending = false;
    std::size_t len = 0;
    decode_at(s, i, len);
    out.insert(out.end(), s.data() + i, s.data() + i + len);
    i += len;
  }
}

// Every run of white space collapsed to one space, both ends trimmed.
inline std::string collapse(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  collapse_onto(s, out);
  return out;
}

}  // namespace velmorant::html::space

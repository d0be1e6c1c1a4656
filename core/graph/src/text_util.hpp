// Small text helpers of the Graph provider (private).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "velmorant/text/ascii.hpp"

namespace velmorant::graph::text {

// Unicode White_Space.
bool is_white_space(char32_t cp);
// `s` without leading and trailing Unicode white space.
std::string_view trim(std::string_view s);
// Splits at runs of Unicode white space; no empty pieces.
template <class F>
void for_each_token(std::string_view s, F&& f);

char32_t decode(std::string_view s, std::size_t i, std::size_t& len);

using velmorant::ascii_lower;
bool equal_ascii_nocase(std::string_view a, std::string_view b);
// Full Unicode lower-casing (ICU's root locale).
std::string unicode_lower(std::string_view s);
// Unicode alphabetic or numeric.
bool is_letter_or_digit(char32_t cp);

template <class F>
void for_each_token(std::string_view s, F&& f) {
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < s.size()) {
    std::size_t len = 1;
    const char32_t cp = decode(s, i, len);
    if (is_white_space(cp)) {
      if (start != std::string_view::npos) {
        f(s.substr(start, i - start));
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) f(s.substr(start));
}

}  // namespace velmorant::graph::text

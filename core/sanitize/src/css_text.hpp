// Small text helpers shared by the CSS and colour rules (private to the sanitiser).
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/text/ascii.hpp"
#include "velmorant/text/trim.hpp"

namespace velmorant::html::css_text {

// Byte length of the white-space character (Unicode White_Space) starting at `i`, or 0.
inline std::size_t white_at(std::string_view s, std::size_t i) { return unicode_white_space_at(s, i); }

inline std::string_view trim_start(std::string_view s) { return trim_unicode_white_space_start(s); }

inline std::string_view trim_end(std::string_view s) { return trim_unicode_white_space_end(s); }

inline std::string_view trim(std::string_view s) { return trim_unicode_white_space(s); }

constexpr char lower(char c) { return ascii_lower(c); }

inline std::string lowered(std::string_view s) { return ascii_lower(s); }

// Into `out`, whose room is kept from one call to the next.
inline void lower_into(std::string_view s, std::string& out) {
  out.assign(s);
  for (char& c : out) c = ascii_lower(c);
}

// `s` equals `lower_text` (given in lower case), ignoring ASCII case.
inline bool equals_nocase(std::string_view s, std::string_view lower_text) {
  if (s.size() != lower_text.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (lower(s[i]) != lower_text[i]) return false;
  return true;
}

inline bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Removes `suffix` from the end as often as it is there, trimming white space before each try.
inline std::string_view strip_suffixes(std::string_view s, std::string_view suffix) {
  s = trim(s);
  while (ends_with(s, suffix)) s = trim(s.substr(0, s.size() - suffix.size()));
  return s;
}

// The whole text as a decimal number (optional sign, digits, fraction, exponent); none when it
// does not parse completely or is not a number.
inline std::optional<double> parse_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::size_t start = 0;
  if (s[0] == '+') {
    start = 1;
    if (s.size() == 1 || s[1] == '-' || s[1] == '+') return std::nullopt;
  }
  double value = 0;
  const char* first = s.data() + start;
  const char* last = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec != std::errc() || ptr != last || std::isnan(value)) return std::nullopt;
  return value;
}

// The pieces of `s` between the separators (a style attribute's declarations between its ';'),
// each as written: an empty piece where two separators meet or one ends the text.
inline std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
}

}  // namespace velmorant::html::css_text

// Small text helpers shared by the CSS and colour rules (private to the sanitiser).
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/text/trim.hpp"

namespace velmorant::html::css_text {

// Unicode White_Space.
constexpr bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Byte length of the white-space character starting at `i`, or 0.
inline std::size_t white_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return is_white(c) ? 1 : 0;
  if (c == 0xC2 && i + 1 < s.size()) {
    const auto d = static_cast<unsigned char>(s[i + 1]);
    return (d == 0x85 || d == 0xA0) ? 2 : 0;
  }
  if ((c == 0xE1 || c == 0xE2 || c == 0xE3) && i + 2 < s.size()) {
    const auto d = static_cast<unsigned char>(s[i + 1]);
    const auto e = static_cast<unsigned char>(s[i + 2]);
    if ((d & 0xC0) != 0x80 || (e & 0xC0) != 0x80) return 0;
    const char32_t cp = (char32_t(c & 0x0F) << 12) | (char32_t(d & 0x3F) << 6) | (e & 0x3F);
    return is_white(cp) ? 3 : 0;
  }
  return 0;
}

inline std::string_view trim_start(std::string_view s) { return trim_unicode_white_space_start(s); }

inline std::string_view trim_end(std::string_view s) { return trim_unicode_white_space_end(s); }

inline std::string_view trim(std::string_view s) { return trim_unicode_white_space(s); }

constexpr char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

inline std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

inline void lower_into(std::string_view s, std::string& out) {
  out.assign(s);
  for (char& c : out) c = lower(c);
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

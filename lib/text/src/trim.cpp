#include "velmorant/text/trim.hpp"

namespace velmorant {
namespace {

std::string_view trim_set(std::string_view text, std::string_view set) {
  const auto first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(set) - first + 1);
}

}  // namespace

std::string_view trim_spaces_and_tabs(std::string_view text) { return trim_set(text, " \t"); }

std::string_view trim_spaces_tabs_and_returns(std::string_view text) { return trim_set(text, " \t\r"); }

std::size_t unicode_white_space_at(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const std::size_t left = text.size() - i;
  const unsigned char c = byte(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2) return left >= 2 && (byte(1) == 0x85 || byte(1) == 0xA0) ? 2 : 0;
  if (left < 3) return 0;
  const unsigned char d = byte(1);
  const unsigned char e = byte(2);
  if (c == 0xE1) return d == 0x9A && e == 0x80 ? 3 : 0;                // U+1680
  if (c == 0xE3) return d == 0x80 && e == 0x80 ? 3 : 0;                // U+3000
  if (c == 0xE2 && d == 0x81) return e == 0x9F ? 3 : 0;                // U+205F
  if (c == 0xE2 && d == 0x80)                                           // U+2000 to U+202F
    return (e >= 0x80 && e <= 0x8A) || e == 0xA8 || e == 0xA9 || e == 0xAF ? 3 : 0;
  return 0;
}

std::string_view trim_unicode_white_space_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = unicode_white_space_at(text, i);
    if (n == 0) break;
    i += n;
  }
  return text.substr(i);
}

std::string_view trim_unicode_white_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // The white-space character that ends at `end`, if any (each is one to three bytes long).
    std::size_t n = 0;
    for (std::size_t len = 1; len <= 3 && len <= end && n == 0; ++len)
      if (unicode_white_space_at(text.substr(0, end), end - len) == len) n = len;
    if (n == 0) break;
    end -= n;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode_white_space(std::string_view text) {
  return trim_unicode_white_space_end(trim_unicode_white_space_start(text));
}

}  // namespace velmorant

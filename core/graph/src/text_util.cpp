#include "text_util.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "velmorant/sanitize/utf8.hpp"
#include "velmorant/text/trim.hpp"

namespace velmorant::graph::text {

bool is_white_space(char32_t cp) { return is_unicode_white_space(cp); }

char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
  const auto d = utf8::decode(s, i);
  len = d.len;
  return d.cp;
}

std::string_view trim(std::string_view s) { return trim_unicode_white_space(s); }


bool equal_ascii_nocase(std::string_view a, std::string_view b) { return ascii_equal_ignoring_case(a, b); }

std::string unicode_lower(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_letter_or_digit(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getNumericValue(c) != U_NO_NUMERIC_VALUE;
}

}  // namespace velmorant::graph::text

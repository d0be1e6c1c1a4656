#include "velmorant/store/content/mail_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "velmorant/sanitize/utf8.hpp"
#include "velmorant/text/trim.hpp"

namespace velmorant::mail_text {
std::string_view trim_start(std::string_view s) { return trim_unicode_white_space_start(s); }

std::string_view trim(std::string_view s) { return trim_unicode_white_space(s); }

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  std::size_t start = 0;
  bool in_word = false;
  while (i < s.size()) {
    const std::size_t n = unicode_white_space_at(s, i);
    if (n > 0) {
      if (in_word) out.push_back(s.substr(start, i - start));
      in_word = false;
      i += n;
      continue;
    }
    if (!in_word) {
      start = i;
      in_word = true;
    }
    std::int32_t pos = static_cast<std::int32_t>(i);
    UChar32 c = 0;
    U8_NEXT(s.data(), pos, static_cast<std::int32_t>(s.size()), c);
    i = static_cast<std::size_t>(pos);
  }
  if (in_word) out.push_back(s.substr(start));
  return out;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += utf8::decode(s, i).len;
  return n;
}

std::string lower(std::string_view s) {
  // ASCII text maps to ASCII under the full mapping too; only other text needs ICU.
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return ascii_lower(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}


bool iequals_ascii(std::string_view a, std::string_view b) { return ascii_equal_ignoring_case(a, b); }

std::string well_formed(std::string_view text) {
  if (utf8::valid(text)) return std::string(text);
  return utf8::repair(text);
}

std::string address_text(const MailAddress& a) {
  std::string out = well_formed(a.name.value_or(std::string()));
  out += ' ';
  out += well_formed(a.email);
  return out;
}

std::string address_list_text(const std::vector<MailAddress>& list, std::string out) {
  for (const MailAddress& a : list) {
    if (!out.empty()) out += ", ";
    out += address_text(a);
  }
  return out;
}

}  // namespace velmorant::mail_text

/*
 * Implements character-level helpers over UTF-8 text, with ICU supplying the Unicode properties
 * and case mapping. Positions are byte offsets, and the forward walks advance by the length
 * decode_at reports, which is 1 for an ill-formed byte, so they end on any input. The classifiers
 * answer ASCII by plain comparison and ask ICU only above that. The trimming functions return
 * views, while lower and collapse_white_space build new strings.
 */
#include "text_chars.hpp"

#include "velmorant/sanitize/utf8.hpp"
#include "velmorant/text/trim.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

namespace velmorant::text {

Decoded decode_at(std::string_view s, std::size_t i) { return utf8::decode(s, i); }

std::size_t prev_start(std::string_view s, std::size_t i) {
  // Step back over at most three continuation bytes, then check that the sequence found really
  // ends at `i`; otherwise the last byte stands alone.
  std::size_t j = i - 1;
  // Three steps back reach the lead byte of a four-byte sequence, the longest there is.
  std::size_t steps = 0;
  while (j > 0 && steps < 3 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) {
    --j;
    ++steps;
  }
  // For C3 A9 with `i` = 2, `j` reaches 0 and the decoded length 2 equals 2 - 0, so 0 is returned.
  // For 'a' followed by a stray 80, `j` also reaches 0, but 'a' has length 1, so the stray byte
  // stands alone at 1.
  if (decode_at(s, j).len == i - j) return j;
  return i - 1;
}

void append_utf8(std::string& out, char32_t cp) { utf8::append(out, cp); }

bool is_alphabetic(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  const auto t = u_charType(static_cast<UChar32>(cp));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_white_space(char32_t cp) { return is_unicode_white_space(cp); }

bool is_combining_mark(char32_t cp) {
  if (cp < 0x300) return false;
  const auto t = u_charType(static_cast<UChar32>(cp));
  return t == U_NON_SPACING_MARK || t == U_COMBINING_SPACING_MARK || t == U_ENCLOSING_MARK;
}

bool is_alnum(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  // The bounds spare the property lookups: U+00A0 fails both at once, while U+00B2 is not
  // alphabetic and passes as numeric.
  return (cp >= 0xAA && is_alphabetic(cp)) || (cp >= 0xB2 && is_numeric(cp));
}

bool is_letter(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  return cp >= 0xAA && is_alphabetic(cp);
}


std::string lower(std::string_view s) {
  bool ascii = true;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return ascii_lower(s);
  std::string out;
  // Only a first guess at the size: U+0130 takes two bytes, but its full lower-case mapping takes
  // three.
  out.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr,
                            status);
  // On an ICU failure the caller gets the text with its case unchanged, not a partial result.
  if (U_FAILURE(status)) return std::string(s);
  return out;
}

std::string_view trim_start(std::string_view s) { return trim_unicode_white_space_start(s); }

std::string_view trim_end(std::string_view s) { return trim_unicode_white_space_end(s); }

std::string_view trim(std::string_view s) { return trim_unicode_white_space(s); }

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += decode_at(s, i).len) ++n;
  return n;
}

std::size_t prefix_bytes(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  while (i < s.size() && n > 0) {
    i += decode_at(s, i).len;
    --n;
  }
  return i;
}

std::string collapse_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending_space = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto d = decode_at(s, i);
    if (is_white_space(d.cp)) {
      // Still false while nothing has been written, which drops leading white space. A trailing
      // run sets it, but no later character writes the space.
      pending_space = !out.empty();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      // The source bytes are copied, not the decoded code point, so an ill-formed byte passes
      // through as it was.
      out.append(s.substr(i, d.len));
    }
    i += d.len;
  }
  return out;
}

}  // namespace velmorant::text

namespace velmorant::text {

bool is_upper(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE);
}

}  // namespace velmorant::text

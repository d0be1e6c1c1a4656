/*
 * Prepares and checks text for rules. fold_words brings text to one form for comparing, and
 * is_valid_domain decides whether a domain can be used, with the help of a scan for spaces and
 * control characters. The scan works on decoded characters, not on bytes.
 */
#include "velmorant/store/rules/rule_text.hpp"

#include "velmorant/store/content/mail_text.hpp"
#include "velmorant/sanitize/fold.hpp"
#include "velmorant/sanitize/utf8.hpp"

namespace velmorant {
namespace {

constexpr std::size_t kMaxDomainChars = 200;

// The White_Space characters of Unicode.
bool is_space(char32_t c) {
  // The range ends at 0x200A, so the zero width space 0x200B doesn't count as a space.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

namespace text {

std::string fold_words(std::string_view text) {
  // Kept in a named string because the loop below works with views of its words.
  const std::string lowered = mail_text::lower(fold::fold_text(text));
  std::string out;
  for (std::string_view word : mail_text::split_words(lowered)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// Decoding matters here: "à" is the bytes C3 A0 in UTF-8, and a test of single bytes would take A0
// for a no-break space.
bool has_space_or_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::decode(text, i);
    if (is_space(d.cp) || is_control(d.cp)) return true;
    i += d.len;
  }
  return false;
}

}  // namespace text

namespace rules {

bool is_valid_domain(std::string_view domain) {
  // The empty check has to come first, since front() and back() below are undefined on an empty
  // view. The length is counted in characters, not bytes.
  if (domain.empty() || mail_text::char_count(domain) > kMaxDomainChars) return false;
  if (text::has_space_or_control(domain)) return false;
  // At least one dot is needed, with text on both sides: "a.b" passes, while "a", ".b" and "a."
  // fail. The next check also refuses "a..b".
  if (domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.') return false;
  if (domain.find("..") != std::string_view::npos) return false;
  return domain.find_first_of("@*/<>") == std::string_view::npos;
}

}  // namespace rules
}  // namespace velmorant

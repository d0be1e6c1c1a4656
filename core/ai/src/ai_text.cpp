#include "ai_text.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "velmorant/sanitize/utf8.hpp"
#include "velmorant/store/search/parse.hpp"
#include "velmorant/text/trim.hpp"

namespace velmorant::ai::text {

bool is_white_space(char32_t c) { return is_unicode_white_space(c); }

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) i += utf8::decode(text, i).len;
  return n;
}

std::string_view take_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < count; ++n) i += utf8::decode(text, i).len;
  return text.substr(0, i);
}

std::string join_white_space(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t chars = 0;
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size() && chars < limit;) {
    const auto d = utf8::decode(text, i);
    if (is_white_space(d.cp)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) {
        out += ' ';
        pending_space = false;
        if (++chars == limit) break;
      }
      out.append(text.substr(i, d.len));
      ++chars;
    }
    i += d.len;
  }
  return out;
}

std::vector<std::string> white_space_pieces(std::string_view text) {
  return search::parse::split_at_white_space(text);
}

std::string_view trim_white_space(std::string_view text) { return trim_unicode_white_space(text); }

std::string angle_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '<') {
      out += "\u2039";
    } else if (c == '>') {
      out += "\u203A";
    } else {
      out += c;
    }
  }
  return out;
}

std::string lower(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

bool is_alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

ChatPrompt fixed_prompt(std::string_view system, std::span<const PromptExample> examples, std::string_view user) {
  ChatPrompt prompt;
  prompt.system = std::string(system);
  prompt.examples.reserve(examples.size());
  for (const auto& e : examples) prompt.examples.push_back({std::string(e.user), std::string(e.assistant)});
  prompt.user = std::string(user);
  return prompt;
}

}  // namespace velmorant::ai::text

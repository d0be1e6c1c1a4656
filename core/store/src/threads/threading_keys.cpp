// The pure keys of local threading: the stored form of a Message-ID and the subject key.
#include <fmt/format.h>

#include <array>
#include <string>
#include <string_view>

#include "velmorant/store/content/mail_text.hpp"
#include "velmorant/sanitize/fold.hpp"
#include "velmorant/store/threads/threading.hpp"

namespace velmorant::threading {
namespace {

// Reply and forward prefixes, already folded and lower-cased. "fw" comes before "fwd": "fwd:"
// still matches because "fw" followed by "d" is no match.
constexpr std::array<std::string_view, 19> kPrefixWords{
    "re", "fw", "fwd", "aw", "wg", "sv", "vs", "antw", "doorst", "rif", "tr", "réf", "ref",
    "رد", "الرد", "اعاده توجيه", "تحويل", "توجيه", "اجابه"};

constexpr std::string_view kFullWidthColon = "\xEF\xBC\x9A";  // U+FF1A

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// When `text` starts with `word` followed by optional white space, an optional counter ("[2]",
// "(3)", "[]") with optional white space after it, and a colon: the rest after the colon.
std::optional<std::string_view> after_prefix(std::string_view text, std::string_view word) {
  if (!text.starts_with(word)) return std::nullopt;
  std::string_view rest = mail_text::trim_start(text.substr(word.size()));
  if (!rest.empty() && (rest.front() == '[' || rest.front() == '(')) {
    const char close = rest.front() == '[' ? ']' : ')';
    std::size_t i = 1;
    while (i < rest.size() && is_digit(rest[i])) ++i;
    if (i >= rest.size() || rest[i] != close) return std::nullopt;
    rest = mail_text::trim_start(rest.substr(i + 1));
  }
  if (rest.starts_with(':')) return rest.substr(1);
  if (rest.starts_with(kFullWidthColon)) return rest.substr(kFullWidthColon.size());
  return std::nullopt;
}

// One pass of tag and prefix removal; true when it changed `text`.
bool strip_once(std::string& text, bool& prefix) {
  bool changed = false;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']', 1);
    if (close != std::string::npos) {
      text = std::string(mail_text::trim_start(std::string_view(text).substr(close + 1)));
      changed = true;
    }
  }
  for (std::string_view word : kPrefixWords) {
    if (auto rest = after_prefix(text, word)) {
      text = std::string(mail_text::trim_start(*rest));
      prefix = true;
      return true;
    }
  }
  return changed;
}

}  // namespace

SubjectKey subject_key(std::string_view subject) {
  SubjectKey out;
  std::string text(mail_text::trim(mail_text::lower(fold::fold_text(subject))));
  while (strip_once(text, out.prefix)) {
  }
  bool first = true;
  for (std::string_view piece : mail_text::split_words(text)) {
    if (!first) out.key += ' ';
    out.key += piece;
    first = false;
  }
  return out;
}

std::optional<std::string> normalize_message_id(std::string_view text) {
  std::string_view s = mail_text::trim(text);
  while (s.starts_with('<')) s.remove_prefix(1);
  while (s.ends_with('>')) s.remove_suffix(1);
  s = mail_text::trim(s);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

Status check_exclusive_containers(bool multi, std::size_t count) {
  if (multi || count == 1) return {};
  return std::unexpected(CoreError::invalid_argument(
      fmt::format("an exclusive-folder account needs exactly one container, got {}", count)));
}

}  // namespace velmorant::threading

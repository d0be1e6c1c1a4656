#include "text/text_match.hpp"

#include <algorithm>

#include "text/unicode_text.hpp"
#include "velmorant/text/trim.hpp"

namespace velmorant::shell {

MatchQuery::MatchQuery(std::string_view typed)
    : text_(text::lower(trim_spaces_and_tabs(typed))), bounds_(text::characterBounds(text_)) {}

MatchText::MatchText(std::string_view text) : text_(text::lower(text)), bounds_(text::characterBounds(text_)) {
  bool inWord = false;
  for (std::size_t i = 0; i + 1 < bounds_.size(); ++i) {
    const std::string_view character(text_.data() + bounds_[i], bounds_[i + 1] - bounds_[i]);
    const bool wordCharacter = text::isAlphanumeric(text::firstScalar(character));
    if (wordCharacter && !inWord) wordStarts_.push_back(bounds_[i]);
    inWord = wordCharacter;
  }
}

bool MatchText::isBound(std::size_t offset) const {
  if (bytewise()) return offset <= text_.size();
  return std::binary_search(bounds_.begin(), bounds_.end(), offset);
}

bool MatchText::matchesAt(std::size_t offset, const MatchQuery& query) const {
  const auto& q = query.text();
  return text_.compare(offset, q.size(), q) == 0 && offset + q.size() <= text_.size() && isBound(offset + q.size());
}

bool MatchText::startsWith(const MatchQuery& query) const { return matchesAt(0, query); }

bool MatchText::wordStartsWith(const MatchQuery& query) const {
  return std::any_of(wordStarts_.begin(), wordStarts_.end(),
                     [&](std::size_t start) { return matchesAt(start, query); });
}

bool MatchText::contains(const MatchQuery& query) const {
  const auto& q = query.text();
  for (auto at = text_.find(q); at != std::string::npos; at = text_.find(q, at + 1)) {
    if (isBound(at) && isBound(at + q.size())) return true;
  }
  return false;
}

bool MatchText::containsInOrder(const MatchQuery& query) const {
  const auto& q = query.text();
  if (bytewise() && query.bytewise()) {
    // One byte per character on both sides: a plain walk.
    std::size_t at = 0;
    for (char wanted : q) {
      at = text_.find(wanted, at);
      if (at == std::string::npos) return false;
      ++at;
    }
    return true;
  }
  const auto& qb = query.bounds();
  std::size_t next = 0;  // index into bounds_ of the first character not yet used
  for (std::size_t i = 0; i + 1 < qb.size(); ++i) {
    const std::string_view wanted(q.data() + qb[i], qb[i + 1] - qb[i]);
    bool found = false;
    for (; next + 1 < bounds_.size(); ++next) {
      const std::string_view character(text_.data() + bounds_[next], bounds_[next + 1] - bounds_[next]);
      if (character == wanted) {
        ++next;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace velmorant::shell

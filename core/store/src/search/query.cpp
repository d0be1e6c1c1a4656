#include "velmorant/store/search/query.hpp"

#include <algorithm>

namespace velmorant {
namespace {

bool is_text(const SearchTerm& t) { return t.kind != SearchTerm::Kind::Exclude; }

}  // namespace

bool SearchQuery::is_empty() const { return *this == SearchQuery{}; }

bool SearchQuery::has_text_terms() const {
  return std::any_of(words.begin(), words.end(), is_text) || std::any_of(subject.begin(), subject.end(), is_text);
}

std::optional<std::string> SearchQuery::meaning_text() const {
  std::optional<std::string> out;
  for (const auto* list : {&words, &subject}) {
    for (const SearchTerm& t : *list) {
      if (!is_text(t)) continue;
      if (out) *out += ' ';
      else out.emplace();
      *out += t.text;
    }
  }
  return out;
}

}  // namespace velmorant

#include "velmorant/store/search/query.hpp"

#include <algorithm>

namespace velmorant {

bool SearchQuery::is_empty() const { return *this == SearchQuery{}; }

bool SearchQuery::has_text_terms() const {
  const auto text = [](const SearchTerm& t) { return t.kind != SearchTerm::Kind::Exclude; };
  return std::any_of(words.begin(), words.end(), text) || std::any_of(subject.begin(), subject.end(), text);
}

}  // namespace velmorant

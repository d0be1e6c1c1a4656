#include "velmorant/store/search/query.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

SearchTerm word(std::string t) { return {SearchTerm::Kind::Word, std::move(t)}; }
SearchTerm phrase(std::string t) { return {SearchTerm::Kind::Phrase, std::move(t)}; }
SearchTerm excluded(std::string t) { return {SearchTerm::Kind::Exclude, std::move(t)}; }

TEST(SearchQueryText, MeaningTextAndTextTerms) {
  struct Case {
    const char* name;
    std::vector<SearchTerm> words;
    std::vector<SearchTerm> subject;
    std::optional<std::string> meaning;
    bool text_terms;
  };
  const Case cases[] = {
      {"empty query", {}, {}, std::nullopt, false},
      {"only exclusions", {excluded("spam"), excluded("ads")}, {}, std::nullopt, false},
      {"one word in each list, first list first", {word("invoice")}, {word("march")}, "invoice march", true},
      {"exclusions left out, order kept", {word("a"), excluded("b"), phrase("c d")}, {phrase("e")}, "a c d e", true},
      {"subject terms alone", {}, {phrase("board meeting")}, "board meeting", true},
      {"an excluded subject term is not text", {excluded("x")}, {excluded("y")}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SearchQuery q;
    q.words = c.words;
    q.subject = c.subject;
    EXPECT_EQ(q.meaning_text(), c.meaning) << c.name;
    EXPECT_EQ(q.has_text_terms(), c.text_terms) << c.name;
  }
  // Filters are not text.
  SearchQuery filters;
  filters.from = {"ann"};
  filters.flagged = true;
  EXPECT_EQ(filters.meaning_text(), std::nullopt);
  EXPECT_FALSE(filters.has_text_terms());
  EXPECT_FALSE(filters.is_empty());
}

}  // namespace
}  // namespace velmorant

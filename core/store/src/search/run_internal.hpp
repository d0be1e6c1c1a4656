// Statement building shared by the files of the search run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmorant/store/search/run.hpp"

namespace velmorant::search::run {

// The clauses joined with " AND ", or "1" when there are none.
[[nodiscard]] std::string where_text(const SearchClauses& clauses);
// The exclusion condition (beginning with a space) with its match text appended to `params`;
// empty when nothing is excluded.
[[nodiscard]] std::string exclusion_text(std::vector<SqlValue>& params, const std::vector<std::string>& excluded);
// `pattern` with each "{name}" replaced by its value.
[[nodiscard]] std::string fill(std::string_view pattern,
                               std::initializer_list<std::pair<std::string_view, std::string_view>> values);
// The statement of a search with filters and no words: the newest 400 messages that pass them,
// with `params` (the clauses' own, then the exclusion's match text, if any).
[[nodiscard]] std::string filter_only_sql(const SearchClauses& clauses, std::vector<SqlValue>& params);
// The statement that passes a batch of the newest matches through the filters: the ids (a JSON
// list) are bound after the clauses' own parameters.
[[nodiscard]] std::string passing_sql(const SearchClauses& clauses);
// What the last search with its account's dates held read on this thread: how many matches came
// from the full-text index, in how many reads of them, how many messages were then read from
// `message` (to test the filters, or for their threads), and how many of those for the filters.
struct HeldReadCounts {
  std::size_t rows = 0;
  std::size_t reads = 0;
  std::size_t looked_up = 0;
  std::size_t filtered = 0;
};
[[nodiscard]] HeldReadCounts last_held_read();
// A prepared statement with `params` bound to ?1, ?2, ...
[[nodiscard]] Result<db::Statement> prepare_bound(db::Connection& conn, std::string_view sql,
                                                  const std::vector<SqlValue>& params);

// What the index is asked for a match expression, and how its matches are scored: a typed word
// longer than the index's listed prefixes spelled out as the OR of the words it begins
// (prefix_words.cpp), with the phrases as they were written (`as_written`), by which
// vl_word_relevance scores it as the typed prefix was scored; the expression as it is, scored by
// vl_relevance, otherwise.
struct TextMatch {
  std::string expression;
  std::optional<std::string> as_written;
};
[[nodiscard]] Result<TextMatch> text_match(db::Connection& conn, const std::string& expression);
// When a prefix is read as its words: in an index whose ids reach `fewest_messages` (below, merging
// a prefix's lists costs less than looking its words up and reading the vocabulary); when its
// words beside itself hold at least `rows_per_lookup` rows for each word looked up in each segment
// (merging fewer costs less than the look-ups); and for at most `most_lookups` words times
// segments (the OR looks each word up in every segment and steps every word's list at each match;
// a merged index, one segment as the idle merging leaves it, takes that many words).
struct PrefixWordsLimits {
  std::int64_t fewest_messages = 250'000;
  std::int64_t rows_per_lookup = 64;
  std::int64_t most_lookups = 256;
};
// Sets the limits for every search (tests lower them for their small stores).
void set_prefix_words_limits(const PrefixWordsLimits& limits);
// The score of a statement over `match`, its phrases as written (if any) bound as
// ?`as_written_parameter`.
[[nodiscard]] std::string score_sql(const TextMatch& match, int as_written_parameter);

}  // namespace velmorant::search::run

// Statement building shared by the files of the search run.
#pragma once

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

}  // namespace velmorant::search::run

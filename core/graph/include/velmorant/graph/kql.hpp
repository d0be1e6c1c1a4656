// Server search in Graph's query language: a parsed search turned into one KQL text, clause by
// clause, with the clauses it cannot express exactly named for the caller to check itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/search/search_query.hpp"

namespace velmorant::graph {
namespace kql {

// One value for a term: quotes and backslashes removed, white space trimmed; none when nothing
// with a letter or digit is left; bare when it is letters, digits and "-.@_" and no operator
// ("AND", "OR", "NOT", "NEAR"); else between escaped quotes (\"new york\").
[[nodiscard]] std::optional<std::string> value(std::string_view text);

// The UTC day of a Unix millisecond time, "YYYY-MM-DD".
[[nodiscard]] std::string day_text(std::int64_t ms);

}  // namespace kql

// The KQL of a query and the filter codes (`search_filter`) it leaves to the caller. `kql` is
// empty when the query has no term, or only terms that exclude: such a search sends nothing.
struct SearchPlan {
  std::string kql;
  std::vector<std::uint8_t> unapplied;
};
[[nodiscard]] SearchPlan plan_search(const SearchQuery& query);

// The directory search value: "displayName:{q}" OR "mail:{q}", quotes and backslashes removed.
[[nodiscard]] std::string people_search_value(std::string_view query);

}  // namespace velmorant::graph

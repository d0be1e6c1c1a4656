// A parsed search written in Gmail's query syntax.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/search/search_query.hpp"

namespace velmorant::gmail {

struct GmailQuery {
  std::string text;
  std::vector<std::uint8_t> unapplied;
  bool include_spam_trash = false;
};

// Nothing when no piece would narrow the search.
[[nodiscard]] std::optional<GmailQuery> write_query(const SearchQuery& query);
[[nodiscard]] std::optional<std::string> quote_term(std::string_view text, bool phrase);

}  // namespace velmorant::gmail

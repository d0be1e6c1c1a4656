// Typed search text as full-text match expressions and LIKE patterns. Every user word becomes an
// FTS5 string (double-quoted, inner double quotes doubled), so no typed text can change what the
// expression means: operators, column filters, parentheses and stars typed by the user are only
// ever characters to find.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/search/query.hpp"

namespace velmorant::search::parse {

// `text` as one FTS5 string: inner double quotes doubled, wrapped in double quotes.
[[nodiscard]] std::string fts_string(std::string_view text);
// The expression of one term: a prefix query for a word, an exact phrase otherwise; nothing when
// the text holds no letter or digit.
[[nodiscard]] std::optional<std::string> fts_term(const SearchTerm& term);
// The phrase expressions of every Exclude term of `words`, then of `subject`.
[[nodiscard]] std::vector<std::string> exclusion_terms(const std::vector<SearchTerm>& words,
                                                       const std::vector<SearchTerm>& subject);
// One "{column} : "piece"*" per piece of `text`, cut at characters other than letters, digits,
// '@' and '.'; pieces without a letter or digit are skipped.
[[nodiscard]] std::vector<std::string> column_prefix_terms(std::string_view column, std::string_view text);
// `text` escaped for LIKE ... ESCAPE '\': backslash, percent and underscore each behind a
// backslash.
[[nodiscard]] std::string escape_like(std::string_view text);
// A LIKE pattern (no escape character) that every text holding `text` matches, for the contacts'
// trigram index: `text` itself between wildcards up to five characters; from six, its first and
// last three characters; from nine, its first, middle and last three, in that order. The index
// then reads two or three lists of addresses instead of one for each three letters of the text,
// and the exact pattern tests what it gives. A typed % or _ stays a wildcard: it only lets more
// addresses through.
[[nodiscard]] std::string containing_pattern(std::string_view text);
// The same three-character pieces of `text` (of at least three characters) as a match of the
// trigram index: each piece quoted, joined with AND, every three characters of `text` when it has
// five or fewer. It gives the addresses that hold every piece, without reading any address
// itself, so the exact pattern is then tested on the contact's own row.
[[nodiscard]] std::string containing_match(std::string_view text);

}  // namespace velmorant::search::parse

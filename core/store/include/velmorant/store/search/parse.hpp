// Reading a typed search, in English or Arabic, into a SearchQuery and its chips. Pure functions
// of their arguments (the clock and the UTC offset come in; nothing reads the system clock); any
// text, well-formed or not, is read in time linear in its length and never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmorant/store/search/query.hpp"

namespace velmorant::search {

// The folder part of a parsed search: the role the text names, else the text as a folder name.
[[nodiscard]] FolderRef folder_term(std::optional<ContainerRole> role, std::string_view text);

namespace parse {

struct ParsedSearch {
  SearchQuery query;
  std::vector<SearchChip> chips;
  friend bool operator==(const ParsedSearch&, const ParsedSearch&) = default;
};

// `switched_off` holds the starts of the chips the user switched off; their tokens come back as
// free terms and they are left out of the chips.
[[nodiscard]] ParsedSearch parse_query(std::string_view text, std::int64_t now_ms, std::int32_t utc_offset_minutes,
                                       const std::vector<std::uint32_t>& switched_off);

// Adds what a chip filters by to `query`: a person's text is appended, a flag set, the last read
// or unread chip decides the read state, the first file kind and the first folder stay, and every
// date narrows the range. A subject text held in double quotes (the recogniser's form of a quoted
// value with a space in it) is one phrase; any other subject text is one word.
void apply_chip(SearchQuery& query, const SearchChipValue& value);

// True when the query's plain words read as a sentence about mail (three or more words, one of
// them a word of time or sending such as "after", "sent" or "الماضي").
[[nodiscard]] bool reads_as_sentence(const SearchQuery& query);

// `text` without trailing ! , . ; ? and the Arabic comma, semicolon and question mark.
[[nodiscard]] std::string trim_trailing_punctuation(std::string_view text);
// One leading quote dropped, trailing punctuation trimmed, one trailing quote dropped, then white
// space trimmed at both ends.
[[nodiscard]] std::string unquote(std::string_view text);

// Lower-cased (full Unicode case mapping); ill-formed bytes become U+FFFD.
[[nodiscard]] std::string lower(std::string_view text);
// A code point that is alphabetic or numeric in Unicode.
[[nodiscard]] bool is_word_char(char32_t c);
[[nodiscard]] bool has_word_char(std::string_view text);
[[nodiscard]] bool is_white_space(char32_t c);
// `text` without white space at either end.
[[nodiscard]] std::string trim_white_space(std::string_view text);
// The pieces of `text` between runs of white space, in order.
[[nodiscard]] std::vector<std::string> split_at_white_space(std::string_view text);
// The maximal runs of word characters of `text`, in order.
[[nodiscard]] std::vector<std::string> word_runs(std::string_view text);
// The number of code points (an ill-formed byte counts as one).
[[nodiscard]] std::size_t code_point_count(std::string_view text);

// Word tables of typed searches; each takes a folded word (lower-cased, then search-folded).
[[nodiscard]] std::optional<ContainerRole> folder_role_from_word(std::string_view folded);
[[nodiscard]] std::optional<FileKind> file_kind_from_word(std::string_view word);
// The file-name extensions of a kind, in table order.
[[nodiscard]] const std::vector<std::string_view>& extensions_of(FileKind kind);

// A date written in digits: yyyy, yyyy-m or yyyy-m-d (also with '/'), years 1970 to 2100, as the
// local year, month or day.
[[nodiscard]] std::optional<DateRange> parse_absolute_date(std::string_view text, std::int64_t offset_ms);
// 1 to 3 ASCII digits above 0, or one to twelve in words.
[[nodiscard]] std::optional<std::int64_t> parse_count(std::string_view text);

}  // namespace parse
}  // namespace velmorant::search

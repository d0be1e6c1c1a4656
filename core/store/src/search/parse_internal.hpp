// The parser's tokens and the recognisers that claim runs of them as chips; shared by the files
// of the search parser only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/search/parse.hpp"

namespace velmorant::search::parse {

struct Token {
  enum class Kind : std::uint8_t { Word, Phrase, Negated, Field };
  Kind kind = Kind::Word;
  std::string raw;     // the token's text; for a word without trailing punctuation
  std::string folded;  // words only: lower-cased, then search-folded
  std::string text;    // Phrase and Negated: the inside; Field: the value
  std::string key;     // Field only, ASCII letters lower-cased
  bool quoted = false;  // Field only: the value was quoted
  bool ends_with_comma = false;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

struct Context {
  std::vector<Token> tokens;
  std::int64_t now_ms = 0;
  std::int64_t offset_ms = 0;

  // The folded text of token i, empty past the end and for tokens that are not words.
  std::string_view folded(std::size_t i) const {
    return i < tokens.size() ? std::string_view(tokens[i].folded) : std::string_view();
  }
};

struct Recognised {
  std::size_t count = 1;
  SearchChipValue value;
};

struct DateWords {
  std::size_t count = 1;
  DateRange range;
};

inline constexpr std::int64_t kDayMs = 86'400'000;

[[nodiscard]] std::optional<Recognised> recognise_at(const Context& ctx, std::size_t i, bool people_allowed);
[[nodiscard]] std::optional<DateWords> date_chip_at(const Context& ctx, std::size_t i);
[[nodiscard]] std::optional<DateWords> parse_date_words(const Context& ctx, std::size_t i, bool allow_month,
                                                        bool allow_absolute);

// Word lists compared with folded words.
[[nodiscard]] bool is_filler_word(std::string_view folded);
[[nodiscard]] bool one_of(std::string_view word, std::initializer_list<std::string_view> list);

}  // namespace velmorant::search::parse

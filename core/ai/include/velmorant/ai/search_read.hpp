// The model's reading of a typed search: the request (limits, prompt, examples), the strict
// reading of its ten-key JSON answer, and the checks that keep only what the typed words bear out
// before a `SearchQuery` is built. Dates always come from the rule-based parser.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/ai/runtime.hpp"
#include "velmorant/store/search/query.hpp"

namespace velmorant::search_read {

// The model's reading of one search.
struct Answer {
  std::vector<std::string> words;
  std::vector<std::string> from;
  std::vector<std::string> to;
  std::vector<std::string> subject;
  bool attachment = false;
  std::optional<std::string> file;
  std::optional<std::string> when;
  std::optional<std::string> folder;
  std::optional<bool> unread;
  bool flagged = false;
  friend bool operator==(const Answer&, const Answer&) = default;
};

inline constexpr std::size_t kMaxChars = 300;
inline constexpr std::uint32_t kMaxTokens = 200;

using SearchReadResult = std::expected<SearchQuery, SearchReadError>;

// Normalises the typed text and checks its length (a failure there is the operation's result at
// once), asks the runtime and builds the query from its answer. The operation owns copies of
// what it needs; it is finished when the runtime's call is.
[[nodiscard]] Operation<SearchReadResult> read(ModelRuntime& runtime, std::string_view typed, std::int64_t now_ms,
                                               std::int32_t utc_offset_minutes,
                                               const std::vector<std::string>& switched_off_dates);
[[nodiscard]] ChatPrompt search_prompt(std::string_view typed);
// None for anything but one JSON object with exactly the ten keys of the right types.
[[nodiscard]] std::optional<Answer> read_answer(std::string_view answer);
// None when the answer is rejected (the reader reports it as not a search).
[[nodiscard]] std::optional<SearchQuery> answer_to_query(std::string_view answer, std::string_view typed,
                                                         std::int64_t now_ms, std::int32_t utc_offset_minutes,
                                                         const std::vector<std::string>& switched_off_dates);

// Lower-cased, folded runs of word characters (letters, digits, the ASCII apostrophe).
[[nodiscard]] std::vector<std::string> words(std::string_view text);
// The text's words occur in the typed words, adjacent and in order (false for no words).
[[nodiscard]] bool typed_has(const std::vector<std::string>& typed, std::string_view text);
[[nodiscard]] bool typed_has_any(const std::vector<std::string>& typed, const std::vector<std::string_view>& vocabulary);
// The answer texts the typed words bear out, trimmed.
[[nodiscard]] std::vector<std::string> keep_typed(const std::vector<std::string>& typed,
                                                  const std::vector<std::string>& texts);
// The white-space pieces of the answer texts the typed words bear out, as word terms.
[[nodiscard]] std::vector<SearchTerm> typed_terms(const std::vector<std::string>& typed,
                                                  const std::vector<std::string>& texts);

}  // namespace velmorant::search_read

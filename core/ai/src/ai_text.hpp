// Character-level helpers shared by the prompt builders: Unicode white space, counting and
// cutting by characters (Unicode scalar values, never bytes), and the word lists the search
// reader compares.
#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/ai/runtime.hpp"

namespace velmorant::ai::text {

// The Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);
[[nodiscard]] std::size_t count_chars(std::string_view text);
// The first `count` characters of `text`.
[[nodiscard]] std::string_view take_chars(std::string_view text, std::size_t count);
// The pieces between white space joined by single spaces, cut to `limit` characters.
[[nodiscard]] std::string join_white_space(std::string_view text,
                                           std::size_t limit = std::numeric_limits<std::size_t>::max());
// The pieces between white space, in order.
[[nodiscard]] std::vector<std::string> white_space_pieces(std::string_view text);
// `text` without white space at either end.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);
// "<" and ">" as single angle quotation marks.
[[nodiscard]] std::string angle_quotes(std::string_view text);
// Full Unicode lower case.
[[nodiscard]] std::string lower(std::string_view text);
// A letter or digit as word patterns see it: Unicode Alphabetic, or a number (Nd, Nl, No).
[[nodiscard]] bool is_alphanumeric(char32_t c);

// One worked example of a fixed prompt.
struct PromptExample {
  std::string_view user;
  std::string_view assistant;
};
// A prompt of a fixed system text and fixed examples around the user's text.
[[nodiscard]] ChatPrompt fixed_prompt(std::string_view system, std::span<const PromptExample> examples,
                                      std::string_view user);

}  // namespace velmorant::ai::text

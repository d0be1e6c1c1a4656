// Cleaning of model-written summaries: one safe line without formatting, preambles, quotation
// marks, links, host names or obfuscated domains, or a reason to refuse it.
#pragma once

#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/sanitize/prepare.hpp"

namespace velmorant {

struct CleanedSummary {
  std::string text;
  Script script = Script::other;

  friend bool operator==(const CleanedSummary&, const CleanedSummary&) = default;
};

enum class SummaryRejection : std::uint8_t { too_short, refusal, unsupported_number, wrong_script };

}  // namespace velmorant

namespace velmorant::summary {

// Normalised numbers ("1000", "3.5", "½"), unique and sorted.
using NumberSet = std::set<std::string, std::less<>>;

// The model's answer as one clean line, or why it is refused: too short, a refusal, a number
// the source does not contain, or a script other than `expected` (`Script::other` accepts any).
std::expected<CleanedSummary, SummaryRejection> clean_summary(std::string_view model_text, std::string_view source,
                                                              Script expected);

// The non-empty lines of `text` with list and quote marks removed, in order.
std::vector<std::string> summary_lines(std::string_view text);

// The numbers of `text`, written in digits of several families or as English and Arabic words.
NumberSet numbers_in(std::string_view text);

// Adds the number(s) of one run of ASCII digits and separators ("," "." "٫" "٬") to `set`.
void normalise_number(std::string_view run, NumberSet& set);

// The letter words of `text`, lower-cased, Arabic marks and tatweel dropped, hamza alefs as alef.
std::vector<std::string> number_words(std::string_view text);

// `digits` without leading zeros; "0" when nothing remains.
std::string strip_leading_zeros(std::string_view digits);

}  // namespace velmorant::summary

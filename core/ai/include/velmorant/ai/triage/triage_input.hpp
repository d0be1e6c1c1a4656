// What the triage model sees of one message: the cleaned sender, subject and body, the facts
// sentences, and for each of the four orders (rotations of the splits over the letters A to D)
// the prompt with its eight worked examples. The evaluation builds its prompts through the same
// functions. Everything here is pure and cannot fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmorant/ai/runtime.hpp"
#include "velmorant/store/rules/message_facts.hpp"
#include "velmorant/store/triage/split.hpp"

namespace velmorant {
struct TriageInput;  // the store's row of what the model is given (triage_reads.hpp)
}

namespace velmorant::triage {

// A guard that keeps a unanimous discard in unsure.
enum class TriageGuard : std::uint8_t { invite, replied, known_sender, words };

// One message prepared for the model; built once and shared by the four prompts.
struct TriageInput {
  std::string from;
  std::string subject;  // at most 300 characters
  std::string body;     // email tag openings neutralised, at most 1500 characters
  MessageFacts facts;
  std::optional<TriageGuard> guard;
  friend bool operator==(const TriageInput&, const TriageInput&) = default;
};

inline constexpr std::string_view kPromptTag = "triage-v1";
inline constexpr std::size_t kSubjectChars = 300;
inline constexpr std::size_t kNameChars = 200;
inline constexpr std::size_t kBodyChars = 1500;

// The split shown at letter position `position` in order `order`.
[[nodiscard]] constexpr Triage split_at(std::uint8_t order, std::uint8_t position) {
  return static_cast<Triage>((order + position) % 4);
}

namespace input {

// The text's pieces between Unicode white space joined by single spaces, cut to `limit`
// characters.
[[nodiscard]] std::string clean_whitespace(std::string_view text, std::size_t limit);

// `prepared_body` is the body as the mail-text preparation left it.
[[nodiscard]] TriageInput build_input(const std::optional<std::string>& sender_name,
                                      const std::optional<std::string>& sender_address,
                                      const std::optional<std::string>& subject, std::string_view prepared_body,
                                      const MessageFacts& facts);
// Prepares the stored body (with the subject, which marks a forward) and builds the input.
[[nodiscard]] TriageInput build_input_for_message(const ::velmorant::TriageInput& row);

// Three to seven sentences joined by spaces.
[[nodiscard]] std::string facts_text(const MessageFacts& facts);
// The system text of order `order` modulo 4.
[[nodiscard]] std::string system_text(std::uint8_t order);
// The system text, the eight examples answered in this order's letters, and the message.
[[nodiscard]] ChatPrompt build_prompt(std::uint8_t order, const TriageInput& input);

}  // namespace input
}  // namespace velmorant::triage

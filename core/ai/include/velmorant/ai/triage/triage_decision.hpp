// From four scored orders to one decision. The model's split counts only when all four orders
// answered with one clear top split and agree; anything else stays unsure. A unanimous discard
// stays unsure too when a guard holds (an invitation, a thread the user replied in, a sender the
// user writes to, money or deadline words). Also the "Why is this here?" texts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmorant/ai/triage/triage_input.hpp"
#include "velmorant/store/triage/split.hpp"
#include "velmorant/store/triage/triage_why.hpp"

namespace velmorant::triage {

// Labels 0-3 are the guards' (in guard order).
enum class TriageOutcome : std::uint8_t {
  guard_invite,
  guard_replied,
  guard_known_sender,
  guard_words,
  routed,
  orders_disagreed,
  no_answer,
  too_long,
};

// Four scores in split order (act, decide, read, discard), or none when the order gave no answer.
using OrderScores = std::optional<std::array<float, 4>>;
using OrderSlots = std::array<OrderScores, 4>;

struct TriageDecision {
  float confidence = 0;
  TriageOutcome outcome = TriageOutcome::no_answer;
  std::optional<Triage> model_label;  // the split with the highest mean score
  Triage label = Triage::unsure;      // the split stored
  friend bool operator==(const TriageDecision&, const TriageDecision&) = default;
};

namespace decision {

[[nodiscard]] std::optional<TriageGuard> guard_for(const MessageFacts& facts, std::string_view subject,
                                                   std::string_view body);
[[nodiscard]] TriageDecision combine(const OrderSlots& slots, std::optional<TriageGuard> guard);

// "guard_invite" ... "too_long".
[[nodiscard]] std::string_view outcome_label(TriageOutcome outcome);
// Exact, case-sensitive; none for any other text.
[[nodiscard]] std::optional<TriageOutcome> parse_outcome(std::string_view label);
// "it has a calendar invitation" ...
[[nodiscard]] std::string_view guard_reason(TriageGuard guard);

// Who put a thread in its split, as the thread reader shows it.
enum class WhySource : std::uint8_t { you, pin, rule, memory, model, not_sorted };
struct Why {
  Triage label = Triage::unsure;
  WhySource source = WhySource::not_sorted;
  std::string text;
  friend bool operator==(const Why&, const Why&) = default;
};
// The deciding triage row's source, reason and label.
struct WhyRow {
  std::string source;
  std::optional<std::string> reason;
  Triage label = Triage::unsure;
};
[[nodiscard]] Why why(const std::optional<WhyRow>& row);
// The answer for the thread's deciding row as the store reads it (none: not sorted yet).
[[nodiscard]] Why why_of_thread(const std::optional<::velmorant::DecidingTriage>& deciding);

}  // namespace decision
}  // namespace velmorant::triage

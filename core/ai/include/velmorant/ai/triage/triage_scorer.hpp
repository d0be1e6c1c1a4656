// Scoring one prompt of one order: four scores in split order, or none when the answer is
// malformed. A runtime that reports token probabilities is asked for the letters' scores
// (`LogitScorer`, tier 2); one that can only pick chooses a letter (`VoteScorer`, tier 1).
#pragma once

#include <cstdint>
#include <memory>

#include "velmorant/ai/runtime.hpp"
#include "velmorant/ai/triage/triage_decision.hpp"

namespace velmorant::triage {

class TriageScorer {
 public:
  virtual ~TriageScorer() = default;
  // `prompt` is the one built for `order`. Runtime errors pass through unchanged.
  virtual AiResult<OrderScores> score(const ChatPrompt& prompt, std::uint8_t order) = 0;
  // The runtime's strength, stored with every model decision.
  [[nodiscard]] virtual std::uint8_t tier() const = 0;
};

namespace scorer {
// Asks the runtime's caps once.
[[nodiscard]] std::unique_ptr<TriageScorer> pick_scorer(std::shared_ptr<ModelRuntime> runtime);
}  // namespace scorer

}  // namespace velmorant::triage

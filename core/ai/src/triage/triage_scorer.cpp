#include "velmorant/ai/triage/triage_scorer.hpp"

#include <cmath>

namespace velmorant::triage {
namespace {

const std::vector<std::string> kOptions = {"A", "B", "C", "D"};

class LogitScorer final : public TriageScorer {
 public:
  explicit LogitScorer(std::shared_ptr<ModelRuntime> runtime) : runtime_(std::move(runtime)) {}

  AiResult<OrderScores> score(const ChatPrompt& prompt, std::uint8_t order) override {
    auto answer = block_on(runtime_->score_options(prompt, kOptions));
    if (!answer) return std::unexpected(answer.error());
    if (answer->size() != 4) return OrderScores{};
    std::array<float, 4> split{};
    float sum = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const float s = (*answer)[i];
      if (s < 0) return OrderScores{};
      split[static_cast<std::size_t>(split_at(order % 4, static_cast<std::uint8_t>(i)))] = s;
      sum += s;
    }
    // A NaN score makes the sum NaN.
    if (!std::isfinite(sum) || !(sum > 0)) return OrderScores{};
    for (float& s : split) s /= sum;
    return OrderScores{split};
  }
  std::uint8_t tier() const override { return 2; }

 private:
  std::shared_ptr<ModelRuntime> runtime_;
};

class VoteScorer final : public TriageScorer {
 public:
  explicit VoteScorer(std::shared_ptr<ModelRuntime> runtime) : runtime_(std::move(runtime)) {}

  AiResult<OrderScores> score(const ChatPrompt& prompt, std::uint8_t order) override {
    auto answer = block_on(runtime_->choose(prompt, kOptions));
    if (!answer) return std::unexpected(answer.error());
    const std::optional<std::uint32_t> chosen = answer->chosen();
    if (!chosen || *chosen > 3) return OrderScores{};
    std::array<float, 4> split{};
    split[static_cast<std::size_t>(split_at(order % 4, static_cast<std::uint8_t>(*chosen)))] = 1.0f;
    return OrderScores{split};
  }
  std::uint8_t tier() const override { return 1; }

 private:
  std::shared_ptr<ModelRuntime> runtime_;
};

}  // namespace

namespace scorer {
std::unique_ptr<TriageScorer> pick_scorer(std::shared_ptr<ModelRuntime> runtime) {
  if (runtime->caps().scoring == Scoring::Votes) return std::make_unique<VoteScorer>(std::move(runtime));
  return std::make_unique<LogitScorer>(std::move(runtime));
}
}  // namespace scorer

}  // namespace velmorant::triage

#include "velmorant/ai/triage/triage_scorer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/scripted_runtime.hpp"

namespace velmorant::triage {
namespace {

using ai_testing::ScriptedRuntime;

TEST(TriageScorer, LogitAnswers) {
  struct Case {
    const char* name;
    std::vector<float> answer;
    std::uint8_t order;
    OrderScores want;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"rotated by order 1", {0.2f, 0.2f, 0.5f, 0.1f}, 1, std::array<float, 4>{0.1f, 0.2f, 0.2f, 0.5f}},
      {"normalised", {2, 0, 0, 2}, 0, std::array<float, 4>{0.5f, 0, 0, 0.5f}},
      {"three values", {1, 1, 1}, 0, std::nullopt},
      {"five values", {1, 1, 1, 1, 1}, 0, std::nullopt},
      {"all zero", {0, 0, 0, 0}, 0, std::nullopt},
      {"negative", {-0.1f, 0.5f, 0.3f, 0.3f}, 0, std::nullopt},
      {"infinite", {inf, 0, 0, 0}, 0, std::nullopt},
      {"nan", {std::nanf(""), 1, 1, 1}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto runtime = std::make_shared<ScriptedRuntime>(Scoring::Logits);
    runtime->add_scores(c.answer);
    auto scorer = scorer::pick_scorer(runtime);
    EXPECT_EQ(scorer->tier(), 2);
    auto got = scorer->score({}, c.order);
    ASSERT_TRUE(got) << c.name;
    ASSERT_EQ(got->has_value(), c.want.has_value()) << c.name;
    if (c.want) {
      for (std::size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ((**got)[i], (*c.want)[i]) << c.name << i;
    }
    EXPECT_EQ(runtime->choose_calls, 0);
  }
}

TEST(TriageScorer, VoteAnswersAndErrors) {
  auto runtime = std::make_shared<ScriptedRuntime>(Scoring::Votes);
  runtime->add_choice(ChoiceOutcome::pick(2));
  runtime->add_choice(ChoiceOutcome::pick(4));
  runtime->add_choice(ChoiceOutcome::refusal());
  runtime->add_choice(std::unexpected(AiError::rate_limited()));
  auto scorer = scorer::pick_scorer(runtime);
  EXPECT_EQ(scorer->tier(), 1);
  EXPECT_EQ(runtime->caps_calls, 1);
  EXPECT_EQ(*scorer->score({}, 3), (OrderScores{std::array<float, 4>{0, 1, 0, 0}}));  // (3 + 2) mod 4 = decide
  EXPECT_EQ(*scorer->score({}, 0), OrderScores{});
  EXPECT_EQ(*scorer->score({}, 0), OrderScores{});
  EXPECT_EQ(scorer->score({}, 0).error(), AiError::rate_limited());
  EXPECT_EQ(runtime->score_calls, 0);
}

}  // namespace
}  // namespace velmorant::triage

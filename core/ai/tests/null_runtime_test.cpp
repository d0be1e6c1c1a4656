#include "velmorant/ai/null_runtime.hpp"
#include "velmorant/ai/slots.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

const AiError kNoModel = AiError::not_configured("no model available");

TEST(NullRuntime, FixedAnswersAndNotConfiguredCalls) {
  auto runtime = null_runtime();
  EXPECT_EQ(runtime->caps(), (GenCaps{0, Scoring::Votes}));
  EXPECT_EQ(runtime->model_key(), (GenModelKey{"null", "", std::nullopt}));
  const ChatPrompt prompt{"system", {{"u", "a"}}, "user"};
  EXPECT_EQ(block_on(runtime->generate({prompt, 10})).error(), kNoModel);
  EXPECT_EQ(block_on(runtime->score_options(prompt, {"A", "B"})).error(), kNoModel);
  EXPECT_EQ(block_on(runtime->choose(prompt, {"A", "B"})).error(), kNoModel);
  EXPECT_EQ(block_on(runtime->generate({prompt, 10})).error().display(), "not configured: no model available");
  runtime->unload();
  EXPECT_EQ(block_on(runtime->choose(prompt, {"A"})).error(), kNoModel);
}

TEST(NullEmbedding, FixedKeyAndNotConfiguredEmbed) {
  auto embedding = null_embedding();
  EXPECT_EQ(embedding->key(), (EmbeddingModelKey{"null", "", "", 0}));
  EXPECT_EQ(block_on(embedding->embed({{"one", "two"}, false, WorkPriority::Background})).error(), kNoModel);
  EXPECT_EQ(block_on(embedding->embed({})).error(), kNoModel);
  embedding->unload();
}

TEST(NullSlots, EverySlotUnconfiguredAndNoWork) {
  const AiSlots slots = null_slots();
  EXPECT_TRUE(slots.models.empty());
  for (const auto& runtime : {slots.slot_a, slots.slot_b, slots.slot_c}) {
    ASSERT_NE(runtime, nullptr);
    EXPECT_EQ(runtime->model_key().adapter, "null");
  }
  ASSERT_NE(slots.embedding, nullptr);
  EXPECT_FALSE(slots.triage || slots.summaries || slots.embeddings || slots.refusal_defers);
}

}  // namespace
}  // namespace velmorant

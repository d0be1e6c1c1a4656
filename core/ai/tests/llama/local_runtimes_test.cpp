// The local runtimes on the tiny models: scoring, choosing and generating through the chat
// template, prompt reuse in the cache, unloading, and the embedding runtime's vectors and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "support/tiny_models.hpp"
#include "velmorant/ai/conditions.hpp"
#include "velmorant/ai/llama/backend.hpp"
#include "velmorant/ai/llama/local_embedding_runtime.hpp"
#include "velmorant/ai/llama/local_model_runtime.hpp"

#ifdef VELMORANT_HAVE_LLAMA

namespace velmorant::ai::llama {
namespace {

namespace fs = std::filesystem;

using ai_testing::tiny;

ChatPrompt order_prompt(std::string user) {
  return {"Answer with one letter.", {{"Lunch tomorrow?", "A"}, {"Your invoice", "C"}}, std::move(user)};
}

const std::vector<std::string> kLetters{"A", "B", "C", "D"};

TEST(LocalModelRuntime, NamesItsModelAndCapabilities) {
  LocalModelRuntime rt({tiny("tiny-gen.gguf"), {}});
  EXPECT_EQ(rt.caps(), (GenCaps{4096, Scoring::Logits}));
  EXPECT_EQ(rt.model_key(), (GenModelKey{"llama.cpp", "tiny-gen", std::nullopt}));
}

TEST(LocalModelRuntime, ScoresOptionsAndChoosesTheMostProbable) {
  LocalModelRuntime rt({tiny("tiny-gen.gguf"), {}});
  auto scores = block_on(rt.score_options(order_prompt("Meeting moved to 3pm"), kLetters));
  ASSERT_TRUE(scores.has_value()) << scores.error().display();
  ASSERT_EQ(scores->size(), 4u);
  for (float s : *scores) {
    EXPECT_GT(s, 0.0f);
    EXPECT_LT(s, 1.0f);
  }
  EXPECT_LE(std::accumulate(scores->begin(), scores->end(), 0.0f), 1.0f);
  auto choice = block_on(rt.choose(order_prompt("Meeting moved to 3pm"), kLetters));
  ASSERT_TRUE(choice.has_value());
  auto best = std::max_element(scores->begin(), scores->end()) - scores->begin();
  EXPECT_EQ(choice->chosen(), static_cast<uint32_t>(best));

  auto two = block_on(rt.score_options(order_prompt("x"), {"A", "AB"}));
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error(), AiError::unsupported());
}

TEST(LocalModelRuntime, ReusedPromptStartGivesTheSameScoresForFewerTokens) {
  LocalModelRuntime warm({tiny("tiny-gen.gguf"), {}});
  auto first = block_on(warm.score_options(order_prompt("Invoice 1"), kLetters));
  ASSERT_TRUE(first.has_value());
  const uint64_t full = warm.last_evaluated();
  auto second = block_on(warm.score_options(order_prompt("Invoice 22"), kLetters));
  ASSERT_TRUE(second.has_value());
  const uint64_t reused = warm.last_evaluated();
  EXPECT_LT(reused, full / 2);  // only the message and the template's tail
  EXPECT_GT(reused, 0u);

  LocalModelRuntime cold({tiny("tiny-gen.gguf"), {}});
  auto fresh = block_on(cold.score_options(order_prompt("Invoice 22"), kLetters));
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(cold.last_evaluated(), full + 1);  // one byte longer
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR((*second)[i], (*fresh)[i], 1e-4f);
}

TEST(LocalModelRuntime, GeneratesGreedilyWithinTheContext) {
  LocalModelRuntime rt({tiny("tiny-gen.gguf"), {}});
  GenRequest request{order_prompt("Summarise this"), 8};
  auto a = block_on(rt.generate(request));
  ASSERT_TRUE(a.has_value()) << a.error().display();
  ASSERT_NE(a->text(), nullptr);  // not refused
  EXPECT_LE(a->text()->size(), 8u * 4);
  rt.unload();
  auto b = block_on(rt.generate(request));
  ASSERT_TRUE(b.has_value());
  ASSERT_NE(b->text(), nullptr);
  EXPECT_EQ(*a->text(), *b->text());  // the same after unloading and loading again

  // One byte is one token here: 4,000 bytes of prompt leave no room for 200 more.
  auto too_long = block_on(rt.generate({order_prompt(std::string(4000, 'x')), 200}));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error(), AiError::too_long());
  EXPECT_TRUE(block_on(rt.generate({order_prompt(std::string(3000, 'x')), 8})).has_value());
}

TEST(LocalModelRuntime, ModelWithoutTemplateNeedsOneNamed) {
  LocalModelRuntime none({tiny("tiny-embed.gguf"), {}});
  auto r = block_on(none.choose(order_prompt("x"), kLetters));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), AiError::unsupported());
  LocalModelRuntime named({tiny("tiny-embed.gguf"), "chatml"});
  EXPECT_TRUE(block_on(named.choose(order_prompt("x"), kLetters)).has_value());
  LocalModelRuntime missing({tiny("no-such.gguf"), {}});
  auto m = block_on(missing.choose(order_prompt("x"), kLetters));
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().kind, AiError::Kind::Failed);
}

TEST(LocalEmbeddingRuntime, UnitVectorsOfTheModelsWidth) {
  LocalEmbeddingRuntime rt({tiny("tiny-embed.gguf"), "tiny-embed", "d1g3st", nullptr});
  EXPECT_EQ(rt.key(), (EmbeddingModelKey{"llama.cpp", "tiny-embed", "d1g3st", 768}));
  EmbedRequest docs{{"Lunch tomorrow?", "", std::string(20000, 'w')}, false, WorkPriority::Background};
  auto v = block_on(rt.embed(docs));
  ASSERT_TRUE(v.has_value()) << v.error().display();
  ASSERT_EQ(v->size(), 3u);
  for (const auto& vec : *v) {
    ASSERT_EQ(vec.size(), 768u);
    float sum = 0;
    for (float x : vec) sum += x * x;
    EXPECT_NEAR(sum, 1.0f, 1e-4f);
  }
  auto again = block_on(rt.embed(docs));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *v);
  auto query = block_on(rt.embed({{"Lunch tomorrow?"}, true, WorkPriority::Utility}));
  ASSERT_TRUE(query.has_value());
  EXPECT_NE((*query)[0], (*v)[0]);  // the query prefix differs
  auto empty = block_on(rt.embed({{}, false, WorkPriority::Utility}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(LocalEmbeddingRuntime, MemoryPressureRefusesOnlyALoad) {
  auto conditions = std::make_shared<AiConditions>();
  LocalEmbeddingRuntime rt({tiny("tiny-embed.gguf"), "tiny-embed", "d", conditions});
  PowerState pressed;
  pressed.memory_pressure = true;
  conditions->replace_power(pressed);
  auto refused = block_on(rt.embed({{"x"}, false, WorkPriority::Utility}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), AiError::rate_limited());
  conditions->replace_power(PowerState{});
  ASSERT_TRUE(block_on(rt.embed({{"x"}, false, WorkPriority::Utility})).has_value());
  conditions->replace_power(pressed);
  EXPECT_TRUE(block_on(rt.embed({{"x"}, false, WorkPriority::Utility})).has_value());  // loaded already
  rt.unload();
  EXPECT_FALSE(block_on(rt.embed({{"x"}, false, WorkPriority::Utility})).has_value());
}

TEST(LocalEmbeddingRuntime, RefusesAModelOfAnotherWidth) {
  LocalEmbeddingRuntime rt({tiny("tiny-gen.gguf"), "tiny-gen", "d", nullptr});
  auto r = block_on(rt.embed({{"x"}, false, WorkPriority::Utility}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), AiError::failed("the embedding model has 64 dimensions, the store holds 768"));
  EXPECT_EQ(gguf_width(tiny("tiny-gen.gguf")), 64);
  EXPECT_EQ(gguf_width(tiny("tiny-embed.gguf")), 768);
  fs::path junk = fs::temp_directory_path() / "velmorant-not-a-model.gguf";
  std::ofstream(junk) << "not a model";
  EXPECT_EQ(gguf_width(junk), std::nullopt);
  fs::remove(junk);
}

}  // namespace
}  // namespace velmorant::ai::llama

#endif

/*
 * Checks that the engine state swaps its model runtimes without disturbing callers that still use
 * the old ones. AiEngineState::create asks the config's builders for slots and weights; a snapshot
 * then shares ownership of the slots of that moment, and a reload runs the slot builder again and
 * replaces them. The builders here hold references to locals of the test, so those locals must be
 * declared before the state and outlive it.
 */
#include "velmorant/ai/engine_state.hpp"

#include <gtest/gtest.h>

#include "velmorant/ai/null_runtime.hpp"

namespace velmorant {
namespace {

// The variant given at construction is what tells the runtime of one build from that of another.
class CountingRuntime final : public ModelRuntime {
 public:
  explicit CountingRuntime(std::string variant) : variant_(std::move(variant)) {}
  GenCaps caps() override { return {4096, Scoring::Logits}; }
  GenModelKey model_key() override { return {"test", variant_, std::nullopt}; }
  AiCall<GenOutcome> generate(const GenRequest&) override { return GenOutcome::answer("hi"); }
  AiCall<std::vector<float>> score_options(const ChatPrompt&, const std::vector<std::string>& o) override {
    return std::vector<float>(o.size(), 1.0f);
  }
  AiCall<ChoiceOutcome> choose(const ChatPrompt&, const std::vector<std::string>&) override {
    return ChoiceOutcome::pick(0);
  }
  void unload() override { ++unloads; }
  int unloads = 0;

 private:
  std::string variant_;
};

TEST(AiEngineState, WithoutBuilderEverySlotIsUnconfigured) {
  auto state = AiEngineState::create({});
  EXPECT_EQ(engine::status(*state), (AiStatus{false, false, false}));
  const AiSnapshot snap = engine::snapshot(*state);
  // An unconfigured slot still holds a runtime object, so it can be called without a null check
  // and answers with an error value.
  EXPECT_EQ(block_on(snap.slot_a->generate({})).error(), AiError::not_configured("no model available"));
  EXPECT_EQ(state->weights().weight_state(kGenerationModel), WeightState::not_supported());
  EXPECT_EQ(state->weights().weight_state(kEmbeddingModel), WeightState::not_supported());
  EXPECT_TRUE(state->conditions()->on_screen());
}

TEST(AiEngineState, ReloadSwapsSlotsAndSnapshotsKeepOldRuntimes) {
  int builds = 0;
  bool installed = false;
  AiEngineConfig config;
  config.build_slots = [&](const std::shared_ptr<AiConditions>& conditions) {
    EXPECT_NE(conditions, nullptr);
    ++builds;
    AiSlots slots = null_slots();
    // Read through the reference at each build, so flipping installed changes what the next reload
    // puts in the slots.
    if (installed) {
      slots.slot_a = std::make_shared<CountingRuntime>("v" + std::to_string(builds));
      slots.triage = true;
      slots.summaries = true;
    }
    slots.slot_b = nullptr;  // an empty slot is filled with the unconfigured runtime
    return slots;
  };
  auto state = AiEngineState::create(std::move(config));
  EXPECT_EQ(builds, 1);
  const AiSnapshot before = engine::snapshot(*state);
  ASSERT_NE(before.slot_b, nullptr);

  installed = true;
  reload_runtimes(*state);
  EXPECT_EQ(builds, 2);
  EXPECT_EQ(engine::status(*state), (AiStatus{true, true, false}));
  AiSnapshot after = engine::snapshot(*state);
  // Watches the runtime without keeping it alive; a shared_ptr here would make the last check
  // fail.
  std::weak_ptr<ModelRuntime> held = after.slot_a;
  EXPECT_EQ(after.slot_a->model_key().variant, "v2");
  EXPECT_EQ(before.slot_a->model_key().adapter, "null");

  installed = false;
  reload_runtimes(*state);
  EXPECT_FALSE(engine::status(*state).triage);
  // The snapshot taken before the rebuild still holds its runtime.
  EXPECT_FALSE(held.expired());
  EXPECT_EQ(after.slot_a->model_key().variant, "v2");
  // The engine has already replaced this runtime, so the snapshot is its last owner and clearing
  // it destroys the runtime.
  after = {};
  EXPECT_TRUE(held.expired());
}

TEST(AiEngineState, WeightsGetHooksThatReloadTheEngine) {
  EngineHooks seen;
  int builds = 0;
  AiEngineConfig config;
  config.build_slots = [&](const std::shared_ptr<AiConditions>&) {
    ++builds;
    return null_slots();
  };
  config.make_weights = [&](const EngineHooks& hooks) {
    // Copied out of the state so that the hook can still be called after state.reset().
    seen = hooks;
    return no_weights();
  };
  auto state = AiEngineState::create(std::move(config));
  EXPECT_EQ(seen.conditions, state->conditions());
  ASSERT_TRUE(seen.reload_runtimes);
  seen.reload_runtimes();
  EXPECT_EQ(builds, 2);
  state.reset();
  seen.reload_runtimes();  // the engine is gone: nothing happens
  EXPECT_EQ(builds, 2);
}

}  // namespace
}  // namespace velmorant

/*
 * Holds what the engine and its worker share: the conditions, the model weights and the runtime
 * slots. Slots are built by the configured builder, with null runtimes filling gaps, and are
 * replaced as a whole by reload_runtimes. Readers copy them through engine_snapshot under a shared
 * lock, so a reload does not disturb a copy already taken.
 */
#include "velmorant/ai/engine_state.hpp"

#include <mutex>

#include "velmorant/ai/null_runtime.hpp"

namespace velmorant {
namespace {

class NoWeights final : public ModelWeights {
 public:
  WeightState weight_state(std::uint8_t) override { return WeightState::not_supported(); }
  void set_wanted_flag(bool) override {}
  void mark_removed() override {}
  bool installer_running() override { return false; }
  void cancel_download() override {}
  void start_installer() override {}
  void wake_installer() override {}
  void clear_models() override {}
};

AiSlots build(const SlotBuilder& builder, const std::shared_ptr<AiConditions>& conditions) {
  AiSlots slots = builder ? builder(conditions) : null_slots();
  // Every slot always holds a runtime, whatever the builder left empty.
  if (!slots.slot_a) slots.slot_a = null_runtime();
  if (!slots.slot_b) slots.slot_b = null_runtime();
  if (!slots.slot_c) slots.slot_c = null_runtime();
  if (!slots.embedding) slots.embedding = null_embedding();
  return slots;
}

}  // namespace

std::shared_ptr<ModelWeights> no_weights() { return std::make_shared<NoWeights>(); }

AiEngineState::AiEngineState(AiEngineConfig config)
    : build_slots_(std::move(config.build_slots)), conditions_(std::make_shared<AiConditions>()) {
  slots_ = build(build_slots_, conditions_);
}

std::shared_ptr<AiEngineState> AiEngineState::create(AiEngineConfig config) {
  // Taken out first, because the next line moves the whole config into the constructor, which
  // keeps only build_slots.
  WeightsMaker make_weights = std::move(config.make_weights);
  std::shared_ptr<AiEngineState> state(new AiEngineState(std::move(config)));
  if (make_weights) {
    // The weights hold the engine only weakly: the engine owns them.
    std::weak_ptr<AiEngineState> weak = state;
    // The hook may outlive the state; lock() then gives null and the reload is skipped.
    EngineHooks hooks{state->conditions_, [weak] {
                        if (auto s = weak.lock()) reload_runtimes(*s);
                      }};
    state->weights_ = make_weights(hooks);
  }
  // Covers both a config without a maker and a maker that returned null, so weights_ is set
  // whenever create returns.
  if (!state->weights_) state->weights_ = no_weights();
  return state;
}

void reload_runtimes(AiEngineState& state) {
  // Building happens before the lock is taken, so readers wait only for the swap and not for the
  // builder.
  AiSlots fresh = build(state.build_slots_, state.conditions_);
  AiSlots old;
  {
    std::unique_lock lock(state.slots_lock_);
    old = std::exchange(state.slots_, std::move(fresh));
  }
  // The old runtimes are released here, outside the lock (the last reference may unload a model).
}

AiSnapshot engine_snapshot(const AiEngineState& state) {
  std::shared_lock lock(state.slots_lock_);
  return state.slots_;
}

namespace engine {
AiStatus status(const AiEngineState& state) {
  const AiSnapshot s = snapshot(state);
  return {s.triage, s.summaries, s.embeddings};
}
}  // namespace engine

}  // namespace velmorant

// The state every on-device operation shares: the conditions, the runtime slots (behind a
// reader-writer lock, copied out whole by `engine::snapshot`, replaced whole by
// `reload_runtimes`) and the model weights.
#pragma once

#include <memory>
#include <shared_mutex>

#include "velmorant/ai/conditions.hpp"
#include "velmorant/ai/model_weights.hpp"
#include "velmorant/ai/slots.hpp"

namespace velmorant {

struct AiEngineConfig {
  // Fills the slots from what is installed now; empty: unconfigured runtimes everywhere.
  SlotBuilder build_slots;
  // Makes the model weights from the engine's hooks; empty: no model is supported.
  WeightsMaker make_weights;
};

// Which kinds of work may run, in the order triage, summaries, embeddings.
struct AiStatus {
  bool triage = false;
  bool summaries = false;
  bool embeddings = false;
  friend bool operator==(const AiStatus&, const AiStatus&) = default;
};

class AiEngineState {
 public:
  // Conditions all zero (on battery, cool), on screen, not a phone; slots built once; weights in
  // their first state.
  [[nodiscard]] static std::shared_ptr<AiEngineState> create(AiEngineConfig config);

  AiEngineState(const AiEngineState&) = delete;
  AiEngineState& operator=(const AiEngineState&) = delete;

  [[nodiscard]] const std::shared_ptr<AiConditions>& conditions() const { return conditions_; }
  [[nodiscard]] ModelWeights& weights() const { return *weights_; }

 private:
  explicit AiEngineState(AiEngineConfig config);

  friend void reload_runtimes(AiEngineState& state);
  friend AiSnapshot engine_snapshot(const AiEngineState& state);

  SlotBuilder build_slots_;
  std::shared_ptr<AiConditions> conditions_;
  mutable std::shared_mutex slots_lock_;
  AiSlots slots_;
  std::shared_ptr<ModelWeights> weights_;
};

// Builds new slots from what is installed now and swaps them in. The build runs outside the lock.
void reload_runtimes(AiEngineState& state);
AiSnapshot engine_snapshot(const AiEngineState& state);

namespace engine {
// A copy of every slot, each runtime a new reference, taken under the read lock.
[[nodiscard]] inline AiSnapshot snapshot(const AiEngineState& state) { return engine_snapshot(state); }
[[nodiscard]] AiStatus status(const AiEngineState& state);
}  // namespace engine

}  // namespace velmorant

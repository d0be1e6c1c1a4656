// The engine behind the application's on-device intelligence: created with its configuration,
// started on a store (one worker thread), informed of power, screen, wanting, removal, input and
// the thread in view, and shut down once. Nothing here reports an error to the application.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "velmorant/ai/engine_state.hpp"
#include "velmorant/ai/worker.hpp"

namespace velmorant {

class AiEngine {
 public:
  // `phone`: the device is a phone (downloads are then allowed on battery). `extra_kinds` join
  // the engine's own triage and summaries (the embedding work, for one); a kind with the same
  // code replaces the engine's.
  AiEngine(AiEngineConfig config, bool phone, std::vector<std::shared_ptr<WorkKind>> extra_kinds = {});
  ~AiEngine();
  AiEngine(const AiEngine&) = delete;
  AiEngine& operator=(const AiEngine&) = delete;

  // Creates the running engine once and makes sure its thread runs; nothing after shutdown.
  void start(std::shared_ptr<Store> store, std::shared_ptr<PlatformAiTrace> trace = nullptr);
  // Stops the worker (waiting for its step), then closes the state: models unwanted, runtimes
  // unloaded. Works also when the engine never started.
  void shutdown();

  [[nodiscard]] AiStatus status() const { return engine::status(*state_); }
  [[nodiscard]] WeightState triage_weights() const { return state_->weights().weight_state(kGenerationModel); }
  [[nodiscard]] WeightState embedding_weights() const { return state_->weights().weight_state(kEmbeddingModel); }

  // The controls; each wakes the worker where the application's call does.
  void power_changed(const PowerState& power);
  void set_on_screen(bool on_screen);
  void set_wanted(bool wanted);
  void remove_models();
  void input_seen();
  void thread_in_view(std::optional<std::int64_t> thread_id);

  [[nodiscard]] const std::shared_ptr<AiEngineState>& state() const { return state_; }
  [[nodiscard]] std::shared_ptr<RunningEngine> running_engine() const;

 private:
  void wake_if_running();

  std::shared_ptr<AiEngineState> state_;
  std::vector<std::shared_ptr<WorkKind>> extra_kinds_;
  mutable std::mutex mutex_;
  std::shared_ptr<RunningEngine> running_;
  bool shut_down_ = false;
};

namespace ai::engine {
// The engine's own kinds in order: triage, summaries, then `extra`.
[[nodiscard]] std::vector<std::shared_ptr<WorkKind>> work_kinds(std::vector<std::shared_ptr<WorkKind>> extra);
}  // namespace ai::engine

// Unloads the generation slots A and B, and the embedding slot when `embedding`, on a detached
// thread "velmorant-unload" that owns the snapshot.
void unload_in_background(AiSnapshot snapshot, bool embedding);

}  // namespace velmorant

// The worker: the one thread per running engine that turns queued on-device work into results.
// Each step walks the five lanes in order, asks the conditions whether each may run, and takes
// one batch from the first lane with due work: claim it, run the lane's kind, write the outcomes.
// It sleeps at most 30 s between steps; the store's wake callback and the controls end the sleep.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "velmorant/ai/engine_state.hpp"
#include "velmorant/ai/work.hpp"

namespace velmorant {

// The application's trace of batches: the lane order index (0 to 4) and the number of items.
class PlatformAiTrace {
 public:
  virtual ~PlatformAiTrace() = default;
  virtual void batch_start(std::uint8_t lane, std::uint32_t items) = 0;
  virtual void batch_end(std::uint8_t lane, std::uint32_t items) = 0;
};

// The longest a step waits, and how long a kind is skipped after a not-configured or
// rate-limited outcome.
inline constexpr std::int64_t kStepWaitMs = 30000;
inline constexpr std::int64_t kBackoffMs = 30000;

struct StepResult {
  bool again = false;       // run the next step at once
  std::int64_t wait_ms = 0;  // otherwise wait this long (or until woken)
  friend bool operator==(const StepResult&, const StepResult&) = default;
};

class AiWorker {
 public:
  AiWorker(std::shared_ptr<Store> store, std::shared_ptr<AiEngineState> state,
           const std::vector<std::shared_ptr<WorkKind>>& kinds, std::shared_ptr<PlatformAiTrace> trace);

  // The thread body: steps until the stop flag is seen.
  void run();
  void wake();
  StepResult step();
  void stop();

  // The thread in view (none clears it); its summary is promoted again.
  void set_thread_in_view(std::optional<std::int64_t> thread_id);

  [[nodiscard]] Store& store() const { return *store_; }
  [[nodiscard]] const std::shared_ptr<Store>& store_handle() const { return store_; }
  [[nodiscard]] AiEngineState& state() const { return *state_; }
  // The time before which the kind is skipped, when it is backed off.
  [[nodiscard]] std::optional<std::int64_t> backoff_until(std::uint8_t kind) const;

 private:
  StepResult run_batch(std::uint8_t lane, WorkKind& kind, std::vector<AiWorkItem> items, const AiSnapshot& snapshot);
  bool on_battery(std::uint8_t lane) const;

  std::shared_ptr<Store> store_;
  std::shared_ptr<AiEngineState> state_;
  std::shared_ptr<AiConditions> conditions_;
  std::map<std::uint8_t, std::shared_ptr<WorkKind>> kinds_;
  std::shared_ptr<PlatformAiTrace> trace_;

  mutable std::mutex mutex_;
  std::condition_variable wake_signal_;
  std::optional<std::int64_t> thread_in_view_;
  bool view_promoted_ = false;
  std::map<std::uint8_t, std::int64_t> backoff_;
  std::uint64_t wake_count_ = 0;
  bool stop_ = false;
};

// One per started engine: the worker and its thread.
class RunningEngine {
 public:
  explicit RunningEngine(std::shared_ptr<AiWorker> worker) : worker_(std::move(worker)) {}
  ~RunningEngine() { stop(); }

  // Installs the store's wake callback and starts the thread "velmorant-ai", unless it runs or
  // the engine was stopped.
  void start_thread();
  // Stops the worker, removes the wake callback and joins the thread (after its current step).
  void stop();

  [[nodiscard]] AiWorker& worker() const { return *worker_; }

 private:
  std::shared_ptr<AiWorker> worker_;
  std::mutex mutex_;
  std::optional<std::thread> thread_;
  bool stopped_ = false;
};

namespace ai_engine {
inline void wake_worker(RunningEngine& running) { running.worker().wake(); }
}  // namespace ai_engine

}  // namespace velmorant

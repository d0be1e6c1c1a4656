/*
 * Runs the life of the AI engine: start creates one worker under mutex_, and shutdown stops it for
 * good. In between, changes of power, screen and wanted state are turned into three kinds of
 * action: unloading runtimes, starting or cancelling the model installer, and waking the worker.
 * Models can change while the worker runs, so unloading works on a snapshot of the slots taken
 * from the shared AiEngineState. Before start, the calls that need a worker do nothing.
 */
#include "velmorant/ai/engine.hpp"

#include <thread>

#include "velmorant/ai/summary.hpp"
#include "velmorant/ai/triage/triage_batch.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/thread_name.hpp"

namespace velmorant {
namespace {

void unload(const AiSnapshot& snapshot, bool embedding) {
  snapshot.slot_a->unload();
  snapshot.slot_b->unload();
  if (embedding) snapshot.embedding->unload();
}

}  // namespace

void unload_in_background(AiSnapshot snapshot, bool embedding) {
  // A thread that cannot be created throws std::system_error, which is swallowed, so the models
  // then stay loaded. The thread is detached and touches only its own snapshot, not the engine.
  try {
    std::thread([snapshot = std::move(snapshot), embedding] {
      detail::set_current_thread_name("velmorant-unload");
      try {
        unload(snapshot, embedding);
      } catch (...) {
        // An unload that fails leaves the model loaded; nothing to report.
      }
    }).detach();
  } catch (const std::system_error&) {
  }
}

namespace ai::engine {
std::vector<std::shared_ptr<WorkKind>> work_kinds(std::vector<std::shared_ptr<WorkKind>> extra) {
  std::vector<std::shared_ptr<WorkKind>> kinds{std::make_shared<triage::TriageKind>(),
                                               std::make_shared<summary::SummaryKind>()};
  for (auto& k : extra) kinds.push_back(std::move(k));
  return kinds;
}
}  // namespace ai::engine

AiEngine::AiEngine(AiEngineConfig config, bool phone, std::vector<std::shared_ptr<WorkKind>> extra_kinds)
    : state_(AiEngineState::create(std::move(config))), extra_kinds_(std::move(extra_kinds)) {
  state_->conditions()->set_phone(phone);
}

AiEngine::~AiEngine() { shutdown(); }

void AiEngine::start(std::shared_ptr<Store> store, std::shared_ptr<PlatformAiTrace> trace) {
  std::lock_guard lock(mutex_);
  if (shut_down_) return;
  // A second start keeps the existing worker, and the store and trace passed with it go unused.
  if (!running_) {
    auto worker = std::make_shared<AiWorker>(std::move(store), state_, ai::engine::work_kinds(extra_kinds_),
                                             std::move(trace));
    running_ = std::make_shared<RunningEngine>(std::move(worker));
  }
  running_->start_thread();
}

void AiEngine::shutdown() {
  std::shared_ptr<RunningEngine> running;
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return;
    shut_down_ = true;
    running = running_;
  }
  // The stop runs after mutex_ is released, so running_engine() callers are not held up while it
  // lasts.
  if (running) running->stop();
  // Close: models unwanted, runtimes unloaded.
  set_wanted(false);
  state_->weights().close();
  // Unloads on the calling thread, so this step is over when shutdown returns.
  unload(engine::snapshot(*state_), true);
}

std::shared_ptr<RunningEngine> AiEngine::running_engine() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void AiEngine::wake_if_running() {
  if (auto running = running_engine()) ai_engine::wake_worker(*running);
}

void AiEngine::power_changed(const PowerState& power) {
  // The old state is needed to act on the change only: repeated reports of the same memory
  // pressure start no further unload.
  const PowerState old = state_->conditions()->replace_power(power);
  // Memory pressure starting: let go of every model.
  if (power.memory_pressure && !old.memory_pressure) unload_in_background(engine::snapshot(*state_), true);
  ModelWeights& weights = state_->weights();
  if (state_->conditions()->may_download()) {
    weights.start_installer();
  } else if (weights.installer_running()) {
    weights.cancel_download();
  }
  weights.wake_installer();
  wake_if_running();
}

void AiEngine::set_on_screen(bool on_screen) {
  const bool was = state_->conditions()->exchange_on_screen(on_screen);
  // Leaving the screen frees the generation models; the embedding model stays.
  if (was && !on_screen) unload_in_background(engine::snapshot(*state_), false);
  state_->weights().wake_installer();
  wake_if_running();
}

void AiEngine::set_wanted(bool wanted) {
  ModelWeights& weights = state_->weights();
  weights.set_wanted_flag(wanted);
  if (wanted) {
    // When conditions forbid a download, only the flag is set here; power_changed starts the
    // installer once they allow it.
    if (state_->conditions()->may_download()) weights.start_installer();
  } else {
    weights.cancel_download();
  }
  weights.wake_installer();
}

void AiEngine::remove_models() {
  ModelWeights& weights = state_->weights();
  weights.mark_removed();
  set_wanted(false);
  // Runtimes let go of their models before clear_models, and reload_runtimes comes after it so
  // that the builder sees the cleared state.
  unload(engine::snapshot(*state_), true);
  weights.clear_models();
  reload_runtimes(*state_);
  weights.wake_installer();
  wake_if_running();
}

void AiEngine::input_seen() {
  if (auto running = running_engine()) store::touch_clock(running->worker().store());
}

void AiEngine::thread_in_view(std::optional<std::int64_t> thread_id) {
  auto running = running_engine();
  if (!running) return;
  store::touch_clock(running->worker().store());
  running->worker().set_thread_in_view(thread_id);
}

}  // namespace velmorant

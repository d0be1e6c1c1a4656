// The sync service handle: building the engine with its runtime and status task, the store's wake
// callback, observers, lifecycle events and shutdown.
#include <chrono>
#include <system_error>
#include <thread>

#include "velmorant/sync/service.hpp"

namespace velmorant {
namespace {

using namespace std::chrono_literals;

// Waits for status wake-ups; after each, tells the observer the status and the accounts and
// labels that changed, then rests 250 ms. Holds the engine only while it works.
Awaitable<void> status_task(std::weak_ptr<EngineShared> weak, std::shared_ptr<engine::EngineSignals> signals) {
  for (;;) {
    while (!co_await engine::wait_or_wake(signals->status_wake, 1h)) {
      if (weak.expired()) co_return;
    }
    {
      auto shared = weak.lock();
      if (!shared) co_return;
      std::shared_ptr<SyncObserver> observer;
      {
        PoisonGuard hold(shared->observer_lock);
        if (!hold.poisoned()) observer = shared->sync_observer;
      }
      if (observer) {
        observer->status_changed(lib::collect_status(*shared));
        std::set<std::int64_t> accounts, labels;
        {
          PoisonGuard hold(signals->changed_lock);
          if (!hold.poisoned()) {
            accounts.swap(signals->accounts_changed);
            labels.swap(signals->labels_changed);
          }
        }
        for (auto id : accounts) observer->account_changed(id);
        for (auto id : labels) observer->labels_changed(id);
      }
    }
    co_await engine::sleep_for(250ms);
  }
}

// The store's wake callback, on the writer thread: never waits for a task.
void sync_wake(const std::weak_ptr<EngineShared>& weak, const ChangeSummary& change) {
  auto shared = weak.lock();
  if (!shared) return;
  auto& signals = *shared->signals;
  if (change.outbox) {
    for (const auto& w : engine::collect_workers(shared->workers_lock, shared->workers)) {
      w->wake_replay.notify();
      w->wake_drafts.notify();
    }
    signals.status_wake.notify();
  }
  if (!change.accounts.empty()) {
    {
      PoisonGuard hold(signals.changed_lock);
      if (!hold.poisoned()) signals.accounts_changed.insert(change.accounts.begin(), change.accounts.end());
    }
    signals.status_wake.notify();
  }
  if (!change.label_accounts.empty()) {
    {
      PoisonGuard hold(signals.changed_lock);
      if (!hold.poisoned()) signals.labels_changed.insert(change.label_accounts.begin(), change.label_accounts.end());
    }
    signals.status_wake.notify();
  }
}

}  // namespace

SyncEngine::~SyncEngine() {
  if (shared) lib::shutdown(*this);
  if (!runtime) return;
  if (!runtime->owns_current_thread()) {
    runtime->shutdown();
    return;
  }
  // The last reference went on one of the runtime's own threads (an observer that called back
  // into the core and held the last handle): the task running there still uses the runtime once
  // the call returns, so another thread waits for that task and shuts the runtime down.
  engine::Runtime* const own = runtime.release();
  try {
    std::thread([own] { delete own; }).detach();
  } catch (const std::system_error&) {
    // No thread to hand it to: left running rather than freed under its own task.
  }
}

namespace lib {

Result<std::unique_ptr<SyncEngine>> new_engine(std::shared_ptr<Store> store, EnginePorts ports) {
  auto runtime = engine::Runtime::start();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto engine = std::make_unique<SyncEngine>();
  engine->runtime = std::move(*runtime);
  auto signals = std::make_shared<engine::EngineSignals>();
  signals->clock = ports.clock ? ports.clock : system_clock();
  signals->error_log = ports.error_log;
  signals->runtime = engine->runtime.get();
  auto shared = std::make_shared<EngineShared>();
  shared->store = std::move(store);
  shared->signals = signals;
  shared->ports = std::move(ports);
  engine->shared = shared;
  std::weak_ptr<EngineShared> weak = shared;
  store::set_sync_wake(*shared->store, SyncWake([weak](const ChangeSummary& change) { sync_wake(weak, change); }));
  engine->runtime->spawn([weak, signals] { return status_task(weak, signals); });
  return engine;
}

void set_sync_observer(SyncEngine& engine, std::shared_ptr<SyncObserver> observer) {
  auto& shared = *engine.shared;
  {
    PoisonGuard hold(shared.observer_lock);
    if (!hold.poisoned()) shared.sync_observer.swap(observer);
  }
  observer.reset();  // the old one goes outside the lock
  shared.signals->status_wake.notify();
}

void set_body_observer(SyncEngine& engine, std::shared_ptr<BodyObserver> observer) {
  auto& signals = *engine.shared->signals;
  PoisonGuard hold(signals.body_observer_lock);
  if (!hold.poisoned()) signals.body_observer.swap(observer);
}

SyncStatus sync_status(SyncEngine& engine) { return collect_status(*engine.shared); }

void sync_now(SyncEngine& engine, AppEvent event) {
  auto& shared = *engine.shared;
  const auto workers = engine::collect_workers(shared.workers_lock, shared.workers);
  auto set_relaxed = [&](bool on) {
    PoisonGuard hold(shared.signals->relaxed_lock);
    if (!hold.poisoned()) shared.signals->relaxed = on;
  };
  switch (event) {
    case AppEvent::background:
      set_relaxed(true);
      return;
    case AppEvent::foreground:
      set_relaxed(false);
      break;
    case AppEvent::networkDown:
      for (const auto& w : workers) engine::set_status(*w, engine::WorkerIssue::of(engine::WorkerIssue::Kind::offline));
      return;
    case AppEvent::wake:
    case AppEvent::networkUp:
    case AppEvent::userRefresh:
      break;
  }
  for (const auto& w : workers) engine::reset_worker(*w);
}

engine::WorkerRef worker_for(SyncEngine& engine, std::int64_t account_id) {
  auto& shared = *engine.shared;
  PoisonGuard hold(shared.workers_lock);
  if (hold.poisoned()) return nullptr;
  auto it = shared.workers.find(account_id);
  return it == shared.workers.end() ? nullptr : it->second;
}

void shutdown(SyncEngine& engine) {
  auto& shared = *engine.shared;
  for (const auto& w : engine::collect_workers(shared.workers_lock, shared.workers)) engine::stop_worker(*w);
  store::set_sync_wake(*shared.store, std::nullopt);
}

}  // namespace lib
}  // namespace velmorant

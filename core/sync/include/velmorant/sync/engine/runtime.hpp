// The engine's runtime: two threads named "velmorant-sync" that run every task of every account
// as a coroutine, a pool for blocking work (store jobs, sanitising) whose results the tasks
// await, and the notifier that tasks sleep on.
//
// A task is spawned on its own strand, so the notifier can cancel a task's timer from any thread
// without racing the task itself. Shutting the runtime down stops its threads, lets the blocking
// work already started finish, and destroys every suspended task: a provider call that never
// answers holds up nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "velmorant/core/async.hpp"
#include "velmorant/store/foundation/error.hpp"

namespace velmorant::engine {

class Runtime {
 public:
  // Starts the two runtime threads and the blocking pool. Fails with the system's text when a
  // thread cannot be started.
  [[nodiscard]] static Result<std::unique_ptr<Runtime>> start(unsigned blocking_threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` as a detached coroutine on a strand of its own. Nothing runs after shutdown.
  void spawn(std::function<Awaitable<void>()> task);
  // Stops the threads, waits for blocking work in progress, destroys every suspended task.
  // Idempotent; the destructor calls it.
  void shutdown();
  [[nodiscard]] bool stopped() const;
  // Whether the calling thread is one of the runtime's threads or of its blocking pool.
  [[nodiscard]] bool owns_current_thread() const;

  // Runs `work` on the blocking pool and resumes the awaiting task when it is done. Gives the
  // text of an exception that escaped `work`, or nothing.
  [[nodiscard]] Awaitable<std::optional<std::string>> on_pool(std::function<void()> work);

  struct Impl;

 private:
  Runtime();
  std::unique_ptr<Impl> impl_;
};

// Runs `work` (returning a Result) on the runtime's blocking pool and gives its result; an
// exception escaping it becomes a store error with its text. Works on the runtime's threads only.
template <class F>
auto run_blocking(Runtime& runtime, F work) -> Awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  std::optional<R> out;
  std::function<void()> job = [&out, &work] { out.emplace(work()); };
  auto failure = co_await runtime.on_pool(std::move(job));
  if (!out) co_return R(std::unexpected(CoreError::store(failure ? *failure : std::string("blocking work cancelled"))));
  co_return std::move(*out);
}

// Runs `task` on the runtime and blocks the calling thread until it has ended: its value, or none
// when it ended without one (the runtime shut down and dropped it, or an exception escaped it).
// On one of the runtime's own threads it refuses with none at once: that thread would wait for
// itself.
template <class T>
std::optional<T> block_on(Runtime& runtime, std::function<Awaitable<T>()> task) {
  if (runtime.owns_current_thread()) return std::nullopt;
  struct Slot {
    std::mutex lock;
    std::condition_variable ended;
    std::optional<T> value;
    bool done = false;
  };
  // Marks the slot done when the last copy of the task's closure goes: after the task ran, when
  // the runtime destroyed it suspended, or when the runtime never took it.
  struct Finish {
    explicit Finish(std::shared_ptr<Slot> s) : slot(std::move(s)) {}
    Finish(const Finish&) = delete;
    Finish& operator=(const Finish&) = delete;
    std::shared_ptr<Slot> slot;
    ~Finish() {
      {
        std::lock_guard hold(slot->lock);
        slot->done = true;
      }
      slot->ended.notify_all();
    }
  };
  auto slot = std::make_shared<Slot>();
  auto finish = std::make_shared<Finish>(slot);
  std::function<Awaitable<void>()> wrapper = [slot, finish = std::move(finish),
                                              task = std::move(task)]() -> Awaitable<void> {
    try {
      auto awaited = task();
      T value = co_await std::move(awaited);
      std::lock_guard hold(slot->lock);
      slot->value.emplace(std::move(value));
    } catch (...) {
      // No value: the caller hears that the task stopped.
    }
  };
  runtime.spawn(std::move(wrapper));
  std::unique_lock hold(slot->lock);
  slot->ended.wait(hold, [&] { return slot->done; });
  return std::move(slot->value);
}

// Wakes one waiting task, or keeps one wake-up for the next wait. A notifier holds at most one
// stored wake-up: waking it again while one is stored changes nothing.
class Notifier {
 public:
  Notifier();
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Wakes every task waiting now; when none waits, stores one wake-up.
  void notify();
  // Whether a wake-up is stored (for tests).
  [[nodiscard]] bool has_stored() const;
  // Whether a task waits on it now (for tests).
  [[nodiscard]] bool has_waiters() const;

  struct Waiter;

 private:
  friend Awaitable<bool> wait_or_wake(Notifier&, std::chrono::nanoseconds);
  mutable std::mutex mutex_;
  bool stored_ = false;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

// Returns when the notifier fires (true) or `limit` has passed (false). A stored wake-up makes it
// return true at once. Must run on a task spawned by `Runtime::spawn`.
[[nodiscard]] Awaitable<bool> wait_or_wake(Notifier& notifier, std::chrono::nanoseconds limit);

// Sleeps `delay` on the runtime's timer.
[[nodiscard]] Awaitable<void> sleep_for(std::chrono::nanoseconds delay);

}  // namespace velmorant::engine

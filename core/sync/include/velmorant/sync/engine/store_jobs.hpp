// Engine store jobs: every change the engine makes is one store function run in one writer
// transaction. A task hands the job to the runtime's blocking pool and awaits the reply there, so
// the runtime's two threads never block on the writer; the reply comes after the commit and after
// the store's change notices (the engine's wake callback among them) went out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/writer.hpp"
#include "velmorant/sync/engine/runtime.hpp"
#include "velmorant/sync/engine/worker.hpp"

namespace velmorant::engine {

// Runs `body` (`Result<T>(WriteTx&)`) as one writer job on the background lane or the
// interactive one and gives its result: the body's error (rolled back), the commit's failure,
// "writer stopped", "store is closed", or the runtime's text when the blocking work failed.
// `writer_time`, when given, receives the time the job held the writer (writer::call). An
// interactive job of the engine is its own work, not a user's write: it does not shorten the
// background jobs that follow it (writer::Interactive).
template <class Body>
auto store_job(AccountWorker& worker, bool background, Body body, std::chrono::nanoseconds* writer_time = nullptr)
    -> Awaitable<std::invoke_result_t<Body&, WriteTx&>> {
  // The work closure is a named local: g++ 12 mishandles a lambda temporary inside co_await.
  auto work = [store = worker.store, background, body = std::move(body), writer_time]() mutable {
    return writer::call(store->writer, background, std::move(body), writer_time, writer::Interactive::own_work);
  };
  co_return co_await run_blocking(*worker.signals->runtime, std::move(work));
}

// A writer job queued without waiting for it (`queue_store_job`); its result is awaited later
// (`queued_result`). The writer thread only touches this record: it never wakes a task itself, so
// the runtime may be gone by the time a job ends.
template <class R>
struct QueuedJob {
  std::mutex lock;
  std::condition_variable ended;
  std::optional<R> result;                 // under `lock`, once the job has ended
  std::chrono::nanoseconds writer_time{0};  // the time it held the writer, with `result`
  bool failed = false;                      // under `lock`: it ended without committing

  // Whether the job has ended without committing. Set on the writer thread before the writer
  // takes its next job, so a later job of the same lane reads it reliably.
  [[nodiscard]] bool ended_failed() {
    std::lock_guard hold(lock);
    return failed;
  }
};

// Queues `body` on the writer from the calling task at once: the writer can run it while the task
// prepares the next job. Jobs of one lane run in the order they were queued. The body must own
// everything it uses: it may run after the task is gone.
template <class Body>
auto queue_store_job(AccountWorker& worker, bool background, Body body)
    -> std::shared_ptr<QueuedJob<std::invoke_result_t<Body&, WriteTx&>>> {
  using R = std::invoke_result_t<Body&, WriteTx&>;
  auto job = std::make_shared<QueuedJob<R>>();
  auto done = [job](R result, std::chrono::nanoseconds took) {
    {
      std::lock_guard hold(job->lock);
      job->failed = !result.has_value();
      job->result.emplace(std::move(result));
      job->writer_time = took;
    }
    job->ended.notify_all();
  };
  writer::call_then(worker.store->writer, background, std::move(body), std::move(done));
  return job;
}

// Waits for a queued job's result (on the blocking pool, unless it has ended already);
// `writer_time`, when given, receives the time it held the writer.
template <class R>
Awaitable<R> queued_result(AccountWorker& worker, std::shared_ptr<QueuedJob<R>> job,
                           std::chrono::nanoseconds* writer_time = nullptr) {
  {
    std::lock_guard hold(job->lock);
    if (job->result) {
      if (writer_time) *writer_time = job->writer_time;
      co_return std::move(*job->result);
    }
  }
  auto wait = [job]() -> R {
    std::unique_lock hold(job->lock);
    job->ended.wait(hold, [&] { return job->result.has_value(); });
    return std::move(*job->result);
  };
  R result = co_await run_blocking(*worker.signals->runtime, std::move(wait));
  if (writer_time) {
    std::lock_guard hold(job->lock);
    *writer_time = job->writer_time;
  }
  co_return result;
}

// The same from a caller's own thread (the sync service's operations): blocks that thread. On the
// interactive lane a user's write unless `kind` says otherwise (writer::Interactive).
template <class Body>
auto call_store_job(Store& store, bool background, Body body,
                    writer::Interactive kind = writer::Interactive::user_write) -> std::invoke_result_t<Body&, WriteTx&> {
  return writer::call(store.writer, background, std::move(body), nullptr, kind);
}

// Runs a store read (`Result<T>()`) on the blocking pool.
template <class Read>
auto store_read(AccountWorker& worker, Read read) -> Awaitable<std::invoke_result_t<Read&>> {
  co_return co_await run_blocking(*worker.signals->runtime, std::move(read));
}

}  // namespace velmorant::engine

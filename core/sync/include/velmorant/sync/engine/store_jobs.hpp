// Engine store jobs: every change the engine makes is one store function run in one writer
// transaction. A task hands the job to the runtime's blocking pool and awaits the reply there, so
// the runtime's two threads never block on the writer; the reply comes after the commit and after
// the store's change notices (the engine's wake callback among them) went out.
#pragma once

#include <chrono>
#include <memory>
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
// `writer_time`, when given, receives the time the job held the writer (writer::call).
template <class Body>
auto store_job(AccountWorker& worker, bool background, Body body, std::chrono::nanoseconds* writer_time = nullptr)
    -> Awaitable<std::invoke_result_t<Body&, WriteTx&>> {
  // The work closure is a named local: g++ 12 mishandles a lambda temporary inside co_await.
  auto work = [store = worker.store, background, body = std::move(body), writer_time]() mutable {
    return writer::call(store->writer, background, std::move(body), writer_time);
  };
  co_return co_await run_blocking(*worker.signals->runtime, std::move(work));
}

// The same from a caller's own thread (the sync service's operations): blocks that thread.
template <class Body>
auto call_store_job(Store& store, bool background, Body body) -> std::invoke_result_t<Body&, WriteTx&> {
  return writer::call(store.writer, background, std::move(body));
}

// Runs a store read (`Result<T>()`) on the blocking pool.
template <class Read>
auto store_read(AccountWorker& worker, Read read) -> Awaitable<std::invoke_result_t<Read&>> {
  co_return co_await run_blocking(*worker.signals->runtime, std::move(read));
}

}  // namespace velmorant::engine

// The seven long-lived tasks of an account worker, in the order `spawn_worker_tasks` starts them.
// Each runs until the worker's `stop` is set; each is defined in its own file under src/engine/
// (a task not built yet ends at once). The change replay and the draft worker end before their
// first pass when the worker has no write access.
#pragma once

#include "velmorant/sync/engine/worker.hpp"

namespace velmorant::engine {

[[nodiscard]] Awaitable<void> account_task(WorkerRef worker);          // account_loop.cpp
[[nodiscard]] Awaitable<void> header_backfill_task(WorkerRef worker);  // header_backfill.cpp
[[nodiscard]] Awaitable<void> body_fetcher(WorkerRef worker);          // body_fetcher.cpp
[[nodiscard]] Awaitable<void> contact_backfill(WorkerRef worker);      // contact_backfill.cpp
[[nodiscard]] Awaitable<void> preview_backfill(WorkerRef worker);      // contact_backfill.cpp
[[nodiscard]] Awaitable<void> replay_task(WorkerRef worker);           // replay.cpp
[[nodiscard]] Awaitable<void> draft_worker(WorkerRef worker);          // draft_worker.cpp

}  // namespace velmorant::engine

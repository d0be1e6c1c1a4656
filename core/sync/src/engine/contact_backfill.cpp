// The contact and preview backfills: two walks over the stored messages, in id order from a
// cursor the store keeps, one writer job per batch with a short pause between batches. Each task
// ends when its walk reaches the last stored message, on its first failure (silently: the batch
// rolled back, so the next worker continues from the same place) or when the worker stops.
#include "velmorant/store/content/snippet_walk.hpp"
#include "velmorant/store/content/contact_backfill.hpp"
#include "velmorant/sync/engine/backfills.hpp"
#include "velmorant/sync/engine/store_jobs.hpp"
#include "velmorant/sync/engine/tasks.hpp"

namespace velmorant::engine {
namespace {

constexpr std::uint32_t kContactBatch = 200;
constexpr std::uint32_t kPreviewBatch = 32;
constexpr auto kBatchPause = std::chrono::milliseconds(50);

template <class Job>
Awaitable<void> walk(WorkerRef worker, Job job) {
  while (!worker->stop.load()) {
    auto done = co_await job(worker);
    if (!done || *done) co_return;
    co_await sleep_for(kBatchPause);
  }
}

}  // namespace

Awaitable<Result<bool>> contact_backfill_job(WorkerRef worker) {
  const std::int64_t account = worker->account_id;
  auto job = [account](WriteTx& tx) { return contacts::backfill_batch(tx, account, kContactBatch); };
  co_return co_await store_job(*worker, true, std::move(job));
}

Awaitable<Result<bool>> preview_backfill_job(WorkerRef worker) {
  auto job = [](WriteTx& tx) { return apply::backfill_snippets(tx, kPreviewBatch); };
  co_return co_await store_job(*worker, true, std::move(job));
}

// The batch functions are named before the co_await: g++ 12 mishandles a lambda temporary there.
Awaitable<void> contact_backfill(WorkerRef worker) {
  auto batch = [](WorkerRef w) { return contact_backfill_job(std::move(w)); };
  co_await walk(std::move(worker), batch);
}

Awaitable<void> preview_backfill(WorkerRef worker) {
  auto batch = [](WorkerRef w) { return preview_backfill_job(std::move(w)); };
  co_await walk(std::move(worker), batch);
}

}  // namespace velmorant::engine

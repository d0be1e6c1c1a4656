// How the engine follows a provider: stored page cursors, the page steps that complete a fetched
// page and store it in writer jobs of adaptive size, the container feed (`delta`), the
// account-wide feed (`account`) and the resync walks after an expired cursor.
//
// Cursor scopes of an account (stored as "more|{token}" while a round goes on, "done|{token}" once
// it is complete): "folders"; "folder:{remote id}:fast" and ":full"; "account:fast",
// "account:full", "account:live", "account:resync-walk". Resync marks: "resync:{remote id}" for a
// container, "account:resync" for the account.
//
// A page's cursor is written in the same transaction as the page's last changes, so a stored
// cursor never points past changes that were not stored; an interrupted page is fetched again
// and its already stored chunks applied a second time, which the store tolerates.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmorant/store/sync/folder_changes.hpp"
#include "velmorant/sync/engine/store_jobs.hpp"
#include "velmorant/sync/engine/worker.hpp"

namespace velmorant::engine {

template <class T>
using EngineResult = std::expected<T, EngineError>;
using EngineStatus = std::expected<void, EngineError>;

inline constexpr std::uint32_t kNoPageLimit = std::numeric_limits<std::uint32_t>::max();

// ---- cursors ----

// "more|{}" or "done|{}" with the token.
[[nodiscard]] std::string cursor_text(const PageCursor& cursor);
// The stored text read back by its first five bytes; anything else is no cursor.
[[nodiscard]] std::optional<PageCursor> parse_cursor_text(std::string_view text);
// The stored cursor of a scope of the worker's account, or none.
[[nodiscard]] Awaitable<EngineResult<std::optional<PageCursor>>> stored_cursor(WorkerRef worker, std::string scope);
// Applies one page of changes in one writer job (background lane unless said); `writer_time`, when
// given, receives the time the job held the writer.
[[nodiscard]] Awaitable<EngineStatus> apply_changes_job(WorkerRef worker, FolderChanges changes,
                                                        bool background = true,
                                                        std::chrono::nanoseconds* writer_time = nullptr);
// Stores a cursor alone.
[[nodiscard]] Awaitable<EngineStatus> save_page_cursor(WorkerRef worker, std::string scope, PageCursor cursor);

// ---- page steps ----

// The items of one page job and whether they were sized for interactive writes coming in.
struct ApplyBudget {
  std::uint32_t items = 1;
  bool interactive = false;
};

// The writer jobs of a walk's pages in flight. A chunk is queued while the ones before it still
// run, so that the writer does not wait for the task between two jobs (at most the engine's
// `chunks_ahead` unconfirmed at a time), and a walk fetches its next page while its last chunks
// are stored. The chunks run on the writer in the order they were queued, and one queued behind a
// chunk that failed stores nothing (a chunk that stores a cursor too: a stored cursor never covers
// a chunk that failed), so what a walk stored is always its pages up to the first failure: fetched
// again from the stored cursor, the rest is applied in order. Whoever owns a pipeline settles it before anything reads what its
// pages stored.
//
// Pages shorter than the budget (a quick listing's pages of 50 and 100) would each end in a job
// shorter than the budget: a page's last chunk of new messages only, smaller than its budget, is
// held back while the walk's earlier chunks still run, and the next page's first chunk joins it,
// up to the budget. A job's commit and the work at its end then serve more messages (fewer pages
// written per message, fewer index segments). The joined chunk carries the later page's cursor
// when it holds that page's end, else the held page's; if it fails, neither page's cursor is
// stored and the walk fetches the held page again.
class PagePipeline {
 public:
  // Queues one chunk built with `budget`; the first failure of an earlier chunk it had to
  // wait for (then the chunk is not queued). The chunk may be held back to be joined by the next
  // one (see above); `settle` queues a held chunk.
  [[nodiscard]] Awaitable<EngineStatus> queue(WorkerRef worker, FolderChanges chunk, ApplyBudget budget);
  // The messages of a held chunk that a chunk like `chunk` (built with `budget`) would be joined
  // to, which leaves that much less room in it: 0 when nothing is held or it cannot be joined.
  [[nodiscard]] std::size_t held_for(const FolderChanges& chunk, ApplyBudget budget) const;
  // Waits until every queued chunk has ended; the first failure among them. Each chunk's writer
  // time sets the worker's next budget.
  [[nodiscard]] Awaitable<EngineStatus> settle(WorkerRef worker);
  // Settles, and gives `outcome` unless it succeeded and the settling failed.
  template <class T>
  [[nodiscard]] Awaitable<EngineResult<T>> settled(WorkerRef worker, EngineResult<T> outcome) {
    auto done = co_await settle(std::move(worker));
    if (outcome && !done) co_return std::unexpected(std::move(done.error()));
    co_return outcome;
  }
  [[nodiscard]] bool empty() const { return in_flight_.empty() && !held_; }

 private:
  Awaitable<EngineStatus> confirm_oldest(WorkerRef worker);
  Awaitable<EngineStatus> send(WorkerRef worker, FolderChanges chunk, ApplyBudget budget);
  // Whether the held chunk and `chunk` may be stored as one job of at most `budget`'s items.
  [[nodiscard]] bool joins(const FolderChanges& chunk, ApplyBudget budget, std::size_t messages) const;
  struct InFlight {
    std::shared_ptr<QueuedJob<Status>> job;
    ApplyBudget budget;
  };
  std::deque<InFlight> in_flight_;
  // The chunk queued last (kept after it was confirmed): the next one stores nothing if it failed.
  std::shared_ptr<QueuedJob<Status>> last_;
  // A page's last chunk held back for the next page's first chunk, and the budget it was built with.
  std::optional<FolderChanges> held_;
  ApplyBudget held_budget_;
  // Whether a chunk that ends a page (it carries the page's cursor) was queued.
  bool page_queued_ = false;
};

struct PageOptions {
  std::optional<std::string> mark_scope;
  std::string scope;
  bool insert_only = false;
  RequestClass cls = 3;
  // The walk's pipeline; without one the page step settles its own before it returns.
  PagePipeline* pipeline = nullptr;
};

// The writer budget after a job of `duration` that carried `used` items, for jobs of the target
// time (`interactive`: 2-4 ms and at most 16 items, else 32-64 ms and at most 512): halved (4 when
// the half is below 5) after more than the target, doubled under it, else kept. Long jobs make the
// most of each commit and of the work at the end of each job while nothing else waits for the
// writer (fewer pages written per message, fewer index segments: the writer's CPU per message of a
// first sync in docs/performance-history.md, "Sync engine"); short ones keep an interactive write's
// wait behind the job in front of it short. The first interactive write after a quiet spell still
// waits for one long job.
[[nodiscard]] std::uint32_t next_apply_budget(std::uint32_t used, std::chrono::nanoseconds duration,
                                              bool interactive);

// The budget of the next page job: the interactive one while an interactive write was queued
// within `writer::kInteractiveWindow`.
[[nodiscard]] ApplyBudget current_apply_budget(const AccountWorker& worker);

[[nodiscard]] Awaitable<EngineStatus> apply_feed_page(AccountPage page, WorkerRef worker, PageOptions options);
[[nodiscard]] Awaitable<EngineStatus> apply_folder_page(ContainerPage page, WorkerRef worker, PageOptions options);
// A page's lists as `store_page` stores them, with the cursor they bring the feed to.
struct PageToStore {
  std::vector<RemoteMessage> messages;
  std::vector<MessageUpdate> updates;
  std::vector<std::string> removed;
  // The cursor's scope and text, stored with the last chunk.
  std::string scope;
  std::string cursor;
  // The drafts whose bodies are fetched again once the page is stored.
  std::vector<std::string> draft_candidates;
  std::optional<std::string> mark_scope;
  bool insert_only = false;
  // The walk's pipeline; without one the page is settled before `store_page` returns.
  PagePipeline* pipeline = nullptr;
};

// Stores the lists in chunks of the worker's budget, the cursor and the stale drafts with the
// last chunk, then fetches the drafts' bodies again. The chunks go through `pipeline` (its last
// chunk may still be running on return) or, without one, through a pipeline of its own that is
// settled on return.
[[nodiscard]] Awaitable<EngineStatus> store_page(WorkerRef worker, PageToStore page);
// Adds to the `listed` of an older-mail catch-up step.
void add_catch_up_done(AccountWorker& worker, std::uint64_t count);
[[nodiscard]] Awaitable<EngineResult<bool>> is_drafts_folder(WorkerRef worker, std::string container);
[[nodiscard]] Awaitable<bool> keep_draft_candidate(WorkerRef worker, const std::map<std::string, std::optional<std::string>>& versions,
                                                   std::string remote_id);

// ---- container feed ----

[[nodiscard]] std::string folder_cursor_key(std::string_view container, bool full);
// Pages through `delta` from `token`; true once a `Done` page (or a completed resync) was stored.
[[nodiscard]] Awaitable<EngineResult<bool>> folder_delta(std::optional<std::string> token,
                                                         std::optional<std::string> mark_scope, WorkerRef worker,
                                                         std::string container, std::uint32_t page_budget, bool full,
                                                         bool insert_only, RequestClass cls);

// ---- account-wide feed ----

// A run ends (done = false) after `page_budget` pages, or, when `until` is given, at the first
// page boundary at or after `until` (one page at least): its pages then follow each other in one
// pipeline, each stored while the next is fetched.
[[nodiscard]] Awaitable<EngineResult<bool>> account_feed(WorkerRef worker, bool full, std::optional<std::string> token,
                                                         std::optional<std::string> mark_scope, bool insert_only,
                                                         RequestClass cls, std::uint32_t page_budget,
                                                         std::optional<SteadyClock::time_point> until = std::nullopt);
[[nodiscard]] Awaitable<EngineResult<bool>> run_account_feed(WorkerRef worker, std::string scope,
                                                             std::optional<std::string> token,
                                                             std::optional<std::string> mark_scope, bool full,
                                                             bool insert_only, RequestClass cls,
                                                             std::uint32_t page_budget,
                                                             std::optional<SteadyClock::time_point> until = std::nullopt);

// ---- resync ----

// Walks the container again, then looks up (labels) or removes (folders) what the walk missed.
[[nodiscard]] Awaitable<EngineResult<bool>> resync_container(WorkerRef worker, std::string container);
// Asks the provider where the messages the walk missed are now, 100 ids per request, and applies
// the answers; a message with a local change is never removed.
[[nodiscard]] Awaitable<EngineResult<bool>> locate_unseen(WorkerRef worker, std::optional<std::string> container,
                                                          std::string mark_scope);

// ---- bodies of changed drafts (the body fetcher's step) ----

// Fetches and stores the bodies of these (message id, remote id) pairs and their small inline
// images.
[[nodiscard]] Awaitable<EngineStatus> fetch_and_store_bodies(WorkerRef worker,
                                                             std::vector<std::pair<std::int64_t, std::string>> pairs,
                                                             RequestClass cls);

}  // namespace velmorant::engine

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
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmorant/store/sync/folder_changes.hpp"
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

struct PageOptions {
  std::optional<std::string> mark_scope;
  std::string scope;
  bool insert_only = false;
  RequestClass cls = 3;
};

// The writer budget after a job of `duration` that carried `used` items: halved (4 when the half
// is below 5) after more than 8 ms, doubled (at most 512) under 4 ms, else kept.
[[nodiscard]] std::uint32_t next_apply_budget(std::uint32_t used, std::chrono::nanoseconds duration);

[[nodiscard]] Awaitable<EngineStatus> apply_feed_page(AccountPage page, WorkerRef worker, PageOptions options);
[[nodiscard]] Awaitable<EngineStatus> apply_folder_page(ContainerPage page, WorkerRef worker, PageOptions options);
// Stores the lists in chunks of the worker's budget, the cursor and the stale drafts with the
// last chunk, then fetches the drafts' bodies again.
[[nodiscard]] Awaitable<EngineStatus> store_page(WorkerRef worker, std::vector<RemoteMessage> messages,
                                                 std::vector<MessageUpdate> updates, std::vector<std::string> removed,
                                                 std::string scope, std::string cursor,
                                                 std::vector<std::string> draft_candidates,
                                                 std::optional<std::string> mark_scope, bool insert_only);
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

[[nodiscard]] Awaitable<EngineResult<bool>> account_feed(WorkerRef worker, bool full, std::optional<std::string> token,
                                                         std::optional<std::string> mark_scope, bool insert_only,
                                                         RequestClass cls, std::uint32_t page_budget);
[[nodiscard]] Awaitable<EngineResult<bool>> run_account_feed(WorkerRef worker, std::string scope,
                                                             std::optional<std::string> token,
                                                             std::optional<std::string> mark_scope, bool full,
                                                             bool insert_only, RequestClass cls,
                                                             std::uint32_t page_budget);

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

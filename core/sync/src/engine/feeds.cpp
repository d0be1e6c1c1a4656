// The container feed, the account-wide feed and the resync walks that replace an expired cursor.
#include <fmt/format.h>

#include <algorithm>

#include "velmorant/store/sync/resync.hpp"
#include "velmorant/sync/engine/feeds.hpp"
#include "velmorant/sync/engine/store_jobs.hpp"

namespace velmorant::engine {
namespace {

constexpr std::size_t kLocateBatch = 100;
constexpr std::string_view kAccountResync = "account:resync";
constexpr std::string_view kAccountWalk = "account:resync-walk";

bool expired(const ProviderError& e) { return e.kind == ProviderError::Kind::CursorExpired; }
bool refused(const ProviderError& e) { return expired(e) && e.has_code(ProviderError::kRefusedAddress); }

Awaitable<EngineStatus> clear_marks(WorkerRef worker, std::string scope) {
  auto job = [account = worker->account_id, scope](WriteTx& tx) { return apply::clear_resync_marks(tx, account, scope); };
  auto done = co_await store_job(*worker, true, std::move(job));
  if (!done) co_return std::unexpected(EngineError::store(std::move(done.error())));
  co_return EngineStatus{};
}

// Copies the stored cursor of `from` to `to`, when there is one.
Awaitable<EngineStatus> adopt_cursor(WorkerRef worker, std::string from, std::string to) {
  auto cursor = co_await stored_cursor(worker, from);
  if (!cursor) co_return std::unexpected(std::move(cursor.error()));
  if (*cursor) co_return co_await save_page_cursor(worker, std::move(to), **cursor);
  co_return EngineStatus{};
}

}  // namespace

std::string folder_cursor_key(std::string_view container, bool full) {
  return fmt::format("folder:{}:{}", container, full ? "full" : "fast");
}

Awaitable<EngineResult<bool>> folder_delta(std::optional<std::string> token, std::optional<std::string> mark_scope,
                                           WorkerRef worker, std::string container, std::uint32_t page_budget,
                                           bool full, bool insert_only, RequestClass cls) {
  const std::string scope = folder_cursor_key(container, full);
  const bool stored_token = token.has_value();
  // A page is stored while the next one is fetched; every way out settles what is still running.
  PagePipeline pipeline;
  for (std::uint32_t pages = 0;; ++pages) {
    if (pages >= page_budget || worker->stop.load()) {
      EngineResult<bool> outcome(false);
      co_return co_await pipeline.settled(worker, std::move(outcome));
    }
    auto page = co_await worker->provider->delta(container, full, token, cls);
    if (!page) {
      auto before = co_await pipeline.settle(worker);
      if (!before) co_return std::unexpected(std::move(before.error()));
      // A link this walk was just given and refused: walking again would be given it again, so
      // the walk fails and backs off like any failure. Only a stored cursor starts it again.
      if (refused(page.error()) && (pages > 0 || !stored_token)) {
        co_return std::unexpected(EngineError::provider(ProviderError::refused_again()));
      }
      if (expired(page.error()) && token) {
        auto resynced = co_await resync_container(worker, container);
        if (!resynced || !*resynced) co_return resynced;
        if (!full) {
          std::string full_scope = folder_cursor_key(container, true);
          auto adopted = co_await adopt_cursor(worker, std::move(full_scope), scope);
          if (!adopted) co_return std::unexpected(std::move(adopted.error()));
        }
        co_return true;
      }
      co_return std::unexpected(EngineError::provider(std::move(page.error())));
    }
    PageCursor next = page->next;
    // Braced temporaries stay out of co_await expressions (g++ 12 destroys them twice).
    PageOptions options{mark_scope, scope, insert_only, cls, &pipeline};
    auto stored = co_await apply_folder_page(std::move(*page), worker, std::move(options));
    if (!stored) {
      EngineResult<bool> outcome(std::unexpected(std::move(stored.error())));
      co_return co_await pipeline.settled(worker, std::move(outcome));
    }
    if (next.is_done()) {
      EngineResult<bool> outcome(true);
      co_return co_await pipeline.settled(worker, std::move(outcome));
    }
    token = std::move(next.text);
  }
}

Awaitable<EngineResult<bool>> account_feed(WorkerRef worker, bool full, std::optional<std::string> token,
                                           std::optional<std::string> mark_scope, bool insert_only, RequestClass cls,
                                           std::uint32_t page_budget, std::optional<SteadyClock::time_point> until) {
  // Strings made from literals stay out of co_await expressions (g++ 12 destroys them twice).
  std::string scope = full ? "account:full" : "account:fast";
  co_return co_await run_account_feed(worker, std::move(scope), std::move(token), std::move(mark_scope), full,
                                      insert_only, cls, page_budget, until);
}

namespace {

// The account resync after an expired cursor of a run under `scope` with mode `full`.
Awaitable<EngineResult<bool>> account_resync(WorkerRef worker, std::string scope, bool full) {
  // The scopes are named before each co_await: g++ 12 destroys a string made inside one twice.
  const std::string resync_scope(kAccountResync);
  const std::string walk_scope(kAccountWalk);
  auto cleared = co_await clear_marks(worker, resync_scope);
  if (!cleared) co_return std::unexpected(std::move(cleared.error()));
  auto walked = co_await run_account_feed(worker, walk_scope, std::nullopt, resync_scope, true, false, 3, kNoPageLimit);
  if (!walked) co_return walked;
  if (!*walked || worker->stop.load()) co_return false;
  auto located = co_await locate_unseen(worker, std::nullopt, resync_scope);
  if (!located || !*located) co_return located;
  auto walk_cursor = co_await stored_cursor(worker, walk_scope);
  if (!walk_cursor) co_return std::unexpected(std::move(walk_cursor.error()));
  if (*walk_cursor) {
    for (const char* name : {"account:full", "account:fast"}) {
      const std::string target = name;
      auto saved = co_await save_page_cursor(worker, target, **walk_cursor);
      if (!saved) co_return std::unexpected(std::move(saved.error()));
    }
  }
  if (!full) {
    std::string full_scope = "account:full";
    auto adopted = co_await adopt_cursor(worker, std::move(full_scope), scope);
    if (!adopted) co_return std::unexpected(std::move(adopted.error()));
  }
  co_return true;
}

}  // namespace

Awaitable<EngineResult<bool>> run_account_feed(WorkerRef worker, std::string scope, std::optional<std::string> token,
                                               std::optional<std::string> mark_scope, bool full, bool insert_only,
                                               RequestClass cls, std::uint32_t page_budget,
                                               std::optional<SteadyClock::time_point> until) {
  // As in `folder_delta`: a page is stored while the next one is fetched.
  PagePipeline pipeline;
  for (std::uint32_t pages = 0;; ++pages) {
    const bool past = until && pages > 0 && SteadyClock::now() >= *until;
    if (pages >= page_budget || past || worker->stop.load()) {
      EngineResult<bool> outcome(false);
      co_return co_await pipeline.settled(worker, std::move(outcome));
    }
    auto page = co_await worker->provider->account(full, token, cls);
    if (!page) {
      auto before = co_await pipeline.settle(worker);
      if (!before) co_return std::unexpected(std::move(before.error()));
      if (expired(page.error()) && token) co_return co_await account_resync(worker, scope, full);
      co_return std::unexpected(EngineError::provider(std::move(page.error())));
    }
    if (page->live_cursor && scope == "account:fast") {
      std::string live_scope = "account:live";
      auto live = co_await stored_cursor(worker, live_scope);
      if (!live) {
        EngineResult<bool> outcome(std::unexpected(std::move(live.error())));
        co_return co_await pipeline.settled(worker, std::move(outcome));
      }
      if (!*live) {
        PageCursor seed = PageCursor::done(*page->live_cursor);
        auto seeded = co_await save_page_cursor(worker, std::move(live_scope), std::move(seed));
        if (!seeded) {
          EngineResult<bool> outcome(std::unexpected(std::move(seeded.error())));
          co_return co_await pipeline.settled(worker, std::move(outcome));
        }
      }
    }
    PageCursor next = page->next;
    PageOptions options{mark_scope, scope, insert_only, cls, &pipeline};
    auto stored = co_await apply_feed_page(std::move(*page), worker, std::move(options));
    if (!stored) {
      EngineResult<bool> outcome(std::unexpected(std::move(stored.error())));
      co_return co_await pipeline.settled(worker, std::move(outcome));
    }
    if (next.is_done()) {
      EngineResult<bool> outcome(true);
      co_return co_await pipeline.settled(worker, std::move(outcome));
    }
    token = std::move(next.text);
  }
}

Awaitable<EngineResult<bool>> resync_container(WorkerRef worker, std::string container) {
  const std::string marks = fmt::format("resync:{}", container);
  auto cleared = co_await clear_marks(worker, marks);
  if (!cleared) co_return std::unexpected(std::move(cleared.error()));
  auto walked = co_await folder_delta(std::nullopt, marks, worker, container, kNoPageLimit, true, false, 3);
  if (!walked) co_return walked;
  if (!*walked || worker->stop.load()) co_return false;
  if (worker->provider->capabilities().membership == Membership::Multi) {
    co_return co_await locate_unseen(worker, container, marks);
  }
  auto job = [account = worker->account_id, marks, container](WriteTx& tx) {
    return apply::finish_resync(tx, account, marks, container);
  };
  auto finished = co_await store_job(*worker, true, std::move(job));
  if (!finished) co_return std::unexpected(EngineError::store(std::move(finished.error())));
  co_return true;
}

Awaitable<EngineResult<bool>> locate_unseen(WorkerRef worker, std::optional<std::string> container,
                                            std::string mark_scope) {
  auto unseen_job = [account = worker->account_id, mark_scope, container](WriteTx& tx) {
    return container ? apply::unseen_folder_remote_ids(tx, account, mark_scope, *container)
                     : apply::unseen_remote_ids(tx, account, mark_scope);
  };
  auto unseen = co_await store_job(*worker, true, std::move(unseen_job));
  if (!unseen) co_return std::unexpected(EngineError::store(std::move(unseen.error())));
  const auto& ids = *unseen;
  for (std::size_t i = 0; i < ids.size(); i += kLocateBatch) {
    if (worker->stop.load()) co_return false;
    std::vector<std::string> batch(ids.begin() + i, ids.begin() + std::min(ids.size(), i + kLocateBatch));
    auto answers = co_await worker->provider->locate(std::move(batch), 3);
    if (!answers) co_return std::unexpected(EngineError::provider(std::move(answers.error())));
    FolderChanges changes;
    changes.account = worker->account_id;
    for (const auto& a : *answers) {
      if (a.containers) {
        MessageUpdate u = a;
        u.focused.reset();
        changes.flag_changes.push_back(std::move(u));
      } else {
        changes.removed.push_back(a.remote_id);
      }
    }
    // The removal filter and the apply share one transaction, so a local change recorded since
    // the lookup still protects its message.
    auto job = [changes = std::move(changes)](WriteTx& tx) mutable -> Status {
      auto kept = apply::has_local_changes(tx, changes.account, std::move(changes.removed));
      if (!kept) return std::unexpected(std::move(kept.error()));
      changes.removed = std::move(*kept);
      return apply::apply_folder_changes(tx, changes);
    };
    auto applied = co_await store_job(*worker, true, std::move(job));
    if (!applied) co_return std::unexpected(EngineError::store(std::move(applied.error())));
  }
  auto cleared = co_await clear_marks(worker, mark_scope);
  if (!cleared) co_return std::unexpected(std::move(cleared.error()));
  co_return true;
}

}  // namespace velmorant::engine

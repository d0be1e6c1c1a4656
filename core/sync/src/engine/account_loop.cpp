// The account loop's task and pass.
#include "velmorant/sync/engine/account_loop.hpp"

#include <algorithm>

#include "velmorant/store/accounts/label_catalog.hpp"
#include "velmorant/store/reads/pooled_reads.hpp"
#include "velmorant/sync/engine/store_jobs.hpp"
#include "velmorant/sync/engine/tasks.hpp"

namespace velmorant::engine {
namespace {

constexpr RequestClass kLoopClass = 3;
constexpr std::string_view kCatalogKey = "";
constexpr std::string_view kAccountKey = "@account";

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Time left until `interval` has passed since `last` (zero when it has).
Millis time_left(SteadyClock::time_point start, std::optional<SteadyClock::time_point> last, Millis interval) {
  if (!last) return Millis(0);
  const auto since = std::chrono::duration_cast<Millis>(start - *last);
  return since >= interval ? Millis(0) : interval - since;
}

std::optional<SteadyClock::time_point> refresh_at_of(AccountWorker& worker) {
  PoisonGuard hold(worker.refresh_lock);
  if (hold.poisoned()) return std::nullopt;
  return worker.refresh_at;
}

void clear_refresh_at(AccountWorker& worker) {
  PoisonGuard hold(worker.refresh_lock);
  if (!hold.poisoned()) worker.refresh_at.reset();
}

EngineError provider_error(ProviderError e) { return EngineError::provider(std::move(e)); }

// The catalogue: every page from the stored cursor (or none), restarting without a cursor once
// when the stored one expired. No label change is asked or settled meanwhile (see
// `CatalogueHold`). A link this listing was given and refused ends it as a failure: listing
// again would be given the same link.
Awaitable<EngineStatus> refresh_catalog(WorkerRef worker, std::optional<std::string> cursor) {
  auto hold = co_await hold_catalogue(worker);
  if (!hold) co_return EngineStatus{};
  bool from_stored = cursor.has_value();
  for (;;) {
    auto page = co_await worker->provider->folders(cursor, kLoopClass);
    if (!page) {
      const bool refused = page.error().kind == ProviderError::Kind::CursorExpired &&
                           page.error().has_code(ProviderError::kRefusedAddress);
      if (refused && cursor && !from_stored) co_return std::unexpected(provider_error(ProviderError::refused_again()));
      if (page.error().kind == ProviderError::Kind::CursorExpired && cursor) {
        from_stored = false;
        cursor.reset();
        continue;
      }
      co_return std::unexpected(provider_error(std::move(page.error())));
    }
    const PageCursor next = page->next;
    auto stored = co_await catalog_job(worker, std::move(*page));
    if (!stored) co_return stored;
    worker->signals->mark_account_changed(worker->account_id);
    if (next.is_done()) {
      mark_refreshed(*worker, kCatalogKey);
      co_return EngineStatus{};
    }
    cursor = next.text;
    from_stored = false;
  }
}

struct Check {
  std::string container;
  bool full = false;
  std::string cursor;
};

Awaitable<EngineResult<Millis>> per_container_pass(WorkerRef worker, const LoopIntervals& iv,
                                                   SteadyClock::time_point start, Millis wait) {
  auto containers = co_await syncable_containers(worker);
  if (!containers) co_return std::unexpected(std::move(containers.error()));
  const auto n = static_cast<std::uint32_t>(containers->size());
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto& c = (*containers)[i];
    const std::string fast_scope = folder_cursor_key(c.remote_id, false);
    auto fast = co_await stored_cursor(worker, fast_scope);
    if (!fast) co_return std::unexpected(std::move(fast.error()));
    if (*fast && (*fast)->is_done()) continue;
    set_progress(*worker, i, n);
    std::optional<std::string> token;
    if (*fast) token = (*fast)->text;
    auto listed = co_await folder_delta(std::move(token), std::nullopt, worker, c.remote_id, kNoPageLimit, false,
                                        false, kLoopClass);
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    if (worker->stop.load()) co_return wait;
    mark_refreshed(*worker, c.remote_id);
    worker->wake_backfill.notify();
  }
  set_progress(*worker, n, n);
  mark_first_sync_done(*worker);

  const auto at = refresh_at_of(*worker);
  const bool forced = at && *at <= start;
  std::vector<Check> checks;
  for (const auto& c : *containers) {
    const Millis interval = c.role == ContainerRole::inbox ? iv.fast : iv.medium;
    const auto last = last_refresh_of(*worker, c.remote_id);
    const Millis left = time_left(start, last, interval);
    if (!forced && last && left > Millis(0)) {
      wait = std::min(wait, left);
      continue;
    }
    wait = std::min(wait, interval);
    const std::string full_scope = folder_cursor_key(c.remote_id, true);
    const std::string fast_scope = folder_cursor_key(c.remote_id, false);
    auto full = co_await stored_cursor(worker, full_scope);
    if (!full) co_return std::unexpected(std::move(full.error()));
    auto fast = co_await stored_cursor(worker, fast_scope);
    if (!fast) co_return std::unexpected(std::move(fast.error()));
    if (*full && (*full)->is_done()) {
      checks.push_back({c.remote_id, true, (*full)->text});
    } else if (*fast && (*fast)->is_done()) {
      checks.push_back({c.remote_id, false, (*fast)->text});
    }
  }
  if (forced) clear_refresh_at(*worker);

  for (std::size_t from = 0; from < checks.size(); from += kPollChunk) {
    const std::size_t to = std::min(checks.size(), from + kPollChunk);
    std::vector<FolderCursor> pairs;
    for (std::size_t i = from; i < to; ++i) pairs.push_back({checks[i].container, checks[i].cursor});
    auto results = co_await worker->provider->poll(std::move(pairs), kLoopClass);
    if (!results) co_return std::unexpected(provider_error(std::move(results.error())));
    // One failed entry does not hold up the others: the chunk is applied whole and the pass then
    // ends with the first failure.
    std::optional<EngineError> failed;
    const std::size_t matched = std::min(results->size(), to - from);
    for (std::size_t k = 0; k < matched; ++k) {
      const Check& check = checks[from + k];
      auto& result = (*results)[k];
      if (!result) {
        if (result.error().kind != ProviderError::Kind::CursorExpired) {
          if (!failed) failed = provider_error(std::move(result.error()));
          continue;
        }
        auto resynced = co_await resync_container(worker, check.container);
        if (!resynced) co_return std::unexpected(std::move(resynced.error()));
        mark_refreshed(*worker, check.container);
        continue;
      }
      const PageCursor next = result->next;
      const std::string scope = folder_cursor_key(check.container, check.full);
      PageOptions options{std::nullopt, scope, false, kLoopClass};
      auto applied = co_await apply_folder_page(std::move(*result), worker, std::move(options));
      if (!applied) co_return std::unexpected(std::move(applied.error()));
      if (!next.is_done()) {
        auto rest = co_await folder_delta(next.text, std::nullopt, worker, check.container, kNoPageLimit,
                                          !ends_with(scope, ":fast"), false, kLoopClass);
        if (!rest) co_return std::unexpected(std::move(rest.error()));
      }
      mark_refreshed(*worker, check.container);
    }
    if (failed) co_return std::unexpected(std::move(*failed));
  }
  co_return wait;
}

// One live round of the account feed under "account:live".
Awaitable<EngineStatus> live_round(WorkerRef worker) {
  // Strings made from literals stay out of co_await expressions (g++ 12 destroys them twice).
  const std::string live_scope = "account:live";
  auto live = co_await stored_cursor(worker, live_scope);
  if (!live) co_return std::unexpected(std::move(live.error()));
  if (*live) {
    std::string token = (*live)->text;
    for (;;) {
      auto page = co_await worker->provider->account(false, token, kLoopClass);
      if (!page) {
        if (page.error().kind == ProviderError::Kind::CursorExpired) break;
        co_return std::unexpected(provider_error(std::move(page.error())));
      }
      const PageCursor next = page->next;
      PageOptions options{std::nullopt, "account:live", false, kLoopClass};
      auto applied = co_await apply_feed_page(std::move(*page), worker, std::move(options));
      if (!applied) co_return applied;
      if (next.is_done() || worker->stop.load()) break;
      token = next.text;
    }
  }
  mark_refreshed(*worker, kAccountKey);
  co_return EngineStatus{};
}

Awaitable<EngineResult<Millis>> account_wide_pass(WorkerRef worker, const LoopIntervals& iv,
                                                  SteadyClock::time_point start, Millis wait) {
  const std::string fast_scope = "account:fast";
  const std::string full_scope = "account:full";
  const std::string live_scope = "account:live";
  // Listing phase: the quick listing in rounds, the live feed followed between them.
  for (;;) {
    auto fast = co_await stored_cursor(worker, fast_scope);
    if (!fast) co_return std::unexpected(std::move(fast.error()));
    if (*fast && (*fast)->is_done()) break;
    if (worker->stop.load()) co_return wait;
    std::optional<std::string> token;
    if (*fast) token = (*fast)->text;
    // One page, or, once the live feed has been followed, every page until it is due again: the
    // pages of one run go through one pipeline, each stored while the next is fetched, where one
    // run a page would wait for each page's commit before asking for the next.
    std::uint32_t budget = 1;
    std::optional<SteadyClock::time_point> until;
    if (const auto followed = last_refresh_of(*worker, kAccountKey)) {
      budget = kNoPageLimit;
      until = *followed + iv.fast;
    }
    auto listed = co_await account_feed(worker, false, std::move(token), std::nullopt, false, kLoopClass, budget, until);
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    auto after = co_await stored_cursor(worker, fast_scope);
    if (!after) co_return std::unexpected(std::move(after.error()));
    if (*after && (*after)->is_done()) {
      auto live = co_await stored_cursor(worker, live_scope);
      if (!live) co_return std::unexpected(std::move(live.error()));
      if (*live && (*live)->is_done()) {
        auto saved = co_await save_page_cursor(worker, fast_scope, **live);
        if (!saved) co_return std::unexpected(std::move(saved.error()));
      }
      mark_refreshed(*worker, kAccountKey);
      worker->wake_backfill.notify();
      break;
    }
    const auto last = last_refresh_of(*worker, kAccountKey);
    if (last && SteadyClock::now() - *last < iv.fast) continue;
    auto round = co_await live_round(worker);
    if (!round) co_return std::unexpected(std::move(round.error()));
  }

  // Steady phase.
  mark_first_sync_done(*worker);
  const auto at = refresh_at_of(*worker);
  const bool forced = at && *at <= start;
  if (forced) clear_refresh_at(*worker);
  const auto last = last_refresh_of(*worker, kAccountKey);
  const Millis left = time_left(start, last, iv.fast);
  if (!forced && last && left > Millis(0)) co_return std::min(wait, left);
  auto full = co_await stored_cursor(worker, full_scope);
  if (!full) co_return std::unexpected(std::move(full.error()));
  auto fast = co_await stored_cursor(worker, fast_scope);
  if (!fast) co_return std::unexpected(std::move(fast.error()));
  EngineResult<bool> ran = true;
  if (*full && (*full)->is_done()) {
    ran = co_await account_feed(worker, true, (*full)->text, std::nullopt, false, kLoopClass, kNoPageLimit);
  } else if (*fast && (*fast)->is_done()) {
    ran = co_await account_feed(worker, false, (*fast)->text, std::nullopt, false, kLoopClass, kNoPageLimit);
  }
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  mark_refreshed(*worker, kAccountKey);
  co_return std::min(wait, iv.fast);
}

}  // namespace

LoopIntervals loop_intervals(bool relaxed, bool push_source) {
  LoopIntervals iv = relaxed ? LoopIntervals{Millis(120'000), Millis(900'000), Millis(1'800'000)} : LoopIntervals{};
  if (push_source) iv.fast = Millis(300'000);
  return iv;
}

int role_rank(std::optional<ContainerRole> role) {
  if (!role) return 7;
  switch (*role) {
    case ContainerRole::inbox: return 0;
    case ContainerRole::sent: return 1;
    case ContainerRole::archive: return 2;
    case ContainerRole::drafts: return 3;
    case ContainerRole::snoozed: return 4;
    case ContainerRole::junk: return 5;
    case ContainerRole::trash: return 6;
  }
  return 7;
}

Awaitable<EngineResult<std::vector<ContainerRow>>> syncable_containers(WorkerRef worker) {
  auto read_rows = [&]() { return read::containers_of_account(*worker->store->readers, worker->account_id); };
  auto rows = co_await store_read(*worker, std::move(read_rows));
  if (!rows) co_return std::unexpected(EngineError::store(std::move(rows.error())));
  std::vector<ContainerRow> out;
  for (auto& c : *rows) {
    if (c.synced) out.push_back(std::move(c));
  }
  std::stable_sort(out.begin(), out.end(), [](const ContainerRow& a, const ContainerRow& b) {
    const int ra = role_rank(a.role), rb = role_rank(b.role);
    return ra != rb ? ra < rb : a.id < b.id;
  });
  co_return out;
}

std::optional<SteadyClock::time_point> last_refresh_of(AccountWorker& worker, std::string_view key) {
  PoisonGuard hold(worker.refresh_lock);
  if (hold.poisoned()) return std::nullopt;
  auto it = worker.last_refresh.find(std::string(key));
  if (it == worker.last_refresh.end()) return std::nullopt;
  return it->second;
}

void mark_refreshed(AccountWorker& worker, std::string_view key) {
  PoisonGuard hold(worker.refresh_lock);
  if (!hold.poisoned()) worker.last_refresh[std::string(key)] = SteadyClock::now();
}

void request_refresh(AccountWorker& worker, std::chrono::nanoseconds after) {
  {
    PoisonGuard hold(worker.refresh_lock);
    if (!hold.poisoned()) {
      worker.refresh_at = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(after);
    }
  }
  worker.wake_loop.notify();
}

void set_progress(AccountWorker& worker, std::uint32_t done, std::uint32_t total) {
  {
    PoisonGuard hold(worker.status_lock);
    if (hold.poisoned()) return;
    const SyncProgress next{done, total};
    if (worker.status.progress == next) return;
    worker.status.progress = next;
  }
  worker.signals->status_wake.notify();
}

bool first_sync_done(AccountWorker& worker) {
  PoisonGuard hold(worker.status_lock);
  return !hold.poisoned() && worker.status.first_sync_done;
}

void mark_first_sync_done(AccountWorker& worker) {
  {
    PoisonGuard hold(worker.status_lock);
    if (hold.poisoned() || worker.status.first_sync_done) return;
    worker.status.first_sync_done = true;
  }
  worker.signals->status_wake.notify();
  worker.wake_backfill.notify();
}

Awaitable<EngineStatus> catalog_job(WorkerRef worker, FolderPage page) {
  auto job = [account = worker->account_id, page = std::move(page)](WriteTx& tx) -> Status {
    for (const auto& folder : page.folders) {
      auto id = apply::apply_folder_list(tx, account, folder);
      if (!id) return std::unexpected(std::move(id.error()));
      if (folder.role) {
        auto on = containers::set_sync_enabled(tx, *id, true);
        if (!on) return on;
      }
    }
    for (const auto& removed : page.removed_folders) {
      auto gone = apply::remove_folder(tx, account, removed);
      if (!gone) return gone;
    }
    for (const auto& label : page.labels) {
      auto stored = labels::apply_label_catalog(tx, account, label);
      if (!stored) return std::unexpected(std::move(stored.error()));
    }
    for (const auto& removed : page.removed_labels) {
      auto gone = labels::remove_label_by_remote_id(tx, account, removed);
      if (!gone) return gone;
    }
    if (page.all_labels) {
      std::vector<std::string> listed;
      for (const auto& label : page.labels) listed.push_back(label.remote_id);
      if (auto gone = labels::drop_unlisted_labels(tx, account, listed); !gone) return gone;
    }
    FolderChanges cursor;
    cursor.account = account;
    cursor.cursor = FeedCursor{"folders", cursor_text(page.next)};
    return apply::apply_folder_changes(tx, cursor);
  };
  auto done = co_await store_job(*worker, true, std::move(job));
  if (!done) co_return std::unexpected(EngineError::store(std::move(done.error())));
  co_return EngineStatus{};
}

Awaitable<EngineResult<Millis>> account_loop(WorkerRef worker) {
  const LoopIntervals iv = loop_intervals(worker->signals->is_relaxed(), worker->provider->push_source() != nullptr);
  const auto start = SteadyClock::now();

  const std::string folders_scope = "folders";
  auto folders = co_await stored_cursor(worker, folders_scope);
  if (!folders) co_return std::unexpected(std::move(folders.error()));
  const auto last_catalog = last_refresh_of(*worker, kCatalogKey);
  if (!last_catalog || !*folders || time_left(start, last_catalog, iv.slow) == Millis(0)) {
    std::optional<std::string> cursor;
    if (*folders) cursor = (*folders)->text;
    auto refreshed = co_await refresh_catalog(worker, std::move(cursor));
    if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
  }

  Millis wait = iv.slow;
  EngineResult<Millis> passed = wait;
  if (worker->provider->capabilities().change_feed == ChangeFeed::PerAccount) {
    passed = co_await account_wide_pass(worker, iv, start, wait);
  } else {
    passed = co_await per_container_pass(worker, iv, start, wait);
  }
  if (!passed) co_return passed;
  wait = *passed;
  if (const auto at = refresh_at_of(*worker)) {
    const auto now = SteadyClock::now();
    wait = std::min(wait, *at <= now ? Millis(0) : std::chrono::ceil<Millis>(*at - now));
  }
  co_return std::max(wait, kMinimumWait);
}

Awaitable<void> account_task(WorkerRef worker) {
  TaskFrame frame;
  frame.notifier = &worker->wake_loop;
  frame.area = ErrorArea::sync;
  frame.parks_on = {WorkerIssue::Kind::sign_in_required, WorkerIssue::Kind::access_missing,
                    WorkerIssue::Kind::admin_consent, WorkerIssue::Kind::unavailable};
  frame.parked_notifier = &worker->wake_blocked;
  frame.parked_wait = Millis(60'000);
  frame.success_always = true;
  frame.wake_status_after_pass = true;
  std::function<Awaitable<PassResult>(WorkerRef)> pass = [](WorkerRef w) -> Awaitable<PassResult> {
    auto waited = co_await account_loop(std::move(w));
    if (!waited) co_return std::unexpected(std::move(waited.error()));
    co_return PassOutcome{*waited, true};
  };
  co_await run_task_frame(std::move(worker), std::move(frame), std::move(pass));
}

}  // namespace velmorant::engine

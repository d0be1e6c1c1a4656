// The page steps: complete a fetched page (header records of unknown ids, where messages that
// left a folder went), store it in writer jobs whose size follows the writer's pace, and fetch
// the bodies of drafts that changed on the provider.
#include <algorithm>
#include <set>

#include "velmorant/store/accounts/container_reads.hpp"
#include "velmorant/store/content/index_merge.hpp"
#include "velmorant/store/drafts/draft_open.hpp"
#include "velmorant/store/reads/pooled_reads.hpp"
#include "velmorant/sync/engine/account_loop.hpp"
#include "velmorant/sync/engine/feeds.hpp"
#include "velmorant/sync/engine/store_jobs.hpp"

namespace velmorant::engine {
namespace {

constexpr std::size_t kFetchBatch = 50;
constexpr std::size_t kLocateBatch = 100;
constexpr const char* kEarlierChunkFailed = "not stored: an earlier part of the walk failed";

template <class T>
std::unexpected<EngineError> store_failure(T&& e) {
  return std::unexpected(EngineError::store(std::forward<T>(e)));
}

MessageUpdate located_update(const MessageUpdate& answer, bool with_states) {
  MessageUpdate u;
  u.remote_id = answer.remote_id;
  u.containers = answer.containers;
  u.labels = answer.labels;
  if (with_states) {
    u.read = answer.read;
    u.flagged = answer.flagged;
  }
  return u;  // focused stays unknown: the stored signal is kept
}

std::map<std::string, std::optional<std::string>> version_map(const std::vector<DraftVersion>& versions) {
  std::map<std::string, std::optional<std::string>> out;
  for (const auto& v : versions) out.emplace(v.remote_id, v.version);
  return out;
}

Awaitable<EngineResult<std::vector<ContainerRow>>> containers_of(WorkerRef worker) {
  auto read_rows = [&]() { return read::containers_of_account(*worker->store->readers, worker->account_id); };
  auto rows = co_await store_read(*worker, std::move(read_rows));
  if (!rows) co_return store_failure(std::move(rows.error()));
  co_return std::move(*rows);
}

}  // namespace

std::uint32_t next_apply_budget(std::uint32_t used, std::chrono::nanoseconds duration, bool interactive) {
  using std::chrono::milliseconds;
  const milliseconds low = interactive ? milliseconds(2) : milliseconds(32);
  // Messages the store already holds cost a small part of new ones: a run of them doubles the
  // budget, and the cap bounds the first job of new messages after them.
  const std::uint32_t most = interactive ? 16 : 512;
  if (duration > 2 * low) {
    const std::uint32_t half = used / 2;
    return half < 5 ? 4 : std::min(half, most);
  }
  if (duration < low) return std::min<std::uint32_t>(used * 2, most);
  return std::min(used, most);
}

ApplyBudget current_apply_budget(const AccountWorker& worker) {
  const bool interactive = writer::interactive_within(*worker.store->writer.queue, writer::kInteractiveWindow);
  const auto& items = interactive ? worker.interactive_apply_budget : worker.apply_budget;
  return ApplyBudget{std::max<std::uint32_t>(1, items.load()), interactive};
}

bool PagePipeline::joins(const FolderChanges& chunk, ApplyBudget budget, std::size_t messages) const {
  if (!held_ || budget.interactive) return false;
  const FolderChanges& held = *held_;
  if (held.account != chunk.account || held.insert_only != chunk.insert_only || held.resync_scope != chunk.resync_scope) {
    return false;
  }
  if (held.cursor && chunk.cursor && held.cursor->scope != chunk.cursor->scope) return false;
  return held.messages.size() + messages <= budget.items;
}

std::size_t PagePipeline::held_for(const FolderChanges& chunk, ApplyBudget budget) const {
  // The held chunk is smaller than the budget it was built with; one that fills this budget on
  // its own is queued as it is.
  if (!held_ || held_->messages.size() >= budget.items) return 0;
  return joins(chunk, budget, 0) ? held_->messages.size() : 0;
}

Awaitable<EngineStatus> PagePipeline::queue(WorkerRef worker, FolderChanges chunk, ApplyBudget budget) {
  if (held_) {
    if (joins(chunk, budget, chunk.messages.size())) {
      // The held page's messages first, as the provider listed them.
      std::vector<RemoteMessage> joined = std::move(held_->messages);
      std::move(chunk.messages.begin(), chunk.messages.end(), std::back_inserter(joined));
      chunk.messages = std::move(joined);
      if (!chunk.cursor) chunk.cursor = std::move(held_->cursor);
      held_.reset();
    } else {
      FolderChanges held = std::move(*held_);
      held_.reset();
      auto sent = co_await send(worker, std::move(held), held_budget_);
      if (!sent) co_return sent;
    }
  }
  // Only new or changed messages are held (a page's state changes and removals are applied after
  // its messages, in its own job), only in the quiet budget, only once a page of the walk is
  // queued whole (the first page, which the first list shows, is stored at once), and only while
  // earlier chunks of the walk are in flight: the writer is busy with them meanwhile.
  const bool hold = !budget.interactive && page_queued_ && !in_flight_.empty() && !chunk.messages.empty() &&
                    chunk.messages.size() < budget.items && chunk.flag_changes.empty() && chunk.removed.empty() &&
                    chunk.stale_bodies.empty();
  if (hold) {
    held_ = std::move(chunk);
    held_budget_ = budget;
    co_return EngineStatus{};
  }
  co_return co_await send(worker, std::move(chunk), budget);
}

Awaitable<EngineStatus> PagePipeline::send(WorkerRef worker, FolderChanges chunk, ApplyBudget budget) {
  if (chunk.cursor) page_queued_ = true;
  // A chunk that stores a cursor is queued behind the page's other chunks like any other: it runs
  // after them on the writer and stores nothing once one of them failed (each chunk refuses to run
  // behind a failed one), so its cursor never covers a failed chunk, and the writer does not wait
  // for this task at every page's end.
  const std::size_t ahead = std::max<std::uint32_t>(1, worker->signals->chunks_ahead.load());
  while (in_flight_.size() >= ahead) {
    auto confirmed = co_await confirm_oldest(worker);
    if (!confirmed) co_return confirmed;
  }
  // A first sync's listings store much new mail in long jobs: while no interactive write comes in,
  // their share of the full-text index's merging waits until the listings are done (the catch-up
  // merges the index then), so that each term is merged once on the way up instead of on every
  // level (index_merge::may_merge_later says how far the levels may grow meanwhile).
  const bool merge_later = !budget.interactive && (chunk.insert_only || !first_sync_done(*worker));
  if (merge_later) worker->index_merge_due.store(true);
  if (!chunk.messages.empty()) worker->contact_merge_due.store(true);
  auto job = [changes = std::move(chunk), before = last_, merge_later](WriteTx& tx) -> Status {
    if (before && before->ended_failed()) return std::unexpected(CoreError::store(kEarlierChunkFailed));
    if (merge_later && index_merge::may_merge_later(tx.conn)) tx.index_merge_budget = std::chrono::nanoseconds::zero();
    return apply::apply_folder_changes(tx, changes);
  };
  last_ = queue_store_job(*worker, true, std::move(job));
  in_flight_.push_back(InFlight{last_, budget});
  co_return EngineStatus{};
}

Awaitable<EngineStatus> PagePipeline::settle(WorkerRef worker) {
  EngineStatus first;
  if (held_) {
    FolderChanges held = std::move(*held_);
    held_.reset();
    first = co_await send(worker, std::move(held), held_budget_);
  }
  while (!in_flight_.empty()) {
    auto confirmed = co_await confirm_oldest(worker);
    if (!confirmed && first) first = std::move(confirmed);
  }
  co_return first;
}

Awaitable<EngineStatus> PagePipeline::confirm_oldest(WorkerRef worker) {
  InFlight oldest = std::move(in_flight_.front());
  in_flight_.pop_front();
  // The job's own time on the writer: waiting behind other jobs, or for this task to be resumed
  // on a busy machine, says nothing about how big a job the writer takes in stride.
  std::chrono::nanoseconds took{0};
  auto done = co_await queued_result(*worker, std::move(oldest.job), &took);
  if (!done) co_return store_failure(std::move(done.error()));
  auto& items = oldest.budget.interactive ? worker->interactive_apply_budget : worker->apply_budget;
  items.store(next_apply_budget(oldest.budget.items, took, oldest.budget.interactive));
  co_return EngineStatus{};
}

void add_catch_up_done(AccountWorker& worker, std::uint64_t count) {
  {
    PoisonGuard hold(worker.status_lock);
    if (hold.poisoned()) return;
    auto& step = worker.status.catch_up;
    if (!step || step->kind != CatchUp::Kind::olderMail) return;
    step->count += count;
    if (step->about && step->count > *step->about) step->about.reset();
  }
  worker.signals->status_wake.notify();
}

Awaitable<EngineResult<bool>> is_drafts_folder(WorkerRef worker, std::string container) {
  auto rows = co_await containers_of(worker);
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  for (const auto& c : *rows) {
    if (c.remote_id == container && c.role == ContainerRole::drafts) co_return true;
  }
  co_return false;
}

Awaitable<bool> keep_draft_candidate(WorkerRef worker, const std::map<std::string, std::optional<std::string>>& versions,
                                     std::string remote_id) {
  std::optional<std::string> version;
  if (auto it = versions.find(remote_id); it != versions.end()) version = it->second;
  auto read_echo = [&]() {
    return read::draft_echo_check(*worker->store->readers, worker->account_id, remote_id,
                                  version ? std::optional<std::string_view>(*version) : std::nullopt);
  };
  auto echo = co_await store_read(*worker, std::move(read_echo));
  co_return !echo || !*echo;
}

Awaitable<EngineStatus> apply_feed_page(AccountPage page, WorkerRef worker, PageOptions options) {
  auto& provider = *worker->provider;
  std::vector<MessageUpdate> updates = std::move(page.updates);
  std::vector<std::string> removed = std::move(page.removed);
  if (!page.to_fetch.empty()) {
    auto read_known = [&]() {
      return read::messages_by_remote_ids(*worker->store->readers, worker->account_id, page.to_fetch);
    };
    auto known = co_await store_read(*worker, std::move(read_known));
    if (!known) co_return store_failure(std::move(known.error()));
    std::set<std::string, std::less<>> stored;
    for (const auto& [id, remote] : *known) stored.insert(remote);
    std::vector<std::string> fresh;
    std::vector<std::string> seen;
    for (const auto& id : page.to_fetch) (stored.contains(id) ? seen : fresh).push_back(id);
    for (std::size_t i = 0; i < fresh.size(); i += kFetchBatch) {
      std::vector<std::string> batch(fresh.begin() + i, fresh.begin() + std::min(fresh.size(), i + kFetchBatch));
      auto records = co_await provider.messages(std::move(batch), options.cls);
      if (!records) co_return std::unexpected(EngineError::provider(std::move(records.error())));
      if (options.insert_only) add_catch_up_done(*worker, records->size());
      for (auto& r : *records) page.messages.push_back(std::move(r));
    }
    if (options.mark_scope) {
      for (std::size_t i = 0; i < seen.size(); i += kLocateBatch) {
        std::vector<std::string> batch(seen.begin() + i, seen.begin() + std::min(seen.size(), i + kLocateBatch));
        auto answers = co_await provider.locate(std::move(batch), options.cls);
        if (!answers) co_return std::unexpected(EngineError::provider(std::move(answers.error())));
        for (const auto& a : *answers) {
          if (!a.containers) {
            removed.push_back(a.remote_id);
          } else {
            updates.push_back(located_update(a, true));
          }
        }
      }
    }
  }
  std::vector<std::string> candidates;
  if (!options.insert_only) {
    auto rows = co_await containers_of(worker);
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    std::set<std::string, std::less<>> drafts;
    for (const auto& c : *rows) {
      if (c.role == ContainerRole::drafts) drafts.insert(c.remote_id);
    }
    if (!drafts.empty()) {
      const auto versions = version_map(page.draft_versions);
      auto in_drafts = [&](const std::vector<std::string>& ids) {
        return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return drafts.contains(id); });
      };
      for (const auto& m : page.messages) {
        if (in_drafts(m.containers) && co_await keep_draft_candidate(worker, versions, m.remote_id)) {
          candidates.push_back(m.remote_id);
        }
      }
      for (const auto& u : updates) {
        if (u.containers && in_drafts(*u.containers) && co_await keep_draft_candidate(worker, versions, u.remote_id)) {
          candidates.push_back(u.remote_id);
        }
      }
    }
  }
  PageToStore stored{.messages = std::move(page.messages),
                     .updates = std::move(updates),
                     .removed = std::move(removed),
                     .scope = std::move(options.scope),
                     .cursor = cursor_text(page.next),
                     .draft_candidates = std::move(candidates),
                     .mark_scope = std::move(options.mark_scope),
                     .insert_only = options.insert_only,
                     .pipeline = options.pipeline};
  // Named and moved in: g++ 12 destroys a temporary inside a co_await expression twice.
  co_return co_await store_page(worker, std::move(stored));
}

Awaitable<EngineStatus> apply_folder_page(ContainerPage page, WorkerRef worker, PageOptions options) {
  std::vector<std::string> removed;
  if (!options.insert_only && !page.to_locate.empty()) {
    auto answers = co_await worker->provider->locate(page.to_locate, options.cls);
    if (!answers) co_return std::unexpected(EngineError::provider(std::move(answers.error())));
    for (const auto& a : *answers) {
      if (!a.containers) {
        removed.push_back(a.remote_id);
      } else {
        page.updates.push_back(located_update(a, false));
      }
    }
  }
  std::vector<std::string> candidates;
  if (!options.insert_only) {
    auto drafts = co_await is_drafts_folder(worker, page.container);
    if (!drafts) co_return std::unexpected(std::move(drafts.error()));
    if (*drafts) {
      const auto versions = version_map(page.draft_versions);
      for (const auto& m : page.messages) {
        if (co_await keep_draft_candidate(worker, versions, m.remote_id)) candidates.push_back(m.remote_id);
      }
      for (const auto& u : page.updates) {
        if (co_await keep_draft_candidate(worker, versions, u.remote_id)) candidates.push_back(u.remote_id);
      }
    }
  }
  PageToStore stored{.messages = std::move(page.messages),
                     .updates = std::move(page.updates),
                     .removed = std::move(removed),
                     .scope = std::move(options.scope),
                     .cursor = cursor_text(page.next),
                     .draft_candidates = std::move(candidates),
                     .mark_scope = std::move(options.mark_scope),
                     .insert_only = options.insert_only,
                     .pipeline = options.pipeline};
  // Named and moved in: g++ 12 destroys a temporary inside a co_await expression twice.
  co_return co_await store_page(worker, std::move(stored));
}

Awaitable<EngineStatus> store_page(WorkerRef worker, PageToStore page) {
  PagePipeline own;
  PagePipeline& jobs = page.pipeline ? *page.pipeline : own;
  std::size_t mi = 0, ui = 0, ri = 0;
  EngineStatus queued;
  for (;;) {
    const ApplyBudget budget = current_apply_budget(*worker);
    FolderChanges chunk;
    chunk.account = worker->account_id;
    chunk.insert_only = page.insert_only;
    chunk.resync_scope = page.mark_scope;
    // A held chunk of the page before this one takes part of the room (PagePipeline).
    std::size_t room = budget.items - jobs.held_for(chunk, budget);
    const std::size_t take_m = std::min(room, page.messages.size() - mi);
    std::move(page.messages.begin() + mi, page.messages.begin() + mi + take_m, std::back_inserter(chunk.messages));
    mi += take_m;
    room -= take_m;
    const std::size_t take_u = std::min(room, page.updates.size() - ui);
    std::move(page.updates.begin() + ui, page.updates.begin() + ui + take_u, std::back_inserter(chunk.flag_changes));
    ui += take_u;
    room -= take_u;
    const std::size_t take_r = std::min(room, page.removed.size() - ri);
    std::move(page.removed.begin() + ri, page.removed.begin() + ri + take_r, std::back_inserter(chunk.removed));
    ri += take_r;
    const bool last = mi == page.messages.size() && ui == page.updates.size() && ri == page.removed.size();
    if (last) {
      chunk.stale_bodies = page.draft_candidates;
      chunk.cursor = FeedCursor{page.scope, page.cursor};
    }
    queued = co_await jobs.queue(worker, std::move(chunk), budget);
    if (!queued || last) break;
  }
  // Without a pipeline of the walk, nothing of the page is left running; the drafts' bodies are
  // looked up among the stored messages only once the page is stored.
  if (!page.pipeline || (queued && !page.draft_candidates.empty()))
    queued = co_await jobs.settled(worker, std::move(queued));
  if (!queued) co_return queued;
  if (!page.draft_candidates.empty()) {
    auto read_pairs = [&]() {
      return read::messages_by_remote_ids(*worker->store->readers, worker->account_id, page.draft_candidates);
    };
    auto pairs = co_await store_read(*worker, std::move(read_pairs));
    if (!pairs) co_return store_failure(std::move(pairs.error()));
    if (!pairs->empty()) {
      auto fetched = co_await fetch_and_store_bodies(worker, std::move(*pairs), 4);
      if (!fetched) worker->wake_backfill.notify();  // the backfill fetches missing bodies later
    }
  }
  co_return EngineStatus{};
}

}  // namespace velmorant::engine

// The catch-up backfill. Once the account's first sync is done, each pass does at most one step,
// the first of these that finds work: bodies of recent mail, one page of an unfinished full
// listing, the full-text index's merging that the listings left for later (once every full
// listing is done), headers of stored messages, bodies of older Inbox mail (only once every full
// listing is done), bytes of recent small attachments. Everything is read again on the next pass,
// so the order of importance holds afresh each time; the step in progress is the account's
// catch-up step.
#include <algorithm>
#include <map>
#include <utility>

#include "velmorant/store/content/contact_index_merge.hpp"
#include "velmorant/store/content/index_merge.hpp"
#include "velmorant/store/reads/pooled_reads.hpp"
#include "velmorant/store/sync/folder_changes.hpp"
#include "velmorant/sync/engine/account_loop.hpp"
#include "velmorant/sync/engine/backfills.hpp"
#include "velmorant/sync/engine/store_jobs.hpp"
#include "velmorant/sync/engine/tasks.hpp"

namespace velmorant::engine {
namespace {

using Pairs = std::vector<std::pair<std::int64_t, std::string>>;

constexpr Millis kIdleWait{60'000};
constexpr Millis kParkedWait{5'000};

EngineError store_error(CoreError e) { return EngineError::store(std::move(e)); }

std::int64_t now_ms(const AccountWorker& worker) {
  return worker.signals->clock ? worker.signals->clock->now_ms() : 0;
}

// The rows split by the skip set, order kept: the first `batch` of the rest, and how many of the
// rows were skipped.
struct Split {
  Pairs batch;
  std::uint64_t skipped = 0;
};

Split split_by(const Pairs& rows, const std::set<std::int64_t>& skip, std::size_t batch) {
  Split out;
  for (const auto& row : rows) {
    if (skip.contains(row.first)) {
      ++out.skipped;
    } else if (out.batch.size() < batch) {
      out.batch.push_back(row);
    }
  }
  return out;
}

std::uint64_t left_after(std::uint64_t count, std::uint64_t skipped) { return count > skipped ? count - skipped : 0; }

void mark_missing(AccountWorker& worker, std::int64_t message_id) {
  {
    PoisonGuard hold(worker.missing_lock);
    if (!hold.poisoned()) worker.missing_on_provider.insert(message_id);
  }
  PoisonGuard hold(worker.fetch_lock);
  if (!hold.poisoned()) worker.fetch_queue.unavailable[message_id] = BodyUnavailable::failed;
}

// A body step (recent, or older Inbox): the batch read with room for the skipped rows, then the
// batch fetched. Nothing to fetch: false.
template <class ReadRows, class ReadCount>
Awaitable<EngineResult<bool>> body_step(WorkerRef worker, const std::set<std::int64_t>& skip, CatchUp::Kind kind,
                                        ReadRows read_rows, ReadCount read_count) {
  const auto n = static_cast<std::uint32_t>(skip.size()) + kBodyBatch;
  auto rows_read = [&]() { return read_rows(n); };
  auto rows = co_await store_read(*worker, std::move(rows_read));
  if (!rows) co_return std::unexpected(store_error(std::move(rows.error())));
  Split split = split_by(*rows, skip, kBodyBatch);
  if (split.batch.empty()) co_return false;
  auto count = co_await store_read(*worker, std::move(read_count));
  if (!count) co_return std::unexpected(store_error(std::move(count.error())));
  set_catch_up(*worker, CatchUp{kind, left_after(*count, split.skipped), std::nullopt});
  auto fetched = co_await backfill_bodies(worker, std::move(split.batch), kBackfillContentClass);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  co_return true;
}

// One listing page of the full scope, and when that completes the listing, the fast scope's feed
// from its done token to its end. Runs for an account-wide feed (empty container) or a container.
Awaitable<EngineStatus> full_listing_page(WorkerRef worker, std::optional<std::string> container,
                                          const std::optional<PageCursor>& full) {
  std::optional<std::string> token;
  if (full && !full->is_done()) token = full->text;
  const std::optional<std::string> no_mark;
  EngineResult<bool> done = false;
  if (container) {
    done = co_await folder_delta(token, no_mark, worker, *container, 1, true, true, kBackfillListClass);
  } else {
    done = co_await account_feed(worker, true, token, no_mark, true, kBackfillListClass, 1);
  }
  if (!done) co_return std::unexpected(std::move(done.error()));
  if (!*done) co_return EngineStatus{};
  std::string fast_scope = container ? folder_cursor_key(*container, false) : std::string("account:fast");
  auto fast = co_await stored_cursor(worker, std::move(fast_scope));
  if (!fast) co_return std::unexpected(std::move(fast.error()));
  if (!*fast || !(*fast)->is_done()) co_return EngineStatus{};
  const std::optional<std::string> done_token = (*fast)->text;
  EngineResult<bool> caught_up = false;
  if (container) {
    caught_up = co_await folder_delta(done_token, no_mark, worker, *container, kNoPageLimit, false, false,
                                      kBackfillListClass);
  } else {
    caught_up = co_await account_feed(worker, false, done_token, no_mark, false, kBackfillListClass, kNoPageLimit);
  }
  if (!caught_up) co_return std::unexpected(std::move(caught_up.error()));
  co_return EngineStatus{};
}

bool is_done(const std::optional<PageCursor>& cursor) { return cursor && cursor->is_done(); }

// The older-mail step. Gives whether it did work, and clears `all_done` when some full listing is
// not finished.
Awaitable<EngineResult<bool>> older_mail_step(WorkerRef worker, bool& all_done) {
  all_done = true;
  if (worker->provider->capabilities().change_feed == ChangeFeed::PerAccount) {
    std::string fast_scope = "account:fast";
    std::string full_scope = "account:full";
    auto fast = co_await stored_cursor(worker, std::move(fast_scope));
    if (!fast) co_return std::unexpected(std::move(fast.error()));
    auto full = co_await stored_cursor(worker, std::move(full_scope));
    if (!full) co_return std::unexpected(std::move(full.error()));
    if (is_done(*fast) && !is_done(*full)) {
      std::vector<std::string> whole_account;
      auto step = co_await measure_older_mail(worker, std::move(whole_account));
      if (!step) co_return std::unexpected(std::move(step.error()));
      set_catch_up(*worker, *step);
      auto page = co_await full_listing_page(worker, std::nullopt, *full);
      if (!page) co_return std::unexpected(std::move(page.error()));
      co_return true;
    }
    all_done = is_done(*full);
    co_return false;
  }

  auto containers = co_await syncable_containers(worker);
  if (!containers) co_return std::unexpected(std::move(containers.error()));
  for (const auto& c : *containers) {
    const std::string fast_scope = folder_cursor_key(c.remote_id, false);
    const std::string full_scope = folder_cursor_key(c.remote_id, true);
    auto fast = co_await stored_cursor(worker, fast_scope);
    if (!fast) co_return std::unexpected(std::move(fast.error()));
    auto full = co_await stored_cursor(worker, full_scope);
    if (!full) co_return std::unexpected(std::move(full.error()));
    if (is_done(*fast) && !is_done(*full)) {
      std::vector<std::string> ids;
      ids.reserve(containers->size());
      for (const auto& each : *containers) ids.push_back(each.remote_id);
      auto step = co_await measure_older_mail(worker, std::move(ids));
      if (!step) co_return std::unexpected(std::move(step.error()));
      set_catch_up(*worker, *step);
      auto page = co_await full_listing_page(worker, c.remote_id, *full);
      if (!page) co_return std::unexpected(std::move(page.error()));
      co_return true;
    }
    if (!is_done(*fast) && !is_done(*full)) all_done = false;
  }
  co_return false;
}

// The full-text index merged to the end, one share per pass: a background job whose merging the
// writer bounds as for any background job (index_merge.hpp: 8 ms, 1 ms while interactive writes
// come in, ended as soon as one waits), by levels and then, where its segments beside the largest
// have grown to an eighth of it, into one segment. Runs once the listings that left their share
// for later (`PagePipeline::queue`) are done; the flag is taken before the job, so a page job that
// sets it meanwhile is not lost. Gives whether it did work.
Awaitable<EngineResult<bool>> index_merge_step(WorkerRef worker) {
  if (!worker->index_merge_due.exchange(false)) co_return false;
  auto job = [](WriteTx& tx) -> Result<bool> {
    const auto budget = std::exchange(tx.index_merge_budget, std::chrono::nanoseconds::zero());
    return index_merge::merge_whole(tx.conn, budget, tx.interactive_waiting);
  };
  auto merged = co_await store_job(*worker, true, std::move(job));
  if (!merged || !*merged) worker->index_merge_due.store(true);
  if (!merged) co_return std::unexpected(store_error(std::move(merged.error())));
  co_return true;
}

// The contacts' indexes merged into one segment each, one share per pass, on the same terms as the
// full-text index's merging above (contact_index_merge.hpp). Gives whether it did work.
Awaitable<EngineResult<bool>> contact_merge_step(WorkerRef worker) {
  if (!worker->contact_merge_due.exchange(false)) co_return false;
  auto job = [](WriteTx& tx) -> Result<bool> {
    const auto budget = std::exchange(tx.index_merge_budget, std::chrono::nanoseconds::zero());
    return contact_index_merge::merge(tx.conn, budget, tx.interactive_waiting);
  };
  auto merged = co_await store_job(*worker, true, std::move(job));
  if (!merged || !*merged) worker->contact_merge_due.store(true);
  if (!merged) co_return std::unexpected(store_error(std::move(merged.error())));
  co_return true;
}

// Headers of the messages no body step will fetch (a body answer brings the message's headers).
Awaitable<EngineResult<bool>> headers_step(WorkerRef worker, std::int64_t recent_cutoff) {
  const std::int64_t account = worker->account_id;
  auto rows_read = [&]() { return read::headers_to_fetch(*worker->store->readers, account, recent_cutoff, kHeaderBatch); };
  auto rows = co_await store_read(*worker, std::move(rows_read));
  if (!rows) co_return std::unexpected(store_error(std::move(rows.error())));
  if (rows->empty()) co_return false;
  auto count_read = [&]() { return read::count_headers_to_fetch(*worker->store->readers, account, recent_cutoff); };
  auto left = co_await store_read(*worker, std::move(count_read));
  if (!left) co_return std::unexpected(store_error(std::move(left.error())));
  set_catch_up(*worker, CatchUp{CatchUp::Kind::olderHeaders, *left, std::nullopt});

  std::vector<std::string> ids;
  ids.reserve(rows->size());
  for (const auto& row : *rows) ids.push_back(row.second);
  auto answered = co_await worker->provider->headers(ids, kBackfillListClass);
  if (!answered) co_return std::unexpected(EngineError::provider(std::move(answered.error())));
  // Answers by remote id (a later one replaces an earlier); each asked message gets its own, or
  // empty headers so it leaves the gap; answers for ids not asked are dropped.
  std::map<std::string, MessageHeaders> by_id;
  for (auto& item : *answered) by_id.insert_or_assign(std::move(item.remote_id), std::move(item.headers));
  std::vector<HeadersOf> items;
  items.reserve(ids.size());
  for (auto& id : ids) {
    auto found = by_id.find(id);
    MessageHeaders headers = found == by_id.end() ? MessageHeaders{} : std::move(found->second);
    if (found != by_id.end()) by_id.erase(found);
    items.push_back(HeadersOf{std::move(id), std::move(headers)});
  }
  auto stored = co_await store_headers_job(worker, std::move(items));
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return true;
}

Awaitable<EngineResult<bool>> attachments_step(WorkerRef worker) {
  std::set<std::int64_t> skip = [&] {
    PoisonGuard hold(worker->missing_lock);
    return hold.poisoned() ? std::set<std::int64_t>{} : worker->failed_attachments;
  }();
  const std::int64_t since = now_ms(*worker) - kAttachmentWindowMs;
  const std::int64_t account = worker->account_id;
  const auto n = static_cast<std::uint32_t>(skip.size()) + kAttachmentBatch;
  auto rows_read = [&]() {
    return read::attachments_to_fetch(*worker->store->readers, account, since, kBackgroundAttachmentLimit, n);
  };
  auto rows = co_await store_read(*worker, std::move(rows_read));
  if (!rows) co_return std::unexpected(store_error(std::move(rows.error())));
  std::vector<AttachmentFetchRef> kept;
  std::uint64_t skipped = 0;
  for (auto& row : *rows) {
    if (skip.contains(row.attachment_id)) {
      ++skipped;
    } else if (kept.size() < kAttachmentBatch) {
      kept.push_back(std::move(row));
    }
  }
  if (kept.empty()) co_return false;
  auto count_read = [&]() {
    return read::count_attachments_to_fetch(*worker->store->readers, account, since, kBackgroundAttachmentLimit);
  };
  auto count = co_await store_read(*worker, std::move(count_read));
  if (!count) co_return std::unexpected(store_error(std::move(count.error())));
  set_catch_up(*worker, CatchUp{CatchUp::Kind::attachments, left_after(*count, skipped), std::nullopt});
  for (auto& ref : kept) {
    auto fetched = co_await backfill_attachment(worker, ref.attachment_id, std::move(ref.message_remote_id),
                                                std::move(ref.attachment_remote_id), kBackfillContentClass);
    if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  }
  co_return true;
}

}  // namespace

std::set<std::int64_t> copy_or_empty_set(PoisonMutex& lock, const std::set<std::int64_t>& set) {
  PoisonGuard hold(lock);
  return hold.poisoned() ? std::set<std::int64_t>{} : set;
}

void set_catch_up(AccountWorker& worker, std::optional<CatchUp> step) {
  {
    PoisonGuard hold(worker.status_lock);
    if (hold.poisoned() || worker.status.catch_up == step) return;
    worker.status.catch_up = std::move(step);
  }
  worker.signals->status_wake.notify();
}

Awaitable<EngineResult<CatchUp>> measure_older_mail(WorkerRef worker, std::vector<std::string> containers) {
  std::optional<ProviderSize> known;
  {
    PoisonGuard hold(worker->missing_lock);
    if (!hold.poisoned() && worker->provider_size.asked) known = worker->provider_size;
  }
  if (!known) {
    ProviderSize asked{true, std::nullopt};
    auto size = co_await worker->provider->size(std::move(containers), kBackfillListClass);
    if (size) {
      asked.count = *size;
    } else {
      report_error(*worker, ErrorArea::backfill, EngineError::provider(std::move(size.error())));
    }
    PoisonGuard hold(worker->missing_lock);
    if (!hold.poisoned()) worker->provider_size = asked;
    known = asked;
  }
  const std::int64_t account = worker->account_id;
  auto count_read = [&]() { return read::count_messages(*worker->store->readers, account); };
  auto listed = co_await store_read(*worker, std::move(count_read));
  if (!listed) co_return std::unexpected(store_error(std::move(listed.error())));
  CatchUp step{CatchUp::Kind::olderMail, *listed, std::nullopt};
  if (known->count && *known->count >= *listed) step.about = known->count;
  co_return step;
}

Awaitable<EngineStatus> backfill_bodies(WorkerRef worker, std::vector<std::pair<std::int64_t, std::string>> batch,
                                        RequestClass cls) {
  auto whole = co_await fetch_and_store_bodies(worker, batch, cls);
  if (whole) co_return whole;
  const auto* p = std::get_if<ProviderError>(&whole.error().error);
  if (p == nullptr || p->kind != ProviderError::Kind::Permanent) co_return whole;

  // The provider refused the batch for good: find which messages it refuses, one at a time.
  std::vector<std::pair<std::int64_t, EngineError>> refused;
  for (const auto& one : batch) {
    if (worker->stop.load()) co_return EngineStatus{};
    std::vector<std::pair<std::int64_t, std::string>> single{one};
    auto fetched = co_await fetch_and_store_bodies(worker, std::move(single), cls);
    if (fetched) continue;
    const auto* q = std::get_if<ProviderError>(&fetched.error().error);
    if (q == nullptr || q->kind != ProviderError::Kind::Permanent) co_return fetched;
    refused.emplace_back(one.first, std::move(fetched.error()));
  }
  if (batch.size() >= 2 && refused.size() == batch.size()) co_return std::unexpected(std::move(refused.back().second));
  for (auto& [id, error] : refused) {
    report_error(*worker, ErrorArea::body, error);
    mark_missing(*worker, id);
  }
  co_return EngineStatus{};
}

Awaitable<EngineStatus> store_headers_job(WorkerRef worker, std::vector<HeadersOf> items) {
  const std::int64_t account = worker->account_id;
  auto job = [account, items = std::move(items)](WriteTx& tx) -> Status {
    for (const auto& item : items) {
      auto stored = apply::apply_headers_by_remote_id(tx, account, item.remote_id, item.headers);
      if (!stored) return std::unexpected(stored.error());
    }
    return {};
  };
  auto done = co_await store_job(*worker, true, std::move(job));
  if (!done) co_return std::unexpected(store_error(std::move(done.error())));
  co_return EngineStatus{};
}

Awaitable<EngineResult<bool>> header_backfill(WorkerRef worker) {
  const std::set<std::int64_t> body_skip = copy_or_empty_set(worker->missing_lock, worker->missing_on_provider);
  const std::int64_t recent_cutoff = now_ms(*worker) - kRecentWindowMs;
  const std::int64_t account = worker->account_id;
  auto& pool = *worker->store->readers;

  // 1. Bodies of recent mail and of drafts.
  auto recent_rows = [&](std::uint32_t n) { return read::bodies_to_fetch(pool, account, recent_cutoff, n); };
  auto recent_count = [&]() { return read::count_bodies_to_fetch(pool, account, recent_cutoff); };
  auto recent = co_await body_step(worker, body_skip, CatchUp::Kind::recentText, recent_rows, recent_count);
  if (!recent || *recent) co_return recent;

  // 2. The rest of the listing.
  bool listings_done = true;
  auto older = co_await older_mail_step(worker, listings_done);
  if (!older || *older) co_return older;

  // 3. The full-text index's merging, then the contacts' indexes', once every listing is done.
  if (listings_done) {
    auto merged = co_await index_merge_step(worker);
    if (!merged || *merged) co_return merged;
    auto contacts_merged = co_await contact_merge_step(worker);
    if (!contacts_merged || *contacts_merged) co_return contacts_merged;
  }

  // 4. Headers.
  auto headers = co_await headers_step(worker, recent_cutoff);
  if (!headers || *headers) co_return headers;

  // 5. Bodies of older Inbox mail, once every full listing is done.
  if (listings_done) {
    auto inbox_rows = [&](std::uint32_t n) { return read::old_inbox_bodies_to_fetch(pool, account, recent_cutoff, n); };
    auto inbox_count = [&]() { return read::count_old_inbox_bodies_to_fetch(pool, account, recent_cutoff); };
    auto inbox = co_await body_step(worker, body_skip, CatchUp::Kind::olderInboxText, inbox_rows, inbox_count);
    if (!inbox || *inbox) co_return inbox;
  }

  // 6. Recent attachments.
  co_return co_await attachments_step(worker);
}

Awaitable<void> header_backfill_task(WorkerRef worker) {
  TaskFrame frame;
  frame.notifier = &worker->wake_backfill;
  frame.area = ErrorArea::backfill;
  frame.parks_on = {WorkerIssue::Kind::sign_in_required, WorkerIssue::Kind::access_missing,
                    WorkerIssue::Kind::admin_consent, WorkerIssue::Kind::unavailable};
  frame.parked_wait = kParkedWait;
  frame.parks_also = [](AccountWorker& w) { return w.signals->catch_up_held.load() || !first_sync_done(w); };
  std::function<Awaitable<PassResult>(WorkerRef)> pass = [](WorkerRef w) -> Awaitable<PassResult> {
    auto did = co_await header_backfill(w);
    if (!did) co_return std::unexpected(std::move(did.error()));
    if (*did) co_return PassOutcome{Millis(0), true};
    set_catch_up(*w, std::nullopt);
    co_return PassOutcome{kIdleWait, false};
  };
  co_await run_task_frame(std::move(worker), std::move(frame), std::move(pass));
}

}  // namespace velmorant::engine

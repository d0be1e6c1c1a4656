// The body fetcher: a cycle takes up to 20 queued ids to store (display requests first, then the
// prefetch list) and up to 20 to show with remote content, fetches their bodies and stores or
// caches them, and tells the body observer. Also the batch fetch and the reader's body questions.
#include "velmorant/sync/engine/bodies.hpp"

#include <algorithm>
#include <set>

#include "velmorant/sanitize/display_page.hpp"
#include "velmorant/sanitize/text_convert.hpp"
#include "velmorant/store/reads/pooled_reads.hpp"
#include "velmorant/store/reads/thread_detail.hpp"
#include "velmorant/sync/engine/backfills.hpp"
#include "velmorant/sync/engine/store_jobs.hpp"
#include "velmorant/sync/engine/tasks.hpp"

namespace velmorant {
namespace engine {
namespace {

using Pairs = std::vector<std::pair<std::int64_t, std::string>>;

void mark_unavailable(AccountWorker& worker, const std::vector<std::int64_t>& ids, BodyUnavailable why) {
  PoisonGuard hold(worker.fetch_lock);
  if (hold.poisoned()) return;
  for (auto id : ids) worker.fetch_queue.unavailable[id] = why;
}

std::optional<BodyUnavailable> take_unavailable(AccountWorker& worker, std::int64_t id) {
  PoisonGuard hold(worker.fetch_lock);
  if (hold.poisoned()) return std::nullopt;
  auto it = worker.fetch_queue.unavailable.find(id);
  if (it == worker.fetch_queue.unavailable.end()) return std::nullopt;
  const auto why = it->second;
  worker.fetch_queue.unavailable.erase(it);
  return why;
}

bool contains(const std::deque<std::int64_t>& queue, std::int64_t id) {
  return std::find(queue.begin(), queue.end(), id) != queue.end();
}

// The account's states in which the fetcher asks the service nothing, as the account's other tasks
// rest in them: each needs the user, whose retry ends it, and each request would fail the same way
// (a refused token asked for again at every body).
const std::vector<WorkerIssue::Kind> kRestsOn{WorkerIssue::Kind::sign_in_required, WorkerIssue::Kind::access_missing,
                                              WorkerIssue::Kind::admin_consent, WorkerIssue::Kind::unavailable};

bool rests_on(const std::optional<WorkerIssue>& issue) {
  return issue && std::find(kRestsOn.begin(), kRestsOn.end(), issue->kind) != kRestsOn.end();
}

BodyUnavailable reason_of(const EngineError& error) {
  const auto* p = std::get_if<ProviderError>(&error.error);
  return p && p->kind == ProviderError::Kind::Offline ? BodyUnavailable::offline : BodyUnavailable::failed;
}

// The attachments of a freshly stored body fetched at once: inline parts with a content id, not
// stored yet, small enough for the background, and not already known gone.
bool wanted_inline(const AttachmentRecord& a, const std::set<std::int64_t>& gone) {
  return a.inline_ && a.content_id && !a.content_id->empty() && !a.sha256 && !a.remote_id.empty() &&
         a.size <= kBackgroundAttachmentLimit && !gone.contains(a.id);
}

// Downloads the inline images of the stored messages, message by message in batch order. A part
// gone for good is handled by the download itself; the first other failure is reported and leaves
// the remaining images of the batch for later (the user's request or the catch-up). Nothing here
// fails the batch: its bodies are stored.
Awaitable<void> fetch_inline_images(WorkerRef worker, const Pairs& pairs, const std::vector<std::int64_t>& stored,
                                    RequestClass cls) {
  for (auto id : stored) {
    if (worker->stop.load()) co_return;
    auto pair = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == id; });
    if (pair == pairs.end()) continue;
    auto read_parts = [&]() { return read::attachments_of_message(*worker->store->readers, id); };
    auto parts = co_await store_read(*worker, std::move(read_parts));
    if (!parts) {
      report_error(*worker, ErrorArea::attachment, EngineError::store(std::move(parts.error())));
      co_return;
    }
    const auto gone = copy_or_empty_set(worker->missing_lock, worker->failed_attachments);
    for (const auto& part : *parts) {
      if (!wanted_inline(part, gone)) continue;
      if (worker->stop.load()) co_return;
      auto done = co_await backfill_attachment(worker, part.id, pair->second, part.remote_id, cls);
      if (!done) {
        report_error(*worker, ErrorArea::attachment, done.error());
        co_return;
      }
    }
  }
}

Awaitable<EngineResult<Pairs>> refs_of(WorkerRef worker, std::vector<std::int64_t> ids) {
  auto read_refs = [&]() { return remote_refs(*worker, ids); };
  auto refs = co_await store_read(*worker, std::move(read_refs));
  if (!refs) co_return std::unexpected(EngineError::store(std::move(refs.error())));
  co_return std::move(*refs);
}

}  // namespace

CycleGroups take_cycle(AccountWorker& worker) {
  CycleGroups g;
  PoisonGuard hold(worker.fetch_lock);
  if (hold.poisoned()) {
    g.poisoned = true;
    return g;
  }
  auto& q = worker.fetch_queue;
  while (g.stored.size() < kBodyCycle && !q.display_requests.empty()) {
    g.stored.push_back(q.display_requests.front());
    q.display_requests.pop_front();
  }
  while (g.stored.size() < kBodyCycle && !q.prefetch.empty()) {
    g.stored.push_back(q.prefetch.front());
    q.prefetch.pop_front();
  }
  while (g.remote.size() < kBodyCycle && !q.remote_requests.empty()) {
    g.remote.push_back(q.remote_requests.front());
    q.remote_requests.pop_front();
  }
  return g;
}

namespace {

// One cycle; the failure handling of a failed step is done here, the error returned for the
// worker's back-off.
Awaitable<PassResult> fetch_cycle(WorkerRef worker) {
  auto groups = take_cycle(*worker);
  if (groups.poisoned) {
    worker->stop.store(true);  // the fetch queue is unusable: the fetcher ends
    co_return PassOutcome{Millis(0), false};
  }
  if (groups.stored.empty() && groups.remote.empty()) co_return PassOutcome{Millis(60'000), false};
  std::vector<std::int64_t> all = groups.stored;
  all.insert(all.end(), groups.remote.begin(), groups.remote.end());
  ClaimGuard claims = claim_ids(*worker, all);
  auto observer = worker->signals->current_body_observer();
  std::set<std::int64_t> stored_now;  // never reported failed, whatever fails later in the cycle

  auto step = [&]() -> Awaitable<EngineStatus> {
    if (!groups.stored.empty()) {
      auto pairs = co_await refs_of(worker, groups.stored);
      if (!pairs) co_return std::unexpected(std::move(pairs.error()));
      if (!pairs->empty()) {
        auto stored = co_await fetch_bodies(worker, *pairs, 2);
        if (!stored) co_return std::unexpected(std::move(stored.error()));
        stored_now.insert(stored->begin(), stored->end());
        for (const auto& [id, remote] : *pairs) {
          if (!observer) continue;
          if (stored_now.contains(id)) {
            observer->body_ready(id);
          } else {
            observer->body_failed(id);
          }
        }
      }
    }
    if (!groups.remote.empty()) {
      auto pairs = co_await refs_of(worker, groups.remote);
      if (!pairs) co_return std::unexpected(std::move(pairs.error()));
      if (!pairs->empty()) {
        std::vector<std::string> remote_ids;
        for (const auto& p : *pairs) remote_ids.push_back(p.second);
        auto bodies = co_await worker->provider->bodies(std::move(remote_ids), 2);
        if (!bodies) co_return std::unexpected(EngineError::provider(std::move(bodies.error())));
        for (const auto& pair : *pairs) {
          // Named copies, not a structured binding: the lambdas below capture them.
          const auto id = pair.first;
          const auto& remote = pair.second;
          auto it = std::find_if(bodies->begin(), bodies->end(), [&](const MessageBody& b) { return b.remote_id == remote; });
          if (it == bodies->end()) {
            mark_unavailable(*worker, {id}, BodyUnavailable::notFound);
            if (observer) observer->body_failed(id);
            continue;
          }
          auto shown = lib::display_html(*it, true);
          {
            PoisonGuard hold(worker->remote_bodies_lock);
            if (!hold.poisoned()) {
              auto& cache = worker->remote_bodies;
              std::erase_if(cache, [&](const auto& entry) { return entry.first == id; });
              cache.insert(cache.begin(), {id, std::move(shown)});
              if (cache.size() > kRemoteBodyCache) cache.resize(kRemoteBodyCache);
            }
          }
          if (observer) observer->body_ready(id);
        }
      }
    }
    co_return EngineStatus{};
  };
  auto stepped = co_await step();
  if (stepped) {
    claims.release();
    co_return PassOutcome{Millis(0), true};
  }
  // A body stored in this cycle stays stored and shows from the store: it is neither marked nor
  // reported failed because a later step of the cycle failed.
  std::vector<std::int64_t> failed;
  for (auto id : all) {
    if (!stored_now.contains(id)) failed.push_back(id);
  }
  mark_unavailable(*worker, failed, reason_of(stepped.error()));
  claims.release();
  if (auto told = worker->signals->current_body_observer()) {
    for (auto id : failed) told->body_failed(id);
  }
  co_return std::unexpected(std::move(stepped.error()));
}

}  // namespace

void ClaimGuard::release() {
  if (worker_ == nullptr) return;
  AccountWorker* worker = std::exchange(worker_, nullptr);
  PoisonGuard hold(worker->fetch_lock);
  if (hold.poisoned()) return;
  auto& in_flight = worker->fetch_queue.in_flight;
  for (auto id : ids_) {
    auto it = in_flight.find(id);
    if (it == in_flight.end()) continue;
    if (--it->second == 0) in_flight.erase(it);
  }
}

ClaimGuard claim_ids(AccountWorker& worker, std::vector<std::int64_t> ids) {
  PoisonGuard hold(worker.fetch_lock);
  if (hold.poisoned()) return ClaimGuard(nullptr, {});
  for (auto id : ids) ++worker.fetch_queue.in_flight[id];
  return ClaimGuard(&worker, std::move(ids));
}

BodyQueued body_queued(AccountWorker& worker, std::int64_t id) {
  PoisonGuard hold(worker.fetch_lock);
  if (hold.poisoned()) return BodyQueued::not_queued;
  const auto& q = worker.fetch_queue;
  if (q.in_flight.contains(id) || contains(q.display_requests, id) || contains(q.prefetch, id) ||
      contains(q.remote_requests, id)) {
    return BodyQueued::fetching;
  }
  return q.unavailable.contains(id) ? BodyQueued::failed : BodyQueued::not_queued;
}

void set_fetch_queue(AccountWorker& worker, std::vector<std::int64_t> message_ids) {
  {
    PoisonGuard hold(worker.fetch_lock);
    if (hold.poisoned()) return;
    worker.fetch_queue.prefetch.assign(message_ids.begin(), message_ids.end());
  }
  worker.wake_bodies.notify();
}

Result<Pairs> remote_refs(AccountWorker& worker, const std::vector<std::int64_t>& ids) {
  Pairs out;
  for (auto id : ids) {
    auto ref = read::message_remote_ref(*worker.store->readers, id);
    if (!ref) return std::unexpected(std::move(ref.error()));
    if (*ref && (*ref)->account_id == worker.account_id && !(*ref)->remote_id.empty()) {
      out.emplace_back(id, (*ref)->remote_id);
    }
  }
  return out;
}

Awaitable<EngineResult<std::vector<std::int64_t>>> store_bodies_job(WorkerRef worker, std::vector<StoredBody> bodies) {
  auto job = [account = worker->account_id, bodies = std::move(bodies)](WriteTx& tx) -> Result<std::vector<std::int64_t>> {
    std::vector<std::int64_t> ids;
    for (const auto& body : bodies) {
      auto id = set_body(tx, account, body);
      if (!id) return std::unexpected(std::move(id.error()));
      if (*id) ids.push_back(**id);
    }
    return ids;
  };
  auto stored = co_await store_job(*worker, true, std::move(job));
  if (!stored) co_return std::unexpected(EngineError::store(std::move(stored.error())));
  co_return std::move(*stored);
}

Awaitable<EngineResult<std::vector<std::int64_t>>> fetch_bodies(WorkerRef worker, Pairs pairs, RequestClass cls) {
  std::vector<std::int64_t> ids;
  std::vector<std::string> remote_ids;
  for (const auto& [id, remote] : pairs) {
    ids.push_back(id);
    remote_ids.push_back(remote);
  }
  ClaimGuard claims = claim_ids(*worker, ids);
  auto bodies = co_await worker->provider->bodies(std::move(remote_ids), cls);
  if (!bodies) co_return std::unexpected(EngineError::provider(std::move(bodies.error())));
  std::set<std::string, std::less<>> returned;
  for (const auto& b : *bodies) returned.insert(b.remote_id);
  // Sanitising runs on the blocking pool, never on the runtime's threads.
  auto prepare = [&]() -> Result<std::vector<StoredBody>> {
    std::vector<StoredBody> out;
    out.reserve(bodies->size());
    for (const auto& b : *bodies) out.push_back(lib::prepare_fetched_body(b));
    return out;
  };
  auto prepared = co_await run_blocking(*worker->signals->runtime, std::move(prepare));
  if (!prepared) co_return std::unexpected(EngineError::store(std::move(prepared.error())));
  std::vector<std::int64_t> stored;
  for (std::size_t from = 0; from < prepared->size(); from += kBodiesPerJob) {
    const std::size_t to = std::min(prepared->size(), from + kBodiesPerJob);
    std::vector<StoredBody> chunk(std::make_move_iterator(prepared->begin() + from),
                                  std::make_move_iterator(prepared->begin() + to));
    auto done = co_await store_bodies_job(worker, std::move(chunk));
    if (!done) co_return std::unexpected(std::move(done.error()));
    stored.insert(stored.end(), done->begin(), done->end());
  }
  std::vector<std::int64_t> missing;
  for (const auto& [id, remote] : pairs) {
    if (!returned.contains(remote)) missing.push_back(id);
  }
  if (!missing.empty()) {
    {
      PoisonGuard hold(worker->missing_lock);
      if (!hold.poisoned()) worker->missing_on_provider.insert(missing.begin(), missing.end());
    }
    mark_unavailable(*worker, missing, BodyUnavailable::notFound);
  }
  co_await fetch_inline_images(worker, pairs, stored, cls);
  co_return stored;
}

Awaitable<EngineStatus> fetch_and_store_bodies(WorkerRef worker, Pairs pairs, RequestClass cls) {
  auto stored = co_await fetch_bodies(std::move(worker), std::move(pairs), cls);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return EngineStatus{};
}

Result<BodyResult> fetch_body_now(AccountWorker& worker, std::int64_t id, bool allow_remote, bool hide_quoted) {
  const auto issue = current_issue(worker);
  const bool offline = issue && issue->kind == WorkerIssue::Kind::offline;
  // Resting, the fetcher would not take the request: the reader says it now, and the account's
  // state says why.
  const bool resting = rests_on(issue);
  auto unavailable = [](BodyUnavailable why) {
    BodyResult r;
    r.kind = BodyResult::Kind::unavailable;
    r.reason = why;
    return r;
  };
  if (allow_remote) {
    std::optional<html::SanitizedBody> cached;
    {
      PoisonGuard hold(worker.remote_bodies_lock);
      if (!hold.poisoned()) {
        for (const auto& [cid, body] : worker.remote_bodies) {
          if (cid == id) {
            cached = body;
            break;
          }
        }
      }
    }
    if (cached) return BodyResult{BodyResult::Kind::ready, lib::display_document(*cached, true, hide_quoted), {}};
    if (resting) return unavailable(BodyUnavailable::failed);
    if (!offline) {
      if (auto why = take_unavailable(worker, id)) return unavailable(*why);
      {
        PoisonGuard hold(worker.fetch_lock);
        if (!hold.poisoned() && !contains(worker.fetch_queue.remote_requests, id)) {
          worker.fetch_queue.remote_requests.push_back(id);
        }
      }
      worker.wake_bodies.notify();
      return BodyResult{};
    }
  }
  auto stored = read::message_html(*worker.store->readers, id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) {
    auto body = html::sanitize_for_display((*stored)->html, html::SanitizeOptions{false});
    body.remote_images_blocked = (*stored)->remote_images_blocked;
    return BodyResult{BodyResult::Kind::ready, lib::display_document(body, false, hide_quoted), {}};
  }
  if (auto why = take_unavailable(worker, id)) return unavailable(*why);
  if (offline) return unavailable(BodyUnavailable::offline);
  if (resting) return unavailable(BodyUnavailable::failed);
  {
    PoisonGuard hold(worker.fetch_lock);
    if (!hold.poisoned() && !contains(worker.fetch_queue.display_requests, id)) {
      worker.fetch_queue.display_requests.push_front(id);
    }
  }
  worker.wake_bodies.notify();
  return BodyResult{};
}

Awaitable<void> body_fetcher(WorkerRef worker) {
  TaskFrame frame;
  frame.notifier = &worker->wake_bodies;
  frame.area = ErrorArea::body;
  frame.parks_on = kRestsOn;
  frame.max_failure_wait = Millis(5'000);
  std::function<Awaitable<PassResult>(WorkerRef)> pass = fetch_cycle;
  co_await run_task_frame(std::move(worker), std::move(frame), std::move(pass));
}

}  // namespace engine

namespace lib {

html::SanitizedBody display_html(const MessageBody& body, bool allow_remote_images) {
  const html::SanitizeOptions options{allow_remote_images};
  if (body.is_html) return html::sanitize_for_display(body.content, options);
  return html::sanitize_for_display(html::text_to_html(body.content), options);
}

SanitizedHtml display_document(const html::SanitizedBody& body, bool remote_images_shown, bool hide_quoted) {
  SanitizedHtml out;
  out.document = html::display_document(body, html::SanitizeOptions{remote_images_shown}, hide_quoted);
  out.remote_images_blocked = body.remote_images_blocked;
  out.trackers_removed = body.trackers_removed;
  out.cid_refs.assign(body.cid_refs.begin(), body.cid_refs.end());
  out.has_quoted = body.has_quoted;
  return out;
}

StoredBody prepare_fetched_body(const MessageBody& body) {
  auto shown = display_html(body, false);
  StoredBody out;
  out.remote_id = body.remote_id;
  out.text = html::html_to_text(shown.html);
  out.html = std::move(shown.html);
  out.headers = body.headers;
  out.attachments = body.attachments;
  out.remote_images_blocked = shown.remote_images_blocked;
  return out;
}

}  // namespace lib
}  // namespace velmorant

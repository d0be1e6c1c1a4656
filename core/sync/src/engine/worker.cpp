// The account worker: building, starting, stopping, waking and resetting it; its issue, back-off
// and error reports; the frame its waiting tasks run in.
#include "velmorant/sync/engine/worker.hpp"

#include <algorithm>
#include <limits>

#include "velmorant/sync/engine/tasks.hpp"

namespace velmorant::engine {

bool EngineSignals::is_relaxed() {
  PoisonGuard hold(relaxed_lock);
  return !hold.poisoned() && relaxed;
}

void EngineSignals::mark_account_changed(std::int64_t account_id) {
  {
    PoisonGuard hold(changed_lock);
    if (!hold.poisoned()) accounts_changed.insert(account_id);
  }
  status_wake.notify();
}

void EngineSignals::mark_labels_changed(std::int64_t account_id) {
  {
    PoisonGuard hold(changed_lock);
    if (!hold.poisoned()) labels_changed.insert(account_id);
  }
  status_wake.notify();
}

std::shared_ptr<BodyObserver> EngineSignals::current_body_observer() {
  PoisonGuard hold(body_observer_lock);
  if (hold.poisoned()) return nullptr;
  return body_observer;
}

WorkerRef new_worker(const AccountRecord& account, std::shared_ptr<Store> store, std::shared_ptr<Provider> provider,
                     std::optional<WritePermit> can_write, std::optional<WritePermit> can_send,
                     std::shared_ptr<EngineSignals> signals) {
  auto worker = std::make_shared<AccountWorker>();
  worker->account_id = account.id;
  worker->granted_scopes = account.granted_scopes;
  worker->store = std::move(store);
  worker->throttle = std::make_shared<ThrottleGate>();
  worker->raw_provider = provider;
  worker->provider = throttled_provider(std::move(provider), worker->throttle);
  worker->signals = std::move(signals);
  worker->can_write = can_write;
  worker->can_send = can_send;
  return worker;
}

void spawn_worker_tasks(const WorkerRef& worker) {
  Runtime* rt = worker->signals->runtime;
  if (rt == nullptr) return;
  rt->spawn([worker] { return account_task(worker); });
  rt->spawn([worker] { return header_backfill_task(worker); });
  rt->spawn([worker] { return body_fetcher(worker); });
  rt->spawn([worker] { return contact_backfill(worker); });
  rt->spawn([worker] { return preview_backfill(worker); });
  rt->spawn([worker] { return replay_task(worker); });
  rt->spawn([worker] { return draft_worker(worker); });
}

void stop_worker(AccountWorker& worker) {
  worker.stop.store(true);
  worker.throttle->stopped.store(true);
  {
    // Waits for an attachment store that holds the gate.
    PoisonGuard hold(*worker.write_gate_lock);
    if (!hold.poisoned()) worker.write_gate = false;
  }
  wake_worker(worker);
  worker.throttle->wake.notify();
  worker.catalogue_released.notify();
}

CatalogueHold::~CatalogueHold() {
  if (!worker_) return;
  worker_->catalogue_held.store(false);
  worker_->catalogue_released.notify();
}

Awaitable<std::optional<CatalogueHold>> hold_catalogue(WorkerRef worker) {
  for (;;) {
    if (worker->stop.load()) co_return std::nullopt;
    bool held = false;
    if (worker->catalogue_held.compare_exchange_strong(held, true)) co_return CatalogueHold(std::move(worker));
    // A release between the exchange and the wait is stored in the notifier; the limit is only a
    // safeguard.
    (void)co_await wait_or_wake(worker->catalogue_released, std::chrono::milliseconds(250));
  }
}

void wake_worker(AccountWorker& worker) {
  worker.wake_loop.notify();
  worker.wake_backfill.notify();
  worker.wake_bodies.notify();
  worker.wake_replay.notify();
  worker.wake_drafts.notify();
  worker.wake_blocked.notify();
}

void reset_worker(AccountWorker& worker) {
  {
    PoisonGuard hold(worker.status_lock);
    if (!hold.poisoned()) {
      // What the account said is no longer so until the next attempt says again: it is trying.
      worker.status.retrying = worker.status.issue.has_value();
      worker.status.issue.reset();
      worker.status.failures = 0;
      worker.status.refused_walks = 0;
    }
  }
  {
    PoisonGuard hold(worker.refresh_lock);
    if (!hold.poisoned()) worker.last_refresh.clear();
  }
  wake_worker(worker);
  worker.signals->status_wake.notify();
}

bool stop_requested(const AccountWorker& worker) { return worker.stop.load(); }

void set_status(AccountWorker& worker, std::optional<WorkerIssue> issue) {
  bool changed = false;
  {
    PoisonGuard hold(worker.status_lock);
    if (hold.poisoned()) return;
    changed = worker.status.issue != issue;
    if (issue) {
      changed = changed || worker.status.retrying;
      worker.status.retrying = false;
    }
    worker.status.issue = std::move(issue);
  }
  if (changed) worker.signals->status_wake.notify();
}

std::optional<WorkerIssue> current_issue(AccountWorker& worker) {
  PoisonGuard hold(worker.status_lock);
  if (hold.poisoned()) return std::nullopt;
  return worker.status.issue;
}

void note_success(AccountWorker& worker) {
  bool clear = false;
  bool tried = false;
  {
    PoisonGuard hold(worker.status_lock);
    if (hold.poisoned()) return;
    worker.status.failures = 0;
    // Not `unavailable`: the tasks that meet its cause rest until the user retries, and the body
    // fetcher's success on what the user opens says nothing about it.
    const auto& issue = worker.status.issue;
    clear = issue && (issue->kind == WorkerIssue::Kind::offline || issue->kind == WorkerIssue::Kind::throttled ||
                      issue->kind == WorkerIssue::Kind::failed ||
                      issue->kind == WorkerIssue::Kind::sign_in_unreachable);
    tried = worker.status.retrying;
    worker.status.retrying = false;
  }
  if (clear) set_status(worker, std::nullopt);
  if (tried && !clear) worker.signals->status_wake.notify();
}

bool refused_walk(const EngineError& error) {
  const auto* provider = std::get_if<ProviderError>(&error.error);
  return provider != nullptr && provider->kind == ProviderError::Kind::Transient &&
         provider->has_code(ProviderError::kRefusedAddress);
}

Millis growing_delay(std::uint32_t failures) {
  return failures < 4 ? Millis(5'000LL << failures) : Millis(60'000);
}

FailureOutcome failure_outcome(const EngineError& error, std::uint32_t failures, std::int64_t now_ms) {
  using K = ProviderError::Kind;
  FailureOutcome out;
  out.failures = failures;
  const auto* provider = std::get_if<ProviderError>(&error.error);
  if (provider == nullptr) {
    out.change = FailureOutcome::IssueChange::set;
    out.issue = WorkerIssue::failed(error.display_text());
    out.delay = Millis(30'000);
    return out;
  }
  switch (provider->kind) {
    case K::Offline:
      out.change = FailureOutcome::IssueChange::set;
      out.issue = provider->has_code(ProviderError::kUntrustedCertificate)
                      ? WorkerIssue::unavailable(std::string(kUntrustedCertificateText))
                      : WorkerIssue::of(WorkerIssue::Kind::offline);
      out.delay = growing_delay(failures);
      out.failures = failures + 1;
      break;
    case K::Throttled: {
      const auto d = std::max(provider->retry_after, std::chrono::nanoseconds(0));
      const auto ms = std::chrono::duration_cast<Millis>(d);
      out.delay = ms;
      if (d > std::chrono::seconds(30)) {
        const std::int64_t whole = ms.count();
        const std::int64_t at =
            whole > std::numeric_limits<std::int64_t>::max() - now_ms ? std::numeric_limits<std::int64_t>::max()
                                                                      : now_ms + whole;
        out.change = FailureOutcome::IssueChange::set;
        out.issue = provider->has_code(ProviderError::kSignInThrottled) ? WorkerIssue::sign_in_throttled(at)
                                                                        : WorkerIssue::throttled(at);
      }
      break;
    }
    case K::CursorExpired:
    case K::NotFound:
    case K::Transient:
      out.delay = growing_delay(failures);
      out.failures = failures + 1;
      if (provider->has_code(ProviderError::kRefusedAddress) && out.failures >= kRefusedAddressFailures) {
        out.change = FailureOutcome::IssueChange::set;
        out.issue = WorkerIssue::unavailable(std::string(kRefusedAddressText));
      }
      // The sign-in service gave no usable answer: tried again as now, and said as what it is
      // (it read as "Syncing", or as synced, while nothing could sync).
      if (provider->has_code(ProviderError::kSignInUnreachable)) {
        out.change = FailureOutcome::IssueChange::set;
        out.issue = WorkerIssue{WorkerIssue::Kind::sign_in_unreachable, 0, std::string(kSignInUnreachableText)};
      }
      // No token for another reason (an answer that couldn't be used, the token port itself
      // failing): tried again the same way, and said as a sync that did not finish, never as a
      // service out of reach.
      if (provider->has_code(ProviderError::kSignInFailed)) {
        out.change = FailureOutcome::IssueChange::set;
        out.issue = WorkerIssue::failed(provider->display_text());
      }
      break;
    case K::Unauthorized:
      out.change = FailureOutcome::IssueChange::set;
      out.issue = WorkerIssue::of(WorkerIssue::Kind::sign_in_required);
      if (!provider->text.empty()) out.issue->text = provider->text;
      out.delay = Millis(60'000);
      break;
    case K::AccessMissing:
      out.change = FailureOutcome::IssueChange::set;
      out.issue = WorkerIssue::of(WorkerIssue::Kind::access_missing);
      out.delay = Millis(60'000);
      break;
    case K::AdminConsentRequired:
      out.change = FailureOutcome::IssueChange::set;
      out.issue = WorkerIssue::admin_consent(provider->link);
      out.delay = Millis(60'000);
      break;
    case K::Permanent:
      // The identity service refused the token request for a reason the user must mend: its
      // sentence is the state, and the account rests on it until the user asks to try again.
      if (provider->has_code(ProviderError::kSignInRefused)) {
        out.change = FailureOutcome::IssueChange::set;
        out.issue = WorkerIssue::unavailable(provider->text);
        out.delay = kSignInRefusedWait;
        break;
      }
      if (provider->has_code(ProviderError::kMailboxUnreachable)) {
        out.change = FailureOutcome::IssueChange::set;
        out.issue = WorkerIssue::unavailable(std::string(kMailboxUnreachableText));
        out.delay = kUnreachableWait;
        break;
      }
      [[fallthrough]];
    case K::Blocked:
      out.change = FailureOutcome::IssueChange::set;
      out.issue = WorkerIssue::failed(provider->display_text());
      out.delay = Millis(300'000);
      break;
  }
  return out;
}

void report_error(AccountWorker& worker, ErrorArea area, const EngineError& error) {
  if (worker.signals->error_log) worker.signals->error_log->report(error_report(area, worker.account_id, error));
}

Millis note_failure(AccountWorker& worker, ErrorArea area, const EngineError& error) {
  report_error(worker, area, error);
  if (const auto* p = std::get_if<ProviderError>(&error.error); p && p->kind == ProviderError::Kind::Throttled) {
    worker.throttle->hold_for(p->retry_after);
  }
  const std::int64_t now = worker.signals->clock ? worker.signals->clock->now_ms() : 0;
  FailureOutcome out;
  {
    PoisonGuard hold(worker.status_lock);
    if (hold.poisoned()) return Millis(60'000);
    // A walk refused its link counts on its own: the other tasks' successes say nothing of it.
    std::uint32_t& count = refused_walk(error) ? worker.status.refused_walks : worker.status.failures;
    out = failure_outcome(error, count, now);
    count = out.failures;
  }
  // While the desktop says the network is down, a sign-in service that can't be reached is no
  // news: the account stays offline.
  const bool offline_kept = out.issue && out.issue->kind == WorkerIssue::Kind::sign_in_unreachable && [&] {
    const auto now_issue = current_issue(worker);
    return now_issue && now_issue->kind == WorkerIssue::Kind::offline;
  }();
  if (out.change == FailureOutcome::IssueChange::set && !offline_kept) set_status(worker, out.issue);
  return out.delay;
}

Awaitable<void> run_task_frame(WorkerRef worker, TaskFrame frame,
                               std::function<Awaitable<PassResult>(WorkerRef)> pass) {
  Notifier& own = *frame.notifier;
  Notifier& parked = frame.parked_notifier ? *frame.parked_notifier : own;
  for (;;) {
    if (worker->stop.load()) co_return;
    const auto issue = current_issue(*worker);
    const bool parks_on_issue =
        issue && std::find(frame.parks_on.begin(), frame.parks_on.end(), issue->kind) != frame.parks_on.end();
    if (parks_on_issue || (frame.parks_also && frame.parks_also(*worker))) {
      (void)co_await wait_or_wake(parked, frame.parked_wait);
      continue;
    }
    auto result = co_await pass(worker);
    if (worker->stop.load()) co_return;
    if (result) {
      if (frame.success_always || result->did_work) note_success(*worker);
      if (frame.wake_status_after_pass) worker->signals->status_wake.notify();
      (void)co_await wait_or_wake(own, result->wait);
    } else {
      Millis delay = note_failure(*worker, frame.area, result.error());
      if (frame.max_failure_wait) delay = std::min(delay, *frame.max_failure_wait);
      (void)co_await wait_or_wake(own, delay);
    }
  }
}

std::vector<WorkerRef> collect_workers(PoisonMutex& lock, const std::map<std::int64_t, WorkerRef>& map) {
  std::vector<WorkerRef> out;
  PoisonGuard hold(lock);
  if (hold.poisoned()) return out;
  out.reserve(map.size());
  for (const auto& [id, w] : map) out.push_back(w);
  return out;
}

}  // namespace velmorant::engine

// The sync status: computed afresh from the stored accounts, their outbox counts and last sync
// times, and what each running worker keeps in memory. Every failure becomes a state.
#include <fmt/format.h>

#include "velmorant/store/reads/pooled_reads.hpp"
#include "velmorant/sync/registry.hpp"
#include "velmorant/sync/service.hpp"

namespace velmorant::lib {
namespace {

using Kind = SyncState::Kind;

int rank(Kind kind) {
  switch (kind) {
    case Kind::authRequired: return 8;
    case Kind::adminConsentPending: return 7;
    case Kind::failed:
    case Kind::unavailable: return 6;
    case Kind::throttled: return 5;
    case Kind::offline: return 4;
    case Kind::syncing: return 3;
    case Kind::notConfigured:
    case Kind::noAccount:
    case Kind::signedOut: return 2;
    case Kind::catchingUp: return 1;
    case Kind::idle: return 0;
  }
  return 0;
}

SyncState failed_state(std::string message) {
  SyncState s = SyncState::of(Kind::failed);
  s.text = std::move(message);
  return s;
}

SyncState worker_state(engine::AccountWorker& worker, const AccountRecord& account, SyncState starting) {
  using IK = engine::WorkerIssue::Kind;
  engine::WorkerStatus status;
  {
    PoisonGuard hold(worker.status_lock);
    if (hold.poisoned()) return failed_state("engine state unavailable");
    status = worker.status;
  }
  if (status.issue) {
    const auto& issue = *status.issue;
    switch (issue.kind) {
      case IK::offline: return SyncState::of(Kind::offline);
      case IK::throttled: {
        SyncState s = SyncState::of(Kind::throttled);
        s.retry_at_ms = issue.retry_at_ms;
        if (issue.text == engine::WorkerIssue::kAskedBySignIn) s.text = sign_in_service_name(account.provider);
        return s;
      }
      case IK::sign_in_required: {
        SyncState s = SyncState::of(Kind::authRequired);
        s.text = issue.text;
        return s;
      }
      case IK::access_missing: {
        SyncState s = SyncState::of(Kind::authRequired);
        if (auto kind = kind_from_word(account.provider)) s.text = access_denied_text(*kind);
        return s;
      }
      case IK::admin_consent: {
        SyncState s = SyncState::of(Kind::adminConsentPending);
        s.text = issue.text;
        return s;
      }
      case IK::failed: return failed_state(issue.text.value_or(""));
      case IK::unavailable:
      case IK::sign_in_unreachable: {
        SyncState s = SyncState::of(Kind::unavailable);
        s.text = issue.text.value_or("");
        // The sign-in service out of reach is tried again by itself; every other cause rests
        // until the user asks.
        s.keeps_trying = issue.kind == IK::sign_in_unreachable;
        return s;
      }
    }
  }
  // Asked to try again after an issue: trying, until an attempt says how it went.
  if (status.retrying) return SyncState::of(Kind::syncing);
  if (!status.first_sync_done) {
    SyncState s = SyncState::of(Kind::syncing);
    if (status.progress.total != 0) s.progress = status.progress;
    return s;
  }
  if (status.catch_up) {
    SyncState s = SyncState::of(Kind::catchingUp);
    s.catch_up = status.catch_up;
    return s;
  }
  (void)starting;
  return SyncState::of(Kind::idle);
}

}  // namespace

SyncStatus collect_status(EngineShared& shared) {
  const auto workers_list = engine::collect_workers(shared.workers_lock, shared.workers);
  std::map<std::int64_t, engine::WorkerRef> workers;
  for (const auto& w : workers_list) workers.emplace(w->account_id, w);

  SyncStatus out;
  auto& pool = *shared.store->readers;
  auto accounts = read::accounts_in_order(pool);
  if (!accounts) {
    out.state = failed_state(fmt::format("accounts could not be read: {}", core_error_text(accounts.error())));
    return out;
  }
  if (accounts->empty()) {
    out.state = SyncState::of(Kind::noAccount);
    const auto providers = sign_in_providers();
    if (!providers.empty()) out.provider_name = providers.front().display_name;
    return out;
  }
  for (const auto& account : *accounts) {
    AccountSyncStatus entry;
    entry.account = account.id;
    entry.provider_name = provider_name(account.provider);
    const bool demo = account.provider == "demo";
    SyncState starting = SyncState::of(demo ? Kind::idle : Kind::notConfigured);
    std::optional<std::string> count_failure;
    if (!demo) {
      auto counts = read::outbox_counts(pool, account.id);
      if (counts) {
        entry.outbox_pending = counts->pending;
        entry.outbox_failed = counts->failed;
        entry.outbox_unconfirmed = counts->unconfirmed;
      } else {
        count_failure = fmt::format("changes could not be counted: {}", core_error_text(counts.error()));
      }
    }
    const auto it = workers.find(account.id);
    bool lock_failed = false;
    if (account.signed_out) {
      entry.state = SyncState::of(Kind::signedOut);
    } else if (it == workers.end()) {
      entry.state = starting;
    } else {
      entry.state = worker_state(*it->second, account, starting);
      lock_failed = entry.state.kind == Kind::failed && entry.state.text == "engine state unavailable";
    }
    if (count_failure && !lock_failed) entry.state = failed_state(*count_failure);
    if (auto last = read::last_synced_at(pool, account.id)) entry.last_synced_at = *last;
    out.accounts.push_back(std::move(entry));
  }

  const AccountSyncStatus* chosen = nullptr;
  std::optional<SyncProgress> progress;
  for (const auto& entry : out.accounts) {
    out.outbox_pending += entry.outbox_pending;
    out.outbox_failed += entry.outbox_failed;
    out.outbox_unconfirmed += entry.outbox_unconfirmed;
    if (entry.last_synced_at && (!out.last_synced_at || *entry.last_synced_at > *out.last_synced_at)) {
      out.last_synced_at = entry.last_synced_at;
    }
    if (chosen == nullptr || rank(entry.state.kind) > rank(chosen->state.kind)) {
      chosen = &entry;
      progress = entry.state.progress;
    } else if (chosen->state.kind == Kind::syncing && entry.state.kind == Kind::syncing && entry.state.progress) {
      if (progress) {
        progress->done += entry.state.progress->done;
        progress->total += entry.state.progress->total;
      } else {
        progress = entry.state.progress;
      }
    }
  }
  out.state = chosen->state;
  if (out.state.kind == Kind::syncing) out.state.progress = progress;
  out.provider_name = chosen->provider_name;
  out.account = chosen->account;
  return out;
}

}  // namespace velmorant::lib

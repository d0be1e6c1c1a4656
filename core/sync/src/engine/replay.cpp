// The change replay task and its pass.
#include "velmorant/sync/engine/replay.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "velmorant/store/reads/pooled_reads.hpp"
#include "velmorant/sync/engine/account_loop.hpp"
#include "velmorant/sync/engine/store_jobs.hpp"
#include "velmorant/sync/engine/tasks.hpp"

namespace velmorant::engine {
namespace {

constexpr std::string_view kLabelRemoteIds =
    "SELECT remote_id FROM label WHERE account_id = ?1 AND remote_id IS NOT NULL AND scope IN ('server', 'system')"
    " AND id IN (SELECT value FROM json_each(?2)) ORDER BY remote_id";
constexpr std::string_view kInterrupted = "interrupted while inflight";
constexpr std::string_view kStillInflight = "SELECT count(*) FROM pending_mutation WHERE id = ?1 AND state = 'inflight'";

std::string json_ids(const std::set<std::int64_t>& ids) {
  std::string out = "[";
  for (auto id : ids) {
    if (out.size() > 1) out += ',';
    out += std::to_string(id);
  }
  return out + "]";
}

std::set<std::int64_t> minus(const std::set<std::int64_t>& a, const std::set<std::int64_t>& b) {
  std::set<std::int64_t> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

void report(AccountWorker& worker, ErrorLevel level, std::string_view code, std::string context,
            std::string_view detail) {
  if (worker.signals->error_log) {
    worker.signals->error_log->report(
        ErrorReport::make(ErrorArea::outbox, level, worker.account_id, code, std::move(context), detail));
  }
}

template <class Body>
Awaitable<EngineStatus> settle(WorkerRef worker, Body body) {
  auto done = co_await store_job(*worker, false, std::move(body));
  if (!done) co_return std::unexpected(EngineError::store(std::move(done.error())));
  co_return EngineStatus{};
}

}  // namespace

Result<std::vector<std::string>> label_remote_ids(Store& store, std::int64_t account_id,
                                                  const std::set<std::int64_t>& label_ids) {
  if (label_ids.empty()) return std::vector<std::string>{};
  const std::string ids = json_ids(label_ids);
  return read::with_reader(*store.readers, [&](db::Connection& conn) -> Result<std::vector<std::string>> {
    auto st = conn.prepare(kLabelRemoteIds);
    if (!st) return std::unexpected(st.error());
    st->bind_all(account_id, ids);
    std::vector<std::string> out;
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto text = st->get_text(0);
      if (!text) return std::unexpected(text.error());
      out.push_back(std::move(*text));
    }
    return out;
  });
}

Awaitable<EngineResult<bool>> mark_inflight(WorkerRef worker, std::int64_t entry_id) {
  if (worker->stop.load()) co_return false;
  auto job = [entry_id](WriteTx& tx) { return outbox::claim(tx, entry_id); };
  auto claimed = co_await store_job(*worker, false, std::move(job));
  if (!claimed) co_return std::unexpected(EngineError::store(std::move(claimed.error())));
  co_return *claimed;
}

Result<ReplayRequest> build_request(AccountWorker& worker, const DueChange& entry) {
  auto& pool = *worker.store->readers;
  ReplayRequest request;
  for (const auto& [message_id, target] : entry.args) {
    auto ref = read::message_remote_ref(pool, message_id);
    if (!ref) return std::unexpected(std::move(ref.error()));
    if (!*ref) continue;
    const auto prior = entry.inverse.find(message_id);
    std::optional<MessageChange> change;
    if (const auto* read = std::get_if<MessageState::Read>(&target.state)) {
      change = MessageChange{(*ref)->remote_id, SetRead{read->value}};
    } else if (const auto* flag = std::get_if<MessageState::Flag>(&target.state)) {
      change = MessageChange{(*ref)->remote_id, SetFlag{flag->value}};
    } else if (const auto* labels = std::get_if<MessageState::Labels>(&target.state)) {
      std::set<std::int64_t> before;
      if (prior != entry.inverse.end()) {
        if (const auto* p = std::get_if<MessageState::Labels>(&prior->second.state)) before = p->ids;
      }
      auto add = label_remote_ids(*worker.store, worker.account_id, minus(labels->ids, before));
      if (!add) return std::unexpected(std::move(add.error()));
      auto remove = label_remote_ids(*worker.store, worker.account_id, minus(before, labels->ids));
      if (!remove) return std::unexpected(std::move(remove.error()));
      if (!add->empty() || !remove->empty()) {
        // The whole target set too: a service that keeps labels as one list writes it at once.
        auto whole = label_remote_ids(*worker.store, worker.account_id, labels->ids);
        if (!whole) return std::unexpected(std::move(whole.error()));
        change = MessageChange{(*ref)->remote_id, SetLabels{std::move(*add), std::move(*remove), std::move(*whole)}};
      }
    } else if (const auto* containers = std::get_if<MessageState::Containers>(&target.state)) {
      std::set<std::int64_t> before;
      if (prior != entry.inverse.end()) {
        if (const auto* p = std::get_if<MessageState::Containers>(&prior->second.state)) before = p->ids;
      }
      MoveTo move;
      for (auto [from, into] : {std::pair{minus(containers->ids, before), &move.add},
                                std::pair{minus(before, containers->ids), &move.remove}}) {
        for (auto id : from) {
          auto remote = read::container_remote_id(pool, id);
          if (!remote) return std::unexpected(std::move(remote.error()));
          if (*remote) into->push_back(std::move(**remote));
        }
      }
      if (!move.add.empty() || !move.remove.empty()) change = MessageChange{(*ref)->remote_id, std::move(move)};
    }
    if (change) {
      request.changes.push_back(std::move(*change));
      request.sent_ids.push_back(message_id);
    }
  }
  return request;
}

ReplayVerdict judge_answer(const ReplayRequest& request, const std::vector<ApplyOutcome>& outcomes) {
  ReplayVerdict verdict;
  const std::size_t paired = std::min(outcomes.size(), request.changes.size());
  for (std::size_t i = 0; i < paired; ++i) {
    if (outcomes[i].kind == ApplyOutcome::Kind::gone) verdict.gone.push_back(request.sent_ids[i]);
  }
  const auto retry = std::find_if(outcomes.begin(), outcomes.end(),
                                  [](const ApplyOutcome& o) { return o.kind == ApplyOutcome::Kind::retry; });
  if (retry != outcomes.end()) {
    verdict.kind = ReplayVerdict::Kind::retry;
    verdict.reason = retry->reason;
    return verdict;
  }
  // A change without an outcome was not confirmed: nothing of the entry is acknowledged.
  if (outcomes.size() < request.changes.size()) {
    verdict.kind = ReplayVerdict::Kind::retry;
    verdict.reason = fmt::format("the provider answered {} of {} changes", outcomes.size(), request.changes.size());
    return verdict;
  }
  for (std::size_t i = 0; i < paired; ++i) {
    if (outcomes[i].kind != ApplyOutcome::Kind::rejected) continue;
    if (verdict.rejected.empty()) verdict.reason = outcomes[i].reason;
    verdict.rejected.push_back(request.sent_ids[i]);
  }
  if (!verdict.rejected.empty()) verdict.kind = ReplayVerdict::Kind::fail;
  return verdict;
}

Awaitable<EngineResult<std::optional<Millis>>> replay_changes(WorkerRef worker, WritePermit permit) {
  using Result = EngineResult<std::optional<Millis>>;
  auto& stranded = worker->unsettled;
  // Entries marked in flight by an earlier pass whose outcome could not be stored go back first.
  std::set<std::int64_t> back;
  {
    PoisonGuard hold(worker->unsettled_lock);
    if (!hold.poisoned()) back = stranded;
  }
  for (auto id : back) {
    auto requeue = [id](WriteTx& tx) -> Status {
      auto inflight = tx.conn.query_int64(kStillInflight, id);
      if (!inflight) return std::unexpected(inflight.error());
      if (inflight->value_or(0) == 0) return {};  // settled or gone meanwhile: nothing to put back
      return outbox::defer_retry(tx, id, kInterrupted, 0);
    };
    auto requeued = co_await settle(worker, std::move(requeue));
    if (!requeued) co_return Result(std::unexpected(std::move(requeued.error())));
    PoisonGuard hold(worker->unsettled_lock);
    if (!hold.poisoned()) stranded.erase(id);
  }

  bool progress = false;
  auto due_job = [account = worker->account_id](WriteTx& tx) { return outbox::due_changes(tx, account, kReplayBatch); };
  auto due = co_await store_job(*worker, false, std::move(due_job));
  if (!due) co_return Result(std::unexpected(EngineError::store(std::move(due.error()))));
  if (due->empty()) {
    auto next = read::next_change_due(*worker->store->readers, worker->account_id);
    if (!next) co_return Result(std::unexpected(EngineError::store(std::move(next.error()))));
    Millis wait(60'000);
    if (*next) {
      const std::int64_t now = worker->signals->clock->now_ms();
      wait = Millis(std::max<std::int64_t>(**next - now, 0));
    }
    co_return std::optional<Millis>(std::clamp(wait, Millis(50), Millis(60'000)));
  }
  for (const auto& entry : *due) {
    auto marked = co_await mark_inflight(worker, entry.id);
    if (!marked) co_return Result(std::unexpected(std::move(marked.error())));
    if (!*marked) continue;
    {
      PoisonGuard hold(worker->unsettled_lock);
      if (!hold.poisoned()) stranded.insert(entry.id);
    }
    auto build = [&]() { return build_request(*worker, entry); };
    auto built = co_await store_read(*worker, std::move(build));
    if (!built) co_return Result(std::unexpected(EngineError::store(std::move(built.error()))));
    const std::int64_t id = entry.id;
    EngineStatus settled;
    if (built->changes.empty()) {
      auto ack = [id](WriteTx& tx) { return outbox::mark_acked(tx, id); };
      settled = co_await settle(worker, std::move(ack));
    } else {
      auto answer = co_await worker->provider->apply(built->changes, permit);
      if (!answer) {
        const std::string text = answer.error().display_text();
        auto retry = [id, text](WriteTx& tx) { return outbox::schedule_retry(tx, id, text); };
        auto retried = co_await settle(worker, std::move(retry));
        if (retried) {
          PoisonGuard hold(worker->unsettled_lock);
          if (!hold.poisoned()) stranded.erase(id);
        }
        co_return Result(std::unexpected(EngineError::provider(std::move(answer.error()))));
      }
      auto verdict = judge_answer(*built, *answer);
      switch (verdict.kind) {
        case ReplayVerdict::Kind::retry:
          report(*worker, ErrorLevel::notice, "retry", fmt::format("change {}", id), verdict.reason);
        {
          auto retry = [id, reason = verdict.reason](WriteTx& tx) { return outbox::schedule_retry(tx, id, reason); };
          settled = co_await settle(worker, std::move(retry));
          break;
        }
        case ReplayVerdict::Kind::fail:
          report(*worker, ErrorLevel::error, "rejected",
                 fmt::format("change {}, {} message(s)", id, verdict.rejected.size()), verdict.reason);
        {
          auto fail = [id, rejected = verdict.rejected, reason = verdict.reason](WriteTx& tx) {
            return outbox::fail_mutation(tx, id, rejected, reason);
          };
          settled = co_await settle(worker, std::move(fail));
          break;
        }
        case ReplayVerdict::Kind::acknowledge:
        {
          auto ack = [id](WriteTx& tx) { return outbox::mark_acked(tx, id); };
          settled = co_await settle(worker, std::move(ack));
          if (settled) progress = true;
          break;
        }
      }
      if (settled && !verdict.gone.empty()) {
        FolderChanges gone;
        gone.account = worker->account_id;
        for (auto message : verdict.gone) {
          auto ref = read::message_remote_ref(*worker->store->readers, message);
          if (!ref) co_return Result(std::unexpected(EngineError::store(std::move(ref.error()))));
          if (*ref) gone.removed.push_back((*ref)->remote_id);
        }
        if (!gone.removed.empty()) {
          auto removed = co_await apply_changes_job(worker, std::move(gone), false);
          if (!removed) co_return Result(std::unexpected(std::move(removed.error())));
        }
      }
    }
    if (!settled) co_return Result(std::unexpected(std::move(settled.error())));
    PoisonGuard hold(worker->unsettled_lock);
    if (!hold.poisoned()) stranded.erase(id);
  }
  if (progress) {
    note_success(*worker);
    request_refresh(*worker, std::chrono::seconds(3));
  }
  co_return std::optional<Millis>{};
}

Awaitable<void> replay_task(WorkerRef worker) {
  if (!worker->can_write) co_return;
  const WritePermit permit = *worker->can_write;
  TaskFrame frame;
  frame.notifier = &worker->wake_replay;
  frame.area = ErrorArea::outbox;
  frame.parks_on = {WorkerIssue::Kind::offline, WorkerIssue::Kind::sign_in_required, WorkerIssue::Kind::access_missing,
                    WorkerIssue::Kind::admin_consent};
  frame.parked_wait = Millis(30'000);
  std::function<Awaitable<PassResult>(WorkerRef)> pass = [permit](WorkerRef w) -> Awaitable<PassResult> {
    auto waited = co_await replay_changes(std::move(w), permit);
    if (!waited) co_return std::unexpected(std::move(waited.error()));
    // The pass itself clears issues when it made progress; the frame does not.
    co_return PassOutcome{waited->value_or(Millis(0)), false};
  };
  co_await run_task_frame(std::move(worker), std::move(frame), std::move(pass));
}

}  // namespace velmorant::engine

// The change replay task and its pass.
#include "velmorant/sync/engine/replay.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "velmorant/store/accounts/label_outbox.hpp"
#include "velmorant/store/changes/folder_create.hpp"
#include "velmorant/store/reads/pooled_reads.hpp"
#include "velmorant/sync/engine/account_loop.hpp"
#include "velmorant/sync/engine/store_jobs.hpp"
#include "velmorant/sync/engine/tasks.hpp"

namespace velmorant::engine {
namespace {

constexpr std::string_view kLabelRemoteIds =
    "SELECT remote_id FROM label WHERE account_id = ?1 AND remote_id IS NOT NULL AND scope IN ('server', 'system')"
    " AND id IN (SELECT value FROM json_each(?2)) AND (?3 = 0 OR pending IS NOT 'delete') ORDER BY remote_id";
constexpr RequestClass kLookupClass = 1;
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

// Entries marked in flight whose outcome is not stored yet: put back at the next pass when a
// store error leaves them so.
void hold_unsettled(AccountWorker& worker, std::int64_t id) {
  PoisonGuard hold(worker.unsettled_lock);
  if (!hold.poisoned()) worker.unsettled.insert(id);
}
void drop_unsettled(AccountWorker& worker, std::int64_t id) {
  PoisonGuard hold(worker.unsettled_lock);
  if (!hold.poisoned()) worker.unsettled.erase(id);
}

// A provider error on a whole call: the entry goes back in the queue with the error's text, and
// the pass ends with the error.
Awaitable<EngineStatus> requeue_after(WorkerRef worker, std::int64_t id, ProviderError error) {
  const std::string text = error.display_text();
  auto retry = [id, text](WriteTx& tx) { return outbox::schedule_retry(tx, id, text); };
  auto retried = co_await settle(worker, std::move(retry));
  if (retried) drop_unsettled(*worker, id);
  co_return std::unexpected(EngineError::provider(std::move(error)));
}

// Folder creations: each due one marked, asked of the provider and settled with its answer.
Awaitable<EngineStatus> create_folders(WorkerRef worker, WritePermit permit, bool& progress) {
  auto due_job = [account = worker->account_id](WriteTx& tx) {
    return folders::due_folder_creations(tx, account, kCatalogueBatch);
  };
  auto due = co_await store_job(*worker, false, std::move(due_job));
  if (!due) co_return std::unexpected(EngineError::store(std::move(due.error())));
  if (!due->empty()) progress = true;
  for (const auto& entry : *due) {
    auto marked = co_await mark_inflight(worker, entry.id);
    if (!marked) co_return std::unexpected(std::move(marked.error()));
    if (!*marked) continue;
    hold_unsettled(*worker, entry.id);
    auto answer = co_await worker->provider->create_folder(entry.name, permit);
    if (!answer) co_return co_await requeue_after(worker, entry.id, std::move(answer.error()));
    const std::string context = fmt::format("folder create {}", entry.id);
    if (answer->kind == FolderCreateOutcome::Kind::retry) {
      report(*worker, ErrorLevel::notice, "folder_retry", context, answer->text);
    } else if (answer->kind == FolderCreateOutcome::Kind::rejected) {
      report(*worker, ErrorLevel::error, "folder_rejected", context, answer->text);
    }
    auto finish = [id = entry.id, outcome = std::move(*answer)](WriteTx& tx) {
      return folders::apply_folder_create_result(tx, id, outcome);
    };
    auto finished = co_await settle(worker, std::move(finish));
    if (!finished) co_return finished;
    drop_unsettled(*worker, entry.id);
  }
  co_return EngineStatus{};
}

// The provider's label named one of `names`, the latest name first, from its catalogue listing:
// its remote id and name; none when it has none (or lists no labels).
Awaitable<ProviderResult<std::optional<RemoteLabel>>> find_label_named(WorkerRef worker,
                                                                         std::vector<std::string> names) {
  std::optional<std::string> cursor;
  std::optional<RemoteLabel> found;
  std::size_t found_rank = 0;
  // A bound on the pages, so a provider that never says Done cannot hold the replay.
  for (int pages = 0; pages < 1'000; ++pages) {
    auto page = co_await worker->provider->folders(cursor, kLookupClass);
    if (!page) co_return std::unexpected(std::move(page.error()));
    for (const auto& label : page->labels) {
      for (std::size_t rank = names.size(); rank > found_rank; --rank) {
        if (label.name == names[rank - 1]) {
          found = label;
          found_rank = rank;
          break;
        }
      }
    }
    if (page->next.is_done()) break;
    cursor = page->next.text;
  }
  co_return found;
}

// Where a label's name is its provider id, whether the provider has a label of that name: the
// label is given the colour it is being created with (done: it is there; gone: it is not).
Awaitable<ProviderResult<bool>> has_label_named(WorkerRef worker, CreateLabel create, WritePermit permit) {
  RecolourLabel probe{create.name, create.name, create.colour};
  auto answer = co_await worker->provider->change_label(std::move(probe), permit);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return answer->kind == LabelChangeOutcome::Kind::done;
}

// The provider's answer to one claimed catalogue change, and for a label found already made, the
// name it has there.
struct LabelAnswer {
  LabelChangeOutcome outcome;
  std::optional<std::string> found_name;
};

// What the provider answers one claimed catalogue change. A creation an earlier attempt may have
// made (its answer never came) is looked up by the names asked before, so it is never made twice:
// in the provider's catalogue listing, or, where a label's name is its id, by that name.
Awaitable<ProviderResult<LabelAnswer>> ask_label_change(WorkerRef worker, DueLabelChange item, WritePermit permit) {
  if (!item.change) co_return LabelAnswer{LabelChangeOutcome::done(), std::nullopt};
  const auto* create = std::get_if<CreateLabel>(&*item.change);
  if (create != nullptr && !item.asked.empty()) {
    if (worker->provider->capabilities().label_catalog == LabelCatalog::FixedNames) {
      if (std::find(item.asked.begin(), item.asked.end(), create->name) != item.asked.end()) {
        auto there = co_await has_label_named(worker, *create, permit);
        if (!there) co_return std::unexpected(std::move(there.error()));
        if (*there) co_return LabelAnswer{LabelChangeOutcome::created(create->name), create->name};
      }
    } else {
      auto found = co_await find_label_named(worker, item.asked);
      if (!found) co_return std::unexpected(std::move(found.error()));
      if (*found) co_return LabelAnswer{LabelChangeOutcome::created((*found)->remote_id), (*found)->name};
    }
  }
  auto answer = co_await worker->provider->change_label(std::move(*item.change), permit);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return LabelAnswer{std::move(*answer), std::nullopt};
}

// Label catalogue changes, one account's in the order they were made.
Awaitable<EngineStatus> change_labels(WorkerRef worker, WritePermit permit, bool& progress) {
  auto due_job = [account = worker->account_id](WriteTx& tx) {
    return labels::due_label_changes(tx, account, kCatalogueBatch);
  };
  auto due = co_await store_job(*worker, false, std::move(due_job));
  if (!due) co_return std::unexpected(EngineError::store(std::move(due.error())));
  if (!due->empty()) progress = true;
  for (const auto& entry : *due) {
    // Held from the claim to the settling, so that no catalogue listing read meanwhile is stored.
    auto hold = co_await hold_catalogue(worker);
    if (!hold) break;
    auto claim = [id = entry.id](WriteTx& tx) { return labels::claim_label_change(tx, id); };
    auto claimed = co_await store_job(*worker, false, std::move(claim));
    if (!claimed) co_return std::unexpected(EngineError::store(std::move(claimed.error())));
    if (!*claimed) continue;
    hold_unsettled(*worker, entry.id);
    auto answer = co_await ask_label_change(worker, std::move(**claimed), permit);
    if (!answer) co_return co_await requeue_after(worker, entry.id, std::move(answer.error()));
    const std::string context = fmt::format("label change {}", entry.id);
    const LabelChangeOutcome& outcome = answer->outcome;
    if (outcome.kind == LabelChangeOutcome::Kind::retry) {
      report(*worker, ErrorLevel::notice, "label_retry", context, outcome.text);
    } else if (outcome.kind == LabelChangeOutcome::Kind::rejected) {
      report(*worker, ErrorLevel::error, "label_rejected", context, outcome.text);
    }
    auto finish = [id = entry.id, settled = std::move(*answer)](WriteTx& tx) {
      return labels::apply_label_change_result(tx, id, settled.outcome, settled.found_name);
    };
    auto finished = co_await settle(worker, std::move(finish));
    if (!finished) co_return finished;
    drop_unsettled(*worker, entry.id);
  }
  co_return EngineStatus{};
}

}  // namespace

Result<std::vector<std::string>> label_remote_ids(Store& store, std::int64_t account_id,
                                                  const std::set<std::int64_t>& label_ids, bool leave_out_deleted) {
  if (label_ids.empty()) return std::vector<std::string>{};
  const std::string ids = json_ids(label_ids);
  return read::with_reader(*store.readers, [&](db::Connection& conn) -> Result<std::vector<std::string>> {
    auto st = conn.prepare(kLabelRemoteIds);
    if (!st) return std::unexpected(st.error());
    st->bind_all(account_id, ids, std::int64_t{leave_out_deleted ? 1 : 0});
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
        // A label on its way out is no longer written back onto the message with it.
        auto whole = label_remote_ids(*worker.store, worker.account_id, labels->ids, true);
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
  // Entries marked in flight by an earlier pass whose outcome could not be stored go back first.
  std::set<std::int64_t> back;
  {
    PoisonGuard hold(worker->unsettled_lock);
    if (!hold.poisoned()) back = worker->unsettled;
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
    drop_unsettled(*worker, id);
  }

  bool progress = false;
  auto created = co_await create_folders(worker, permit, progress);
  if (!created) co_return Result(std::unexpected(std::move(created.error())));
  auto changed = co_await change_labels(worker, permit, progress);
  if (!changed) co_return Result(std::unexpected(std::move(changed.error())));

  auto due_job = [account = worker->account_id](WriteTx& tx) { return outbox::due_changes(tx, account, kReplayBatch); };
  auto due = co_await store_job(*worker, false, std::move(due_job));
  if (!due) co_return Result(std::unexpected(EngineError::store(std::move(due.error()))));
  if (due->empty() && !progress) {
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
    hold_unsettled(*worker, entry.id);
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
        auto requeued = co_await requeue_after(worker, id, std::move(answer.error()));
        co_return Result(std::unexpected(std::move(requeued.error())));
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
    drop_unsettled(*worker, id);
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
  // Nothing is changed or sent while the account is unreachable, its server untrusted or the
  // mailbox out of the service's reach: the account loop tries again and clears the issue.
  frame.parks_on = {WorkerIssue::Kind::offline, WorkerIssue::Kind::sign_in_required, WorkerIssue::Kind::access_missing,
                    WorkerIssue::Kind::admin_consent, WorkerIssue::Kind::unavailable};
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

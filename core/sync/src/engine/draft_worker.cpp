// The draft worker task: saves, sends and deletions of an account's drafts.
#include <fmt/format.h>

#include <algorithm>

#include "velmorant/store/content/blob_files.hpp"
#include "velmorant/store/drafts/draft_edit.hpp"
#include "velmorant/store/drafts/draft_open.hpp"
#include "velmorant/store/drafts/draft_send.hpp"
#include "velmorant/store/reads/pooled_reads.hpp"
#include "velmorant/sync/engine/account_loop.hpp"
#include "velmorant/sync/engine/drafts.hpp"
#include "velmorant/sync/engine/replay.hpp"
#include "velmorant/sync/engine/store_jobs.hpp"
#include "velmorant/sync/engine/tasks.hpp"
#include "velmorant/sync/registry.hpp"

namespace velmorant::engine {
namespace {

constexpr std::string_view kInterrupted = "interrupted while inflight";
constexpr std::string_view kStillInflight = "SELECT count(*) FROM pending_mutation WHERE id = ?1 AND state = 'inflight'";
// A send entry's `not_before` has passed once it is claimed: from then on it holds when the send
// last went out, which its confirmation measures from. Kept in the store, it outlives a restart.
constexpr std::string_view kNoteSend = "UPDATE pending_mutation SET not_before = ?2 WHERE id = ?1";

// When the entry's last send went out, and the draft's version as the provider last saved it.
struct LastSend {
  std::int64_t at = 0;
  std::optional<std::string> version;
};

Result<LastSend> last_send(WriteTx& tx, std::int64_t entry_id, std::int64_t draft_id) {
  auto at = tx.conn.query_int64("SELECT not_before FROM pending_mutation WHERE id = ?1", entry_id);
  if (!at) return std::unexpected(std::move(at.error()));
  auto version = tx.conn.query_text("SELECT provider_version FROM draft WHERE id = ?1", draft_id);
  if (!version) return std::unexpected(std::move(version.error()));
  return LastSend{at->value_or(tx.now), std::move(*version)};
}

void report(AccountWorker& worker, std::string_view code, std::string context, std::string_view detail) {
  if (worker.signals->error_log) {
    worker.signals->error_log->report(
        ErrorReport::make(ErrorArea::draft, ErrorLevel::error, worker.account_id, code, std::move(context), detail));
  }
}

template <class Body>
Awaitable<EngineStatus> write(WorkerRef worker, Body body) {
  auto done = co_await store_job(*worker, false, std::move(body));
  if (!done) co_return std::unexpected(EngineError::store(std::move(done.error())));
  co_return EngineStatus{};
}

template <class Read>
auto read_value(WorkerRef worker, Read read) -> Awaitable<EngineResult<typename std::invoke_result_t<Read&>::value_type>> {
  auto got = co_await store_read(*worker, std::move(read));
  if (!got) co_return std::unexpected(EngineError::store(std::move(got.error())));
  co_return std::move(*got);
}

std::optional<DraftHandle> handle_of(const DueDraftWork& entry) {
  if (!entry.handle) return std::nullopt;
  return DraftHandle{entry.handle->first, entry.handle->second};
}

std::optional<std::string> state_text(const std::optional<std::vector<std::uint8_t>>& bytes) {
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::optional<std::vector<std::uint8_t>> state_bytes(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::vector<std::uint8_t>(text->begin(), text->end());
}

std::vector<MailAddress> addresses(const std::vector<Address>& list) {
  std::vector<MailAddress> out;
  out.reserve(list.size());
  for (const auto& a : list) out.push_back(MailAddress{a.email, a.name});
  return out;
}

// The entry's draft is gone: there is nothing left to do for it.
Awaitable<EngineStatus> drop_entry(WorkerRef worker, std::int64_t entry_id) {
  auto drop = [entry_id](WriteTx& tx) { return outbox::delete_row(tx, entry_id); };
  co_return co_await write(worker, std::move(drop));
}

// Re-queues the entry after a provider failure; the error ends the pass.
Awaitable<EngineStatus> retry_entry(WorkerRef worker, std::int64_t entry_id, ProviderError error) {
  const std::string text = error.display_text();
  auto job = [entry_id, text](WriteTx& tx) { return outbox::schedule_retry(tx, entry_id, text); };
  auto queued = co_await write(worker, std::move(job));
  if (!queued) co_return queued;
  co_return std::unexpected(EngineError::provider(std::move(error)));
}

// A send is done: the worker's step went well, and the account is refreshed a little later so
// that the sent copy comes in.
void after_sent(AccountWorker& worker) {
  note_success(worker);
  request_refresh(worker, std::chrono::seconds(3));
}

// The provider took the send: the draft becomes the sent message (or goes, when the provider named
// none).
Awaitable<EngineStatus> finish_sent(WorkerRef worker, std::int64_t entry_id, std::int64_t draft_id,
                                    std::optional<std::string> remote_id) {
  auto job = [entry_id, draft_id, remote_id](WriteTx& tx) { return drafts::finish_send(tx, entry_id, draft_id, remote_id); };
  auto done = co_await write(worker, std::move(job));
  if (!done) co_return done;
  after_sent(*worker);
  co_return EngineStatus{};
}

// Not confirmed either way: asked about again no sooner than 30 s from now, but no later than
// the bound after the last send went out (its `not_before`), so that a send still unknown then
// is given up at the bound, not at the attempt after it.
constexpr std::string_view kAtTheBound =
    "UPDATE pending_mutation SET next_attempt_at = not_before + ?2\n"
    " WHERE id = ?1 AND next_attempt_at > not_before + ?2 AND not_before + ?2 > ?3";

Awaitable<EngineStatus> defer_send(WorkerRef worker, std::int64_t entry_id, std::string text, std::int64_t bound_ms) {
  auto job = [entry_id, text, bound_ms](WriteTx& tx) -> Status {
    if (auto st = outbox::defer_retry(tx, entry_id, text, kSendDeferMs); !st) return st;
    return tx.conn.execute(kAtTheBound, entry_id, bound_ms, tx.now);
  };
  co_return co_await write(worker, std::move(job));
}

// The source of a reply or forward, by its provider id; none when it is gone or never reached the
// provider.
Result<std::optional<std::string>> source_remote_id(Store& store, const DraftRecord& draft) {
  if (!draft.source_message_id) return std::optional<std::string>{};
  auto ref = read::message_remote_ref(*store.readers, *draft.source_message_id);
  if (!ref) return std::unexpected(std::move(ref.error()));
  if (!*ref || (*ref)->remote_id.empty() || (*ref)->remote_id.starts_with("local:")) return std::optional<std::string>{};
  return std::optional<std::string>((*ref)->remote_id);
}

// The draft as the provider receives it; none when it answers something the provider can no
// longer place (its source is gone and the provider never held it).
Result<std::optional<OutgoingDraft>> build_outgoing(Store& store, const DraftRecord& draft) {
  OutgoingDraft out;
  if (draft.kind != ComposeKind::New) {
    auto source = source_remote_id(store, draft);
    if (!source) return std::unexpected(std::move(source.error()));
    if (*source) {
      DraftReference::Kind kind = DraftReference::Kind::reply;
      if (draft.kind == ComposeKind::ReplyAll) kind = DraftReference::Kind::reply_all;
      if (draft.kind == ComposeKind::Forward) kind = DraftReference::Kind::forward;
      out.reference = DraftReference{kind, std::move(**source)};
    } else if (!draft.provider_draft_id) {
      return std::optional<OutgoingDraft>{};
    }
  }
  out.to = addresses(draft.to);
  out.cc = addresses(draft.cc);
  out.bcc = addresses(draft.bcc);
  out.subject = draft.subject;
  out.document = drafts::send_document(draft);
  out.include_quote = draft.include_quote;
  const auto folder = blobs::blob_folder(store.dir);
  for (const auto& a : draft.attachments) {
    out.attachments.push_back(
        OutgoingAttachment{a.filename, a.sha256, blobs::blob_path(folder, a.sha256).string(), a.mime, a.size, a.id});
  }
  for (const auto& c : draft.carried) out.carried_files.push_back(OutgoingCarriedFile{c.remote_id, c.filename, c.size});
  out.dropped_files = draft.dropped;
  return std::optional<OutgoingDraft>(std::move(out));
}

// How long a send's outcome may stay unknown: the engine's own bound, unless the sign-in settings
// point the providers at a test's service and give it a shorter one.
std::int64_t unconfirmed_send_bound() {
  const SignInSettings settings = lib::sign_in_settings();
  const SignInSettings standard;
  const bool moved =
      settings.gmail_api_host != standard.gmail_api_host || settings.graph_resource != standard.graph_resource;
  if (!moved || settings.test_unconfirmed_send_bound_ms == 0) return kSendSettleMs;
  return settings.test_unconfirmed_send_bound_ms;
}

struct LoadedDraft {
  DraftRecord draft;
  std::optional<std::optional<OutgoingDraft>> outgoing;
  std::optional<std::vector<std::uint8_t>> state;
};

}  // namespace

SendConfirm confirm_send(const SendState& answer, std::int64_t since_send_ms,
                         const std::optional<std::string>& saved_version, std::int64_t bound_ms) {
  if (answer.kind == SendState::Kind::sent) return SendConfirm::finish;
  // A draft edited since it was saved (elsewhere, or by the service while it sends) tells nothing.
  const bool unchanged = answer.version == saved_version;
  if (answer.kind == SendState::Kind::not_sent && unchanged && since_send_ms >= answer.quiet_ms) {
    return SendConfirm::send_again;
  }
  return since_send_ms >= bound_ms ? SendConfirm::give_up : SendConfirm::defer;
}

Awaitable<EngineStatus> fail_draft_send(WorkerRef worker, std::int64_t entry_id, std::int64_t draft_id,
                                        std::string text) {
  // Reported before the write, so the log has the failure even when the store fails.
  report(*worker, "send_failed", fmt::format("draft {}", draft_id), text);
  auto job = [entry_id, draft_id, text](WriteTx& tx) { return drafts::send_failed(tx, entry_id, draft_id, text); };
  co_return co_await write(worker, std::move(job));
}

Awaitable<EngineStatus> save_draft(WorkerRef worker, DueDraftWork entry, WritePermit permit) {
  const std::int64_t entry_id = entry.mutation;
  if (!entry.draft) co_return co_await drop_entry(worker, entry_id);
  const std::int64_t draft_id = *entry.draft;
  auto load = [store = worker->store, draft_id]() -> Result<LoadedDraft> {
    LoadedDraft loaded;
    auto draft = read::load_draft(*store->readers, draft_id);
    if (!draft) return std::unexpected(std::move(draft.error()));
    loaded.draft = std::move(*draft);
    auto outgoing = build_outgoing(*store, loaded.draft);
    if (!outgoing) return std::unexpected(std::move(outgoing.error()));
    loaded.outgoing = std::move(*outgoing);
    auto state = read::draft_provider_state(*store->readers, draft_id);
    if (!state) return std::unexpected(std::move(state.error()));
    loaded.state = std::move(*state);
    return loaded;
  };
  auto loaded = co_await read_value(worker, std::move(load));
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  if (!*loaded->outgoing) {
    // Nothing the provider could place: the entry ends and the draft says why.
    auto gone = [entry_id, draft_id](WriteTx& tx) { return drafts::set_last_error(tx, entry_id, draft_id, kSourceGone); };
    co_return co_await write(worker, std::move(gone));
  }
  const DraftRecord& draft = loaded->draft;
  const bool had_handle = entry.handle.has_value();
  if (!draft.attachments.empty()) {
    auto uploading = [draft_id](WriteTx& tx) { return drafts::set_attachment_states(tx, draft_id, "uploading"); };
    auto marked = co_await write(worker, std::move(uploading));
    if (!marked) co_return marked;
  }
  DraftSave request;
  request.draft = std::move(**loaded->outgoing);
  request.progress = [](std::uint64_t, std::uint64_t) {};
  request.handle = handle_of(entry);
  request.state = state_text(loaded->state);
  // The draft's message keeps its id until a save succeeds: a creation tried again carries the
  // same mark, so the provider finds a copy an earlier try made although its answer was lost.
  if (!request.handle && !draft.remote_id.empty()) request.mark = draft.remote_id;
  auto answer = co_await worker->provider->save_draft(std::move(request), permit);

  std::optional<ProviderError> failure;
  if (answer) {
    drafts::SavedDraft saved{answer->handle.draft_id, answer->handle.message_id.value_or(draft.remote_id), answer->version,
                     state_bytes(answer->state)};
    if (!answer->error) {
      auto record = [entry_id, draft_id, rev = draft.rev, saved](WriteTx& tx) -> Status {
        if (auto st = drafts::set_attachment_states(tx, draft_id, "done"); !st) return st;
        return drafts::record_saved(tx, entry_id, draft_id, rev, saved);
      };
      co_return co_await write(worker, std::move(record));
    }
    // The provider kept the draft although part of the work failed: keep its handle, so the next
    // save updates the same copy, then settle the failure.
    auto keep = [draft_id, saved](WriteTx& tx) { return drafts::record_handle(tx, draft_id, saved); };
    auto kept = co_await write(worker, std::move(keep));
    if (!kept) co_return kept;
    failure = std::move(*answer->error);
  } else {
    failure = std::move(answer.error());
  }

  const std::string context = fmt::format("draft {}", draft_id);
  switch (failure->kind) {
    case ProviderError::Kind::NotFound:
      if (had_handle) {
        // The provider lost its copy: the next save creates a new one.
        auto forget = [entry_id, draft_id](WriteTx& tx) -> Status {
          if (auto st = drafts::set_attachment_states(tx, draft_id, "pending"); !st) return st;
          if (auto st = drafts::forget_provider_handle(tx, draft_id); !st) return st;
          return outbox::schedule_retry(tx, entry_id, kDraftGoneRemote);
        };
        co_return co_await write(worker, std::move(forget));
      } else {
        report(*worker, "save_failed", context, "not found on the provider");
        auto refused = [entry_id, draft_id](WriteTx& tx) -> Status {
          if (auto st = drafts::set_attachment_states(tx, draft_id, "pending"); !st) return st;
          return drafts::set_last_error(tx, entry_id, draft_id, kSourceGone);
        };
        co_return co_await write(worker, std::move(refused));
      }
    case ProviderError::Kind::Permanent: {
      const std::string text = fmt::format("{}: {}", failure->code, failure->text);
      report(*worker, "save_failed", context, text);
      auto rejected = [entry_id, draft_id, text](WriteTx& tx) -> Status {
        if (auto st = drafts::set_attachment_states(tx, draft_id, "failed"); !st) return st;
        return drafts::set_last_error(tx, entry_id, draft_id, text);
      };
      co_return co_await write(worker, std::move(rejected));
    }
    default: {
      auto pending = [draft_id](WriteTx& tx) { return drafts::set_attachment_states(tx, draft_id, "pending"); };
      auto reset = co_await write(worker, std::move(pending));
      if (!reset) co_return reset;
      co_return co_await retry_entry(worker, entry_id, std::move(*failure));
    }
  }
}

Awaitable<EngineStatus> send_draft(WorkerRef worker, DueDraftWork entry) {
  const std::int64_t entry_id = entry.mutation;
  if (!entry.draft) co_return co_await drop_entry(worker, entry_id);
  const std::int64_t draft_id = *entry.draft;
  // Texts are named before they are awaited on: g++ 12 mishandles temporaries inside co_await.
  std::string text;
  if (!worker->can_send) {
    text = kCannotSend;
    co_return co_await fail_draft_send(worker, entry_id, draft_id, text);
  }
  auto handle = handle_of(entry);
  if (!handle) {
    text = kNotSaved;
    co_return co_await fail_draft_send(worker, entry_id, draft_id, text);
  }

  if (entry.attempts == 0) {
    auto load = [store = worker->store, draft_id]() { return read::load_draft(*store->readers, draft_id); };
    auto draft = co_await read_value(worker, std::move(load));
    if (!draft) co_return std::unexpected(std::move(draft.error()));
    const bool failed_file = std::any_of(draft->attachments.begin(), draft->attachments.end(),
                                         [](const ::velmorant::DraftAttachment& a) { return a.state == "failed"; });
    if (draft->synced_rev < draft->rev || failed_file) {
      text = kNotSaved;
      if (draft->last_error) text = fmt::format("{} ({})", kNotSaved, *draft->last_error);
      co_return co_await fail_draft_send(worker, entry_id, draft_id, text);
    }
  } else {
    // An earlier attempt may have gone out with its answer lost: ask before sending again.
    auto read_state = [store = worker->store, draft_id]() { return read::draft_provider_state(*store->readers, draft_id); };
    auto state = co_await read_value(worker, std::move(read_state));
    if (!state) co_return std::unexpected(std::move(state.error()));
    auto read_send = [entry_id, draft_id](WriteTx& tx) { return last_send(tx, entry_id, draft_id); };
    auto went = co_await store_job(*worker, false, std::move(read_send));
    if (!went) co_return std::unexpected(EngineError::store(std::move(went.error())));
    std::optional<std::string> kept_state = state_text(*state);
    auto answer = co_await worker->provider->send_state(*handle, kept_state);
    if (!answer) co_return co_await retry_entry(worker, entry_id, std::move(answer.error()));
    const std::int64_t since_send = worker->signals->clock->now_ms() - went->at;
    const std::int64_t bound = unconfirmed_send_bound();
    const SendConfirm confirm = confirm_send(*answer, since_send, went->version, bound);
    if (confirm == SendConfirm::finish) {
      std::optional<std::string> remote_id = answer->remote_id;
      co_return co_await finish_sent(worker, entry_id, draft_id, remote_id);
    }
    if (confirm != SendConfirm::send_again) {
      // The sync may have stored the sent copy before the provider's own lookups find it: one
      // store job looks for it and finishes the send with it, or gives the send up at the bound,
      // so a copy stored meanwhile is never missed. A send given up keeps the Message-ID its copy
      // would carry, so a copy stored later ends it (`drafts::settle_found_sends`).
      std::optional<std::string> give_up;
      if (confirm == SendConfirm::give_up) give_up = std::string(kNotConfirmed);
      auto settle = [entry_id, draft_id, message_id = answer->message_id, give_up](WriteTx& tx) {
        return drafts::settle_unknown_send(tx, entry_id, draft_id, message_id, give_up);
      };
      auto settled = co_await store_job(*worker, false, std::move(settle));
      if (give_up && (!settled || *settled == drafts::UnknownSend::failed)) {
        report(*worker, "send_failed", fmt::format("draft {}", draft_id), *give_up);
      }
      if (!settled) co_return std::unexpected(EngineError::store(std::move(settled.error())));
      if (*settled == drafts::UnknownSend::sent) {
        after_sent(*worker);
        co_return EngineStatus{};
      }
      if (*settled == drafts::UnknownSend::failed) co_return EngineStatus{};
      text = kStateUnknown;
      co_return co_await defer_send(worker, entry_id, text, bound);
    }
  }

  // The entry is claimed in the same transaction that shows the draft sending: a send stopped
  // from here on (a kill, a crash) comes back from the next start with its attempt counted, and is
  // confirmed through `send_state` before it goes again. An entry settled meanwhile is not sent.
  auto sending = [entry_id, draft_id](WriteTx& tx) -> Result<bool> {
    auto claimed = tx.conn.query_int64(kStillInflight, entry_id);
    if (!claimed) return std::unexpected(std::move(claimed.error()));
    if (claimed->value_or(0) == 0) {
      auto now_claimed = outbox::claim(tx, entry_id);
      if (!now_claimed || !*now_claimed) return now_claimed;
    }
    if (auto marked = drafts::mark_sending(tx, draft_id); !marked) return std::unexpected(std::move(marked.error()));
    if (auto noted = tx.conn.execute(kNoteSend, entry_id, tx.now); !noted) return std::unexpected(std::move(noted.error()));
    return true;
  };
  auto marked = co_await store_job(*worker, false, std::move(sending));
  if (!marked) co_return std::unexpected(EngineError::store(std::move(marked.error())));
  if (!*marked) co_return EngineStatus{};
  const std::optional<std::int64_t> send_at;
  auto sent = co_await worker->provider->send_draft(*handle, send_at, *worker->can_send);
  if (sent) {
    std::optional<std::string> remote_id = std::move(*sent);
    co_return co_await finish_sent(worker, entry_id, draft_id, remote_id);
  }
  ProviderError error = std::move(sent.error());
  if (error.kind == ProviderError::Kind::Permanent || error.kind == ProviderError::Kind::Blocked) {
    text = error.kind == ProviderError::Kind::Permanent ? fmt::format("{}: {}", error.code, error.text)
                                                        : std::string(kCannotSend);
    co_return co_await fail_draft_send(worker, entry_id, draft_id, text);
  }
  // Whether it went out is not known: the next attempt asks first.
  text = error.display_text();
  auto deferred = co_await defer_send(worker, entry_id, text, unconfirmed_send_bound());
  if (!deferred) co_return deferred;
  co_return std::unexpected(EngineError::provider(std::move(error)));
}

Awaitable<EngineStatus> delete_draft(WorkerRef worker, DueDraftWork entry, WritePermit permit) {
  const std::int64_t entry_id = entry.mutation;
  if (!entry.draft) co_return co_await drop_entry(worker, entry_id);
  const std::int64_t draft_id = *entry.draft;
  if (entry.handle) {
    std::string provider_id = entry.handle->first;
    auto deleted = co_await worker->provider->delete_draft(provider_id, permit);
    // A draft the provider no longer has is as deleted as it gets.
    if (!deleted && deleted.error().kind != ProviderError::Kind::NotFound) {
      co_return co_await retry_entry(worker, entry_id, std::move(deleted.error()));
    }
  }
  auto finish = [entry_id, draft_id](WriteTx& tx) { return drafts::finish_discard(tx, entry_id, draft_id); };
  co_return co_await write(worker, std::move(finish));
}

Awaitable<EngineResult<std::optional<Millis>>> draft_pass(WorkerRef worker, WritePermit permit,
                                                          std::shared_ptr<std::set<std::int64_t>> stranded) {
  using Out = EngineResult<std::optional<Millis>>;
  // Entries an earlier pass marked and could not settle go back to the queue first.
  const std::set<std::int64_t> back = *stranded;
  for (auto id : back) {
    auto requeue = [id](WriteTx& tx) -> Status {
      auto inflight = tx.conn.query_int64(kStillInflight, id);
      if (!inflight) return std::unexpected(inflight.error());
      if (inflight->value_or(0) == 0) return {};
      return outbox::defer_retry(tx, id, kInterrupted, 0);
    };
    auto requeued = co_await write(worker, std::move(requeue));
    if (!requeued) co_return Out(std::unexpected(std::move(requeued.error())));
    stranded->erase(id);
  }

  auto due_job = [account = worker->account_id](WriteTx& tx) { return drafts::due_work(tx, account, kDraftBatch); };
  auto due = co_await store_job(*worker, false, std::move(due_job));
  if (!due) co_return Out(std::unexpected(EngineError::store(std::move(due.error()))));
  if (due->empty()) {
    auto next_job = [store = worker->store, account = worker->account_id]() {
      return read::next_draft_due(*store->readers, account);
    };
    auto next = co_await store_read(*worker, std::move(next_job));
    if (!next) co_return Out(std::unexpected(EngineError::store(std::move(next.error()))));
    Millis wait(60'000);
    if (*next) wait = Millis(std::max<std::int64_t>(**next - worker->signals->clock->now_ms(), 0));
    co_return std::optional<Millis>(std::clamp(wait, Millis(50), Millis(60'000)));
  }
  for (auto& entry : *due) {
    auto marked = co_await mark_inflight(worker, entry.mutation);
    if (!marked) co_return Out(std::unexpected(std::move(marked.error())));
    if (!*marked) continue;
    const std::int64_t id = entry.mutation;
    stranded->insert(id);
    EngineStatus done;
    if (entry.kind == "draft_save") {
      done = co_await save_draft(worker, std::move(entry), permit);
    } else if (entry.kind == "draft_send") {
      done = co_await send_draft(worker, std::move(entry));
    } else {
      done = co_await delete_draft(worker, std::move(entry), permit);
    }
    // A provider error comes after the entry was queued again; only a store error leaves it marked.
    if (done || !done.error().is_store()) stranded->erase(id);
    if (!done) co_return Out(std::unexpected(std::move(done.error())));
  }
  co_return std::optional<Millis>{};
}

Awaitable<void> draft_worker(WorkerRef worker) {
  if (!worker->can_write) co_return;
  const WritePermit permit = *worker->can_write;
  auto stranded = std::make_shared<std::set<std::int64_t>>();
  TaskFrame frame;
  frame.notifier = &worker->wake_drafts;
  frame.area = ErrorArea::draft;
  // Nothing is changed or sent while the account is unreachable, its server untrusted or the
  // mailbox out of the service's reach: the account loop tries again and clears the issue.
  frame.parks_on = {WorkerIssue::Kind::offline, WorkerIssue::Kind::sign_in_required, WorkerIssue::Kind::access_missing,
                    WorkerIssue::Kind::admin_consent, WorkerIssue::Kind::unavailable};
  frame.parked_wait = Millis(30'000);
  std::function<Awaitable<PassResult>(WorkerRef)> pass = [permit, stranded](WorkerRef w) -> Awaitable<PassResult> {
    auto waited = co_await draft_pass(std::move(w), permit, stranded);
    if (!waited) co_return std::unexpected(std::move(waited.error()));
    // Only a finished send clears the worker's issue; a pass alone does not.
    co_return PassOutcome{waited->value_or(Millis(0)), false};
  };
  co_await run_task_frame(std::move(worker), std::move(frame), std::move(pass));
}

}  // namespace velmorant::engine

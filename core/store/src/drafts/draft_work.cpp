#include "velmorant/store/drafts/draft_work.hpp"

#include <fmt/format.h>

#include "draft_rows.hpp"
#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/changes/outbox_delivery.hpp"
#include "velmorant/store/changes/undo.hpp"
#include "velmorant/store/documents/message_state.hpp"
#include "velmorant/store/drafts/draft_send.hpp"
#include "velmorant/store/documents/capabilities.hpp"
#include "velmorant/store/threads/message_removal.hpp"
#include "velmorant/store/threads/threading.hpp"

namespace velmorant {

namespace outbox {
Status delete_row(WriteTx& tx, std::int64_t mutation_id) {
  tx.outbox_changed = true;
  return tx.conn.execute("DELETE FROM pending_mutation WHERE id = ?1", mutation_id);
}
}  // namespace outbox

namespace drafts {
namespace {

std::string bad_draft_json(std::string_view why) { return fmt::format("bad draft json: {}", why); }

// A `targets` text that json_each may read; a damaged one reads as no messages.
#define VL_TARGETS(col) "CASE WHEN json_valid(" col ") THEN " col " ELSE '[]' END"

struct DueRow {
  std::int64_t id = 0;
  std::string kind;
  std::string args;
  std::int64_t attempts = 0;
};

// The draft of the message with its provider handle and the message's remote id.
struct DraftOfMessage {
  std::int64_t id = 0;
  std::optional<std::string> handle;
  std::string remote_id;
};

Result<std::optional<DraftOfMessage>> draft_of_message(db::Connection& conn, std::int64_t message_id) {
  constexpr std::string_view kSql =
      "SELECT d.id, d.provider_draft_id, m.remote_id FROM draft d JOIN message m ON m.id = d.message_id\n"
      " WHERE d.message_id = ?1";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, message_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<DraftOfMessage>{};
  auto id = st->get_int64(0);
  if (!id) return std::unexpected(id.error());
  auto handle = st->get_opt_text(1);
  if (!handle) return std::unexpected(handle.error());
  auto remote = st->get_text(2);
  if (!remote) return std::unexpected(remote.error());
  return std::optional<DraftOfMessage>(DraftOfMessage{*id, std::move(*handle), std::move(*remote)});
}

Result<std::vector<DueRow>> due_rows(WriteTx& tx, std::int64_t account_id, std::uint32_t limit) {
  constexpr std::string_view kDue =
      "SELECT p.id, p.kind, p.args, p.attempts FROM pending_mutation p\n"
      " WHERE p.state = 'queued' AND p.account_id = ?1 AND p.kind IN ('draft_save', 'draft_send', 'draft_delete')\n"
      "   AND p.not_before <= ?2 AND coalesce(p.next_attempt_at, 0) <= ?2\n"
      "   AND NOT EXISTS (SELECT 1 FROM pending_mutation o, json_each(" VL_TARGETS("o.targets") ") ot,\n"
      "                                 json_each(" VL_TARGETS("p.targets") ") pt\n"
      "                    WHERE o.id < p.id AND o.state IN ('queued', 'inflight') AND ot.value = pt.value)\n"
      "   AND (p.kind != 'draft_send' OR NOT EXISTS (\n"
      "        SELECT 1 FROM draft d JOIN draft_attachment a ON a.draft_id = d.id\n"
      "         WHERE d.message_id IN (SELECT value FROM json_each(" VL_TARGETS("p.targets") "))\n"
      "           AND a.state NOT IN ('done', 'failed')))\n"
      " ORDER BY p.id LIMIT ?3";
  auto st = tx.conn.prepare(kDue);
  if (!st) return std::unexpected(st.error());
  st->bind_all(account_id, tx.now, static_cast<std::int64_t>(limit));
  return db::collect(*st, [](const db::Statement& row) -> Result<DueRow> {
    auto id = row.get_int64(0);
    if (!id) return std::unexpected(id.error());
    auto kind = row.get_text(1);
    if (!kind) return std::unexpected(kind.error());
    auto args = row.get_text(2);
    if (!args) return std::unexpected(args.error());
    auto attempts = row.get_int64(3);
    if (!attempts) return std::unexpected(attempts.error());
    return DueRow{*id, std::move(*kind), std::move(*args), *attempts};
  });
}

}  // namespace

Result<std::vector<DueDraftWork>> due_work(WriteTx& tx, std::int64_t account_id, std::uint32_t limit) {
  std::vector<DueDraftWork> out;
  // A damaged row set aside may have held up rows behind it: select again until none is.
  for (bool again = true; again;) {
    again = false;
    out.clear();
    auto rows = due_rows(tx, account_id, limit);
    if (!rows) return std::unexpected(rows.error());
    for (const DueRow& row : *rows) {
      auto args = outbox::parse_inverse_json(row.args);
      if (!args) {
        if (auto st = outbox::set_aside(tx.conn, row.id, bad_draft_json(args.error().text())); !st) {
          return std::unexpected(st.error());
        }
        tx.outbox_changed = true;
        again = true;
        continue;
      }
      if (args->empty()) continue;
      DueDraftWork work{row.id, row.kind, row.attempts, std::nullopt, std::nullopt};
      auto draft = draft_of_message(tx.conn, args->begin()->first);
      if (!draft) return std::unexpected(draft.error());
      if (*draft) {
        work.draft = (*draft)->id;
        if ((*draft)->handle) work.handle = std::make_pair(*(*draft)->handle, (*draft)->remote_id);
      }
      out.push_back(std::move(work));
    }
  }
  return out;
}

#undef VL_TARGETS

std::vector<MailAddress> mail_addresses(const std::vector<Address>& list) {
  std::vector<MailAddress> out;
  out.reserve(list.size());
  for (const auto& a : list) out.push_back(MailAddress{a.email, a.name});
  return out;
}

Status keep_provider_state(db::Connection& conn, std::int64_t draft_id,
                           const std::optional<std::vector<std::uint8_t>>& state) {
  if (!state) return {};
  auto st = conn.prepare("UPDATE draft SET provider_state = ?2 WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, draft_id);
  st->bind_blob(2, state->data(), state->size());
  return st->run();
}

Status adopt_provider_message(WriteTx& tx, const DraftRecord& draft, std::string_view provider_message_id,
                              std::set<std::int64_t>& touched) {
  constexpr std::string_view kCopy =
      "SELECT id, thread_id, provider_thread_id FROM message WHERE account_id = ?1 AND remote_id = ?2 AND id != ?3\n"
      " ORDER BY id LIMIT 1";
  constexpr std::string_view kAdopt =
      "UPDATE message SET provider_thread_id = CASE WHEN remote_id = ?2 THEN provider_thread_id END, remote_id = ?2\n"
      " WHERE id = ?1";
  constexpr std::string_view kKeepThreadId =
      "UPDATE message SET provider_thread_id = coalesce(provider_thread_id, ?2) WHERE id = ?1";
  db::Connection& conn = tx.conn;
  std::optional<std::int64_t> copy;
  std::optional<std::string> copy_thread_id;
  {
    auto st = conn.prepare(kCopy);
    if (!st) return std::unexpected(st.error());
    st->bind_all(draft.account_id, provider_message_id, draft.message_id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (*row) {
      auto id = st->get_int64(0);
      if (!id) return std::unexpected(id.error());
      auto thread = st->get_int64(1);
      if (!thread) return std::unexpected(thread.error());
      auto hint = st->get_opt_text(2);
      if (!hint) return std::unexpected(hint.error());
      copy = *id;
      touched.insert(*thread);
      copy_thread_id = std::move(*hint);
    }
  }
  if (copy) {
    if (auto st = delete_message(tx, *copy); !st) return st;
  }
  if (auto st = conn.execute(kAdopt, draft.message_id, provider_message_id); !st) return st;
  if (!copy_thread_id) return {};
  auto hint = accounts::thread_hint(conn, draft.account_id);
  if (!hint) return std::unexpected(hint.error());
  if (*hint != ThreadHint::Reliable) return conn.execute(kKeepThreadId, draft.message_id, *copy_thread_id);
  auto threads = threading::set_provider_thread_id(conn, draft.account_id, draft.message_id, *copy_thread_id);
  if (!threads) return std::unexpected(threads.error());
  touched.insert(threads->begin(), threads->end());
  return {};
}

Status record_handle(WriteTx& tx, std::int64_t draft_id, const SavedDraft& saved) {
  constexpr std::string_view kHandle = "UPDATE draft SET provider_draft_id = ?2, provider_version = ?3 WHERE id = ?1";
  auto draft = load_draft(tx.conn, draft_id);
  if (!draft) return std::unexpected(draft.error());
  std::set<std::int64_t> touched{draft->thread_id};
  if (auto st = adopt_provider_message(tx, *draft, saved.message_id, touched); !st) return st;
  if (auto st = tx.conn.execute(kHandle, draft_id, saved.draft_id, saved.version); !st) return st;
  if (auto st = keep_provider_state(tx.conn, draft_id, saved.state); !st) return st;
  for (std::int64_t t : touched) {
    if (auto st = aggregate::refresh_thread(tx, t); !st) return st;
  }
  return {};
}

Status finish_discard(WriteTx& tx, std::int64_t mutation_id, std::int64_t draft_id) {
  auto draft = load_draft(tx.conn, draft_id);
  if (!draft) return std::unexpected(draft.error());
  if (auto st = delete_message(tx, draft->message_id); !st) return st;
  if (auto st = outbox::delete_row(tx, mutation_id); !st) return st;
  return aggregate::refresh_thread(tx, draft->thread_id);
}

Result<std::int64_t> flush_held_sends(WriteTx& tx) {
  constexpr std::string_view kFlush =
      "UPDATE pending_mutation SET not_before = ?1 WHERE kind = 'draft_send' AND state = 'queued' AND not_before > ?1";
  tx.outbox_changed = true;
  if (auto st = tx.conn.execute(kFlush, tx.now); !st) return std::unexpected(st.error());
  return tx.conn.changes();
}

Status set_last_error(WriteTx& tx, std::int64_t mutation_id, std::int64_t draft_id, std::string_view text) {
  constexpr std::string_view kDraft = "SELECT state, message_id FROM draft WHERE id = ?1";
  constexpr std::string_view kError = "UPDATE draft SET last_error = ?2 WHERE id = ?1";
  constexpr std::string_view kHeldSend =
      "SELECT id FROM pending_mutation WHERE kind = 'draft_send' AND state = 'queued' AND targets = ?1\n"
      " ORDER BY id LIMIT 1";
  if (auto st = outbox::fail_mutation(tx, mutation_id, std::nullopt, std::string(text)); !st) return st;
  tx.outbox_changed = true;
  std::optional<std::string> state;
  std::int64_t message_id = 0;
  {
    auto st = tx.conn.prepare(kDraft);
    if (!st) return std::unexpected(st.error());
    st->bind(1, draft_id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    auto s = st->get_text(0);
    if (!s) return std::unexpected(s.error());
    auto m = st->get_int64(1);
    if (!m) return std::unexpected(m.error());
    state = std::move(*s);
    message_id = *m;
  }
  if (auto st = tx.conn.execute(kError, draft_id, text); !st) return st;
  if (state_from_name(*state) != ComposeState::Held) return {};
  auto send = tx.conn.query_int64(kHeldSend, fmt::format("[{}]", message_id));
  if (!send) return std::unexpected(send.error());
  if (!*send) return {};
  return send_failed(tx, **send, draft_id, text);
}

Status send_failed(WriteTx& tx, std::int64_t mutation_id, std::int64_t draft_id, std::string_view text) {
  constexpr std::string_view kFailed =
      "UPDATE draft SET state = 'failed', last_error = ?2, archive_on_send = 0, archive_token = NULL WHERE id = ?1";
  constexpr std::string_view kArchiveToken = "SELECT archive_token FROM draft WHERE id = ?1";
  auto draft = load_draft(tx.conn, draft_id);
  if (!draft) return std::unexpected(draft.error());
  auto token = tx.conn.query_text(kArchiveToken, draft_id);
  if (!token) return std::unexpected(token.error());
  if (auto st = outbox::fail_mutation(tx, mutation_id, std::nullopt, std::string(text)); !st) return st;
  tx.outbox_changed = true;
  if (auto st = tx.conn.execute(kFailed, draft_id, text); !st) return st;
  if (auto st = tx.conn.execute("UPDATE message SET body_state = 0 WHERE id = ?1", draft->message_id); !st) return st;
  if (*token) {
    if (auto undone = outbox::undo(tx, **token); !undone) return std::unexpected(undone.error());
  }
  return aggregate::refresh_thread(tx, draft->thread_id);
}

Status note_copy_message_id(WriteTx& tx, std::int64_t draft_id, std::string_view rfc_message_id) {
  constexpr std::string_view kNote =
      "UPDATE message SET rfc_message_id = ?2\n"
      " WHERE id = (SELECT message_id FROM draft WHERE id = ?1) AND rfc_message_id IS NULL";
  if (rfc_message_id.empty()) return {};
  return tx.conn.execute(kNote, draft_id, rfc_message_id);
}

Status mark_sending(WriteTx& tx, std::int64_t draft_id) {
  auto draft = load_draft(tx.conn, draft_id);
  if (!draft) return std::unexpected(draft.error());
  if (auto st = tx.conn.execute("UPDATE draft SET state = 'sending' WHERE id = ?1", draft_id); !st) return st;
  return aggregate::refresh_thread(tx, draft->thread_id);
}

Status forget_provider_handle(WriteTx& tx, std::int64_t draft_id) {
  constexpr std::string_view kDraft =
      "UPDATE draft SET synced_rev = 0, provider_draft_id = NULL, provider_version = NULL, provider_state = NULL\n"
      " WHERE id = ?1";
  constexpr std::string_view kLocalId =
      "UPDATE message SET remote_id = 'local:' || (SELECT client_uuid FROM draft WHERE id = ?1)\n"
      " WHERE id = (SELECT message_id FROM draft WHERE id = ?1)";
  if (auto st = tx.conn.execute(kDraft, draft_id); !st) return st;
  return tx.conn.execute(kLocalId, draft_id);
}

Status set_attachment_states(WriteTx& tx, std::int64_t draft_id, std::string_view state) {
  tx.outbox_changed = true;
  return tx.conn.execute("UPDATE draft_attachment SET state = ?2 WHERE draft_id = ?1 AND state != 'failed'", draft_id,
                         state);
}

Result<std::int64_t> recover_stale_sends(WriteTx& tx) {
  constexpr std::string_view kStale =
      "SELECT client_uuid, targets FROM pending_mutation\n"
      " WHERE kind = 'draft_send' AND state = 'queued' AND attempts = 0 AND not_before < ?1 ORDER BY id";
  constexpr std::string_view kReadable =
      "SELECT CASE WHEN json_valid(?1) THEN json_type(?1) = 'array'\n"
      "            AND NOT EXISTS (SELECT 1 FROM json_each(?1) WHERE type != 'integer') ELSE 0 END";
  constexpr std::string_view kFail =
      "UPDATE draft SET state = 'failed', last_error = ?2 WHERE message_id IN (SELECT value FROM json_each(?1))";
  std::vector<std::pair<std::string, std::string>> rows;
  {
    auto st = tx.conn.prepare(kStale);
    if (!st) return std::unexpected(st.error());
    st->bind(1, tx.now - kStaleSendMs);
    auto read = db::collect(*st, [](const db::Statement& row) -> Result<std::pair<std::string, std::string>> {
      auto token = row.get_text(0);
      if (!token) return std::unexpected(token.error());
      auto targets = row.get_text(1);
      if (!targets) return std::unexpected(targets.error());
      return std::pair{std::move(*token), std::move(*targets)};
    });
    if (!read) return std::unexpected(read.error());
    rows = std::move(*read);
  }
  for (const auto& [token, targets] : rows) {
    if (auto undone = outbox::undo(tx, token); !undone) return std::unexpected(undone.error());
    auto readable = tx.conn.query_int64(kReadable, targets);
    if (!readable) return std::unexpected(readable.error());
    if (readable->value_or(0) == 0) return store_error(bad_draft_json("targets is not an array of message ids"));
    if (auto st = tx.conn.execute(kFail, targets, kNotSentYet); !st) return std::unexpected(st.error());
  }
  return static_cast<std::int64_t>(rows.size());
}

}  // namespace drafts
}  // namespace velmorant

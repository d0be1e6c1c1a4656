#include "velmorant/store/changes/undo.hpp"

#include <optional>
#include <set>
#include <utility>
#include <variant>

#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/changes/outbox.hpp"
#include "velmorant/store/documents/local_undo.hpp"
#include "velmorant/store/drafts/draft_send.hpp"
#include "velmorant/store/sync/local_change_rows.hpp"
#include "velmorant/store/sync/outbox_reconcile.hpp"
#include "velmorant/store/sync/outbox_records.hpp"

namespace velmorant {

std::string_view undo_outcome_name(UndoOutcome outcome) {
  switch (outcome) {
    case UndoOutcome::local: return "local";
    case UndoOutcome::enqueued: return "enqueued";
    case UndoOutcome::nothing: return "nothing";
    case UndoOutcome::tooLate: return "tooLate";
  }
  return "nothing";
}

namespace outbox {
namespace {

struct PendingRow {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string state;
  std::optional<std::string> inverse;
  std::int64_t attempts = 0;
  std::string kind;
  std::string args;
};

Result<std::optional<PendingRow>> pending_row(db::Connection& conn, std::string_view token) {
  constexpr std::string_view kSql =
      "SELECT id, account_id, state, inverse, attempts, kind, args FROM pending_mutation WHERE client_uuid = ?1";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, token);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<PendingRow>{};
  return std::optional<PendingRow>(
      PendingRow{st->int64(0), st->int64(1), st->text(2), st->opt_text(3), st->int64(4), st->text(5), st->text(6)});
}

Result<std::optional<std::string>> group_members_text(db::Connection& conn, std::string_view token) {
  constexpr std::string_view kSql = "SELECT inverse FROM local_undo WHERE token = ?1 AND kind = 'group'";
  return conn.query_text(kSql, token);
}

bool is_draft_row(const PendingRow& row) { return row.kind == "draft_send" || row.kind == "draft_delete"; }

// A draft send or deletion the provider may already have.
bool started(const PendingRow& row) { return row.state == "inflight" || row.state == "acked" || row.attempts > 0; }

Result<std::vector<std::string>> group_members(std::string_view text) {
  auto members = undo::parse_group(text);
  if (!members) return store_error(members.error().text());
  return std::move(*members);
}

// Whether undoing `token` would answer tooLate, looking through groups (each token once).
Result<bool> would_be_too_late(db::Connection& conn, std::string_view token, std::set<std::string>& seen) {
  if (!seen.insert(std::string(token)).second) return false;
  auto row = pending_row(conn, token);
  if (!row) return std::unexpected(row.error());
  if (*row) return (*row)->state != "failed" && is_draft_row(**row) && started(**row);
  auto text = group_members_text(conn, token);
  if (!text) return std::unexpected(text.error());
  if (!*text) return false;
  auto members = group_members(**text);
  if (!members) return std::unexpected(members.error());
  for (const std::string& member : *members) {
    auto late = would_be_too_late(conn, member, seen);
    if (!late) return late;
    if (*late) return true;
  }
  return false;
}

StateKind kind_of(const MessageState& state) {
  if (std::holds_alternative<MessageState::Read>(state.state)) return StateKind::read;
  if (std::holds_alternative<MessageState::Flag>(state.state)) return StateKind::flag;
  if (std::holds_alternative<MessageState::Labels>(state.state)) return StateKind::labels;
  return StateKind::containers;
}

Result<bool> message_exists(db::Connection& conn, std::int64_t message_id) {
  constexpr std::string_view kSql = "SELECT EXISTS (SELECT 1 FROM message WHERE id = ?1)";
  auto found = conn.query_int64(kSql, message_id);
  if (!found) return std::unexpected(found.error());
  return found->value_or(0) != 0;
}


// An `undo` row queued after the undone one may carry the undone change's target for a message
// (it tells the provider the state the store showed then). With that change gone it must carry
// the restored state instead, or laying the pending targets over would bring the change back.
Status follow_later_undo_rows(db::Connection& conn, std::int64_t row_id, const MessageStateMap& targets,
                              const MessageStateMap& restored) {
  constexpr std::string_view kLater =
      "SELECT id, args FROM pending_mutation\n"
      " WHERE id > ?1 AND kind = 'undo' AND state IN ('queued', 'inflight') ORDER BY id";
  constexpr std::string_view kWrite = "UPDATE pending_mutation SET args = ?2 WHERE id = ?1";
  std::vector<std::pair<std::int64_t, std::string>> rows;
  {
    auto st = conn.prepare(kLater);
    if (!st) return std::unexpected(st.error());
    st->bind(1, row_id);
    auto read = db::collect(*st, [](const db::Statement& row) { return std::pair{row.int64(0), row.text(1)}; });
    if (!read) return std::unexpected(read.error());
    rows = std::move(*read);
  }
  for (const auto& [id, text] : rows) {
    auto args = load_inverse(text);
    if (!args) continue;  // a damaged row is set aside by the reconciliation that follows
    bool changed = false;
    for (auto& [message, target] : *args) {
      auto mine = targets.find(message);
      auto back = restored.find(message);
      if (mine == targets.end() || back == restored.end() || !(mine->second == target)) continue;
      target = back->second;
      changed = true;
    }
    if (changed) {
      if (auto ok = conn.execute(kWrite, id, inverse_to_json(*args)); !ok) return ok;
    }
  }
  return {};
}

Result<UndoOutcome> undo_pending(WriteTx& tx, const PendingRow& row) {
  constexpr std::string_view kDelete = "DELETE FROM pending_mutation WHERE id = ?1";
  if (row.state == "failed") return UndoOutcome::nothing;
  const bool draft_row = is_draft_row(row);
  if (draft_row && started(row)) return UndoOutcome::tooLate;

  auto inverse = load_inverse(row.inverse);
  if (!inverse) return std::unexpected(inverse.error());
  auto args = load_inverse(row.args);
  if (!args) return std::unexpected(args.error());

  // What the undo overwrites: the row's own target where it has one, else the message's state now.
  MessageStateMap replaced;
  for (const auto& [message, prior] : *inverse) {
    if (auto target = args->find(message); target != args->end()) {
      replaced.emplace(message, target->second);
      continue;
    }
    if (std::holds_alternative<MessageState::Draft>(prior.state)) continue;
    auto exists = message_exists(tx.conn, message);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) continue;
    auto now = current_state(tx.conn, message, kind_of(prior));
    if (!now) return std::unexpected(now.error());
    replaced.emplace(message, std::move(*now));
  }

  std::set<std::int64_t> threads;
  std::set<std::int64_t> reverted;
  for (const auto& [message, prior] : *inverse) {
    if (auto ok = apply_state(tx, message, prior, threads); !ok) return std::unexpected(ok.error());
    reverted.insert(message);
  }
  tx.outbox_changed = true;
  if (auto ok = tx.conn.execute(kDelete, row.id); !ok) return std::unexpected(ok.error());

  // Later rows were built on the undone change: rebase them on the restored states and lay their
  // targets over the messages again, so the latest pending choice still shows and still goes out.
  if (auto ok = rebase_later_changes(tx.conn, row.id, *inverse); !ok) return std::unexpected(ok.error());
  if (auto ok = follow_later_undo_rows(tx.conn, row.id, *args, *inverse); !ok) return std::unexpected(ok.error());
  if (auto ok = reapply_pending(tx, reverted, threads); !ok) return std::unexpected(ok.error());

  UndoOutcome outcome = UndoOutcome::local;
  if (row.state != "queued" || row.attempts > 0) {
    // The provider may have the change: tell it each message's state as the store now shows it.
    MessageStateMap target;
    for (const auto& [message, prior] : *inverse) {
      auto exists = message_exists(tx.conn, message);
      if (!exists) return std::unexpected(exists.error());
      if (!*exists || std::holds_alternative<MessageState::Draft>(prior.state)) {
        target.emplace(message, prior);
        continue;
      }
      auto now = current_state(tx.conn, message, kind_of(prior));
      if (!now) return std::unexpected(now.error());
      target.emplace(message, std::move(*now));
    }
    auto token = new_token(tx.conn);
    if (!token) return std::unexpected(token.error());
    if (auto ok = insert_mutation(tx, *token, row.account_id, "undo", target, replaced, tx.now); !ok) {
      return std::unexpected(ok.error());
    }
    outcome = UndoOutcome::enqueued;
  }
  for (std::int64_t thread : threads) {
    if (auto ok = aggregate::refresh_thread(tx, thread); !ok) return std::unexpected(ok.error());
  }
  if (draft_row) {
    // Each draft of a withdrawn send or deletion is being edited again.
    for (const auto& [message, prior] : *inverse) {
      if (auto ok = drafts::undo_send(tx, message); !ok) return std::unexpected(ok.error());
    }
  }
  return outcome;
}

}  // namespace

Result<UndoOutcome> undo(WriteTx& tx, std::string_view token);

namespace {

UndoOutcome stronger(UndoOutcome a, UndoOutcome b) {
  auto rank = [](UndoOutcome o) {
    switch (o) {
      case UndoOutcome::nothing: return 0;
      case UndoOutcome::local: return 1;
      case UndoOutcome::enqueued: return 2;
      case UndoOutcome::tooLate: return 3;
    }
    return 0;
  };
  return rank(a) >= rank(b) ? a : b;
}

}  // namespace

Result<UndoOutcome> undo(WriteTx& tx, std::string_view token) {
  auto row = pending_row(tx.conn, token);
  if (!row) return std::unexpected(row.error());
  if (*row) return undo_pending(tx, **row);

  auto text = group_members_text(tx.conn, token);
  if (!text) return std::unexpected(text.error());
  if (!*text) return undo::undo_local(tx, token);

  auto members = group_members(**text);
  if (!members) return std::unexpected(members.error());
  // A group is all or nothing: when one member can no longer be recalled, none is undone.
  std::set<std::string> seen;
  auto late = would_be_too_late(tx.conn, token, seen);
  if (!late) return std::unexpected(late.error());
  if (*late) return UndoOutcome::tooLate;

  if (auto gone = undo::delete_local_undo(tx.conn, token); !gone) return std::unexpected(gone.error());
  UndoOutcome outcome = UndoOutcome::nothing;
  for (auto member = members->rbegin(); member != members->rend(); ++member) {
    auto got = undo(tx, *member);
    if (!got) return got;
    outcome = stronger(outcome, *got);
  }
  return outcome;
}

Result<std::string> group_tokens(db::Connection& conn, std::int64_t now, const std::vector<std::string>& tokens) {
  constexpr std::string_view kInsert =
      "INSERT INTO local_undo(token, kind, inverse, created_at) VALUES (?1, 'group', ?2, ?3)";
  if (tokens.size() == 1) return tokens.front();
  auto token = new_token(conn);
  if (!token) return std::unexpected(token.error());
  if (auto ok = conn.execute(kInsert, *token, undo::group_to_json(tokens), now); !ok) return std::unexpected(ok.error());
  return token;
}

}  // namespace outbox
}  // namespace velmorant

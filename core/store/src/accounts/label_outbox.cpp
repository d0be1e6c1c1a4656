#include "velmorant/store/accounts/label_outbox.hpp"

#include <string>
#include <utility>

#include "velmorant/store/accounts/label_edit.hpp"
#include "velmorant/store/accounts/label_membership.hpp"
#include "velmorant/store/changes/outbox_delivery.hpp"
#include "velmorant/store/documents/capabilities.hpp"
#include "velmorant/store/documents/label_op.hpp"

namespace velmorant::labels {
namespace {

#define VL_LABEL_KINDS "('label_create', 'label_rename', 'label_recolour', 'label_delete')"

struct DueRow {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::int64_t attempts = 0;
  std::string args;
};

// The label as the provider should now see it; none when it is gone or not the provider's.
struct ServerLabel {
  std::string name;
  std::string colour;
  std::optional<std::string> remote_id;
};

Result<std::optional<ServerLabel>> server_label(db::Connection& conn, std::int64_t label_id) {
  constexpr std::string_view kSql = "SELECT name, colour, remote_id FROM label WHERE id = ?1 AND scope = 'server'";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, label_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<ServerLabel>{};
  return std::optional<ServerLabel>(ServerLabel{st->text(0), st->text(1), st->opt_text(2)});
}

Result<std::optional<LabelChange>> change_for(db::Connection& conn, std::int64_t account_id, const LabelOp& op) {
  auto label = server_label(conn, op.label());
  if (!label) return std::unexpected(label.error());
  if (!*label) return std::optional<LabelChange>{};
  auto caps = accounts::membership_and_capabilities(conn, account_id);
  if (!caps) {
    if (caps.error().kind == CoreError::Kind::NotFound) return std::optional<LabelChange>{};
    return std::unexpected(caps.error());
  }
  if (caps->label_catalog == LabelCatalog::MessagesOnly) return std::optional<LabelChange>{};
  const ServerLabel& l = **label;
  if (std::holds_alternative<LabelOp::Create>(op.op)) {
    return std::optional<LabelChange>(LabelChange{LabelChange::Create{l.name, label_colour_from_name(l.colour)}});
  }
  if (!l.remote_id) return std::optional<LabelChange>{};
  if (std::holds_alternative<LabelOp::Rename>(op.op)) {
    if (caps->label_catalog != LabelCatalog::Full) return std::optional<LabelChange>{};
    return std::optional<LabelChange>(LabelChange{LabelChange::Rename{*l.remote_id, l.name}});
  }
  if (std::holds_alternative<LabelOp::Recolour>(op.op)) {
    return std::optional<LabelChange>(LabelChange{LabelChange::Recolour{*l.remote_id, label_colour_from_name(l.colour)}});
  }
  return std::optional<LabelChange>(LabelChange{LabelChange::Delete{*l.remote_id}});
}

// A refused rename or recolour: a newer change of the same kind to the same label still to go
// takes this one's earlier value as its own; without one the label gets that value back.
Status put_back(WriteTx& tx, std::int64_t row_id, std::string_view kind, std::int64_t label_id,
                std::string_view column, const std::string& before) {
  constexpr std::string_view kHandOn =
      "UPDATE pending_mutation SET args = json_set(args, '$.before', ?3)\n"
      " WHERE id = (SELECT min(id) FROM pending_mutation\n"
      "              WHERE id > ?1 AND kind = ?2 AND state IN ('queued', 'inflight')\n"
      "                AND CASE WHEN json_valid(args) THEN json_extract(args, '$.label') END = ?4)";
  constexpr std::string_view kName = "UPDATE label SET name = ?2 WHERE id = ?1";
  constexpr std::string_view kColour = "UPDATE label SET colour = ?2 WHERE id = ?1";
  if (auto ran = tx.conn.execute(kHandOn, row_id, kind, before, label_id); !ran) return ran;
  if (tx.conn.changes() > 0) return {};
  return tx.conn.execute(column == "name" ? kName : kColour, label_id, before);
}

}  // namespace

Result<std::vector<DueLabelChange>> due_label_changes(WriteTx& tx, std::optional<std::int64_t> account_id,
                                                      std::uint32_t limit) {
  // Only an account's oldest unfinished catalogue row can be due; a deletion also waits for the
  // thread label changes (and undos of them) queued before it.
  constexpr std::string_view kDue =
      "SELECT p.id, p.account_id, p.attempts, p.args FROM pending_mutation p\n"
      " WHERE p.state = 'queued' AND p.not_before <= ?1 AND coalesce(p.next_attempt_at, 0) <= ?1\n"
      "   AND (?2 IS NULL OR p.account_id = ?2) AND p.kind IN " VL_LABEL_KINDS "\n"
      "   AND NOT EXISTS (SELECT 1 FROM pending_mutation o\n"
      "                    WHERE o.account_id = p.account_id AND o.id < p.id\n"
      "                      AND o.state IN ('queued', 'inflight') AND o.kind IN " VL_LABEL_KINDS ")\n"
      "   AND NOT (p.kind = 'label_delete'\n"
      "            AND EXISTS (SELECT 1 FROM pending_mutation o\n"
      "                         WHERE o.account_id = p.account_id AND o.id < p.id\n"
      "                           AND o.state IN ('queued', 'inflight') AND o.kind IN ('set_label', 'undo')))\n"
      " ORDER BY p.id LIMIT ?3";
  std::vector<DueLabelChange> out;
  if (limit == 0) return out;
  while (true) {
    std::vector<DueRow> rows;
    {
      auto st = tx.conn.prepare(kDue);
      if (!st) return std::unexpected(st.error());
      st->bind(1, tx.now).bind(2, account_id).bind(3, limit);
      while (true) {
        auto more = st->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        rows.push_back({st->int64(0), st->int64(1), st->int64(2), st->text(3)});
      }
    }
    out.clear();
    bool set_aside_any = false;
    for (DueRow& row : rows) {
      auto op = parse_label_op(row.args);
      if (!op) {
        // A damaged row would hold up its account's catalogue for good: set it aside and select
        // again, since the row behind it may now be due.
        if (auto ok = outbox::set_aside(tx.conn, row.id, op.error().message); !ok) return std::unexpected(ok.error());
        tx.outbox_changed = true;
        set_aside_any = true;
        continue;
      }
      auto change = change_for(tx.conn, row.account_id, *op);
      if (!change) return std::unexpected(change.error());
      out.push_back({row.id, row.account_id, row.attempts, std::move(*change)});
    }
    if (!set_aside_any) return out;
  }
}

Status apply_label_change_result(WriteTx& tx, std::int64_t row_id, const LabelChangeOutcome& outcome) {
  constexpr std::string_view kRow =
      "SELECT account_id, args FROM pending_mutation WHERE id = ?1 AND kind IN " VL_LABEL_KINDS;
  constexpr std::string_view kCreated = "UPDATE label SET pending = NULL WHERE id = ?1 AND pending = 'create'";
  constexpr std::string_view kKept = "UPDATE label SET pending = NULL WHERE id = ?1 AND pending = 'delete'";
  constexpr std::string_view kDelete = "DELETE FROM pending_mutation WHERE id = ?1";

  if (const auto* retry = std::get_if<LabelChangeOutcome::Retry>(&outcome.outcome)) {
    return outbox::schedule_retry(tx, row_id, retry->reason);
  }
  std::int64_t account_id = 0;
  std::string args;
  {
    auto st = tx.conn.prepare(kRow);
    if (!st) return std::unexpected(st.error());
    st->bind(1, row_id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    account_id = st->int64(0);
    args = st->text(1);
  }
  auto op = parse_label_op(args);
  if (!op) return std::unexpected(op.error());
  const std::int64_t label = op->label();
  const bool created = std::holds_alternative<LabelChangeOutcome::Created>(outcome.outcome);
  const bool done = std::holds_alternative<LabelChangeOutcome::Done>(outcome.outcome);
  const bool gone = std::holds_alternative<LabelChangeOutcome::Gone>(outcome.outcome);

  Status settled = {};
  if (std::holds_alternative<LabelOp::Create>(op->op)) {
    if (created) {
      settled = set_label_remote_id(tx, label, std::get<LabelChangeOutcome::Created>(outcome.outcome).provider_id);
    } else if (done) {
      settled = tx.conn.execute(kCreated, label);
    } else {
      settled = delete_label_rows(tx, label);
    }
  } else if (const auto* rename = std::get_if<LabelOp::Rename>(&op->op)) {
    if (!created && !done) settled = put_back(tx, row_id, op->row_kind(), label, "name", rename->before);
  } else if (const auto* recolour = std::get_if<LabelOp::Recolour>(&op->op)) {
    if (!created && !done) settled = put_back(tx, row_id, op->row_kind(), label, "colour", recolour->before);
  } else if (created || done || gone) {
    settled = delete_label_rows(tx, label);
  } else {
    // Refused: the label comes back with the mail it kept while hidden.
    settled = tx.conn.execute(kKept, label);
    if (settled && tx.conn.changes() > 0) settled = refresh_label_threads(tx, label);
  }
  if (!settled) return settled;
  tx.outbox_changed = true;
  if (auto ran = tx.conn.execute(kDelete, row_id); !ran) return ran;
  tx.changes.label_accounts.insert(account_id);
  return {};
}

Status set_label_remote_id(WriteTx& tx, std::int64_t label_id, std::string_view provider_id) {
  constexpr std::string_view kTwin =
      "SELECT o.id FROM label l JOIN label o ON o.account_id = l.account_id AND o.remote_id = ?2 AND o.id != l.id\n"
      " WHERE l.id = ?1";
  constexpr std::string_view kTakeMembers =
      "INSERT OR IGNORE INTO message_label(message_id, label_id)\n"
      "  SELECT message_id, ?2 FROM message_label WHERE label_id = ?1 ORDER BY message_id";
  constexpr std::string_view kDropMembers = "DELETE FROM message_label WHERE label_id = ?1";
  constexpr std::string_view kDropLabel = "DELETE FROM label WHERE id = ?1";
  constexpr std::string_view kSet =
      "UPDATE label SET remote_id = ?2, pending = CASE WHEN pending = 'create' THEN NULL ELSE pending END\n"
      " WHERE id = ?1";
  auto twin = tx.conn.query_int64(kTwin, label_id, provider_id);
  if (!twin) return std::unexpected(twin.error());
  if (*twin) {
    if (auto ran = tx.conn.execute(kTakeMembers, **twin, label_id); !ran) return ran;
    if (auto ran = tx.conn.execute(kDropMembers, **twin); !ran) return ran;
    if (auto ran = tx.conn.execute(kDropLabel, **twin); !ran) return ran;
  }
  if (auto ran = tx.conn.execute(kSet, label_id, provider_id); !ran) return ran;
  if (*twin) return refresh_label_threads(tx, label_id);
  return {};
}

#undef VL_LABEL_KINDS

}  // namespace velmorant::labels

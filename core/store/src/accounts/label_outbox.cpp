#include "velmorant/store/accounts/label_outbox.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "velmorant/store/accounts/label_edit.hpp"
#include "velmorant/store/accounts/label_membership.hpp"
#include "velmorant/store/accounts/label_writes.hpp"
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
  const LabelColour colour = label_colour_from_name(l.colour);
  if (std::holds_alternative<LabelOp::Create>(op.op)) {
    return std::optional<LabelChange>(CreateLabel{l.name, colour});
  }
  if (!l.remote_id) return std::optional<LabelChange>{};
  if (std::holds_alternative<LabelOp::Rename>(op.op)) {
    if (caps->label_catalog != LabelCatalog::Full) return std::optional<LabelChange>{};
    return std::optional<LabelChange>(RenameLabel{*l.remote_id, l.name});
  }
  if (std::holds_alternative<LabelOp::Recolour>(op.op)) {
    return std::optional<LabelChange>(RecolourLabel{*l.remote_id, l.name, colour});
  }
  return std::optional<LabelChange>(DeleteLabel{*l.remote_id, l.name});
}

// The names earlier attempts of a creation asked under, oldest first.
Result<std::vector<std::string>> asked_names(db::Connection& conn, const std::string& args) {
  constexpr std::string_view kAsked =
      "SELECT value FROM json_each(?1, '$.asked') WHERE json_type(?1, '$.asked') = 'array' AND type = 'text'\n"
      " ORDER BY key";
  auto st = conn.prepare(kAsked);
  if (!st) return std::unexpected(st.error());
  st->bind(1, args);
  return db::collect(*st, [](const db::Statement& row) { return row.text(0); });
}

// The catalogue item of one row: what to ask and, for a creation, the names asked before.
Result<DueLabelChange> due_item(db::Connection& conn, const DueRow& row, const LabelOp& op) {
  auto change = change_for(conn, row.account_id, op);
  if (!change) return std::unexpected(change.error());
  DueLabelChange item{row.id, row.account_id, row.attempts, std::move(*change), {}};
  if (item.change && std::holds_alternative<CreateLabel>(*item.change)) {
    auto asked = asked_names(conn, row.args);
    if (!asked) return std::unexpected(asked.error());
    item.asked = std::move(*asked);
  }
  return item;
}

// A created label as the provider has it: the next rename of it still to go takes that name as the
// one to give back if refused; with none, a label called otherwise here meanwhile (its creation
// went under an earlier name) gets a rename of its own where the provider renames labels.
Status settle_created_name(WriteTx& tx, std::int64_t row_id, std::int64_t account_id, std::int64_t label_id,
                           const std::string& provider_name) {
  constexpr std::string_view kHandOn =
      "UPDATE pending_mutation SET args = json_set(args, '$.before', ?3)\n"
      " WHERE id = (SELECT min(id) FROM pending_mutation\n"
      "              WHERE id > ?1 AND kind = 'label_rename' AND state IN ('queued', 'inflight')\n"
      "                AND CASE WHEN json_valid(args) THEN json_extract(args, '$.label') END = ?2)";
  constexpr std::string_view kName = "SELECT name FROM label WHERE id = ?1 AND scope = 'server'";
  if (auto ran = tx.conn.execute(kHandOn, row_id, label_id, provider_name); !ran) return ran;
  if (tx.conn.changes() > 0) return {};
  auto name = tx.conn.query_text(kName, label_id);
  if (!name) return std::unexpected(name.error());
  if (!*name || **name == provider_name) return {};
  auto caps = accounts::membership_and_capabilities(tx.conn, account_id);
  if (!caps) return std::unexpected(caps.error());
  if (caps->label_catalog != LabelCatalog::Full) return {};
  return outbox::enqueue_label_op(tx, account_id, LabelOp{LabelOp::Rename{label_id, provider_name}});
}

// A name given back to a label while another label of the account took it meanwhile: the other
// label, the later claimant, gives way under the first free "{name} (2)", "{name} (3)" ... so no
// two labels share a name. The provider learns the new name through the change of that label
// still to go (its creation or rename, sent with the name of the moment); only a label the
// provider already knows under the name gets a rename of its own.
Status make_name_free(WriteTx& tx, std::int64_t label_id, const std::string& name) {
  constexpr std::string_view kHolder =
      "SELECT o.id, o.account_id, o.scope = 'server' AND o.remote_id IS NOT NULL AND o.pending IS NULL\n"
      "       AND NOT EXISTS (SELECT 1 FROM pending_mutation p\n"
      "                        WHERE p.kind IN ('label_create', 'label_rename') AND p.state IN ('queued', 'inflight')\n"
      "                          AND CASE WHEN json_valid(p.args) THEN json_extract(p.args, '$.label') END = o.id)\n"
      "  FROM label l JOIN label o ON o.account_id = l.account_id\n"
      " WHERE l.id = ?1 AND o.id != l.id AND o.scope != 'system' AND lower(o.name) = lower(?2)\n"
      " ORDER BY o.id LIMIT 1";
  constexpr std::string_view kName = "UPDATE label SET name = ?2 WHERE id = ?1";
  std::int64_t holder = 0;
  std::int64_t account_id = 0;
  bool provider_has_it = false;
  {
    auto st = tx.conn.prepare(kHolder);
    if (!st) return std::unexpected(st.error());
    st->bind(1, label_id).bind(2, name);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    holder = st->int64(0);
    account_id = st->int64(1);
    provider_has_it = st->int64(2) != 0;
  }
  std::string free_name;
  for (int n = 2;; ++n) {
    free_name = fmt::format("{} ({})", name, n);
    auto free = check_name_free(tx.conn, account_id, free_name, std::nullopt);
    if (free) break;
    if (free.error().kind != CoreError::Kind::InvalidArgument) return free;
  }
  if (provider_has_it) return rename_label(tx, holder, free_name);
  return tx.conn.execute(kName, holder, free_name);
}

// A refused rename or recolour: a newer change of the same kind to the same label still to go
// takes this one's earlier value as its own; without one the label gets that value back.
Status put_back(WriteTx& tx, std::int64_t row_id, std::string_view kind, std::int64_t label_id,
                std::string_view column, const std::string& before) {
  constexpr std::string_view kName = "UPDATE label SET name = ?2 WHERE id = ?1";
  constexpr std::string_view kColour = "UPDATE label SET colour = ?2 WHERE id = ?1";
  auto handed = hand_on(tx, row_id, kind, label_id, before);
  if (!handed) return std::unexpected(handed.error());
  if (*handed) return {};
  if (column != "name") return tx.conn.execute(kColour, label_id, before);
  if (auto ok = make_name_free(tx, label_id, before); !ok) return ok;
  return tx.conn.execute(kName, label_id, before);
}

// Forgets the account's catalogue cursor, so the next pass of the account lists the catalogue
// in full and the store takes the names and colours the provider has.
Status ask_for_catalogue(WriteTx& tx, std::int64_t account_id) {
  constexpr std::string_view kForget = "DELETE FROM sync_cursor WHERE account_id = ?1 AND scope = 'folders'";
  return tx.conn.execute(kForget, account_id);
}

// A refused rename or recolour after an earlier attempt that went unanswered (the process ended
// or the provider asked to try again): that attempt may have taken effect, so the value is not
// given back. A newer change of the same kind still to go takes this one's earlier value, as
// with any refusal, and the catalogue is read again to settle what the provider has.
Status settle_uncertain(WriteTx& tx, std::int64_t row_id, std::int64_t account_id, std::string_view kind,
                        std::int64_t label_id, const std::string& before) {
  if (auto handed = hand_on(tx, row_id, kind, label_id, before); !handed) return std::unexpected(handed.error());
  return ask_for_catalogue(tx, account_id);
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
      auto read = db::collect(
          *st, [](const db::Statement& row) { return DueRow{row.int64(0), row.int64(1), row.int64(2), row.text(3)}; });
      if (!read) return std::unexpected(read.error());
      rows = std::move(*read);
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
      auto item = due_item(tx.conn, row, *op);
      if (!item) return std::unexpected(item.error());
      out.push_back(std::move(*item));
    }
    if (!set_aside_any) return out;
  }
}

Result<std::optional<DueLabelChange>> claim_label_change(WriteTx& tx, std::int64_t row_id) {
  constexpr std::string_view kRow =
      "SELECT id, account_id, attempts, args FROM pending_mutation WHERE id = ?1 AND kind IN " VL_LABEL_KINDS;
  constexpr std::string_view kAsk =
      "UPDATE pending_mutation\n"
      "   SET args = json_insert(CASE WHEN json_type(args, '$.asked') = 'array' THEN args\n"
      "                               ELSE json_set(args, '$.asked', json('[]')) END, '$.asked[#]', ?2)\n"
      " WHERE id = ?1";
  auto claimed = outbox::claim(tx, row_id);
  if (!claimed) return std::unexpected(claimed.error());
  if (!*claimed) return std::optional<DueLabelChange>{};
  DueRow row;
  {
    auto st = tx.conn.prepare(kRow);
    if (!st) return std::unexpected(st.error());
    st->bind(1, row_id);
    auto found = st->step();
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::optional<DueLabelChange>{};
    row = {st->int64(0), st->int64(1), st->int64(2), st->text(3)};
  }
  auto op = parse_label_op(row.args);
  if (!op) return std::unexpected(op.error());
  auto item = due_item(tx.conn, row, *op);
  if (!item) return std::unexpected(item.error());
  if (item->change) {
    if (const auto* create = std::get_if<CreateLabel>(&*item->change)) {
      if (auto ran = tx.conn.execute(kAsk, row_id, create->name); !ran) return std::unexpected(ran.error());
    }
  }
  return std::optional<DueLabelChange>(std::move(*item));
}

Status apply_label_change_result(WriteTx& tx, std::int64_t row_id, const LabelChangeOutcome& outcome,
                                 std::optional<std::string> provider_name) {
  constexpr std::string_view kRow =
      "SELECT account_id, args, attempts FROM pending_mutation WHERE id = ?1 AND kind IN " VL_LABEL_KINDS;
  constexpr std::string_view kCreated = "UPDATE label SET pending = NULL WHERE id = ?1 AND pending = 'create'";
  constexpr std::string_view kKept = "UPDATE label SET pending = NULL WHERE id = ?1 AND pending = 'delete'";
  constexpr std::string_view kDelete = "DELETE FROM pending_mutation WHERE id = ?1";

  using Kind = LabelChangeOutcome::Kind;
  if (outcome.kind == Kind::retry) return outbox::schedule_retry(tx, row_id, outcome.text);
  std::int64_t account_id = 0;
  std::string args;
  bool tried_before = false;
  {
    auto st = tx.conn.prepare(kRow);
    if (!st) return std::unexpected(st.error());
    st->bind(1, row_id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    account_id = st->int64(0);
    args = st->text(1);
    tried_before = st->int64(2) > 0;
  }
  auto op = parse_label_op(args);
  if (!op) return std::unexpected(op.error());
  const std::int64_t label = op->label();
  const bool created = outcome.kind == Kind::created;
  const bool done = outcome.kind == Kind::done;
  const bool gone = outcome.kind == Kind::gone;

  Status settled = {};
  if (std::holds_alternative<LabelOp::Create>(op->op)) {
    if (created || done) {
      settled = created ? set_label_remote_id(tx, label, outcome.text) : tx.conn.execute(kCreated, label);
      if (!provider_name) {
        // The name the last attempt asked under.
        auto asked = asked_names(tx.conn, args);
        if (!asked) return std::unexpected(asked.error());
        if (!asked->empty()) provider_name = asked->back();
      }
      if (settled && provider_name) settled = settle_created_name(tx, row_id, account_id, label, *provider_name);
    } else {
      settled = delete_label_rows(tx, label);
    }
  } else if (const auto* rename = std::get_if<LabelOp::Rename>(&op->op)) {
    if (!created && !done) {
      settled = tried_before && !gone ? settle_uncertain(tx, row_id, account_id, op->row_kind(), label, rename->before)
                                      : put_back(tx, row_id, op->row_kind(), label, "name", rename->before);
    }
  } else if (const auto* recolour = std::get_if<LabelOp::Recolour>(&op->op)) {
    if (!created && !done) {
      settled = tried_before && !gone
                    ? settle_uncertain(tx, row_id, account_id, op->row_kind(), label, recolour->before)
                    : put_back(tx, row_id, op->row_kind(), label, "colour", recolour->before);
    }
  } else if (created || done || gone) {
    settled = delete_label_rows(tx, label);
  } else {
    // Refused: the label comes back with the mail it kept while hidden. After an earlier attempt
    // that went unanswered the provider may have deleted it all the same: the catalogue is read
    // again, and a listing without the label removes it.
    settled = tx.conn.execute(kKept, label);
    if (settled && tx.conn.changes() > 0) settled = refresh_label_threads(tx, label);
    if (settled && tried_before) settled = ask_for_catalogue(tx, account_id);
  }
  if (!settled) return settled;
  tx.outbox_changed = true;
  if (auto ran = tx.conn.execute(kDelete, row_id); !ran) return ran;
  tx.changes.label_accounts.insert(account_id);
  return {};
}

Result<bool> hand_on(WriteTx& tx, std::int64_t after, std::string_view kind, std::int64_t label_id,
                     const std::string& before) {
  constexpr std::string_view kHandOn =
      "UPDATE pending_mutation SET args = json_set(args, '$.before', ?3)\n"
      " WHERE id = (SELECT min(id) FROM pending_mutation\n"
      "              WHERE id > ?1 AND kind = ?2 AND state IN ('queued', 'inflight')\n"
      "                AND CASE WHEN json_valid(args) THEN json_extract(args, '$.label') END = ?4)";
  if (auto ran = tx.conn.execute(kHandOn, after, kind, before, label_id); !ran) return std::unexpected(ran.error());
  return tx.conn.changes() > 0;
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

#include "velmorant/store/changes/outbox_delivery.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <utility>

#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/sync/outbox_reconcile.hpp"
#include "velmorant/store/sync/outbox_records.hpp"

namespace velmorant::outbox {
namespace {

// Reads a `targets` array as written by the outbox ("[3,12,40]"); none when it is not one.
std::optional<std::vector<std::int64_t>> parse_targets(std::string_view text) {
  std::vector<std::int64_t> ids;
  auto skip = [&](std::size_t& i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\t' || text[i] == '\r')) ++i;
  };
  std::size_t i = 0;
  skip(i);
  if (i >= text.size() || text[i] != '[') return std::nullopt;
  ++i;
  skip(i);
  if (i < text.size() && text[i] == ']') return ids;
  while (i < text.size()) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value);
    if (ec != std::errc{}) return std::nullopt;
    ids.push_back(value);
    i = static_cast<std::size_t>(end - text.data());
    skip(i);
    if (i < text.size() && text[i] == ']') return ids;
    if (i >= text.size() || text[i] != ',') return std::nullopt;
    ++i;
    skip(i);
  }
  return std::nullopt;
}

bool is_draft_kind(std::string_view kind) {
  return kind == "draft_save" || kind == "draft_send" || kind == "draft_delete";
}

bool is_catalogue_text(std::string_view kind) {
  auto known = kind_from_name(kind);
  return known && is_catalogue_kind(*known);
}

}  // namespace

std::int64_t retry_delay_ms(std::int64_t attempts_before) {
  const std::int64_t shift = std::clamp<std::int64_t>(attempts_before, 0, 8);
  return std::min<std::int64_t>(300000, 1000 * (std::int64_t{1} << shift));
}

Status set_aside(db::Connection& conn, std::int64_t id, std::string_view error) {
  constexpr std::string_view kSql = "UPDATE pending_mutation SET state = 'failed', last_error = ?2 WHERE id = ?1";
  return conn.execute(kSql, id, error);
}

Result<std::vector<DueChange>> due_changes(WriteTx& tx, std::optional<std::int64_t> account_id, std::uint32_t limit) {
  // Every pending row in queue order: the walk below decides what waits on what, so each row is
  // read once however long the chains behind one message are.
  // The walk starts at the oldest pending row (acknowledged and failed rows before it are never
  // read) and goes in id order ("+state" keeps the state index out, so no sort of every pending
  // row comes first), stopping at the limit.
  constexpr std::string_view kPending =
      "SELECT id, account_id, kind, state, not_before, coalesce(next_attempt_at, 0), targets\n"
      "  FROM pending_mutation\n"
      " WHERE id >= (SELECT min(id) FROM pending_mutation WHERE state IN ('queued', 'inflight'))\n"
      "   AND +state IN ('queued', 'inflight')\n"
      " ORDER BY id";
  constexpr std::string_view kRow =
      "SELECT client_uuid, args, inverse, attempts FROM pending_mutation WHERE id = ?1";

  std::vector<DueChange> due;
  if (limit == 0) return due;
  std::set<std::int64_t> held_messages;         // named by an older pending row
  std::set<std::int64_t> label_creating;        // accounts with an older pending label creation
  std::set<std::int64_t> folder_creating;       // accounts with an older pending folder creation
  auto st = tx.conn.prepare(kPending);
  if (!st) return std::unexpected(st.error());
  auto row_st = tx.conn.prepare(kRow);
  if (!row_st) return std::unexpected(row_st.error());
  while (due.size() < limit) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    const std::int64_t id = st->int64(0);
    const std::int64_t account = st->int64(1);
    const std::string kind = st->text(2);
    const bool queued = st->text(3) == "queued";
    const std::int64_t not_before = st->int64(4);
    const std::int64_t next_attempt = st->int64(5);
    const auto targets = parse_targets(st->text(6));

    bool waits = false;
    if (targets) {
      for (std::int64_t m : *targets) {
        if (held_messages.contains(m)) {
          waits = true;
          break;
        }
      }
    }
    if ((kind == "set_label" || kind == "undo") && label_creating.contains(account)) waits = true;
    if ((kind == "move" || kind == "undo") && folder_creating.contains(account)) waits = true;

    const bool candidate = queued && !waits && not_before <= tx.now && next_attempt <= tx.now &&
                           (!account_id || *account_id == account) && !is_draft_kind(kind) &&
                           !is_catalogue_text(kind);
    if (candidate) {
      row_st->reset();
      row_st->bind(1, id);
      auto found = row_st->step();
      if (!found) return std::unexpected(found.error());
      if (*found) {
        DueChange change;
        change.id = id;
        change.account_id = account;
        change.kind = kind;
        change.client_uuid = row_st->text(0);
        change.attempts = row_st->int64(3);
        auto args = load_inverse(row_st->text(1));
        auto inverse = args ? load_inverse(row_st->opt_text(2)) : Result<MessageStateMap>{};
        if (!args || !inverse) {
          // A damaged row would hold up every change behind it for good: set it aside.
          const std::string why = !args ? args.error().message : inverse.error().message;
          if (auto ok = set_aside(tx.conn, id, why); !ok) return std::unexpected(ok.error());
          tx.outbox_changed = true;
          continue;
        }
        change.args = std::move(*args);
        change.inverse = std::move(*inverse);
        due.push_back(std::move(change));
      }
    }
    if (targets) held_messages.insert(targets->begin(), targets->end());
    if (kind == "label_create") label_creating.insert(account);
    if (kind == "folder_create") folder_creating.insert(account);
  }
  return due;
}

Result<bool> claim(WriteTx& tx, std::int64_t id) {
  constexpr std::string_view kSql =
      "UPDATE pending_mutation SET state = 'inflight'\n"
      " WHERE id = ?1 AND state = 'queued'\n"
      "   AND NOT EXISTS (SELECT 1 FROM account a WHERE a.id = pending_mutation.account_id AND a.signed_out = 1)";
  if (auto ran = tx.conn.execute(kSql, id); !ran) return std::unexpected(ran.error());
  return tx.conn.changes() > 0;
}

Status mark_acked(WriteTx& tx, std::int64_t id) {
  constexpr std::string_view kSql = "UPDATE pending_mutation SET state = 'acked', acked_at = ?2 WHERE id = ?1";
  tx.outbox_changed = true;
  return tx.conn.execute(kSql, id, tx.now);
}

Status schedule_retry(WriteTx& tx, std::int64_t id, std::string_view error) {
  constexpr std::string_view kSql =
      "UPDATE pending_mutation SET state = 'queued', attempts = attempts + 1, last_error = ?2,\n"
      "       next_attempt_at = ?3 + min(300000, 1000 * (1 << min(max(attempts, 0), 8)))\n"
      " WHERE id = ?1";
  tx.outbox_changed = true;
  return tx.conn.execute(kSql, id, error, tx.now);
}

Status defer_retry(WriteTx& tx, std::int64_t id, std::string_view error, std::int64_t delay_ms) {
  constexpr std::string_view kSql =
      "UPDATE pending_mutation SET next_attempt_at = max(coalesce(next_attempt_at, 0), ?2) WHERE id = ?1";
  if (auto ok = schedule_retry(tx, id, error); !ok) return ok;
  return tx.conn.execute(kSql, id, tx.now + delay_ms);
}

Status fail_mutation(WriteTx& tx, std::int64_t id, const std::optional<std::vector<std::int64_t>>& messages,
                     const std::optional<std::string>& error) {
  constexpr std::string_view kInverse = "SELECT inverse FROM pending_mutation WHERE id = ?1";
  constexpr std::string_view kFail =
      "UPDATE pending_mutation SET state = 'failed', last_error = coalesce(?2, last_error) WHERE id = ?1";
  auto text = tx.conn.query_text(kInverse, id);
  if (!text) return std::unexpected(text.error());
  auto inverse = load_inverse(*text);
  if (!inverse) return std::unexpected(inverse.error());

  const std::set<std::int64_t> only = messages ? std::set<std::int64_t>(messages->begin(), messages->end())
                                               : std::set<std::int64_t>{};
  std::set<std::int64_t> threads;
  MessageStateMap restored;
  for (const auto& [message, prior] : *inverse) {
    if (messages && !only.contains(message)) continue;
    if (auto ok = apply_state(tx, message, prior, threads); !ok) return ok;
    restored.emplace(message, prior);
  }
  tx.outbox_changed = true;
  if (auto ok = tx.conn.execute(kFail, id, error); !ok) return ok;
  if (auto ok = rebase_later_changes(tx.conn, id, restored); !ok) return ok;
  std::set<std::int64_t> restored_ids;
  for (const auto& [message, state] : restored) restored_ids.insert(message);
  if (auto ok = reapply_pending(tx, restored_ids, threads); !ok) return ok;
  for (std::int64_t thread : threads) {
    if (auto ok = aggregate::refresh_thread(tx, thread); !ok) return ok;
  }
  return {};
}

Result<std::int64_t> recover_inflight(WriteTx& tx) {
  constexpr std::string_view kRequeue =
      "UPDATE pending_mutation SET state = 'queued', attempts = attempts + 1, next_attempt_at = NULL,\n"
      "       last_error = 'interrupted while inflight'\n"
      " WHERE state = 'inflight'";
  tx.outbox_changed = true;
  if (auto ran = tx.conn.execute(kRequeue); !ran) return std::unexpected(ran.error());
  return tx.conn.changes();
}

}  // namespace velmorant::outbox

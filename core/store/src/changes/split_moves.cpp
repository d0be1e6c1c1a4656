#include "velmorant/store/changes/split_moves.hpp"

#include <map>
#include <optional>
#include <set>
#include <utility>

#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/ai/ai_work_queue.hpp"
#include "velmorant/store/changes/outbox.hpp"
#include "velmorant/store/changes/undo.hpp"
#include "velmorant/store/documents/local_undo.hpp"
#include "velmorant/store/sync/local_change_rows.hpp"
#include "velmorant/store/threads/store_lookups.hpp"
#include "velmorant/store/triage/triage_decision.hpp"
#include "velmorant/store/triage/triage_memory.hpp"
#include "velmorant/store/triage/triage_rows.hpp"
#include "velmorant/store/triage/triage_stats.hpp"

namespace velmorant {
namespace {

constexpr double kCorrectionWeight = 5.0;

Status write_correction_label(db::Connection& conn, std::int64_t message_id, const CorrectionRow& row) {
  constexpr std::string_view kSql =
      "INSERT INTO training_label(message_id, label, weight, origin, at) VALUES (?1, ?2, ?3, 'correction', ?4)\n"
      "ON CONFLICT(message_id, origin) DO UPDATE SET label = excluded.label, weight = excluded.weight,\n"
      "  at = excluded.at";
  return conn.execute(kSql, message_id, row.label, row.weight, row.at);
}

Status refresh_all(WriteTx& tx, const std::set<std::int64_t>& threads) {
  for (std::int64_t thread : threads) {
    if (auto ok = aggregate::refresh_thread(tx, thread); !ok) return ok;
  }
  return {};
}

}  // namespace

namespace triage {

Result<std::string> correct_threads(WriteTx& tx, const std::vector<std::int64_t>& thread_ids, Triage split,
                                    bool always) {
  constexpr std::string_view kMessages = "SELECT id FROM message WHERE thread_id = ?1 ORDER BY id";
  constexpr std::string_view kInsert =
      "INSERT INTO local_undo(token, kind, inverse, created_at) VALUES (?1, 'correction', ?2, ?3)";
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;  // (message, thread)
  {
    auto st = tx.conn.prepare(kMessages);
    if (!st) return std::unexpected(st.error());
    for (std::int64_t thread : thread_ids) {
      st->reset();
      st->bind(1, thread);
      auto ids = db::collect_ids(*st);
      if (!ids) return std::unexpected(ids.error());
      for (std::int64_t id : *ids) pairs.emplace_back(id, thread);
    }
  }
  if (pairs.empty()) return not_found();

  CorrectionInverse inverse;
  std::set<std::int64_t> corrected;
  const std::string label(triage_name(split));
  for (const auto& [message, thread] : pairs) {
    corrected.insert(thread);
    if (!inverse.messages.contains(message)) {
      auto row = load_triage(tx.conn, message);
      if (!row) return std::unexpected(row.error());
      auto correction = correction_label(tx.conn, message);
      if (!correction) return std::unexpected(correction.error());
      inverse.messages.emplace(message, SplitInverse{std::move(*row), std::move(*correction)});
    }
    TriageRow user{label, 1.0, "user", "user", tx.now, std::nullopt};
    if (auto ok = save_triage(tx.conn, message, user); !ok) return std::unexpected(ok.error());
    if (auto ok = ai_work::remove_task(tx.conn, message, AiWorkTask::Triage); !ok) return std::unexpected(ok.error());
    if (auto ok = write_correction_label(tx.conn, message, CorrectionRow{label, kCorrectionWeight, tx.now}); !ok) {
      return std::unexpected(ok.error());
    }
  }
  std::set<std::int64_t> touched = corrected;
  if (auto ok = learn_correction(tx, corrected, split, always, inverse, touched); !ok) return std::unexpected(ok.error());
  if (auto ok = refresh_all(tx, touched); !ok) return std::unexpected(ok.error());

  auto token = outbox::new_token(tx.conn);
  if (!token) return std::unexpected(token.error());
  if (auto ok = tx.conn.execute(kInsert, *token, undo::correction_inverse_to_json(inverse), tx.now); !ok) {
    return std::unexpected(ok.error());
  }
  return token;
}

}  // namespace triage

namespace undo {

Result<UndoOutcome> undo_local(WriteTx& tx, std::string_view token) {
  constexpr std::string_view kRow = "SELECT kind, inverse FROM local_undo WHERE token = ?1";
  constexpr std::string_view kRestoreMemory =
      "INSERT INTO triage_memory(account_id, scope, key, label, count, always, updated_at)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
      "ON CONFLICT(account_id, scope, key) DO UPDATE SET label = excluded.label, count = excluded.count,\n"
      "  always = excluded.always, updated_at = excluded.updated_at";
  constexpr std::string_view kDropMemory =
      "DELETE FROM triage_memory WHERE account_id = ?1 AND scope = ?2 AND key = ?3";
  constexpr std::string_view kDropTriage = "DELETE FROM triage WHERE message_id = ?1";
  constexpr std::string_view kDropCorrection =
      "DELETE FROM training_label WHERE message_id = ?1 AND origin = 'correction'";

  std::string kind;
  std::string text;
  {
    auto st = tx.conn.prepare(kRow);
    if (!st) return std::unexpected(st.error());
    st->bind(1, token);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return UndoOutcome::nothing;
    kind = st->text(0);
    text = st->text(1);
  }
  if (kind != "correction") return UndoOutcome::nothing;
  auto inverse = parse_correction_inverse(text);
  if (!inverse) return store_error(inverse.error().text());

  for (const MemoryRestore& restore : inverse->memory) {
    auto exists = triage_stats::account_exists(tx.conn, restore.account);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) continue;
    Status ok = restore.row ? tx.conn.execute(kRestoreMemory, restore.account, restore.scope, restore.key,
                                              restore.row->label, restore.row->count, restore.row->always,
                                              restore.row->updated_at)
                            : tx.conn.execute(kDropMemory, restore.account, restore.scope, restore.key);
    if (!ok) return std::unexpected(ok.error());
  }
  if (auto ok = triage_stats::revert_deltas(tx.conn, inverse->stats); !ok) return std::unexpected(ok.error());

  std::set<std::int64_t> threads;
  std::vector<std::int64_t> retriage;
  for (const auto& [message, prior] : inverse->messages) {
    auto thread = messages::thread_of(tx.conn, message);
    if (!thread) return std::unexpected(thread.error());
    if (!*thread) continue;
    if (prior.triage) {
      if (auto ok = triage::save_triage(tx.conn, message, *prior.triage); !ok) return std::unexpected(ok.error());
      if (prior.triage->source == "pin") retriage.push_back(message);
    } else {
      if (auto ok = tx.conn.execute(kDropTriage, message); !ok) return std::unexpected(ok.error());
      retriage.push_back(message);
    }
    Status ok = prior.correction ? write_correction_label(tx.conn, message, *prior.correction)
                                 : tx.conn.execute(kDropCorrection, message);
    if (!ok) return std::unexpected(ok.error());
    threads.insert(**thread);
  }
  if (auto ok = refresh_all(tx, threads); !ok) return std::unexpected(ok.error());
  for (std::int64_t message : retriage) {
    if (auto ok = ai_work::enqueue_if_inbox(tx, message); !ok) return std::unexpected(ok.error());
  }
  if (auto gone = delete_local_undo(tx.conn, token); !gone) return std::unexpected(gone.error());
  return UndoOutcome::local;
}

}  // namespace undo

namespace triage_memory {

Result<bool> forget(WriteTx& tx, std::int64_t account_id, std::string_view scope, std::string_view key) {
  constexpr std::string_view kDelete = "DELETE FROM triage_memory WHERE account_id = ?1 AND scope = ?2 AND key = ?3";
  constexpr std::string_view kSender =
      "SELECT id FROM contact WHERE account_id = ?1 AND lower(email) = lower(?2) ORDER BY id";
  constexpr std::string_view kRow = "SELECT source, coalesce(reason, '') FROM triage WHERE message_id = ?1";
  constexpr std::string_view kDropTriage = "DELETE FROM triage WHERE message_id = ?1";

  if (auto ok = tx.conn.execute(kDelete, account_id, scope, key); !ok) return std::unexpected(ok.error());
  if (tx.conn.changes() == 0) return false;

  RelatedSenders related;
  if (scope == "sender") {
    auto st = tx.conn.prepare(kSender);
    if (!st) return std::unexpected(st.error());
    st->bind_all(account_id, key);
    auto ids = db::collect_ids(*st);
    if (!ids) return std::unexpected(ids.error());
    related.contacts.insert(ids->begin(), ids->end());
  } else if (scope == "domain") {
    related.domains.emplace(account_id, std::string(key));
  } else {
    return true;  // a list entry: no message is looked at again
  }
  auto thread_ids = triage::related_inbox_threads(tx.conn, related);
  if (!thread_ids) return std::unexpected(thread_ids.error());

  const std::string prefix = "memory|" + std::string(scope) + "|";
  for (std::int64_t thread : *thread_ids) {
    auto message = threads::triage_message(tx.conn, thread);
    if (!message) return std::unexpected(message.error());
    if (!*message) continue;
    auto inbox = triage::in_inbox(tx.conn, **message);
    if (!inbox) return std::unexpected(inbox.error());
    if (!*inbox) continue;
    std::string source;
    std::string reason;
    {
      auto st = tx.conn.prepare(kRow);
      if (!st) return std::unexpected(st.error());
      st->bind(1, **message);
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) continue;
      source = st->text(0);
      reason = st->text(1);
    }
    if (source != "memory" || !reason.starts_with(prefix)) continue;
    auto facts = triage::sender_facts(tx.conn, **message);
    if (!facts) return std::unexpected(facts.error());
    auto decided = verdict(tx.conn, *facts);
    if (!decided) return std::unexpected(decided.error());
    if (!*decided) {
      if (auto ok = tx.conn.execute(kDropTriage, **message); !ok) return std::unexpected(ok.error());
      if (auto ok = aggregate::refresh_thread(tx, thread); !ok) return std::unexpected(ok.error());
      if (auto ok = ai_work::enqueue_for_body(tx, **message); !ok) return std::unexpected(ok.error());
    } else {
      const auto row = triage::certain_row(tx.now, (*decided)->label, "memory", triage::memory_reason(**decided));
      if (auto ok = triage::save_decision(tx, **message, row); !ok) return std::unexpected(ok.error());
      if (auto ok = aggregate::refresh_thread(tx, thread); !ok) return std::unexpected(ok.error());
    }
  }
  return true;
}

}  // namespace triage_memory
}  // namespace velmorant

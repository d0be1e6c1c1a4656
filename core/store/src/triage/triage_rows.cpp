/*
 * Stores the triage decision of a message and reads it back, one row per message, since the writes
 * upsert on message_id. save_decision replaces whatever is stored, while save_model_decision lets
 * its SQL refuse the change, counts it only when it took hold, and marks the thread for a refresh.
 * Both take the message's Triage task off the AI work queue after the write, on the connection of
 * the caller's WriteTx. The two loaders keep a missing row (an empty optional) apart from a failed
 * read (an error).
 */
#include "velmorant/store/triage/triage_rows.hpp"

#include <string_view>

#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/ai/ai_work_queue.hpp"
#include "velmorant/store/threads/store_lookups.hpp"
#include "velmorant/store/triage/triage_stats.hpp"

namespace velmorant::triage {

Result<std::optional<TriageRow>> load_triage(db::Connection& conn, std::int64_t message_id) {
  constexpr std::string_view kSql =
      "SELECT label, confidence, source, model_ver, decided_at, reason FROM triage WHERE message_id = ?1";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, message_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<TriageRow>{};
  auto label = st->get_text(0);
  if (!label) return std::unexpected(label.error());
  auto confidence = st->get_real(1);
  if (!confidence) return std::unexpected(confidence.error());
  auto source = st->get_text(2);
  if (!source) return std::unexpected(source.error());
  auto model_ver = st->get_text(3);
  if (!model_ver) return std::unexpected(model_ver.error());
  auto decided_at = st->get_int64(4);
  if (!decided_at) return std::unexpected(decided_at.error());
  // The one column read as optional: a decision may be stored with no reason, while a failure in
  // any column ends the load.
  auto reason = st->get_opt_text(5);
  if (!reason) return std::unexpected(reason.error());
  return std::optional<TriageRow>(TriageRow{std::move(*label), *confidence, std::move(*source), std::move(*model_ver),
                                            *decided_at, std::move(*reason)});
}

// Puts no condition on the stored source, so a row from 'model' or 'pin' gives way like any other.
// The time of the decision is taken from the row, not from a clock.
Status save_triage(db::Connection& conn, std::int64_t message_id, const TriageRow& row) {
  constexpr std::string_view kSql =
      "INSERT INTO triage (message_id, label, confidence, source, model_ver, decided_at, reason)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
      "ON CONFLICT (message_id) DO UPDATE SET label = excluded.label, confidence = excluded.confidence,\n"
      "  source = excluded.source, model_ver = excluded.model_ver, decided_at = excluded.decided_at,\n"
      "  reason = excluded.reason";
  return conn.execute(kSql, message_id, row.label, row.confidence, row.source, row.model_ver, row.decided_at,
                      row.reason);
}

Result<std::optional<CorrectionRow>> correction_label(db::Connection& conn, std::int64_t message_id) {
  constexpr std::string_view kSql =
      "SELECT label, weight, at FROM training_label WHERE message_id = ?1 AND origin = ?2";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  // Labels of another origin for the same message are left out, so an empty result means no
  // correction, not that the message has no training label.
  st->bind(1, message_id).bind(2, std::string_view("correction"));
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<CorrectionRow>{};
  auto label = st->get_text(0);
  if (!label) return std::unexpected(label.error());
  auto weight = st->get_real(1);
  if (!weight) return std::unexpected(weight.error());
  auto at = st->get_int64(2);
  if (!at) return std::unexpected(at.error());
  return std::optional<CorrectionRow>(CorrectionRow{std::move(*label), *weight, *at});
}

Status save_decision(WriteTx& tx, std::int64_t message_id, const TriageRow& row) {
  // The save comes first: if it fails, the task is not removed and the message stays queued.
  if (auto saved = save_triage(tx.conn, message_id, row); !saved) return saved;
  return ai_work::remove_task(tx.conn, message_id, AiWorkTask::Triage);
}

Status save_model_decision(WriteTx& tx, std::int64_t message_id, const ModelDecision& decision) {
  // The model may replace only its own earlier decision, or a pin when it moves the message
  // towards act or decide; the user's, a rule's and memory's decisions stay.
  constexpr std::string_view kSql =
      "INSERT INTO triage (message_id, label, confidence, source, model_ver, decided_at, tier, device, reason)\n"
      "VALUES (?1, ?2, ?3, 'model', ?4, ?5, ?6, ?7, ?8)\n"
      "ON CONFLICT (message_id) DO UPDATE SET label = excluded.label, confidence = excluded.confidence,\n"
      "  source = excluded.source, model_ver = excluded.model_ver, decided_at = excluded.decided_at,\n"
      "  tier = excluded.tier, device = excluded.device, reason = excluded.reason\n"
      "WHERE triage.source = 'model' OR (triage.source = 'pin' AND excluded.label IN ('act', 'decide'))";
  // Looked up before anything is written, so a message without a thread ends in not_found with no
  // row, count or queue change made here.
  auto thread = messages::thread_of(tx.conn, message_id);
  if (!thread) return std::unexpected(thread.error());
  if (!*thread) return std::unexpected(CoreError::not_found());

  if (auto ran = tx.conn.execute(kSql, message_id, triage_name(decision.label), decision.confidence,
                                 decision.model_ver, tx.now, static_cast<std::int64_t>(decision.tier),
                                 decision.device, decision.reason);
      !ran)
    return ran;
  // When the upsert's WHERE refuses the update, SQLite reports 0 changes and nothing is counted.
  // This must be read straight after the upsert, because a later write on the connection would
  // overwrite the number.
  if (tx.conn.changes() > 0) {
    if (auto counted = triage_stats::record_routed(tx.conn, tx.now, message_id, decision.label); !counted)
      return counted;
  }
  // Done for a refused decision too: the stored one stands, and the message needs no further model
  // run.
  if (auto removed = ai_work::remove_task(tx.conn, message_id, AiWorkTask::Triage); !removed) return removed;
  return aggregate::refresh_later(tx, **thread);
}

}  // namespace velmorant::triage

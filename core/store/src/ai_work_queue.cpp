/*
 * Decides which AI jobs a message needs and queues them. It first releases a parked Summarize job,
 * then reads the message's facts in one query and inserts the jobs that apply. tx.changes.ai_work
 * is set only if some row really changed.
 */
#include "velmorant/store/ai_work_queue.hpp"

#include <string_view>

#include "velmorant/store/docs/ai_work.hpp"

namespace velmorant::ai_work {

Status enqueue_for_body(WriteTx& tx, std::int64_t message_id) {
  // Only a row whose not_before equals kParked is released; a job waiting on any other value keeps
  // it.
  constexpr std::string_view kRelease =
      "UPDATE ai_work SET not_before = NULL WHERE message_id = ?1 AND task = ?2 AND not_before = ?3";
  // IS NOT also holds for a NULL source, where != would give NULL and drop the row. The column
  // order has to match the flags read below, with the date first.
  constexpr std::string_view kFacts =
      "SELECT m.date, m.is_draft, substr(m.remote_id, 1, 6) = 'local:',\n"
      "       EXISTS(SELECT 1 FROM message_container mc JOIN container k ON k.id = mc.container_id\n"
      "               WHERE mc.message_id = m.id AND k.role = 'inbox'),\n"
      "       EXISTS(SELECT 1 FROM triage t WHERE t.message_id = m.id AND t.source IS NOT 'pin'),\n"
      "       EXISTS(SELECT 1 FROM summary s WHERE s.message_id = m.id),\n"
      "       EXISTS(SELECT 1 FROM message_vec v WHERE v.rowid = m.id)\n"
      "  FROM message m WHERE m.id = ?1";
  constexpr std::string_view kQueue =
      "INSERT OR IGNORE INTO ai_work(message_id, task, lane, received_at) VALUES (?1, ?2, ?3, ?4)";

  bool marked = false;
  if (auto ran = tx.conn.execute(kRelease, message_id, task_word(AiWorkTask::Summarize), kParked); !ran) return ran;
  marked = tx.conn.changes() > 0;

  std::int64_t date = 0;
  bool skip = false, inbox = false, decided = false, summarised = false, embedded = false;
  {
    auto st = tx.conn.prepare(kFacts);
    if (!st) return std::unexpected(st.error());
    st->bind(1, message_id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return store_error("query returned no rows");
    auto d = st->get_int64(0);
    if (!d) return std::unexpected(d.error());
    date = *d;
    bool flags[6] = {};
    for (int i = 0; i < 6; ++i) {
      auto b = st->get_bool(i + 1);
      if (!b) return std::unexpected(b.error());
      flags[i] = *b;
    }
    // Drafts and messages whose remote id starts with "local:" get no new jobs, though the release
    // above has already applied to them.
    skip = flags[0] || flags[1];
    inbox = flags[2];
    decided = flags[3];
    summarised = flags[4];
    embedded = flags[5];
  }
  if (!skip) {
    const bool fresh = date >= tx.now - kFreshMs;
    struct Task {
      AiWorkTask task;
      int lane;
      bool wanted;
    };
    // A fresh, undecided inbox message without a summary or vector gets lanes 1, 2 and 5. An older
    // one gets 3, 4 and 5, and loses Summarize once past kSummaryWindowMs. Embed doesn't depend on
    // the inbox.
    const Task tasks[] = {
        {AiWorkTask::Triage, fresh ? 1 : 3, inbox && !decided},
        {AiWorkTask::Summarize, fresh ? 2 : 4, inbox && date >= tx.now - kSummaryWindowMs && !summarised},
        {AiWorkTask::Embed, 5, !embedded},
    };
    for (const Task& t : tasks) {
      if (!t.wanted) continue;
      if (auto ran = tx.conn.execute(kQueue, message_id, task_word(t.task), t.lane, date); !ran) return ran;
      // A job that was already queued is ignored and counts as no change.
      marked = marked || tx.conn.changes() > 0;
    }
  }
  if (marked) tx.changes.ai_work = true;
  return {};
}

}  // namespace velmorant::ai_work

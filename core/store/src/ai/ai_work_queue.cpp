#include "velmorant/store/ai/ai_work_queue.hpp"

#include <algorithm>
#include <string_view>

#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/ai/content_reads.hpp"
#include "velmorant/store/foundation/read.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/triage/triage_decision.hpp"

namespace velmorant {
namespace ai_work {

namespace {

constexpr std::int64_t kBodyComplete = 2;
constexpr std::int64_t kSummaryFreshLane = 2;
constexpr std::int64_t kSummaryBackfillLane = 4;

// Sets attempts to max(attempts - 1, 0) and `not_before` on the item's row.
Status give_back(WriteTx& tx, const AiWorkItem& item, std::optional<std::int64_t> not_before) {
  constexpr std::string_view kSql =
      "UPDATE ai_work SET attempts = max(attempts - 1, 0), not_before = ?3 WHERE message_id = ?1 AND task = ?2";
  return tx.conn.execute(kSql, item.message_id, task_word(item.task), not_before);
}

}  // namespace

Status enqueue_for_body(WriteTx& tx, std::int64_t message_id) {
  constexpr std::string_view kRelease =
      "UPDATE ai_work SET not_before = NULL WHERE message_id = ?1 AND task = ?2 AND not_before = ?3";
  // The message's facts, whether it has a triage row of any source (a decision the facts below
  // would find at once) and whether a parked summary waits for the body to be released.
  constexpr std::string_view kFacts =
      "SELECT m.date, m.is_draft, substr(m.remote_id, 1, 6) = 'local:',\n"
      "       EXISTS(SELECT 1 FROM message_container mc JOIN container k ON k.id = mc.container_id\n"
      "               WHERE mc.message_id = m.id AND k.role = 'inbox'),\n"
      "       EXISTS(SELECT 1 FROM triage t WHERE t.message_id = m.id AND t.source IS NOT 'pin'),\n"
      "       EXISTS(SELECT 1 FROM summary s WHERE s.message_id = m.id),\n"
      "       EXISTS(SELECT 1 FROM message_vec v WHERE v.rowid = m.id),\n"
      "       EXISTS(SELECT 1 FROM triage t WHERE t.message_id = m.id),\n"
      "       EXISTS(SELECT 1 FROM ai_work w WHERE w.message_id = m.id AND w.task = ?2 AND w.not_before = ?3)\n"
      "  FROM message m WHERE m.id = ?1";
  constexpr std::string_view kQueue =
      "INSERT OR IGNORE INTO ai_work(message_id, task, lane, received_at) VALUES (?1, ?2, ?3, ?4)";

  std::int64_t date = 0;
  bool skip = false, inbox = false, decided = false, summarised = false, embedded = false, triaged = false,
       parked = false;
  {
    auto st = tx.conn.prepare(kFacts);
    if (!st) return std::unexpected(st.error());
    st->bind_all(message_id, task_word(AiWorkTask::Summarize), kParked);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return store_error("query returned no rows");
    auto d = st->get_int64(0);
    if (!d) return std::unexpected(d.error());
    date = *d;
    bool flags[8] = {};
    for (int i = 0; i < 8; ++i) {
      auto b = st->get_bool(i + 1);
      if (!b) return std::unexpected(b.error());
      flags[i] = *b;
    }
    skip = flags[0] || flags[1];
    inbox = flags[2];
    decided = flags[3];
    summarised = flags[4];
    embedded = flags[5];
    triaged = flags[6];
    parked = flags[7];
  }
  bool marked = false;
  if (parked) {
    if (auto ran = tx.conn.execute(kRelease, message_id, task_word(AiWorkTask::Summarize), kParked); !ran) return ran;
    marked = tx.conn.changes() > 0;
  }
  if (!skip) {
    const bool fresh = date >= tx.now - kFreshMs;
    struct Task {
      AiWorkTask task;
      int lane;
      bool wanted;
    };
    const Task tasks[] = {
        {AiWorkTask::Triage, fresh ? 1 : 3, inbox && !decided},
        {AiWorkTask::Summarize, fresh ? 2 : 4, inbox && date >= tx.now - kSummaryWindowMs && !summarised},
        {AiWorkTask::Embed, 5, !embedded},
    };
    for (const Task& t : tasks) {
      if (!t.wanted) continue;
      if (auto ran = tx.conn.execute(kQueue, message_id, task_word(t.task), t.lane, date); !ran) return ran;
      marked = marked || tx.conn.changes() > 0;
    }
  }
  if (marked) tx.changes.ai_work = true;
  // A pin, a rule or learnt memory may decide an Inbox message's split before the model runs; a
  // message with a triage row already keeps it.
  if (!skip && inbox && !triaged) return triage::decision_facts(tx, message_id);
  return {};
}

Status enqueue_if_inbox(WriteTx& tx, std::int64_t message_id) {
  constexpr std::string_view kSql =
      "SELECT m.body_state = ?2 AND EXISTS(SELECT 1 FROM message_container mc JOIN container k ON k.id = mc.container_id\n"
      "                                     WHERE mc.message_id = m.id AND k.role = 'inbox')\n"
      "  FROM message m WHERE m.id = ?1";
  auto wanted = tx.conn.query_int64(kSql, message_id, kBodyComplete);
  if (!wanted) return std::unexpected(wanted.error());
  if (wanted->value_or(0) == 0) return {};
  return enqueue_for_body(tx, message_id);
}

Result<bool> prioritise_thread_summary(WriteTx& tx, std::int64_t thread_id) {
  constexpr std::string_view kFacts = "SELECT date, body_state = ?2 FROM message WHERE id = ?1";
  constexpr std::string_view kQueue =
      "INSERT OR IGNORE INTO ai_work(message_id, task, lane, received_at, not_before)\n"
      "SELECT ?1, ?2, ?3, ?4, ?5 WHERE NOT EXISTS(SELECT 1 FROM summary WHERE message_id = ?1)";
  constexpr std::string_view kRaise =
      "UPDATE ai_work SET lane = ?3 WHERE message_id = ?1 AND task = ?2 AND lane = ?4";

  auto latest = threads::latest_received_message(tx.conn, thread_id);
  if (!latest) return std::unexpected(latest.error());
  if (!*latest) return false;
  const std::int64_t message_id = **latest;

  std::int64_t date = 0;
  bool stored = false;
  {
    auto st = tx.conn.prepare(kFacts);
    if (!st) return std::unexpected(st.error());
    st->bind(1, message_id).bind(2, kBodyComplete);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return false;
    auto d = st->get_int64(0);
    if (!d) return std::unexpected(d.error());
    auto b = st->get_bool(1);
    if (!b) return std::unexpected(b.error());
    date = *d;
    stored = *b;
  }
  const std::string_view task = task_word(AiWorkTask::Summarize);
  const std::optional<std::int64_t> not_before = stored ? std::nullopt : std::optional<std::int64_t>(kParked);
  if (auto ran = tx.conn.execute(kQueue, message_id, task, kSummaryFreshLane, date, not_before); !ran)
    return std::unexpected(ran.error());
  bool changed = tx.conn.changes() > 0;
  if (auto ran = tx.conn.execute(kRaise, message_id, task, kSummaryFreshLane, kSummaryBackfillLane); !ran)
    return std::unexpected(ran.error());
  changed = changed || tx.conn.changes() > 0;
  if (changed) tx.changes.ai_work = true;
  return changed;
}

Status remove_task(db::Connection& conn, std::int64_t message_id, AiWorkTask task) {
  constexpr std::string_view kSql = "DELETE FROM ai_work WHERE message_id = ?1 AND task = ?2";
  return conn.execute(kSql, message_id, task_word(task));
}

Status drop_task(WriteTx& tx, const AiWorkItem& item) { return remove_task(tx.conn, item.message_id, item.task); }

std::int64_t retry_delay_ms(std::uint32_t attempt) {
  const std::uint32_t doublings = std::min<std::uint32_t>(attempt == 0 ? 0 : attempt - 1, 20);
  return std::min(kRetryBaseMs << doublings, kRetryCapMs);
}

Result<std::vector<AiWorkItem>> retry_tasks(WriteTx& tx, const std::vector<AiWorkItem>& items) {
  constexpr std::string_view kWait =
      "UPDATE ai_work SET attempts = ?3, not_before = ?4 WHERE message_id = ?1 AND task = ?2";
  std::vector<AiWorkItem> kept;
  for (const AiWorkItem& item : items) {
    const std::uint64_t n = static_cast<std::uint64_t>(item.attempts) + 1;
    if (n > kMaxAttempts) {
      if (auto gone = remove_task(tx.conn, item.message_id, item.task); !gone) return std::unexpected(gone.error());
      continue;
    }
    const auto attempt = static_cast<std::uint32_t>(n);
    if (auto ran = tx.conn.execute(kWait, item.message_id, task_word(item.task), static_cast<std::int64_t>(attempt),
                                   tx.now + retry_delay_ms(attempt));
        !ran)
      return std::unexpected(ran.error());
    if (tx.conn.changes() == 0) continue;
    AiWorkItem next = item;
    next.attempts = attempt;
    kept.push_back(next);
  }
  return kept;
}

Status give_back_later(WriteTx& tx, const AiWorkItem& item) { return give_back(tx, item, tx.now + kGiveBackMs); }

Status give_back_now(WriteTx& tx, const AiWorkItem& item) { return give_back(tx, item, std::nullopt); }

}  // namespace ai_work

namespace read {

Result<std::vector<AiWorkItem>> ai_work_batch(Store& store, std::uint32_t lane, std::int64_t now,
                                              std::uint32_t limit) {
  const std::uint32_t n = std::min(limit, ai_work::kBatchLimit);
  const std::int64_t stored_lane = static_cast<std::int64_t>(lane) + 1;
  return with_reader(*store.readers,
                     [&](db::Connection& conn) { return queries::ai_work_batch(conn, n, now, stored_lane); });
}

Result<std::vector<AiWorkItem>> ai_work_for_thread(Store& store, std::int64_t thread_id, AiWorkTask task,
                                                   std::int64_t now, std::uint32_t limit) {
  const std::uint32_t n = std::min(limit, ai_work::kBatchLimit);
  return with_reader(*store.readers, [&](db::Connection& conn) {
    return queries::ai_work_for_thread(conn, n, thread_id, now, task);
  });
}

}  // namespace read
}  // namespace velmorant

/*
 * Keeps at most one summary per message and uses its `reported` column to decide whether it may be
 * shown. Hiding marks a thread's shown summaries, reporting marks only the one of the latest
 * received message, and load_summary returns that same message's summary while it is still marked
 * kShown. save_summary asks thread_summaries_hidden first, so a thread once hidden stays hidden
 * for summaries that come later. Writers note the thread in tx.changes.threads when they have
 * changed something.
 */
#include "velmorant/store/ai/summary.hpp"

#include <array>
#include <utility>

#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/ai/ai_work_queue.hpp"
#include "velmorant/store/documents/ai_work.hpp"
#include "velmorant/store/threads/store_lookups.hpp"

namespace velmorant {
namespace {

// The order must follow the values of LangGroup, because both lookups below cast between index and
// enumerator. The names are also stored in summary.lang, and load_summary compares against "ar".
constexpr std::array<std::string_view, 3> kLangGroups{"ar", "latin", "other"};

}  // namespace

std::string_view lang_group_name(LangGroup group) { return kLangGroups[static_cast<std::size_t>(group)]; }

// An unknown name gives an empty result and is not folded into "other", so the caller can tell the
// two apart.
std::optional<LangGroup> lang_group_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kLangGroups.size(); ++i) {
    if (kLangGroups[i] == name) return static_cast<LangGroup>(i);
  }
  return std::nullopt;
}

LangGroup lang_group_of(Script script) {
  switch (script) {
    case Script::arabic: return LangGroup::ar;
    case Script::latin: return LangGroup::latin;
    case Script::other: break;
  }
  return LangGroup::other;
}

namespace summary {

// A message without a thread is reported as not_found before anything is written.
Status save_summary(WriteTx& tx, std::int64_t message_id, std::string_view text, LangGroup lang,
                    std::string_view model, std::string_view prompt_ver, std::string_view content_hash) {
  // A rewrite keeps `reported`: what the user reported or hid stays so.
  constexpr std::string_view kUpsert =
      "INSERT INTO summary(message_id, content_hash, text, model, prompt_ver, lang, reported)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
      "ON CONFLICT(message_id) DO UPDATE SET content_hash = excluded.content_hash, text = excluded.text,\n"
      "  model = excluded.model, prompt_ver = excluded.prompt_ver, lang = excluded.lang";

  auto thread = messages::thread_of(tx.conn, message_id);
  if (!thread) return std::unexpected(thread.error());
  if (!*thread) return not_found();
  // This decides the mark of a new row only. If message 10 of the thread is marked kHidden, a
  // first summary for message 11 is stored as kHidden too.
  auto hidden = thread_summaries_hidden(tx.conn, **thread);
  if (!hidden) return std::unexpected(hidden.error());
  if (auto ran = tx.conn.execute(kUpsert, message_id, content_hash, text, model, prompt_ver, lang_group_name(lang),
                                 *hidden ? kHidden : kShown);
      !ran) {
    return ran;
  }
  // The queued job is removed in the same transaction that stores its result, so the two are
  // committed together.
  if (auto removed = ai_work::remove_task(tx.conn, message_id, AiWorkTask::Summarize); !removed) return removed;
  tx.changes.threads.insert(**thread);
  return {};
}

// Touches only rows marked kShown, so a reported summary keeps its own mark. Returns false, and
// notes no change, when no row was altered.
Result<bool> hide_thread_summaries(WriteTx& tx, std::int64_t thread_id) {
  constexpr std::string_view kHide =
      "UPDATE summary SET reported = ?2\n"
      " WHERE reported = ?3 AND message_id IN (SELECT id FROM message WHERE thread_id = ?1)";
  if (auto ran = tx.conn.execute(kHide, thread_id, kHidden, kShown); !ran) return std::unexpected(ran.error());
  if (tx.conn.changes() == 0) return false;
  tx.changes.threads.insert(thread_id);
  return true;
}

// Picks its message as load_summary does, so the mark lands on the summary that would be
// displayed. Reporting it twice returns false the second time, as the row is no longer kShown.
Result<bool> report_summary(WriteTx& tx, std::int64_t thread_id) {
  constexpr std::string_view kReport = "UPDATE summary SET reported = ?2 WHERE message_id = ?1 AND reported = ?3";
  auto latest = threads::latest_received_message(tx.conn, thread_id);
  if (!latest) return std::unexpected(latest.error());
  if (!*latest) return false;
  if (auto ran = tx.conn.execute(kReport, **latest, kReported, kShown); !ran) return std::unexpected(ran.error());
  if (tx.conn.changes() == 0) return false;
  tx.changes.threads.insert(thread_id);
  return true;
}

// Empty when the thread has no received message, or when the latest one has no summary or one that
// isn't shown. It doesn't fall back to the summary of an older message.
Result<std::optional<ThreadSummary>> load_summary(db::Connection& conn, std::int64_t thread_id) {
  constexpr std::string_view kShownSummary = "SELECT text, lang FROM summary WHERE message_id = ?1 AND reported = ?2";
  auto latest = threads::latest_received_message(conn, thread_id);
  if (!latest) return std::unexpected(latest.error());
  if (!*latest) return std::optional<ThreadSummary>{};
  auto st = conn.prepare(kShownSummary);
  if (!st) return std::unexpected(st.error());
  st->bind_all(**latest, kShown);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<ThreadSummary>{};
  auto text = st->get_text(0);
  if (!text) return std::unexpected(text.error());
  auto lang = st->get_opt_text(1);
  if (!lang) return std::unexpected(lang.error());
  // A NULL language compares unequal to "ar", so the flag is then false.
  return std::optional<ThreadSummary>(ThreadSummary{std::move(*text), *lang == "ar"});
}

// A thread has no hidden flag of its own here: one summary marked kHidden is enough to stand for
// it. Reported rows don't count.
Result<bool> thread_summaries_hidden(db::Connection& conn, std::int64_t thread_id) {
  constexpr std::string_view kSql =
      "SELECT EXISTS(SELECT 1 FROM summary s JOIN message m ON m.id = s.message_id\n"
      "               WHERE m.thread_id = ?1 AND s.reported = ?2)";
  auto v = conn.query_int64(kSql, thread_id, kHidden);
  if (!v) return std::unexpected(v.error());
  return v->value_or(0) != 0;
}

}  // namespace summary
}  // namespace velmorant

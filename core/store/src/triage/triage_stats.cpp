/*
 * Keeps daily triage counters per account, language group and label. A routed decision becomes a
 * StatDelta whose account and language come from the message and whose day comes from the given
 * time; add_delta merges it into the stored row. Undoing sends the same deltas through add_delta
 * with their signs turned.
 */
#include "velmorant/store/triage/triage_stats.hpp"

#include "velmorant/sanitize/prepare.hpp"
#include "velmorant/store/ai/summary.hpp"

namespace velmorant::triage_stats {

namespace {
constexpr std::int64_t kDayMs = 86'400'000;
}  // namespace

// Rounds down, where C++ division rounds towards zero: -1 ms gives 0 with remainder -1, so the day
// becomes -1, while 86,399,999 ms stays in day 0.
std::int64_t day_of(std::int64_t ms) {
  std::int64_t day = ms / kDayMs;
  if (ms % kDayMs < 0) --day;
  return day;
}

// Counters never drop below 0. The update adds the raw ?4 to ?6, not the excluded values, which
// are already clamped: with 3 routed and a delta of -1 it gives 2, where excluded.routed would be
// 0 and leave 3.
Status add_delta(db::Connection& conn, const StatDelta& delta) {
  static constexpr std::string_view kSql =
      "INSERT INTO triage_stat (account_id, day, lang, label, routed, moved, rescued) "
      "VALUES (?7, ?1, ?2, ?3, max(?4, 0), max(?5, 0), max(?6, 0)) "
      "ON CONFLICT (account_id, day, lang, label) DO UPDATE SET routed = max(routed + ?4, 0), "
      "moved = max(moved + ?5, 0), rescued = max(rescued + ?6, 0)";
  return conn.execute(kSql, delta.day, delta.lang, delta.label, delta.routed, delta.moved, delta.rescued,
                      delta.account);
}

Result<std::pair<std::int64_t, std::string>> message_account_and_lang(db::Connection& conn,
                                                                      std::int64_t message_id) {
  static constexpr std::string_view kSql = "SELECT account_id, subject, snippet FROM message WHERE id = ?1";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, message_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return store_error("Query returned no rows");
  auto account = st->get_int64(0);
  if (!account) return std::unexpected(account.error());
  auto subject = st->get_opt_text(1);
  if (!subject) return std::unexpected(subject.error());
  auto snippet = st->get_opt_text(2);
  if (!snippet) return std::unexpected(snippet.error());
  // A NULL subject or snippet counts as empty text; the script is detected over both together.
  const std::string text = subject->value_or("") + " " + snippet->value_or("");
  return std::pair<std::int64_t, std::string>(*account, std::string(lang_group_name(lang_group_of(prepare::detect_script(text)))));
}

Status record_routed(db::Connection& conn, std::int64_t now_ms, std::int64_t message_id, Triage label) {
  auto facts = message_account_and_lang(conn, message_id);
  if (!facts) return std::unexpected(facts.error());
  return add_delta(conn, StatDelta{facts->first, day_of(now_ms), facts->second, std::string(triage_name(label)), 1,
                                   0, 0});
}

Result<bool> account_exists(db::Connection& conn, std::int64_t account_id) {
  static constexpr std::string_view kSql = "SELECT EXISTS(SELECT 1 FROM account WHERE id = ?1)";
  auto found = conn.query_int64(kSql, account_id);
  if (!found) return std::unexpected(found.error());
  return found->value_or(0) != 0;
}

Status revert_deltas(db::Connection& conn, std::span<const StatDelta> deltas) {
  for (const StatDelta& delta : deltas) {
    auto exists = account_exists(conn, delta.account);
    if (!exists) return std::unexpected(exists.error());
    // Deltas of an account that no longer exists are passed over, so undoing creates no counters
    // for it.
    if (!*exists) continue;
    StatDelta back = delta;
    back.routed = -delta.routed;
    back.moved = -delta.moved;
    back.rescued = -delta.rescued;
    if (auto added = add_delta(conn, back); !added) return std::unexpected(added.error());
  }
  return {};
}

}  // namespace velmorant::triage_stats

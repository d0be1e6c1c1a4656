#include "velmorant/store/threads/seen_marks.hpp"

#include <string_view>

namespace velmorant::threads {

Result<bool> mark_seen(WriteTx& tx, std::int64_t thread_id, std::int64_t message_id) {
  constexpr std::string_view kMessageKey = "SELECT date, id FROM message WHERE id = ?1 AND thread_id = ?2";
  constexpr std::string_view kNewestReceived =
      "SELECT m.date, m.id FROM message m "
      "WHERE m.thread_id = ?1 AND (m.date, m.id) <= (?2, ?3) AND m.is_draft = 0 "
      "AND substr(m.remote_id, 1, 6) <> 'local:' "
      "AND NOT EXISTS (SELECT 1 FROM message_container mc JOIN container c ON c.id = mc.container_id "
      "WHERE mc.message_id = m.id AND c.role = 'sent') "
      "ORDER BY m.date DESC, m.id DESC LIMIT 1";
  constexpr std::string_view kAdvance =
      "UPDATE thread SET seen_date = ?2, seen_message = ?3 "
      "WHERE id = ?1 AND (seen_date IS NULL OR (?2, ?3) > (seen_date, seen_message))";

  std::int64_t date = 0;
  std::int64_t id = 0;
  {
    auto st = tx.conn.prepare(kMessageKey);
    if (!st) return std::unexpected(st.error());
    st->bind_all(message_id, thread_id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return false;
    auto d = st->get_int64(0);
    if (!d) return std::unexpected(d.error());
    date = *d;
    id = st->int64(1);
  }
  std::int64_t seen_date = 0;
  std::int64_t seen_id = 0;
  {
    auto st = tx.conn.prepare(kNewestReceived);
    if (!st) return std::unexpected(st.error());
    st->bind_all(thread_id, date, id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return false;
    auto d = st->get_int64(0);
    if (!d) return std::unexpected(d.error());
    seen_date = *d;
    seen_id = st->int64(1);
  }
  if (auto st = tx.conn.execute(kAdvance, thread_id, seen_date, seen_id); !st) return std::unexpected(st.error());
  return tx.conn.changes() > 0;
}

}  // namespace velmorant::threads

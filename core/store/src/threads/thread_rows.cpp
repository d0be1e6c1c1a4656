#include "threads/thread_rows.hpp"

#include "velmorant/text/json_escape.hpp"

#include <utility>

namespace velmorant::threading {

Result<std::int64_t> create_thread(db::Connection& conn, std::int64_t account_id,
                                   std::optional<std::string_view> provider_hint, std::string_view key,
                                   std::string_view subject, std::int64_t date) {
  constexpr std::string_view kCreateThread =
      "INSERT INTO thread(account_id, provider_hint, subject_key, subject, last_msg_at) VALUES (?1, ?2, ?3, ?4, ?5)";
  if (auto ran = conn.execute(kCreateThread, account_id, provider_hint, key, subject, date); !ran) {
    return std::unexpected(ran.error());
  }
  return conn.last_insert_rowid();
}

Result<ThreadsOfMessageId> ThreadsOfMessageId::prepare(db::Connection& conn, std::int64_t account_id) {
  // Stored messages that are the referenced message, and stored messages that refer to the same
  // message. Unordered: the threads go into a set, and an order would sort each lookup's rows.
  constexpr std::string_view kThreadsOfMessageId =
      "SELECT thread_id FROM message WHERE account_id = ?1 AND rfc_message_id = ?2";
  constexpr std::string_view kThreadsReferring =
      "SELECT m.thread_id FROM message_ref r JOIN message m ON m.id = r.message_id\n"
      " WHERE r.account_id = ?1 AND r.ref_id = ?2";
  auto by_id = conn.prepare(kThreadsOfMessageId);
  if (!by_id) return std::unexpected(by_id.error());
  auto referring = conn.prepare(kThreadsReferring);
  if (!referring) return std::unexpected(referring.error());
  return ThreadsOfMessageId(conn, account_id, std::move(*by_id), std::move(*referring));
}

ThreadsOfMessageId::ThreadsOfMessageId(db::Connection& conn, std::int64_t account_id, db::Statement by_id,
                                       db::Statement referring)
    : conn_(&conn), account_id_(account_id), by_id_(std::move(by_id)), referring_(std::move(referring)) {}

Status ThreadsOfMessageId::add_rows(db::Statement& st, std::int64_t account_id, const std::string& id,
                                    std::set<std::int64_t>& out) {
  st.reset();
  st.bind(1, account_id).bind(2, id);
  auto ids = db::collect_ids(st);
  if (!ids) return std::unexpected(ids.error());
  out.insert(ids->begin(), ids->end());
  return {};
}

Status ThreadsOfMessageId::add(const std::string& id, std::set<std::int64_t>& out) {
  if (auto ok = add_rows(by_id_, account_id_, id, out); !ok) return ok;
  return add_rows(referring_, account_id_, id, out);
}

Status ThreadsOfMessageId::add_all(const std::set<std::string>& ids, std::set<std::int64_t>& out) {
  // Both lookups for every id at once, driven by the ids: each one is looked up in the indexes
  // directly (no temporary tables for the IN lists or to drop repeats, which `out` drops).
  constexpr std::string_view kThreadsOfAny =
      "SELECT m.thread_id FROM json_each(?2) AS j CROSS JOIN message AS m\n"
      " WHERE m.account_id = ?1 AND m.rfc_message_id = j.value\n"
      "UNION ALL\n"
      "SELECT m.thread_id FROM json_each(?2) AS j CROSS JOIN message_ref AS r CROSS JOIN message AS m\n"
      " WHERE r.account_id = ?1 AND r.ref_id = j.value AND m.id = r.message_id";
  if (ids.empty()) return {};
  const std::optional<std::string> array = ids.size() > 1 ? plain_id_array(ids) : std::nullopt;
  if (!array) {
    for (const std::string& id : ids) {
      if (auto ok = add(id, out); !ok) return ok;
    }
    return {};
  }
  auto st = conn_->prepare(kThreadsOfAny);
  if (!st) return std::unexpected(st.error());
  st->bind(1, account_id_).bind(2, *array);
  auto found = db::collect_ids(*st);
  if (!found) return std::unexpected(found.error());
  out.insert(found->begin(), found->end());
  return {};
}

std::optional<std::string> plain_id_array(const std::set<std::string>& ids) {
  std::string out = "[";
  for (const std::string& id : ids) {
    for (const char c : id) {
      if (c < 0x20 || c > 0x7e) return std::nullopt;
    }
    if (out.size() > 1) out += ',';
    json::write_escaped_str(id, out);
  }
  out += ']';
  return out;
}

}  // namespace velmorant::threading

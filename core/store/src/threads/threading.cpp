// Thread lookups, merges and re-threading of stored messages; container membership rows.
#include <string>
#include <string_view>

#include "threads/thread_rows.hpp"
#include "velmorant/store/threads/threading.hpp"

namespace velmorant {
namespace {
// A missing row of a lookup that requires one is a store error.
CoreError no_rows() { return CoreError::store("Query returned no rows"); }
}  // namespace

namespace threading {

Status carry_seen_mark(db::Connection& conn, std::int64_t survivor, std::int64_t merged) {
  constexpr std::string_view kKeepLaterMark =
      "UPDATE thread SET (seen_date, seen_message) =\n"
      "(SELECT f.seen_date, f.seen_message FROM thread f WHERE f.id = ?2)\n"
      "WHERE id = ?1 AND EXISTS (\n"
      "SELECT 1 FROM thread f WHERE f.id = ?2 AND f.seen_date IS NOT NULL\n"
      "AND (thread.seen_date IS NULL\n"
      "OR (f.seen_date, f.seen_message) > (thread.seen_date, thread.seen_message)))";
  constexpr std::string_view kMoveMessages = "UPDATE message SET thread_id = ?1 WHERE thread_id = ?2";
  if (auto ran = conn.execute(kKeepLaterMark, survivor, merged); !ran) return ran;
  return conn.execute(kMoveMessages, survivor, merged);
}

Result<std::optional<std::int64_t>> thread_by_subject(db::Connection& conn, std::int64_t account_id,
                                                      std::string_view key, std::int64_t date) {
  // Within the window on either side: an old reply reached by a newest-first backfill must not
  // join a thread whose mail is years later.
  constexpr std::string_view kSql =
      "SELECT id FROM thread WHERE account_id = ?1 AND subject_key = ?2 AND last_msg_at >= ?3\n"
      "   AND last_msg_at <= ?4 ORDER BY last_msg_at DESC LIMIT 1";
  return conn.query_int64(kSql, account_id, key, date - kSubjectWindowMs, date + kSubjectWindowMs);
}

Result<std::optional<std::int64_t>> thread_by_provider_hint(db::Connection& conn, std::int64_t account_id,
                                                            std::string_view hint) {
  constexpr std::string_view kSql =
      "SELECT id FROM thread WHERE account_id = ?1 AND provider_hint = ?2 ORDER BY id LIMIT 1";
  return conn.query_int64(kSql, account_id, hint);
}

namespace {

struct StoredMessage {
  std::int64_t thread_id = 0;
  std::optional<std::string> rfc_message_id;
  std::optional<std::string> provider_thread_id;
};

}  // namespace

Result<std::vector<std::int64_t>> set_provider_thread_id(db::Connection& conn, std::int64_t account_id,
                                                         std::int64_t message_id,
                                                         std::string_view provider_thread_id) {
  constexpr std::string_view kRead = "SELECT thread_id, coalesce(subject, ''), date FROM message WHERE id = ?1";
  constexpr std::string_view kOtherOfThread =
      "SELECT thread_id FROM message\n"
      " WHERE account_id = ?1 AND provider_thread_id = ?2 AND id != ?3 LIMIT 1";
  constexpr std::string_view kOtherProviderThreads =
      "SELECT EXISTS (SELECT 1 FROM message WHERE thread_id = ?1 AND id != ?2\n"
      "   AND provider_thread_id IS NOT NULL AND provider_thread_id != ?3)";
  constexpr std::string_view kStore = "UPDATE message SET thread_id = ?1, provider_thread_id = ?2 WHERE id = ?3";

  std::int64_t old_thread = 0;
  std::string subject;
  std::int64_t date = 0;
  {
    auto st = conn.prepare(kRead);
    if (!st) return std::unexpected(st.error());
    st->bind(1, message_id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(no_rows());
    auto t = st->get_int64(0);
    auto s = st->get_text(1);
    auto d = st->get_int64(2);
    if (!t) return std::unexpected(t.error());
    if (!s) return std::unexpected(s.error());
    if (!d) return std::unexpected(d.error());
    old_thread = *t;
    subject = std::move(*s);
    date = *d;
  }

  std::int64_t target = old_thread;
  auto other = conn.query_int64(kOtherOfThread, account_id, provider_thread_id, message_id);
  if (!other) return std::unexpected(other.error());
  if (*other) {
    target = **other;
  } else {
    auto mixed = conn.query_int64(kOtherProviderThreads, old_thread, message_id, provider_thread_id);
    if (!mixed) return std::unexpected(mixed.error());
    if (mixed->value_or(0) != 0) {
      const SubjectKey key = subject_key(subject);
      auto created = create_thread(conn, account_id, provider_thread_id, key.key, subject, date);
      if (!created) return std::unexpected(created.error());
      target = *created;
    }
  }
  if (auto ran = conn.execute(kStore, target, provider_thread_id, message_id); !ran) {
    return std::unexpected(ran.error());
  }
  if (target == old_thread) return std::vector<std::int64_t>{old_thread};
  return std::vector<std::int64_t>{target, old_thread};
}

Result<std::vector<std::int64_t>> merge_by_references(db::Connection& conn, std::int64_t account_id,
                                                      ThreadHint hint, std::int64_t message_id,
                                                      const std::set<std::string>& references) {
  constexpr std::string_view kRead =
      "SELECT thread_id, rfc_message_id, provider_thread_id FROM message WHERE id = ?1";
  constexpr std::string_view kMoveOne = "UPDATE message SET thread_id = ?1 WHERE id = ?2";

  StoredMessage m;
  {
    auto st = conn.prepare(kRead);
    if (!st) return std::unexpected(st.error());
    st->bind(1, message_id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(no_rows());
    auto t = st->get_int64(0);
    if (!t) return std::unexpected(t.error());
    // The ids are only compared, so they are taken byte for byte, whatever their encoding.
    m = {*t, st->opt_text(1), st->opt_text(2)};
  }
  const std::int64_t old_thread = m.thread_id;
  if (hint == ThreadHint::Reliable && m.provider_thread_id) return std::vector<std::int64_t>{old_thread};

  std::set<std::int64_t> candidates{old_thread};
  {
    auto lookup = ThreadsOfMessageId::prepare(conn, account_id);
    if (!lookup) return std::unexpected(lookup.error());
    for (const std::string& ref : references) {
      if (m.rfc_message_id && ref == *m.rfc_message_id) continue;
      if (auto ok = lookup->add(ref, candidates); !ok) return std::unexpected(ok.error());
    }
  }

  if (hint == ThreadHint::Reliable) {
    // The provider owns threading: only this message moves, and no thread is merged.
    for (std::int64_t candidate : candidates) {
      if (candidate == old_thread) continue;
      if (auto ran = conn.execute(kMoveOne, candidate, message_id); !ran) return std::unexpected(ran.error());
      return std::vector<std::int64_t>{candidate, old_thread};
    }
    return std::vector<std::int64_t>{old_thread};
  }

  const std::int64_t target = *candidates.begin();
  for (std::int64_t candidate : candidates) {
    if (candidate == target) continue;
    if (auto ok = carry_seen_mark(conn, target, candidate); !ok) return std::unexpected(ok.error());
  }
  return std::vector<std::int64_t>(candidates.begin(), candidates.end());
}

}  // namespace threading

namespace containers {

Result<std::set<std::int64_t>> find_or_create(WriteTx& tx, std::int64_t account_id,
                                              const std::vector<std::string>& remote_ids) {
  constexpr std::string_view kFind = "SELECT id FROM container WHERE account_id = ?1 AND remote_id = ?2";
  constexpr std::string_view kCreate = "INSERT INTO container(account_id, remote_id, name) VALUES (?1, ?2, '')";
  std::set<std::int64_t> out;
  for (const std::string& remote_id : remote_ids) {
    auto found = tx.conn.query_int64(kFind, account_id, remote_id);
    if (!found) return std::unexpected(found.error());
    if (*found) {
      out.insert(**found);
      continue;
    }
    if (auto ran = tx.conn.execute(kCreate, account_id, remote_id); !ran) return std::unexpected(ran.error());
    out.insert(tx.conn.last_insert_rowid());
  }
  return out;
}

Status set_message_containers(WriteTx& tx, std::int64_t message_id, const std::set<std::int64_t>& container_ids) {
  constexpr std::string_view kClear = "DELETE FROM message_container WHERE message_id = ?1";
  constexpr std::string_view kAdd = "INSERT INTO message_container(message_id, container_id) VALUES (?1, ?2)";
  if (auto ran = tx.conn.execute(kClear, message_id); !ran) return ran;
  for (std::int64_t container : container_ids) {
    if (auto ran = tx.conn.execute(kAdd, message_id, container); !ran) return ran;
  }
  return {};
}

}  // namespace containers

namespace accounts {

Result<bool> membership(db::Connection& conn, std::int64_t account_id) {
  // The column is NOT NULL, so nothing back means no row.
  auto text = conn.query_text("SELECT membership FROM account WHERE id = ?1", account_id);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::unexpected(CoreError::not_found());
  return **text == "multi";
}

}  // namespace accounts

namespace messages {

namespace {
constexpr std::string_view kByRemoteId = "SELECT id FROM message WHERE account_id = ?1 AND remote_id = ?2";
}

Result<std::optional<std::int64_t>> find_by_remote_id(db::Connection& conn, std::int64_t account_id,
                                                      std::string_view remote_id) {
  return conn.query_int64(kByRemoteId, account_id, remote_id);
}

Result<std::int64_t> id_by_remote_id(db::Connection& conn, std::int64_t account_id, std::string_view remote_id) {
  auto id = find_by_remote_id(conn, account_id, remote_id);
  if (!id) return std::unexpected(id.error());
  if (!*id) return std::unexpected(no_rows());
  return **id;
}

}  // namespace messages

}  // namespace velmorant

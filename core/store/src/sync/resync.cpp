#include "velmorant/store/sync/resync.hpp"

#include <set>
#include <utility>

#include "velmorant/store/sync/local_change.hpp"
#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/threads/message_removal.hpp"

namespace velmorant::apply {
namespace {

// Messages the walk did not report, in the account's folder or in the whole account.
constexpr std::string_view kUnseenInFolder =
    "SELECT m.id, m.thread_id, m.remote_id FROM message m\n"
    "  JOIN message_container mc ON mc.message_id = m.id\n"
    "  JOIN container c ON c.id = mc.container_id\n"
    " WHERE c.account_id = ?1 AND c.remote_id = ?3\n"
    "   AND NOT EXISTS (SELECT 1 FROM sync_seen s\n"
    "                    WHERE s.account_id = ?1 AND s.scope = ?2 AND s.message_id = m.id)\n"
    " ORDER BY m.id";
constexpr std::string_view kUnseenInAccount =
    "SELECT m.id, m.thread_id, m.remote_id FROM message m WHERE m.account_id = ?1\n"
    "   AND NOT EXISTS (SELECT 1 FROM sync_seen s\n"
    "                    WHERE s.account_id = ?1 AND s.scope = ?2 AND s.message_id = m.id)\n"
    " ORDER BY m.id";

// The rows of a bound unseen query that qualify: a message with a local change never does.
Result<std::vector<UnseenMessage>> qualifying(db::Connection& conn, db::Statement& st) {
  std::vector<UnseenMessage> rows;
  auto read = db::collect(st, [](const db::Statement& row) -> Result<UnseenMessage> {
    auto id = row.get_int64(0);
    auto thread = row.get_int64(1);
    auto remote = row.get_text(2);
    if (!id) return std::unexpected(id.error());
    if (!thread) return std::unexpected(thread.error());
    if (!remote) return std::unexpected(remote.error());
    return UnseenMessage{*id, *thread, std::move(*remote)};
  });
  if (!read) return std::unexpected(read.error());
  rows = std::move(*read);
  std::vector<UnseenMessage> out;
  for (UnseenMessage& row : rows) {
    auto local = local_change::message_has_local_change(conn, row.message_id);
    if (!local) return std::unexpected(local.error());
    if (!*local) out.push_back(std::move(row));
  }
  return out;
}

Result<std::vector<std::string>> remote_ids(Result<std::vector<UnseenMessage>> rows) {
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> out;
  out.reserve(rows->size());
  for (UnseenMessage& row : *rows) out.push_back(std::move(row.remote_id));
  return out;
}

}  // namespace

Status clear_resync_marks(WriteTx& tx, std::int64_t account_id, std::string_view scope) {
  constexpr std::string_view kSql = "DELETE FROM sync_seen WHERE account_id = ?1 AND scope = ?2";
  return tx.conn.execute(kSql, account_id, scope);
}

Result<std::vector<UnseenMessage>> unseen_messages(WriteTx& tx, std::int64_t account_id, std::string_view scope,
                                                   std::string_view container_remote_id) {
  auto st = tx.conn.prepare(kUnseenInFolder);
  if (!st) return std::unexpected(st.error());
  st->bind_all(account_id, scope, container_remote_id);
  return qualifying(tx.conn, *st);
}

Result<std::vector<std::string>> unseen_folder_remote_ids(WriteTx& tx, std::int64_t account_id,
                                                          std::string_view scope,
                                                          std::string_view container_remote_id) {
  return remote_ids(unseen_messages(tx, account_id, scope, container_remote_id));
}

Result<std::vector<std::string>> unseen_remote_ids(WriteTx& tx, std::int64_t account_id, std::string_view scope) {
  auto st = tx.conn.prepare(kUnseenInAccount);
  if (!st) return std::unexpected(st.error());
  st->bind_all(account_id, scope);
  return remote_ids(qualifying(tx.conn, *st));
}

Result<std::size_t> finish_resync(WriteTx& tx, std::int64_t account_id, std::string_view scope,
                                  std::string_view container_remote_id) {
  auto rows = unseen_messages(tx, account_id, scope, container_remote_id);
  if (!rows) return std::unexpected(rows.error());
  std::set<std::int64_t> threads;
  for (const UnseenMessage& row : *rows) {
    if (auto ok = delete_message(tx, row.message_id); !ok) return std::unexpected(ok.error());
    threads.insert(row.thread_id);
  }
  for (std::int64_t thread : threads) {
    if (auto ok = aggregate::refresh_thread(tx, thread); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = clear_resync_marks(tx, account_id, scope); !ok) return std::unexpected(ok.error());
  return rows->size();
}

}  // namespace velmorant::apply

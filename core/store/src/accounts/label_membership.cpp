#include "velmorant/store/accounts/label_membership.hpp"

#include <string_view>

#include "velmorant/store/content/mail_text.hpp"
#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/accounts/label_catalog.hpp"

namespace velmorant::labels {
namespace {

constexpr std::string_view kLabelByRemoteId = "SELECT id FROM label WHERE account_id = ?1 AND remote_id = ?2";

Result<std::set<std::int64_t>> collect_set(db::Connection& conn, std::string_view sql, std::int64_t id) {
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, id);
  auto ids = db::collect_ids(*st);
  if (!ids) return std::unexpected(ids.error());
  return std::set<std::int64_t>(ids->begin(), ids->end());
}

}  // namespace

Result<std::set<std::int64_t>> resolve_remote_labels(WriteTx& tx, std::int64_t account_id,
                                                     const std::vector<std::string>& remote_ids) {
  std::set<std::int64_t> out;
  for (const std::string& remote_id : remote_ids) {
    if (mail_text::trim(remote_id).empty()) continue;
    auto found = tx.conn.query_int64(kLabelByRemoteId, account_id, remote_id);
    if (!found) return std::unexpected(found.error());
    if (*found) {
      out.insert(**found);
      continue;
    }
    // A label the catalogue has not listed yet: a server label named by its id.
    RemoteLabel label;
    label.remote_id = remote_id;
    label.name = remote_id;
    auto created = apply_label_catalog(tx, account_id, label);
    if (!created) return std::unexpected(created.error());
    out.insert(*created);
  }
  return out;
}

Result<bool> set_provider_labels(db::Connection& conn, std::int64_t message_id,
                                 const std::set<std::int64_t>& label_ids) {
  constexpr std::string_view kProviderLabels =
      "SELECT ml.label_id FROM message_label ml JOIN label l ON l.id = ml.label_id\n"
      " WHERE ml.message_id = ?1 AND l.scope != 'local' ORDER BY ml.label_id";
  constexpr std::string_view kDropProviderLabels =
      "DELETE FROM message_label WHERE message_id = ?1\n"
      "   AND label_id IN (SELECT id FROM label WHERE scope != 'local')";
  constexpr std::string_view kAdd = "INSERT OR IGNORE INTO message_label(message_id, label_id) VALUES (?1, ?2)";
  auto current = collect_set(conn, kProviderLabels, message_id);
  if (!current) return std::unexpected(current.error());
  if (*current == label_ids) return false;
  if (auto ran = conn.execute(kDropProviderLabels, message_id); !ran) return std::unexpected(ran.error());
  for (std::int64_t label : label_ids) {
    if (auto ran = conn.execute(kAdd, message_id, label); !ran) return std::unexpected(ran.error());
  }
  return true;
}

Result<std::set<std::int64_t>> message_label_ids(db::Connection& conn, std::int64_t message_id) {
  constexpr std::string_view kSql =
      "SELECT label_id FROM message_label WHERE message_id = ?1 ORDER BY label_id";
  return collect_set(conn, kSql, message_id);
}

Result<std::set<std::int64_t>> threads_with_label(db::Connection& conn, std::int64_t label_id) {
  constexpr std::string_view kSql =
      "SELECT DISTINCT m.thread_id FROM message_label ml JOIN message m ON m.id = ml.message_id\n"
      " WHERE ml.label_id = ?1 ORDER BY m.thread_id";
  return collect_set(conn, kSql, label_id);
}

Status refresh_label_threads(WriteTx& tx, std::int64_t label_id) {
  auto threads = threads_with_label(tx.conn, label_id);
  if (!threads) return std::unexpected(threads.error());
  for (std::int64_t thread : *threads) {
    if (auto done = aggregate::refresh_thread(tx, thread); !done) return done;
  }
  return {};
}

}  // namespace velmorant::labels

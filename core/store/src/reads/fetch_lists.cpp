// The sync engine's fetch lists and counts, the label catalogue, the summary input and the label
// reads of chosen threads, each on one pooled reader.
#include <limits>

#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/documents/json_writer.hpp"
#include "velmorant/store/accounts/label_uses.hpp"
#include "velmorant/store/reads/pooled_reads.hpp"

namespace velmorant::read {

namespace {

// Sizes beyond what SQLite's integers hold mean "no bound".
std::int64_t size_bound(std::uint64_t max_size) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(max_size > kMax ? kMax : max_size);
}

}  // namespace

Result<LabelCatalogRows> label_list(ReaderPool& pool, std::int64_t account_id) {
  return with_reader(pool, [&](db::Connection& conn) { return queries::label_catalog_rows(conn, account_id); });
}

Result<std::optional<SummaryInput>> summary_inputs(ReaderPool& pool, std::int64_t message_id) {
  return with_reader(pool, [&](db::Connection& conn) { return queries::summary_input_rows(conn, message_id); });
}

Result<std::vector<std::int64_t>> thread_labels(ReaderPool& pool, std::int64_t thread_id) {
  return with_reader(pool, [&](db::Connection& conn) { return labels::shown_thread_labels(conn, thread_id); });
}

Result<std::vector<std::pair<std::int64_t, std::uint32_t>>> label_uses(ReaderPool& pool,
                                                                      const std::vector<std::int64_t>& thread_ids) {
  return with_reader(pool, [&](db::Connection& conn) { return label_uses(conn, thread_ids); });
}

Result<std::uint64_t> count_bodies_to_fetch(ReaderPool& pool, std::int64_t account_id, std::int64_t cutoff) {
  constexpr std::string_view kSql =
      "SELECT count(*) FROM message\n"
      " WHERE account_id = ?1 AND body_state < 2 AND (date >= ?2 OR is_draft = 1)\n"
      "   AND substr(remote_id, 1, 6) <> 'local:'";
  return query_count(pool, kSql, account_id, cutoff);
}

Result<RemoteIdPairs> bodies_to_fetch(ReaderPool& pool, std::int64_t account_id, std::int64_t cutoff,
                                      std::uint32_t limit) {
  constexpr std::string_view kSql =
      "SELECT id, remote_id FROM message\n"
      " WHERE account_id = ?1 AND body_state < 2 AND (date >= ?2 OR is_draft = 1)\n"
      "   AND substr(remote_id, 1, 6) <> 'local:'\n"
      " ORDER BY date DESC, id DESC LIMIT ?3";
  return query_id_remote_pairs(pool, kSql, account_id, cutoff, limit);
}

// A body answer carries the message's headers too, so the messages a body step will fetch (recent
// ones, drafts, the Inbox's) are left to it: fetching their headers apart spent a second call on
// each, and a first sync of a few thousand Inbox messages then ran out of the account's call
// budget for ten minutes just short of its end.
#define VL_HEADERS_APART_WHERE                                                                    \
  " WHERE m.account_id = ?1 AND m.headers_state < 2 AND substr(m.remote_id, 1, 6) <> 'local:'\n"  \
  "   AND NOT (m.body_state < 2 AND (m.date >= ?2 OR m.is_draft = 1 OR EXISTS (\n"                 \
  "     SELECT 1 FROM message_container mc JOIN container c ON c.id = mc.container_id\n"           \
  "      WHERE mc.message_id = m.id AND c.account_id = ?1 AND c.role = 'inbox')))"

Result<std::uint64_t> count_headers_to_fetch(ReaderPool& pool, std::int64_t account_id, std::int64_t cutoff) {
  constexpr std::string_view kSql = "SELECT count(*) FROM message m\n" VL_HEADERS_APART_WHERE;
  return query_count(pool, kSql, account_id, cutoff);
}

Result<RemoteIdPairs> headers_to_fetch(ReaderPool& pool, std::int64_t account_id, std::int64_t cutoff,
                                       std::uint32_t limit) {
  constexpr std::string_view kSql =
      "SELECT m.id, m.remote_id FROM message m\n" VL_HEADERS_APART_WHERE "\n ORDER BY m.date DESC, m.id DESC LIMIT ?3";
  return query_id_remote_pairs(pool, kSql, account_id, cutoff, limit);
}

#undef VL_HEADERS_APART_WHERE

// Inbox membership is tested per message, so a message is counted once whatever its folders.
#define VL_OLD_INBOX_WHERE                                                                      \
  " WHERE m.account_id = ?1 AND m.body_state < 2 AND m.date < ?2 AND m.is_draft = 0\n"          \
  "   AND substr(m.remote_id, 1, 6) <> 'local:'\n"                                              \
  "   AND EXISTS (SELECT 1 FROM message_container mc JOIN container c ON c.id = mc.container_id\n" \
  "                WHERE mc.message_id = m.id AND c.account_id = ?1 AND c.role = 'inbox')"

Result<std::uint64_t> count_old_inbox_bodies_to_fetch(ReaderPool& pool, std::int64_t account_id,
                                                      std::int64_t before) {
  constexpr std::string_view kSql = "SELECT count(*) FROM message m\n" VL_OLD_INBOX_WHERE;
  return query_count(pool, kSql, account_id, before);
}

Result<RemoteIdPairs> old_inbox_bodies_to_fetch(ReaderPool& pool, std::int64_t account_id, std::int64_t before,
                                                std::uint32_t limit) {
  constexpr std::string_view kSql =
      "SELECT m.id, m.remote_id FROM message m\n" VL_OLD_INBOX_WHERE "\n ORDER BY m.date DESC, m.id DESC LIMIT ?3";
  return query_id_remote_pairs(pool, kSql, account_id, before, limit);
}

#undef VL_OLD_INBOX_WHERE

Result<std::uint64_t> count_attachments_to_fetch(ReaderPool& pool, std::int64_t account_id, std::int64_t since,
                                                 std::uint64_t max_size) {
  // The conditions of `queries::attachments_to_fetch`.
  constexpr std::string_view kSql =
      "SELECT count(*) FROM attachment a JOIN message m ON m.id = a.message_id\n"
      " WHERE m.account_id = ?1 AND a.sha256 IS NULL AND m.date >= ?2 AND a.size <= ?3\n"
      "   AND a.remote_id IS NOT NULL";
  return query_count(pool, kSql, account_id, since, size_bound(max_size));
}

Result<std::uint64_t> count_messages(ReaderPool& pool, std::int64_t account_id) {
  constexpr std::string_view kSql = "SELECT count(*) FROM message WHERE account_id = ?1";
  return query_count(pool, kSql, account_id);
}

Result<RemoteIdPairs> thread_bodies_to_fetch(ReaderPool& pool, const std::vector<std::int64_t>& thread_ids) {
  constexpr std::string_view kSql =
      "SELECT id, remote_id FROM message\n"
      " WHERE thread_id = ?1 AND body_state < 2 AND substr(remote_id, 1, 6) <> 'local:'\n"
      " ORDER BY date DESC, id DESC";
  RemoteIdPairs out;
  for (std::int64_t thread_id : thread_ids) {
    auto part = query_id_remote_pairs(pool, kSql, thread_id);
    if (!part) return std::unexpected(part.error());
    out.insert(out.end(), std::make_move_iterator(part->begin()), std::make_move_iterator(part->end()));
  }
  return out;
}

Result<RemoteIdPairs> messages_by_remote_ids(ReaderPool& pool, std::int64_t account_id,
                                             const std::vector<std::string>& remote_ids) {
  constexpr std::string_view kSql =
      "SELECT id, remote_id FROM message\n"
      " WHERE account_id = ?1 AND remote_id IN (SELECT value FROM json_each(?2))\n"
      " ORDER BY id";
  if (remote_ids.empty()) return RemoteIdPairs{};
  const std::string list = json::strings_to_json(remote_ids);
  return query_id_remote_pairs(pool, kSql, account_id, list);
}

}  // namespace velmorant::read

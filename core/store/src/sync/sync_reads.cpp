#include "velmorant/store/sync/sync_reads.hpp"

#include "velmorant/store/foundation/read_rows.hpp"

namespace velmorant {

namespace {

Result<bool> exists(db::Connection& conn, std::string_view sql, auto&&... args) {
  auto v = conn.query_int64(sql, args...);
  if (!v) return std::unexpected(v.error());
  return v->value_or(0) != 0;
}

// Whether the message `m` is in the account's Sent folder.
#define VL_IN_SENT(m)                                                                                      \
  "EXISTS (SELECT 1 FROM message_container sc JOIN container sk ON sk.id = sc.container_id AND sk.role = 'sent'" \
  " WHERE sc.message_id = " m ".id)"

// The remote id of the stored sent copy of the draft's message `dm`, whose Message-ID is `rfc`, or
// NULL: a message of the account in its Sent folder that the provider gave (no local one) and that
// is no draft. Either the draft's own message, once the provider no longer calls it a draft (where
// a provider reports the message it sent under the draft's own id; Gmail's drafts.send documents a
// new message), or another message with that Message-ID that is no draft's (Graph saves a copy of
// its own, and so does Gmail's send); the own message comes first.
#define VL_SENT_COPY(dm, rfc)                                                                              \
  "CASE WHEN " dm ".is_draft = 0 AND " dm ".remote_id NOT LIKE 'local:%' AND " VL_IN_SENT(dm) " THEN " dm     \
  ".remote_id\n"                                                                                           \
  "  ELSE (SELECT c.remote_id FROM message c\n"                                                            \
  "         WHERE c.account_id = " dm ".account_id AND c.rfc_message_id = " rfc " AND c.id != " dm ".id\n"     \
  "           AND c.is_draft = 0 AND c.remote_id NOT LIKE 'local:%' AND " VL_IN_SENT("c") "\n"               \
  "           AND NOT EXISTS (SELECT 1 FROM draft cd WHERE cd.message_id = c.id) ORDER BY c.id LIMIT 1) END"

// The draft `d` of the send `p`, which the user has not acted on since: no later send or deletion
// of the same message. (A damaged `targets` text names no message.)
#define VL_DRAFT_OF_SEND(p, d)                                                                             \
  d ".message_id IN (SELECT value FROM json_each(CASE WHEN json_valid(" p ".targets) THEN " p                \
  ".targets ELSE '[]' END))\n"                                                                             \
  "   AND NOT EXISTS (SELECT 1 FROM pending_mutation o WHERE o.id > " p ".id\n"                              \
  "                    AND o.kind IN ('draft_send', 'draft_delete') AND o.targets = " p ".targets)"

}  // namespace

namespace queries {

Result<std::optional<MessageRemoteRef>> message_remote_ref(db::Connection& conn, std::int64_t message_id) {
  // A message the provider has not got yet ("local:" plus its draft's id) has no id to hand out:
  // replaying a change with it would make the provider answer "gone" for a live draft.
  constexpr std::string_view kSql =
      "SELECT account_id, remote_id FROM message WHERE id = ?1 AND substr(remote_id, 1, 6) != 'local:'";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, message_id);
  return rows::next_row<MessageRemoteRef>(*st, [](const db::Statement& s) -> Result<MessageRemoteRef> {
    auto account = s.get_int64(0);
    if (!account) return std::unexpected(account.error());
    auto remote = s.get_text(1);
    if (!remote) return std::unexpected(remote.error());
    return MessageRemoteRef{*account, std::move(*remote)};
  });
}

Result<std::optional<std::int64_t>> last_synced_at(db::Connection& conn, std::int64_t account_id) {
  return conn.query_int64("SELECT max(synced_at) FROM sync_cursor WHERE account_id = ?1", account_id);
}

Result<std::optional<std::string>> container_remote_id(db::Connection& conn, std::int64_t container_id) {
  return conn.query_text("SELECT remote_id FROM container WHERE id = ?1 AND substr(remote_id, 1, 6) != 'local:'",
                         container_id);
}

Result<std::vector<std::int64_t>> message_ids_by_remote_id(db::Connection& conn, std::int64_t account_id,
                                                           const std::vector<std::string>& remote_ids) {
  constexpr std::string_view kSql = "SELECT id FROM message WHERE account_id = ?1 AND remote_id = ?2";
  std::vector<std::int64_t> out;
  if (remote_ids.empty()) return out;
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  for (const auto& remote : remote_ids) {
    st->reset();
    st->bind_all(account_id, remote);
    auto id = db::next_id(*st);
    if (!id) return std::unexpected(id.error());
    if (*id) out.push_back(**id);
  }
  return out;
}

Result<std::vector<std::int64_t>> ids_without_body(db::Connection& conn, const std::vector<std::int64_t>& message_ids) {
  constexpr std::string_view kSql = "SELECT id FROM message WHERE id = ?1 AND body_state = 0";
  std::vector<std::int64_t> out;
  if (message_ids.empty()) return out;
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  for (std::int64_t id : message_ids) {
    st->reset();
    st->bind_all(id);
    auto found = db::next_id(*st);
    if (!found) return std::unexpected(found.error());
    if (*found) out.push_back(**found);
  }
  return out;
}

Result<std::optional<std::string>> sync_cursor(db::Connection& conn, std::int64_t account_id, std::string_view scope) {
  return conn.query_text("SELECT cursor FROM sync_cursor WHERE account_id = ?1 AND scope = ?2", account_id, scope);
}

Result<std::uint32_t> sends_in_flight(db::Connection& conn) {
  constexpr std::string_view kSql =
      "SELECT count(*) FROM pending_mutation WHERE kind = 'draft_send' AND state IN ('queued', 'inflight')";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(CoreError::store("Query returned no rows"));
  return rows::get_u32(*st, 0);
}

Result<bool> draft_echo_check(db::Connection& conn, std::int64_t account_id, std::string_view provider_message_id,
                              std::optional<std::string_view> provider_version) {
  constexpr std::string_view kSql =
      "SELECT EXISTS(SELECT 1 FROM draft d JOIN message m ON m.id = d.message_id\n"
      "               WHERE m.account_id = ?1 AND m.remote_id = ?2\n"
      "                 AND (d.provider_version = ?3 OR d.rev > d.synced_rev\n"
      "                      OR d.state IN ('held', 'sending', 'discarded')))";
  return exists(conn, kSql, account_id, provider_message_id, provider_version);
}

Result<std::optional<std::int64_t>> draft_id_of_message(db::Connection& conn, std::int64_t message_id) {
  return conn.query_int64("SELECT id FROM draft WHERE message_id = ?1", message_id);
}

Result<std::optional<std::vector<std::uint8_t>>> draft_provider_state(db::Connection& conn, std::int64_t draft_id) {
  constexpr std::string_view kSql = "SELECT provider_state FROM draft WHERE id = ?1";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, draft_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(CoreError::store("Query returned no rows"));
  if (st->is_null(0)) return std::optional<std::vector<std::uint8_t>>{};
  if (st->column_type(0) != 4 /* SQLITE_BLOB */)
    return std::unexpected(CoreError::store("provider state is not stored as bytes"));
  return std::optional<std::vector<std::uint8_t>>(st->blob(0));
}

Result<bool> signature_not_offered(db::Connection& conn, std::int64_t account_id) {
  auto v = conn.query_int64("SELECT NOT signature_offered FROM account WHERE id = ?1", account_id);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::unexpected(CoreError::not_found());
  return **v != 0;
}

Result<ComposeDoc> account_signature(db::Connection& conn, std::int64_t account_id) {
  constexpr std::string_view kSql = "SELECT signature_json FROM account WHERE id = ?1";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, account_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(CoreError::not_found());
  auto text = st->get_opt_text(0);
  if (!text) return std::unexpected(text.error());
  if (!*text) return ComposeDoc{};
  return json::parse_compose_doc(**text);
}

Result<OutboxCounts> outbox_counts(db::Connection& conn, std::int64_t account_id) {
  // A send given up unconfirmed is open while its draft is there, not discarded, not sent or
  // discarded again since, and no sent copy of its message is stored.
  constexpr std::string_view kSql =
      "SELECT coalesce(sum(state IN ('queued', 'inflight')), 0),\n"
      "       coalesce(sum(state = 'failed' AND NOT unconfirmed), 0), coalesce(sum(state = 'failed' AND open), 0)\n"
      "  FROM (SELECT p.state, p.kind = 'draft_send' AND p.last_error IS ?2 AS unconfirmed,\n"
      "               CASE WHEN p.state = 'failed' AND p.kind = 'draft_send' AND p.last_error IS ?2 THEN\n"
      "                 EXISTS (SELECT 1 FROM draft d JOIN message dm ON dm.id = d.message_id\n"
      "                          WHERE " VL_DRAFT_OF_SEND("p", "d") " AND d.state != 'discarded'\n"
      "                            AND (" VL_SENT_COPY("dm", "dm.rfc_message_id") ") IS NULL)\n"
      "               ELSE 0 END AS open\n"
      "          FROM pending_mutation p WHERE p.account_id = ?1)";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, account_id);
  st->bind(2, kUnconfirmedSendText);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(CoreError::store("Query returned no rows"));
  auto pending = rows::get_u32(*st, 0);
  if (!pending) return std::unexpected(pending.error());
  auto failed = rows::get_u32(*st, 1);
  if (!failed) return std::unexpected(failed.error());
  auto unconfirmed = rows::get_u32(*st, 2);
  if (!unconfirmed) return std::unexpected(unconfirmed.error());
  return OutboxCounts{*pending, *failed, *unconfirmed};
}

Result<std::optional<std::string>> sent_copy(db::Connection& conn, std::int64_t draft_id) {
  constexpr std::string_view kSql =
      "SELECT " VL_SENT_COPY("dm", "dm.rfc_message_id") "\n"
      "  FROM draft d JOIN message dm ON dm.id = d.message_id WHERE d.id = ?1";
  return conn.query_text(kSql, draft_id);
}

Result<std::vector<FoundSend>> found_sends(db::Connection& conn, std::int64_t account_id) {
  constexpr std::string_view kSql =
      "SELECT entry, draft, copy, copy = own FROM\n"
      " (SELECT p.id AS entry, d.id AS draft, dm.remote_id AS own, " VL_SENT_COPY("dm", "dm.rfc_message_id") " AS copy\n"
      "    FROM pending_mutation p JOIN draft d JOIN message dm ON dm.id = d.message_id\n"
      "   WHERE p.account_id = ?1 AND p.kind = 'draft_send' AND p.state = 'failed' AND p.last_error IS ?2\n"
      "     AND d.state = 'failed' AND " VL_DRAFT_OF_SEND("p", "d") ")\n"
      " WHERE copy IS NOT NULL ORDER BY entry";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, account_id);
  st->bind(2, kUnconfirmedSendText);
  return db::collect(*st, [](const db::Statement& row) -> Result<FoundSend> {
    auto entry = row.get_int64(0);
    if (!entry) return std::unexpected(entry.error());
    auto draft = row.get_int64(1);
    if (!draft) return std::unexpected(draft.error());
    auto copy = row.get_text(2);
    if (!copy) return std::unexpected(copy.error());
    auto own = row.get_bool(3);
    if (!own) return std::unexpected(own.error());
    return FoundSend{*entry, *draft, std::move(*copy), *own};
  });
}

#undef VL_DRAFT_OF_SEND
#undef VL_SENT_COPY
#undef VL_IN_SENT

Result<std::optional<std::int64_t>> next_draft_due(db::Connection& conn, std::int64_t account_id) {
  constexpr std::string_view kSql =
      "SELECT min(max(p.not_before, coalesce(p.next_attempt_at, 0)))\n"
      "  FROM pending_mutation p\n"
      " WHERE p.state = 'queued' AND p.account_id = ?1\n"
      "   AND p.kind IN ('draft_save', 'draft_send', 'draft_delete')\n"
      "   AND NOT EXISTS (SELECT 1 FROM pending_mutation o\n"
      "                    WHERE o.id < p.id AND o.state IN ('queued', 'inflight')\n"
      "                      AND o.kind IN ('draft_save', 'draft_send', 'draft_delete')\n"
      "                      AND EXISTS (SELECT 1 FROM json_each(o.targets) ot, json_each(p.targets) pt\n"
      "                                   WHERE ot.value = pt.value))\n"
      "   AND NOT (p.kind = 'draft_send'\n"
      "            AND EXISTS (SELECT 1 FROM draft d JOIN draft_attachment da ON da.draft_id = d.id\n"
      "                         WHERE d.message_id IN (SELECT value FROM json_each(p.targets))\n"
      "                           AND da.state NOT IN ('done', 'failed')))";
  return conn.query_int64(kSql, account_id);
}

Result<std::optional<std::int64_t>> next_change_due(db::Connection& conn, std::int64_t account_id) {
  constexpr std::string_view kSql =
      "SELECT min(max(not_before, coalesce(next_attempt_at, 0))) FROM pending_mutation\n"
      " WHERE state = 'queued' AND account_id = ?1\n"
      "   AND kind NOT IN ('draft_save', 'draft_send', 'draft_delete')";
  return conn.query_int64(kSql, account_id);
}

Result<bool> label_op_pending(db::Connection& conn, std::int64_t mutation_id, std::string_view kind,
                              std::int64_t label_id) {
  constexpr std::string_view kSql =
      "SELECT EXISTS(SELECT 1 FROM pending_mutation\n"
      "               WHERE id > ?1 AND kind = ?2 AND state IN ('queued', 'inflight')\n"
      "                 AND json_extract(args, '$.label') = ?3)";
  return exists(conn, kSql, mutation_id, kind, label_id);
}

}  // namespace queries
}  // namespace velmorant

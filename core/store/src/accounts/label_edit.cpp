#include "velmorant/store/accounts/label_edit.hpp"

#include <fmt/format.h>

#include "velmorant/store/content/mail_text.hpp"
#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/foundation/check.hpp"
#include "velmorant/store/accounts/label_membership.hpp"

namespace velmorant {
namespace labels {
namespace {

constexpr std::string_view kManagedLabel = "this label is managed by the provider";
constexpr std::string_view kManagedGroup = "this group is managed by the provider";

}  // namespace

Result<std::string> clean_label_name(std::string_view name) {
  const std::string_view trimmed = mail_text::trim(name);
  if (trimmed.empty()) return std::unexpected(CoreError::invalid_argument("a label needs a name"));
  return std::string(trimmed);
}

Status check_name_free(db::Connection& conn, std::int64_t account_id, std::string_view name,
                       std::optional<std::int64_t> leave_out) {
  constexpr std::string_view kSql =
      "SELECT EXISTS(SELECT 1 FROM label WHERE account_id = ?1 AND scope != 'system'\n"
      "                 AND lower(name) = lower(?2) AND id IS NOT ?3)";
  auto taken = conn.query_int64(kSql, account_id, name, leave_out);
  if (!taken) return std::unexpected(taken.error());
  if (taken->value_or(0) != 0) {
    return std::unexpected(CoreError::invalid_argument(fmt::format("there's already a label called \u201c{}\u201d", name)));
  }
  return {};
}

Result<LabelFacts> label_info(db::Connection& conn, std::int64_t label_id) {
  constexpr std::string_view kSql =
      "SELECT account_id, scope, name, colour FROM label WHERE id = ?1 AND pending IS NOT 'delete'";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, label_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return not_found();
  auto account = st->get_int64(0);
  if (!account) return std::unexpected(account.error());
  auto scope = st->get_text(1);
  if (!scope) return std::unexpected(scope.error());
  auto name = st->get_text(2);
  if (!name) return std::unexpected(name.error());
  auto colour = st->get_text(3);
  if (!colour) return std::unexpected(colour.error());
  return LabelFacts{*account, label_scope_from_name(*scope), std::move(*name), std::move(*colour)};
}

Result<std::set<std::int64_t>> label_scope_and_group(db::Connection& conn, std::int64_t account_id,
                                                     std::int64_t label_id) {
  constexpr std::string_view kSql =
      "SELECT l.scope, l.group_id, coalesce(g.exclusive, 0) FROM label l\n"
      "  LEFT JOIN label_group g ON g.id = l.group_id\n"
      " WHERE l.id = ?1 AND l.account_id = ?2";
  bool exclusive = false;
  {
    auto st = conn.prepare(kSql);
    if (!st) return std::unexpected(st.error());
    st->bind_all(label_id, account_id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return not_found();
    auto scope = st->get_text(0);
    if (!scope) return std::unexpected(scope.error());
    auto group = st->get_opt_int64(1);
    if (!group) return std::unexpected(group.error());
    auto flag = st->get_bool(2);
    if (!flag) return std::unexpected(flag.error());
    if (*scope != "local" && *scope != "server") return std::unexpected(CoreError::invalid_argument(std::string(kManagedLabel)));
    exclusive = group->has_value() && *flag;
  }
  if (!exclusive) return std::set<std::int64_t>{};
  return exclusive_siblings(conn, label_id);
}

Result<std::set<std::int64_t>> exclusive_siblings(db::Connection& conn, std::int64_t label_id) {
  constexpr std::string_view kSql =
      "SELECT o.id FROM label l JOIN label_group g ON g.id = l.group_id\n"
      "  JOIN label o ON o.group_id = g.id\n"
      " WHERE l.id = ?1 AND g.exclusive = 1 AND o.id != l.id ORDER BY o.id";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, label_id);
  auto ids = db::collect_ids(*st);
  if (!ids) return std::unexpected(ids.error());
  return std::set<std::int64_t>(ids->begin(), ids->end());
}

namespace {

// Reads one group row (account id, system marker) and applies the group checks.
Result<std::int64_t> checked_group(db::Connection& conn, std::string_view sql, std::int64_t group_id,
                                   std::optional<std::int64_t> account_id) {
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, group_id);
  if (account_id) st->bind(2, *account_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return not_found();
  auto account = st->get_int64(0);
  if (!account) return std::unexpected(account.error());
  if (!st->is_null(1)) return std::unexpected(CoreError::invalid_argument(std::string(kManagedGroup)));
  return *account;
}

}  // namespace

Status group_system(db::Connection& conn, std::int64_t account_id, std::int64_t group_id) {
  constexpr std::string_view kSql = "SELECT account_id, system FROM label_group WHERE id = ?1 AND account_id = ?2";
  auto checked = checked_group(conn, kSql, group_id, account_id);
  if (!checked) return std::unexpected(checked.error());
  return {};
}

Result<std::int64_t> group_account_and_system(db::Connection& conn, std::int64_t group_id) {
  constexpr std::string_view kSql = "SELECT account_id, system FROM label_group WHERE id = ?1";
  return checked_group(conn, kSql, group_id, std::nullopt);
}

Status delete_label_rows(WriteTx& tx, std::int64_t label_id) {
  constexpr std::string_view kAccount = "SELECT account_id FROM label WHERE id = ?1";
  constexpr std::string_view kMemberships = "DELETE FROM message_label WHERE label_id = ?1";
  constexpr std::string_view kLabel = "DELETE FROM label WHERE id = ?1";
  auto account = tx.conn.query_int64(kAccount, label_id);
  if (!account) return std::unexpected(account.error());
  if (!*account) return {};
  auto threads = threads_with_label(tx.conn, label_id);
  if (!threads) return std::unexpected(threads.error());
  if (auto ran = tx.conn.execute(kMemberships, label_id); !ran) return ran;
  for (std::int64_t thread : *threads) {
    if (auto done = aggregate::refresh_thread(tx, thread); !done) return done;
  }
  if (auto ran = tx.conn.execute(kLabel, label_id); !ran) return ran;
  tx.changes.label_accounts.insert(**account);
  return {};
}

}  // namespace labels

namespace outbox {

Result<std::string> new_client_uuid(db::Connection& conn) {
  constexpr std::string_view kSql = "SELECT lower(hex(randomblob(16)))";
  auto text = conn.query_text(kSql);
  if (!text) return std::unexpected(text.error());
  if (VL_NEVER(!*text)) return store_error("query returned no rows");  // a SELECT without FROM gives one row
  return std::move(**text);
}

Status enqueue_label_op(WriteTx& tx, std::int64_t account_id, const LabelOp& op) {
  constexpr std::string_view kSql =
      "INSERT INTO pending_mutation(client_uuid, account_id, kind, targets, args, not_before)\n"
      "VALUES (?1, ?2, ?3, '[]', ?4, ?5)";
  auto uuid = new_client_uuid(tx.conn);
  if (!uuid) return std::unexpected(uuid.error());
  const std::string args = labels::label_op_to_json(op);
  tx.outbox_changed = true;
  return tx.conn.execute(kSql, *uuid, account_id, op.row_kind(), args, tx.now);
}

}  // namespace outbox
}  // namespace velmorant

#include "velmorant/store/accounts/label_catalog.hpp"

#include "velmorant/store/accounts/label_edit.hpp"
#include "velmorant/store/accounts/label_membership.hpp"
#include "velmorant/store/accounts/label_outbox.hpp"
#include "velmorant/store/documents/json_writer.hpp"

namespace velmorant::labels {
namespace {

// The account's categories group, created on first use.
Result<std::int64_t> categories_group(WriteTx& tx, std::int64_t account_id) {
  constexpr std::string_view kFind = "SELECT id FROM label_group WHERE account_id = ?1 AND system = ?2";
  constexpr std::string_view kCreate =
      "INSERT INTO label_group(account_id, name, exclusive, system, position)\n"
      "VALUES (?1, ?2, ?3, ?4, (SELECT coalesce(max(position) + 1, 0) FROM label_group WHERE account_id = ?1))";
  auto found = tx.conn.query_int64(kFind, account_id, kCategoriesGroupSystem);
  if (!found) return std::unexpected(found.error());
  if (*found) return **found;
  if (auto ran = tx.conn.execute(kCreate, account_id, kCategoriesGroupName, true, kCategoriesGroupSystem); !ran) {
    return std::unexpected(ran.error());
  }
  tx.changes.label_accounts.insert(account_id);
  return tx.conn.last_insert_rowid();
}

struct StoredLabel {
  std::int64_t id = 0;
  std::string scope;
  std::string name;
  std::string colour;
  std::optional<std::int64_t> group;
};

Result<std::optional<StoredLabel>> find_label(db::Connection& conn, std::int64_t account_id,
                                              std::string_view remote_id) {
  constexpr std::string_view kSql =
      "SELECT id, scope, name, colour, group_id FROM label WHERE account_id = ?1 AND remote_id = ?2";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind_all(account_id, remote_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<StoredLabel>{};
  StoredLabel out;
  auto id = st->get_int64(0);
  if (!id) return std::unexpected(id.error());
  auto scope = st->get_text(1);
  if (!scope) return std::unexpected(scope.error());
  auto name = st->get_text(2);
  if (!name) return std::unexpected(name.error());
  auto colour = st->get_text(3);
  if (!colour) return std::unexpected(colour.error());
  auto group = st->get_opt_int64(4);
  if (!group) return std::unexpected(group.error());
  return StoredLabel{*id, std::move(*scope), std::move(*name), std::move(*colour), *group};
}

}  // namespace

Result<std::int64_t> apply_label_catalog(WriteTx& tx, std::int64_t account_id, const RemoteLabel& label) {
  constexpr std::string_view kInsert =
      "INSERT INTO label(account_id, scope, remote_id, name, colour, group_id, position)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6,\n"
      "        (SELECT coalesce(max(position) + 1, 0) FROM label WHERE account_id = ?1))";
  constexpr std::string_view kUpdate = "UPDATE label SET scope = ?2, name = ?3, colour = ?4, group_id = ?5 WHERE id = ?1";

  std::optional<std::int64_t> group;
  if (label.categories) {
    auto g = categories_group(tx, account_id);
    if (!g) return std::unexpected(g.error());
    group = *g;
  }
  auto stored = find_label(tx.conn, account_id, label.remote_id);
  if (!stored) return std::unexpected(stored.error());
  const std::string_view scope = label_scope_name(label.system ? LabelScope::system : LabelScope::server);

  if (!*stored) {
    const std::string_view colour = label_colour_name(label.colour.value_or(LabelColour::grey));
    if (auto ran = tx.conn.execute(kInsert, account_id, scope, label.remote_id, label.name, colour, group); !ran) {
      return std::unexpected(ran.error());
    }
    tx.changes.label_accounts.insert(account_id);
    return tx.conn.last_insert_rowid();
  }

  const StoredLabel& row = **stored;
  std::string name = label.name;
  std::string colour = label.colour ? std::string(label_colour_name(*label.colour)) : row.colour;
  // A rename or recolour of the label still to go keeps what the user gave it until the provider
  // answers; what the provider has now is what a refusal gives back.
  auto renaming = hand_on(tx, 0, "label_rename", row.id, name);
  if (!renaming) return std::unexpected(renaming.error());
  if (*renaming) name = row.name;
  if (label.colour) {
    auto recolouring = hand_on(tx, 0, "label_recolour", row.id, colour);
    if (!recolouring) return std::unexpected(recolouring.error());
    if (*recolouring) colour = row.colour;
  }
  const std::optional<std::int64_t> wanted_group = label.system ? group : row.group;
  if (row.scope == scope && row.name == name && row.colour == colour && row.group == wanted_group) return row.id;

  if (auto ran = tx.conn.execute(kUpdate, row.id, scope, name, colour, wanted_group); !ran) {
    return std::unexpected(ran.error());
  }
  tx.changes.label_accounts.insert(account_id);
  // List rows show server and local labels only: a label that became or stopped being a system
  // label changes what its threads show.
  if (row.scope != scope) {
    if (auto done = refresh_label_threads(tx, row.id); !done) return std::unexpected(done.error());
  }
  return row.id;
}

Status remove_label_by_remote_id(WriteTx& tx, std::int64_t account_id, std::string_view remote_id) {
  constexpr std::string_view kFind = "SELECT id FROM label WHERE account_id = ?1 AND remote_id = ?2";
  auto found = tx.conn.query_int64(kFind, account_id, remote_id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return {};
  return delete_label_rows(tx, **found);
}

Status drop_unlisted_labels(WriteTx& tx, std::int64_t account_id, const std::vector<std::string>& listed) {
  constexpr std::string_view kUnlisted =
      "SELECT l.id FROM label l\n"
      " WHERE l.account_id = ?1 AND l.scope = 'server' AND l.remote_id IS NOT NULL AND l.pending IS NULL\n"
      "   AND l.remote_id NOT IN (SELECT value FROM json_each(?2))\n"
      "   AND NOT EXISTS (SELECT 1 FROM message_label ml WHERE ml.label_id = l.id)\n"
      "   AND NOT EXISTS (SELECT 1 FROM pending_mutation p\n"
      "                    WHERE p.account_id = l.account_id AND p.state IN ('queued', 'inflight')\n"
      "                      AND p.kind IN ('label_create', 'label_rename', 'label_recolour', 'label_delete')\n"
      "                      AND CASE WHEN json_valid(p.args) THEN json_extract(p.args, '$.label') END = l.id)\n"
      " ORDER BY l.id";
  std::vector<std::int64_t> unlisted;
  {
    auto st = tx.conn.prepare(kUnlisted);
    if (!st) return std::unexpected(st.error());
    st->bind(1, account_id).bind(2, json::strings_to_json(listed));
    auto ids = db::collect_ids(*st);
    if (!ids) return std::unexpected(ids.error());
    unlisted = std::move(*ids);
  }
  for (std::int64_t id : unlisted) {
    if (auto gone = delete_label_rows(tx, id); !gone) return gone;
  }
  if (!unlisted.empty()) tx.changes.label_accounts.insert(account_id);
  return {};
}

}  // namespace velmorant::labels

#include "velmorant/store/accounts/container_reads.hpp"

#include <algorithm>

#include "velmorant/store/foundation/read_rows.hpp"

namespace velmorant {

namespace {
constexpr std::size_t kMaxPathNames = 32;
}  // namespace

namespace read {

Result<ContainerRow> container_from_sql(const db::Statement& st) {
  ContainerRow r;
  VL_TRY(id, st.get_int64(0));
  VL_TRY(remote, st.get_text(1));
  VL_TRY(role, st.get_opt_text(2));
  VL_TRY(name, st.get_text(3));
  VL_TRY(parent, st.get_opt_int64(4));
  VL_TRY(unread, rows::get_u32(st, 5));
  VL_TRY(total, rows::get_u32(st, 6));
  VL_TRY(synced, st.get_bool(7));
  r.id = *id;
  r.remote_id = std::move(*remote);
  if (*role) r.role = role_from_name(**role);
  r.name = std::move(*name);
  r.parent_id = *parent;
  r.unread_threads = *unread;
  r.total_threads = *total;
  r.synced = *synced;
  return r;
}

Result<FolderRow> folder_row_from_sql(const db::Statement& st) {
  VL_TRY(id, st.get_int64(0));
  VL_TRY(role, st.get_opt_text(1));
  VL_TRY(name, st.get_text(2));
  VL_TRY(parent, st.get_opt_int64(3));
  VL_TRY(moved, st.get_opt_int64(4));
  return FolderRow{*id, std::move(*role), std::move(*name), *parent, *moved};
}

Result<PickerLabelRow> picker_label_from_sql(const db::Statement& st) {
  VL_TRY(id, st.get_int64(0));
  VL_TRY(name, st.get_text(1));
  VL_TRY(colour, st.get_text(2));
  VL_TRY(moved, st.get_opt_int64(3));
  return PickerLabelRow{*id, std::move(*name), std::move(*colour), *moved};
}

Result<SidebarLabelRow> sidebar_label_from_sql(const db::Statement& st) {
  VL_TRY(id, st.get_int64(0));
  VL_TRY(name, st.get_text(1));
  VL_TRY(colour, st.get_text(2));
  VL_TRY(unread, rows::get_u32(st, 3));
  return SidebarLabelRow{*id, std::move(*name), label_colour_from_name(*colour), *unread};
}

Result<LabelRow> label_from_sql(const db::Statement& st) {
  VL_TRY(id, st.get_int64(0));
  VL_TRY(name, st.get_text(1));
  VL_TRY(colour, st.get_text(2));
  VL_TRY(scope, st.get_text(3));
  VL_TRY(group, st.get_opt_int64(4));
  return LabelRow{*id, std::move(*name), label_colour_from_name(*colour), label_scope_from_name(*scope), *group};
}

Result<LabelGroupRow> label_group_from_sql(const db::Statement& st) {
  VL_TRY(id, st.get_int64(0));
  VL_TRY(name, st.get_text(1));
  VL_TRY(exclusive, st.get_bool(2));
  VL_TRY(system, st.get_opt_text(3));
  LabelGroupRow g{*id, std::move(*name), *exclusive, std::nullopt};
  if (*system && **system == "gmail_categories") g.system = SystemGroup::GmailCategories;
  return g;
}

Result<LabelUsageRow> label_usage_from_sql(const db::Statement& st) {
  VL_TRY(id, st.get_int64(0));
  VL_TRY(messages, rows::get_u32(st, 1));
  VL_TRY(threads, rows::get_u32(st, 2));
  return LabelUsageRow{*id, *messages, *threads};
}

}  // namespace read

namespace {
template <class T, class Map, class... Args>
Result<std::vector<T>> run_rows(db::Connection& conn, std::string_view sql, Map map, const Args&... args) {
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(st.error());
  st->bind_all(args...);
  return db::collect(*st, map);
}
}  // namespace

namespace queries {

Result<std::vector<ContainerRow>> container_rows(db::Connection& conn, std::int64_t account_id) {
  constexpr std::string_view kSql =
      "SELECT id, remote_id, role, name, parent_id, unread_count, total_count, sync_enabled FROM container\n"
      " WHERE account_id = ?1 ORDER BY role IS NULL, name COLLATE NOCASE, id";
  return run_rows<ContainerRow>(conn, kSql, read::container_from_sql, account_id);
}

Result<MoveDestinationRows> move_destination_rows(db::Connection& conn, std::int64_t account_id) {
  constexpr std::string_view kMembership = "SELECT membership FROM account WHERE id = ?1";
  constexpr std::string_view kFolders =
      "SELECT id, role, name, parent_id, last_moved_at FROM container WHERE account_id = ?1 ORDER BY id";
  MoveDestinationRows out;
  {
    auto membership = conn.query_text(kMembership, account_id);
    if (!membership) return std::unexpected(membership.error());
    if (!*membership) return std::unexpected(CoreError::not_found());
    out.multi = **membership == "multi";
  }
  auto folders = run_rows<FolderRow>(conn, kFolders, read::folder_row_from_sql, account_id);
  if (!folders) return std::unexpected(folders.error());
  out.folders = std::move(*folders);
  return out;
}

FolderIndex folder_index(const std::vector<FolderRow>& folders) {
  FolderIndex index;
  for (const auto& f : folders) index.emplace(f.id, std::pair{f.name, f.parent_id});
  return index;
}

std::string folder_path(const FolderIndex& index, std::int64_t folder_id) {
  std::vector<const std::string*> names;
  std::int64_t current = folder_id;
  for (;;) {
    auto it = index.find(current);
    if (it == index.end()) break;
    names.push_back(&it->second.first);
    if (!it->second.second || names.size() >= kMaxPathNames) break;
    current = *it->second.second;
  }
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!path.empty() || it != names.rbegin()) path += " / ";
    path += **it;
  }
  return path;
}

Result<std::vector<PickerLabelRow>> picker_label_rows(db::Connection& conn, std::int64_t account_id,
                                                      std::optional<std::int64_t> shown) {
  constexpr std::string_view kSql =
      "SELECT id, name, colour, last_moved_at FROM label\n"
      " WHERE account_id = ?1 AND scope != 'system' AND pending IS NOT 'delete' AND id IS NOT ?2\n"
      " ORDER BY name COLLATE NOCASE, id";
  return run_rows<PickerLabelRow>(conn, kSql, read::picker_label_from_sql, account_id, shown);
}

Result<std::vector<SidebarLabelRow>> sidebar_label_rows(db::Connection& conn, std::int64_t account_id) {
  constexpr std::string_view kSql =
      "SELECT l.id, l.name, l.colour,\n"
      "       (SELECT count(*) FROM thread_label tl WHERE tl.label_id = l.id AND tl.unread = 1)\n"
      "  FROM label l\n"
      " WHERE l.account_id = ?1 AND l.scope != 'system' AND l.pending IS NOT 'delete'\n"
      " ORDER BY l.position, l.name, l.id";
  return run_rows<SidebarLabelRow>(conn, kSql, read::sidebar_label_from_sql, account_id);
}

Result<LabelCatalogRows> label_catalog_rows(db::Connection& conn, std::int64_t account_id) {
  constexpr std::string_view kLabels =
      "SELECT id, name, colour, scope, group_id FROM label\n"
      " WHERE account_id = ?1 AND pending IS NOT 'delete' ORDER BY position, name, id";
  constexpr std::string_view kGroups =
      "SELECT id, name, exclusive, system FROM label_group WHERE account_id = ?1 ORDER BY position, name, id";
  LabelCatalogRows out;
  auto labels = run_rows<LabelRow>(conn, kLabels, read::label_from_sql, account_id);
  if (!labels) return std::unexpected(labels.error());
  out.labels = std::move(*labels);
  auto groups = run_rows<LabelGroupRow>(conn, kGroups, read::label_group_from_sql, account_id);
  if (!groups) return std::unexpected(groups.error());
  out.groups = std::move(*groups);
  return out;
}

Result<std::vector<LabelUsageRow>> label_usage(db::Connection& conn, std::int64_t account_id) {
  constexpr std::string_view kSql =
      "SELECT l.id, count(*), count(DISTINCT m.thread_id)\n"
      "  FROM label l JOIN message_label ml ON ml.label_id = l.id JOIN message m ON m.id = ml.message_id\n"
      " WHERE l.account_id = ?1 AND l.pending IS NOT 'delete'\n"
      " GROUP BY l.id ORDER BY l.id";
  return run_rows<LabelUsageRow>(conn, kSql, read::label_usage_from_sql, account_id);
}

Result<bool> label_has_scope(db::Connection& conn, std::int64_t label_id) {
  constexpr std::string_view kSql = "SELECT EXISTS(SELECT 1 FROM label WHERE id = ?1 AND scope = 'local')";
  auto v = conn.query_int64(kSql, label_id);
  if (!v) return std::unexpected(v.error());
  return v->value_or(0) != 0;
}

}  // namespace queries
}  // namespace velmorant
#undef VL_TRY

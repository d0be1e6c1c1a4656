// Reading an account's folders and labels for the sidebar, the folder list, the label settings
// and the move picker. Counts are the stored aggregates; nothing is counted here but label usage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/accounts/folders.hpp"
#include "velmorant/store/accounts/mail_names.hpp"

namespace velmorant {

// One folder of the folder list.
struct ContainerRow {
  std::int64_t id = 0;
  std::string remote_id;
  std::optional<ContainerRole> role;
  std::string name;
  std::optional<std::int64_t> parent_id;
  std::uint32_t unread_threads = 0;
  std::uint32_t total_threads = 0;
  bool synced = false;
  friend bool operator==(const ContainerRow&, const ContainerRow&) = default;
};

// One folder as the move picker sees it (role as stored).
struct FolderRow {
  std::int64_t id = 0;
  std::optional<std::string> role;
  std::string name;
  std::optional<std::int64_t> parent_id;
  std::optional<std::int64_t> last_moved_at;
  friend bool operator==(const FolderRow&, const FolderRow&) = default;
};

struct PickerLabelRow {
  std::int64_t id = 0;
  std::string name;
  std::string colour;  // stored name
  std::optional<std::int64_t> last_moved_at;
  friend bool operator==(const PickerLabelRow&, const PickerLabelRow&) = default;
};

struct SidebarLabelRow {
  std::int64_t id = 0;
  std::string name;
  LabelColour colour = LabelColour::grey;
  std::uint32_t unread_threads = 0;
  friend bool operator==(const SidebarLabelRow&, const SidebarLabelRow&) = default;
};

struct LabelRow {
  std::int64_t id = 0;
  std::string name;
  LabelColour colour = LabelColour::grey;
  LabelScope scope = LabelScope::system;
  std::optional<std::int64_t> group_id;
  friend bool operator==(const LabelRow&, const LabelRow&) = default;
};

enum class SystemGroup : std::uint8_t { GmailCategories };

struct LabelGroupRow {
  std::int64_t id = 0;
  std::string name;
  bool exclusive = false;
  std::optional<SystemGroup> system;
  friend bool operator==(const LabelGroupRow&, const LabelGroupRow&) = default;
};

struct LabelUsageRow {
  std::int64_t label_id = 0;
  std::uint32_t messages = 0;
  std::uint32_t threads = 0;
  friend bool operator==(const LabelUsageRow&, const LabelUsageRow&) = default;
};

// Whether the account's membership is "multi", and all its folders.
struct MoveDestinationRows {
  bool multi = false;
  std::vector<FolderRow> folders;
};

struct LabelCatalogRows {
  std::vector<LabelRow> labels;
  std::vector<LabelGroupRow> groups;
};

// Folder id to (name, parent id), built from one account's `FolderRow` list.
using FolderIndex = std::unordered_map<std::int64_t, std::pair<std::string, std::optional<std::int64_t>>>;

namespace read {
[[nodiscard]] Result<ContainerRow> container_from_sql(const db::Statement& st);
[[nodiscard]] Result<FolderRow> folder_row_from_sql(const db::Statement& st);
[[nodiscard]] Result<PickerLabelRow> picker_label_from_sql(const db::Statement& st);
[[nodiscard]] Result<SidebarLabelRow> sidebar_label_from_sql(const db::Statement& st);
[[nodiscard]] Result<LabelRow> label_from_sql(const db::Statement& st);
[[nodiscard]] Result<LabelGroupRow> label_group_from_sql(const db::Statement& st);
[[nodiscard]] Result<LabelUsageRow> label_usage_from_sql(const db::Statement& st);
}  // namespace read

namespace queries {
// Folders with a role first, then the rest; each group by name without case, then id.
[[nodiscard]] Result<std::vector<ContainerRow>> container_rows(db::Connection& conn, std::int64_t account_id);
// NotFound without the account.
[[nodiscard]] Result<MoveDestinationRows> move_destination_rows(db::Connection& conn, std::int64_t account_id);
[[nodiscard]] FolderIndex folder_index(const std::vector<FolderRow>& folders);
// "Outer / Inner / Folder", at most 32 names; empty when the id is not in the index.
[[nodiscard]] std::string folder_path(const FolderIndex& index, std::int64_t folder_id);
// The account's user labels not pending deletion, leaving out `shown` when given.
[[nodiscard]] Result<std::vector<PickerLabelRow>> picker_label_rows(db::Connection& conn, std::int64_t account_id,
                                                                    std::optional<std::int64_t> shown);
[[nodiscard]] Result<std::vector<SidebarLabelRow>> sidebar_label_rows(db::Connection& conn, std::int64_t account_id);
[[nodiscard]] Result<LabelCatalogRows> label_catalog_rows(db::Connection& conn, std::int64_t account_id);
// One row per label some message carries.
[[nodiscard]] Result<std::vector<LabelUsageRow>> label_usage(db::Connection& conn, std::int64_t account_id);
// Whether the label exists and is a local label.
[[nodiscard]] Result<bool> label_has_scope(db::Connection& conn, std::int64_t label_id);
}  // namespace queries

}  // namespace velmorant

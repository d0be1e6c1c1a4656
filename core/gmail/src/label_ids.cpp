/*
 * Maps Gmail label ids onto the mail store's terms using two constant tables, one for folders and
 * one for system labels. state_from_label_ids sorts a message's ids into containers, labels and
 * flags, asking folder_role first and is_catalogue_label second. Ids that match neither table, nor
 * the user label prefix, nor a flag are dropped.
 */
#include "label_ids.hpp"

#include <array>

namespace velmorant::gmail {
namespace {

constexpr std::array<SystemFolder, 5> kFolders{{
    {"INBOX", ContainerRole::inbox, "Inbox"},
    {"SENT", ContainerRole::sent, "Sent"},
    {"DRAFT", ContainerRole::drafts, "Drafts"},
    {"TRASH", ContainerRole::trash, "Trash"},
    {"SPAM", ContainerRole::junk, "Spam"},
}};

constexpr std::array<SystemLabel, 6> kLabels{{
    {"IMPORTANT", "Important", false},
    {"CATEGORY_PERSONAL", "Primary", true},
    {"CATEGORY_SOCIAL", "Social", true},
    {"CATEGORY_PROMOTIONS", "Promotions", true},
    {"CATEGORY_UPDATES", "Updates", true},
    {"CATEGORY_FORUMS", "Forums", true},
}};

}  // namespace

std::span<const SystemFolder> system_folders() { return kFolders; }
std::span<const SystemLabel> system_labels() { return kLabels; }

std::optional<ContainerRole> folder_role(std::string_view id) {
  for (const auto& f : kFolders) {
    if (f.id == id) return f.role;
  }
  return std::nullopt;
}

bool is_user_label(std::string_view id) { return id.size() >= 6 && id.starts_with("Label_"); }

bool is_catalogue_label(std::string_view id) {
  if (is_user_label(id)) return true;
  for (const auto& l : kLabels) {
    if (l.id == id) return true;
  }
  return false;
}

LabelState state_from_label_ids(const std::vector<std::string>& ids) {
  LabelState s;
  for (const auto& id : ids) {
    if (id == "UNREAD") {
      // Gmail marks only unread mail, so a message without this id keeps the default of read.
      s.read = false;
    } else if (id == "STARRED") {
      s.flagged = true;
    } else if (id == "DRAFT") {
      s.draft = true;
      s.containers.push_back(id);
    } else if (folder_role(id)) {
      s.containers.push_back(id);
    } else if (is_catalogue_label(id)) {
      s.labels.push_back(id);
    }
  }
  return s;
}

}  // namespace velmorant::gmail

// How Gmail's label ids read: the system labels that are folders (with role and name), the
// catalogue's system labels (the five categories among them), user labels, and the read and
// flagged state.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/accounts/folders.hpp"

namespace velmorant::gmail {

struct SystemFolder {
  std::string_view id;
  ContainerRole role;
  std::string_view name;
};

struct SystemLabel {
  std::string_view id;
  std::string_view name;
  bool category;
};

[[nodiscard]] std::span<const SystemFolder> system_folders();
[[nodiscard]] std::span<const SystemLabel> system_labels();

struct LabelState {
  std::vector<std::string> containers;
  std::vector<std::string> labels;
  bool read = true;
  bool flagged = false;
  bool draft = false;
};

[[nodiscard]] LabelState state_from_label_ids(const std::vector<std::string>& ids);
[[nodiscard]] std::optional<ContainerRole> folder_role(std::string_view id);
[[nodiscard]] bool is_user_label(std::string_view id);
[[nodiscard]] bool is_catalogue_label(std::string_view id);

}  // namespace velmorant::gmail

// The move picker's entries: recent labels, recent folders, the role rows, the other folders by
// path, then the other labels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/accounts/folders.hpp"
#include "velmorant/store/accounts/mail_names.hpp"

namespace velmorant {

struct Store;

struct DestinationEntry {
  struct Role {
    ContainerRole role;
    friend bool operator==(const Role&, const Role&) = default;
  };
  struct Folder {
    std::int64_t id;
    friend bool operator==(const Folder&, const Folder&) = default;
  };
  struct Label {
    std::int64_t id;
    friend bool operator==(const Label&, const Label&) = default;
  };

  std::string name;
  std::string path;  // the folder path; the name for roles and labels
  std::variant<Role, Folder, Label> destination;
  bool recent = false;
  std::optional<ContainerRole> role;   // role rows only
  std::optional<LabelColour> colour;  // label rows only
  friend bool operator==(const DestinationEntry&, const DestinationEntry&) = default;
};

namespace read {
// NotFound for an unknown account. The folder or label being shown is never offered.
[[nodiscard]] Result<std::vector<DestinationEntry>> move_destinations(Store& store, std::int64_t account_id,
                                                                      std::optional<std::int64_t> current_folder,
                                                                      std::optional<std::int64_t> current_label);
}  // namespace read

}  // namespace velmorant

// Records of the core object's folders operations, in their fields' order (the order they cross the
// exported interface in).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "velmorant/store/accounts/folders.hpp"
#include "velmorant/store/accounts/mail_names.hpp"
#include "velmorant/store/accounts/move_lookups.hpp"

namespace velmorant {

// One folder of an account's folder list (its provider id stays in the store).
struct ContainerInfo {
  std::int64_t id = 0;
  std::optional<ContainerRole> role;
  std::string name;
  std::optional<std::int64_t> parent_id;
  std::uint32_t unread_threads = 0;
  std::uint32_t total_threads = 0;
  bool synced = false;
  friend bool operator==(const ContainerInfo&, const ContainerInfo&) = default;
};

// One place the move picker offers: a role, a folder (with its full path) or a label (with its
// colour).
struct MoveDestination {
  Destination destination;
  std::string name;
  std::string path;
  std::optional<ContainerRole> role;
  bool recent = false;
  std::optional<LabelColour> colour;
  friend bool operator==(const MoveDestination&, const MoveDestination&) = default;
};

}  // namespace velmorant

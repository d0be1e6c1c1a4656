// Keeping an account's containers in step with the provider's folder list: applying one reported
// folder, removing a folder the provider no longer reports, switching a folder's syncing on or
// off. Inside the caller's writer job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// The part a folder plays in an account; stored as its lower-case name in `container.role`.
enum class ContainerRole : std::uint8_t { inbox, archive, sent, drafts, trash, junk, snoozed };

[[nodiscard]] std::string_view role_name(ContainerRole role);
// The role of exactly that stored name; any other text is no role.
[[nodiscard]] std::optional<ContainerRole> role_from_name(std::string_view name);

// One folder of a provider's folder list.
struct RemoteFolder {
  std::string remote_id;
  std::string name;
  std::optional<std::string> parent_remote_id;
  std::optional<ContainerRole> role;

  friend bool operator==(const RemoteFolder&, const RemoteFolder&) = default;
};

namespace apply {

// Inserts or updates the folder's container (name, role and parent as reported; counts, syncing
// and pending state kept), links it to its parent and its children to it, and gives its id. A
// role that another container of the account holds moves to this one.
[[nodiscard]] Result<std::int64_t> apply_folder_list(WriteTx& tx, std::int64_t account_id,
                                                     const RemoteFolder& folder);

// Removes the account's container with this remote id: its messages that are in no other
// container are deleted, unless they have a local change (a queued, in-flight or acknowledged
// outbox row, or a draft), in which case they only leave it, as do messages that are also in
// another container. Child folders lose their parent link. An unknown id is no error.
[[nodiscard]] Status remove_folder(WriteTx& tx, std::int64_t account_id, std::string_view remote_id);

}  // namespace apply

namespace containers {
// Stores whether the container is synced and records it as changed (even when no row changed).
[[nodiscard]] Status set_sync_enabled(WriteTx& tx, std::int64_t container_id, bool enabled);
}  // namespace containers

}  // namespace velmorant

// The folder operations of the core object: the folder list and the move picker read on pooled
// readers, creating a folder is the store's own writer job, and opening one goes through the sync
// engine.

#include <utility>
#include <variant>

#include "store_call.hpp"
#include "velmorant/ffi/core.hpp"
#include "velmorant/store/accounts/move_destinations.hpp"
#include "velmorant/store/changes/waiting_writes.hpp"
#include "velmorant/store/reads/pooled_reads.hpp"
#include "velmorant/sync/service.hpp"

namespace velmorant {
namespace {

using core_calls::on_store;

// Takes the row by value so that the name can be moved out of it; the caller gives each row up
// with std::move.
ContainerInfo container_info(ContainerRow row) {
  return ContainerInfo{row.id,          row.role,           std::move(row.name), row.parent_id,
                       row.unread_threads, row.total_threads, row.synced};
}

// Maps the store's variant to the interface's, picking the branch at compile time from the
// alternative's type.
Destination destination_of(const DestinationEntry& entry) {
  return std::visit(
      [](const auto& d) -> Destination {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, DestinationEntry::Role>) {
          return Destination{Destination::Role{d.role}};
        } else if constexpr (std::is_same_v<D, DestinationEntry::Folder>) {
          return Destination{Destination::Folder{d.id}};
        } else {
          // The last branch takes whatever is neither a role nor a folder. A further alternative
          // that also has an id would compile here and come out as a label, so it needs a branch
          // of its own above.
          return Destination{Destination::Label{d.id}};
        }
      },
      entry.destination);
}

}  // namespace

// An account without rows gives an empty list; an error comes only from the store call.
Result<std::vector<ContainerInfo>> Core::containers(std::int64_t account_id) {
  auto rows = on_store(*this, [&](Store& s) { return read::containers_of_account(*s.readers, account_id); });
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<ContainerInfo> out;
  out.reserve(rows->size());
  // The rows keep the order of the read, and each is spent as it is converted.
  for (ContainerRow& row : *rows) out.push_back(container_info(std::move(row)));
  return out;
}

Result<std::int64_t> Core::create_folder(std::int64_t account_id, std::string_view name) {
  return on_store(*this, [&](Store& s) { return store::create_folder(s, account_id, name); });
}

// Without a sync engine its error is returned and the folder's sync is left as it was.
Status Core::open_folder(std::int64_t folder_id) {
  auto engine = sync_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  return lib::set_folder_sync(**engine, folder_id);
}

Result<std::vector<MoveDestination>> Core::move_destinations(std::int64_t account_id,
                                                             std::optional<std::int64_t> current_folder,
                                                             std::optional<std::int64_t> current_label) {
  auto entries = on_store(*this, [&](Store& s) {
    return read::move_destinations(s, account_id, current_folder, current_label);
  });
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::vector<MoveDestination> out;
  out.reserve(entries->size());
  for (DestinationEntry& e : *entries) {
    // Only the name and path are moved out of the entry. The destination is copied by
    // destination_of, which reads a member that these moves don't touch.
    out.push_back(MoveDestination{destination_of(e), std::move(e.name), std::move(e.path), e.role, e.recent,
                                  e.colour});
  }
  return out;
}

}  // namespace velmorant

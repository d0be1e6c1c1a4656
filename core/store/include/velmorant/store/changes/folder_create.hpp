// Folders the user creates: usable at once as a container with a provisional "local:" provider id
// and `pending` "create", while one `folder_create` row asks the provider to make it. Moves into
// the folder wait in the outbox until that row is settled. The provider's answer gives the folder
// its real id, or, when refused, fails the waiting moves, puts their mail back and removes the
// folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/accounts/catalogue_changes.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// A folder creation the provider should be asked for now.
struct DueFolderCreation {
  std::int64_t id = 0;  // the outbox row
  std::int64_t account_id = 0;
  std::string name;
  friend bool operator==(const DueFolderCreation&, const DueFolderCreation&) = default;
};

namespace folders {

// Creates a top-level folder; gives its container id. InvalidArgument "a folder needs a name" or
// "a folder with that name is already there"; NotConfigured "creating folders" when the account
// can't.
[[nodiscard]] Result<std::int64_t> create_folder(WriteTx& tx, std::int64_t account_id, std::string_view name);

// The folder creations due now, oldest first, at most `limit`.
[[nodiscard]] Result<std::vector<DueFolderCreation>> due_folder_creations(WriteTx& tx,
                                                                          std::optional<std::int64_t> account_id,
                                                                          std::uint32_t limit);

// Settles a folder creation with the provider's answer. An answer for a row that is gone changes
// nothing.
[[nodiscard]] Status apply_folder_create_result(WriteTx& tx, std::int64_t row_id, const FolderCreateOutcome& outcome);

// Takes a folder out of the store; its mail stays, without that folder.
[[nodiscard]] Status remove_local_folder(WriteTx& tx, std::int64_t container_id);

}  // namespace folders

namespace jobs {
// Creates a folder (folders::create_folder).
[[nodiscard]] Result<std::int64_t> create_folder(WriteTx& tx, std::int64_t account_id, std::string_view name);
}  // namespace jobs

}  // namespace velmorant

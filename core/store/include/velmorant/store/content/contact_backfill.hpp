// Contacts the composer suggests that sync did not record as it went: a walk over an account's
// stored messages that records their senders and recipients, and people a directory search of
// the provider returned, kept for 90 days. Inside the caller's writer job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// One person a directory search returned.
struct DirectoryPerson {
  std::string email;
  std::optional<std::string> name;
};

// How long a directory contact lives after a search last returned it, and how many an account keeps.
inline constexpr std::int64_t kDirectoryContactLifetimeMs = 7776000000;
inline constexpr std::int64_t kDirectoryContactsKept = 5000;

namespace contacts {

// Records the senders and recipients of the account's next `batch` messages after its backfill
// cursor and moves the cursor to the last of them; true once fewer than `batch` were left.
// Running a message twice counts nobody twice.
[[nodiscard]] Result<bool> backfill_batch(WriteTx& tx, std::int64_t account_id, std::uint32_t batch);

// Adds the people as directory contacts of the account, or renews the ones it has; contacts
// learnt from mail are left as they are. Then drops the account's directory contacts unused for
// 90 days and those past the 5000 most recently used.
[[nodiscard]] Status record_directory_people(WriteTx& tx, std::int64_t account_id,
                                             const std::vector<DirectoryPerson>& people);

}  // namespace contacts
}  // namespace velmorant

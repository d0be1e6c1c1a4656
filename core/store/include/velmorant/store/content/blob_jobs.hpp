// Writer job bodies behind the blob file operations. None takes `blob_lock`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant::jobs {

// Links the attachment to its blob; when the row has changed, whether the digest is known anyway.
// True: something refers to the file, keep it.
[[nodiscard]] Result<bool> record_blob(WriteTx& tx, std::int64_t attachment_id, std::string_view message_remote_id,
                                       std::string_view attachment_remote_id, std::string_view digest,
                                       std::int64_t size);

// Moves the blob's last access to now; an unknown digest is no error.
[[nodiscard]] Status touch_blob(WriteTx& tx, std::string_view digest);

// Removes the account unless it has unsent changes and `discard_pending` is false (UnsyncedChanges
// with their count). Gives the digests nothing else refers to any more.
[[nodiscard]] Result<std::vector<std::string>> remove_account(WriteTx& tx, std::int64_t account_id,
                                                              bool discard_pending);

}  // namespace velmorant::jobs

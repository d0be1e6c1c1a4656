// Writer job bodies behind the blob file operations. None takes `blob_lock`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant::jobs {

// What recording downloaded bytes did: whether the attachment row took them, and whether
// anything refers to the file afterwards (another attachment, a draft): keep it then.
struct BlobLink {
  bool linked = false;
  bool keep = false;
};

// Links the attachment to its blob when the row still has these remote ids; when it has changed,
// tells whether the digest is known anyway.
[[nodiscard]] Result<BlobLink> record_blob(WriteTx& tx, std::int64_t attachment_id, std::string_view message_remote_id,
                                       std::string_view attachment_remote_id, std::string_view digest,
                                       std::int64_t size);

// Moves the blob's last access to now; an unknown digest is no error.
[[nodiscard]] Status touch_blob(WriteTx& tx, std::string_view digest);

// Removes the account unless it has unsent changes and `discard_pending` is false (UnsyncedChanges
// with their count). Gives the digests nothing else refers to any more.
[[nodiscard]] Result<std::vector<std::string>> remove_account(WriteTx& tx, std::int64_t account_id,
                                                              bool discard_pending);

}  // namespace velmorant::jobs

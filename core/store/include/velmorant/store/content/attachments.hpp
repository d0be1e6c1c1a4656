// Attachment rows of a message and the blob rows their stored bytes point at.
//
// `messages::apply_attachments` makes a message's `attachment` rows match the provider's list of a
// fetched body; rows it keeps keep their id and their `sha256` link. The blob operations keep one
// `blob` row per known blob file; a downloaded attachment is linked to its blob only while its
// row is still the one the download was started for. All run on the writer connection inside the
// caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/sync/remote_message.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// An attachment row as the reconciliation reads it.
struct AttachmentKey {
  std::int64_t id = 0;
  std::optional<std::string> remote_id;

  friend bool operator==(const AttachmentKey&, const AttachmentKey&) = default;
};

namespace attachments {
// Reads (id, remote_id) from the current row of a statement.
[[nodiscard]] Result<AttachmentKey> attachment_key_from_row(const db::Statement& st);
// The largest size a row stores; larger reported sizes are clamped to it.
[[nodiscard]] std::int64_t stored_size(std::uint64_t size);
}  // namespace attachments

namespace messages {
// Deletes the message's rows the provider no longer lists (and rows without a remote id), then
// updates or inserts one row per listed remote id in list order (a later duplicate wins).
// Remote ids compare exactly, letter case included.
[[nodiscard]] Status apply_attachments(db::Connection& conn, std::int64_t message_id,
                                       const std::vector<RemoteAttachment>& list);
}  // namespace messages

namespace blobs {
// Records a blob file: a new row with its size, or, for a known digest, only a new last access.
[[nodiscard]] Status record_blob(WriteTx& tx, std::string_view digest, std::int64_t size);
// Moves a known blob's last access to now; false when the digest has no row.
[[nodiscard]] Result<bool> touch_blob(WriteTx& tx, std::string_view digest);
// Whether the digest has a row.
[[nodiscard]] Result<bool> has_blob(WriteTx& tx, std::string_view digest);
}  // namespace blobs

namespace apply {
// Links a downloaded attachment to its blob when the row with `attachment_id` still has
// `attachment_remote_id` and belongs to the message with `message_remote_id`; records the blob
// first. False, with nothing written, when the row changed meanwhile.
[[nodiscard]] Result<bool> record_attachment_blob(WriteTx& tx, std::int64_t attachment_id,
                                                  std::string_view message_remote_id,
                                                  std::string_view attachment_remote_id, std::string_view digest,
                                                  std::int64_t size);
}  // namespace apply

}  // namespace velmorant

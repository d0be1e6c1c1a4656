// Removing one stored message with every row that hangs on it. The message's thread is left to
// the caller, who reads it first and refreshes it afterwards (aggregate::refresh_thread).
#pragma once

#include <cstdint>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// Deletes the message, its drafts and their attachments, its resync marks, search text, HTML,
// folder and label memberships, references, participants, attachment rows, triage decision,
// summary and vector (its queued on-device work goes by cascade). Blob rows stay, and so do rows
// that name the message only inside JSON texts and its training labels. A message id without
// rows succeeds and changes nothing.
[[nodiscard]] Status delete_message(WriteTx& tx, std::int64_t message_id);

}  // namespace velmorant

// Files on a draft: the user's own attachments (blob files of the store, uploaded with the next
// save) and, for a forward, the source message's files it carries, which the user can take off.
// Each change is an edit that makes the save due at once and keeps the paperclip right. Also the
// account signature that new drafts copy, and the start-up removal of drafts never edited.
// Inside the caller's writer job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velmorant/store/documents/compose_doc.hpp"
#include "velmorant/store/sync/draft_load.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

namespace drafts {

// Attaches a stored blob to a draft that is being edited and gives the attachment's id. The
// refusal for a draft held for sending, sending or discarded is "this draft is no longer being
// edited": a file added then would wait for a save that the send never makes.
[[nodiscard]] Result<std::int64_t> add_attachment(WriteTx& tx, std::int64_t draft_id, std::string_view sha256,
                                                  std::string_view filename, std::optional<std::string_view> mime,
                                                  std::uint64_t size);
// Takes an attachment off its draft (the blob stays); an unknown id changes nothing. Refused the
// same way as adding for a draft no longer being edited.
[[nodiscard]] Status remove_attachment(WriteTx& tx, std::int64_t attachment_id);
// Takes one of the source message's files off a forward; a file not carried changes nothing.
[[nodiscard]] Status drop_carried_file(WriteTx& tx, std::int64_t draft_id, std::int64_t source_attachment_id);
// After a change of the draft's files: the paperclip, one more revision, the save due now.
[[nodiscard]] Status attachments_changed(WriteTx& tx, const DraftRecord& draft, bool has_attachments);
// Whether the draft's message shows a paperclip: own files, carried files, or a source whose
// files are not all known yet.
[[nodiscard]] bool shows_attachments(const DraftRecord& draft);

// Removes every draft opened and never edited, with its message; gives how many.
[[nodiscard]] Result<std::int64_t> remove_untouched_drafts(WriteTx& tx);
// Recomputes the row of every thread holding a draft, so that rows written by earlier builds come
// out as this one makes them (those counted discarded drafts, and showed the subject, text and
// sender of a draft being written); gives how many threads.
[[nodiscard]] Result<std::int64_t> refresh_threads_of_drafts(WriteTx& tx);

}  // namespace drafts

namespace accounts {
// Stores the account's signature (a blank document stores none) and marks the offer made. With
// the id of the draft open in the composer, that draft takes the signature too when it belongs
// to the account and is being edited. NotFound for an unknown account or draft.
[[nodiscard]] Status set_signature(WriteTx& tx, std::int64_t account_id, const ComposeDoc& signature,
                                   std::optional<std::int64_t> open_draft_id);
// An unknown account changes nothing.
[[nodiscard]] Status mark_signature_offered(WriteTx& tx, std::int64_t account_id);
}  // namespace accounts

}  // namespace velmorant

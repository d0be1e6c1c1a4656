// Bodies of the core object's exports for the composer: drafts, attachments, recipients,
// sending and signatures.
#include "velmorant/ffi/interface/bodies.hpp"

namespace velmorant::abi::bodies {

// The steps fail in a fixed order: opening the store, reading the file, writing the blob, then
// inserting the rows. A path that doesn't exist stops at the second with an invalid-argument error
// such as "couldn't read the file: No such file or directory", before a blob or row is written. An
// empty file passes as zero bytes. The content is held in memory as a whole, so large files cost
// as much memory.
Result<std::int64_t> core_add_attachment(const std::shared_ptr<Core>& self, std::int64_t draft, std::string path,
                                         std::string filename, std::optional<std::string> mime) {
  // The core's write job refers to the filename and MIME text by reference. They belong to this
  // frame, which is enough because the job has answered before the call returns.
  return self->add_attachment(draft, path, filename, mime);
}

Result<bool> core_close_draft(const std::shared_ptr<Core>& self, std::int64_t draft) {
  return self->close_draft(draft);
}

Result<std::vector<ContactMatch>> core_contact_suggestions(const std::shared_ptr<Core>& self, std::int64_t account,
                                                           std::string query, std::vector<std::string> exclude,
                                                           std::uint32_t limit) {
  return self->contact_suggestions(account, query, exclude, limit);
}

Result<std::string> core_discard_draft(const std::shared_ptr<Core>& self, std::int64_t draft) {
  return self->discard_draft(draft);
}

Result<std::string> core_discard_draft_message(const std::shared_ptr<Core>& self, std::int64_t thread,
                                               std::int64_t message) {
  return self->discard_draft_message(thread, message);
}

// A draft that can't be given is an error here, while core_draft_for_message has an empty success
// for a message without one.
Result<ComposeDetail> core_draft(const std::shared_ptr<Core>& self, std::int64_t draft) { return self->draft(draft); }

Result<std::optional<ComposeDetail>> core_draft_for_message(const std::shared_ptr<Core>& self, std::int64_t message) {
  return self->draft_for_message(message);
}

Result<std::uint32_t> core_flush_held_sends(const std::shared_ptr<Core>& self) { return self->flush_held_sends(); }

Result<ComposeDetail> core_open_compose(const std::shared_ptr<Core>& self, ComposeSpec spec) {
  return self->open_compose(spec);
}

// Takes the edit along with the draft, as core_save_draft and core_send_draft do, so the composer
// passes its current content here. A success without a text is a normal answer and must not be
// handled as an error.
Result<std::optional<std::string>> core_pre_send_warning(const std::shared_ptr<Core>& self, std::int64_t draft,
                                                         ComposeEdit edit) {
  return self->pre_send_warning(draft, edit);
}

// Draft and file are both plain 64-bit ids, so swapping them would still compile; the order must
// match the core's. A carried file is not an attachment row: it is dropped through its draft,
// while core_remove_draft_attachment needs the attachment's id alone, and the ids of one are no
// use to the other.
Status core_remove_carried_file(const std::shared_ptr<Core>& self, std::int64_t draft, std::int64_t file) {
  return self->remove_carried_file(draft, file);
}

Status core_remove_draft_attachment(const std::shared_ptr<Core>& self, std::int64_t attachment) {
  return self->remove_draft_attachment(attachment);
}

Status core_save_draft(const std::shared_ptr<Core>& self, std::int64_t draft, ComposeEdit edit) {
  return self->save_draft(draft, edit);
}

// Returns a bare list with no room for an error, so a caller can't tell a failed lookup from one
// that found nobody.
std::vector<ContactMatch> core_directory_search(const std::shared_ptr<Core>& self, std::int64_t account,
                                                std::string query) {
  return self->directory_search(account, query);
}

Result<SendOutcome> core_send_draft(const std::shared_ptr<Core>& self, std::int64_t draft, ComposeEdit edit,
                                    bool archive) {
  return self->send_draft(draft, edit, archive);
}

Result<std::uint32_t> core_sends_pending(const std::shared_ptr<Core>& self) { return self->sends_pending(); }

// No signature clears it: the core stores a blank document as none.
Status core_set_signature(const std::shared_ptr<Core>& self, std::int64_t account,
                          std::optional<ComposeDoc> signature, std::optional<std::int64_t> open_draft) {
  // The document made by value_or is a temporary that lives until the end of this statement. The
  // core takes it by reference and waits for its write job, so it is still there when the job
  // reads it.
  return self->set_signature(account, signature.value_or(ComposeDoc{}), open_draft);
}

// An account without a signature answers a document with no blocks.
Result<ComposeDoc> core_signature(const std::shared_ptr<Core>& self, std::int64_t account) {
  // The core answers an empty optional for a blank document, so an account that never had a
  // signature and one whose signature was cleared look the same from here on.
  auto signature = self->signature(account);
  if (!signature) return std::unexpected(std::move(signature.error()));
  // Both the result and the optional are treated as expiring, so an existing document is moved out
  // with its blocks instead of copied. Example: a stored NULL reads as a blank document, becomes
  // an empty optional in the core, and leaves here as ComposeDoc{}.
  return std::move(*signature).value_or(ComposeDoc{});
}

// Asking changes state: if the account's offer is still open, the core records it as made and
// answers true; otherwise it answers false and writes nothing. If the record can't be written the
// error is returned, not true, so call this when the offer is about to be shown and not as a mere
// query.
Result<bool> core_take_signature_offer(const std::shared_ptr<Core>& self, std::int64_t account) {
  return self->take_signature_offer(account);
}

}  // namespace velmorant::abi::bodies

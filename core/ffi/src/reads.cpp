// The thread reader's and the composer's reads: threads, display pages, inline images, attachment
// copies, body prefetches and recipient suggestions.
#include <utility>

#include "velmorant/ffi/core.hpp"
#include "velmorant/store/accounts/account_reads.hpp"
#include "velmorant/store/content/blob_files.hpp"
#include "velmorant/store/reads/thread_detail.hpp"
#include "velmorant/sync/engine/bodies.hpp"
#include "velmorant/sync/service.hpp"

namespace velmorant {
namespace convert {
namespace {

// Stored state wins over the queue: a message whose body_state is above 0 counts as cached even
// while a worker has it queued. The worker is asked only about the rest.
BodyState state_of(const ThreadMessageRecord& message, engine::AccountWorker* worker) {
  if (message.body_state > 0) return BodyState::cached;
  // No worker runs for the account, so nothing can be fetching or have failed.
  if (!worker) return BodyState::headersOnly;
  switch (engine::body_queued(*worker, message.id)) {
    case engine::BodyQueued::fetching:
      return BodyState::fetching;
    case engine::BodyQueued::failed:
      return BodyState::failed;
    // Leaves the switch to share the final return, so a message that isn't queued reads the same
    // as one without a worker.
    case engine::BodyQueued::not_queued:
      break;
  }
  return BodyState::headersOnly;
}

AttachmentInfo attachment_info(AttachmentRecord record) {
  AttachmentInfo out;
  out.id = record.id;
  out.name = std::move(record.filename);
  out.mime = std::move(record.mime);
  out.size = record.size;
  out.inline_ = record.inline_;
  // The presence of a hash decides between local and remote; the file itself isn't looked for
  // here.
  out.state.kind = record.sha256 ? AttachmentState::Kind::local : AttachmentState::Kind::remote;
  return out;
}

}  // namespace

// The stored messages of one thread as the reader's headers. Every message of a thread belongs
// to the thread's account, so its worker (when one runs) answers for all their body states.
std::vector<MessageHeader> message_headers(std::vector<ThreadMessageRecord> messages, engine::AccountWorker* worker) {
  std::vector<MessageHeader> out;
  out.reserve(messages.size());
  for (auto& m : messages) {
    MessageHeader h;
    h.id = m.id;
    h.from = std::move(m.from);
    h.to = std::move(m.to);
    h.subject = std::move(m.subject);
    h.date_unix_ms = m.date;
    h.is_read = m.is_read;
    h.flagged = m.flagged;
    h.has_attachments = m.has_attachments;
    h.snippet = std::move(m.snippet);
    h.rtl = m.rtl;
    // Several fields of m have been moved from by now. state_of reads only body_state and id,
    // which are plain values and still hold; a check that needs the sender or subject would have
    // to run before the moves.
    h.body_state = state_of(m, worker);
    h.is_draft = m.is_draft;
    h.attachments.reserve(m.attachments.size());
    for (auto& a : m.attachments) h.attachments.push_back(attachment_info(std::move(a)));
    out.push_back(std::move(h));
  }
  return out;
}

}  // namespace convert

// Needs both the sync engine and the store, and fails with the first error it meets. The engine is
// there only for the body states of the messages; the rest comes from the store.
Result<ThreadDetail> Core::thread(std::int64_t thread_id) {
  auto engine = sync_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto opened = store();
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto& pool = *(*opened)->readers;
  auto detail = read::thread_detail(pool, thread_id);
  if (!detail) return std::unexpected(std::move(detail.error()));
  // Two layers are checked in turn: the outer one is a failed read, the inner one a thread that
  // isn't there. The account below is checked the same way.
  if (!*detail) return std::unexpected(CoreError::not_found());
  auto account = read::account_by_id(pool, (*detail)->account);
  if (!account) return std::unexpected(std::move(account.error()));
  if (!*account) return std::unexpected(CoreError::not_found());

  ThreadDetailRecord& record = **detail;
  ThreadDetail out;
  out.id = record.id;
  out.account = record.account;
  // The address comes from the account row, not from the thread, which is why a thread whose
  // account can't be found is reported as not found as a whole.
  out.own_address = std::move((*account)->email);
  out.subject = std::move(record.subject);
  out.triage = record.triage;
  out.summary = std::move(record.summary);
  out.summary_rtl = record.summary_rtl;
  // The reference is kept in a local variable because message_headers gets only the raw pointer
  // from it; it has to outlive that call. The pointer may be null, which state_of allows for.
  engine::WorkerRef worker = lib::worker_for(**engine, record.account);
  out.messages = convert::message_headers(std::move(record.messages), worker.get());
  out.labels = std::move(record.labels);
  out.new_from = record.new_from;
  return out;
}

// Remote images need two yeses: the caller's flag and the stored policy for the message. With the
// flag off the policy isn't read at all, and the policy can only narrow what the caller asked for.
Result<BodyResult> Core::message_body(std::int64_t message_id, bool allow_remote_images, bool hide_quoted) {
  bool allowed = false;
  if (allow_remote_images) {
    auto opened = store();
    if (!opened) return std::unexpected(std::move(opened.error()));
    // A decision that cannot be read keeps images blocked.
    auto decision = read::remote_images_policy(*(*opened)->readers, message_id);
    // With the flag on, a decision other than Never gives true, while Never or a failed read gives
    // false. The read error is dropped here on purpose: the body is still shown, only without
    // remote images.
    allowed = decision && *decision != ImageDecision::Never;
  }
  auto engine = sync_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  return lib::message_html(**engine, message_id, allowed, hide_quoted);
}

Result<std::optional<InlineImage>> Core::inline_image(std::int64_t message_id, std::string_view content_id) {
  auto opened = store();
  if (!opened) return std::unexpected(std::move(opened.error()));
  // Failure and absence stay apart: an error is in the Result, while an image that isn't found is
  // an empty optional inside a successful one.
  return read::inline_image(**opened, message_id, content_id);
}

Result<std::optional<std::string>> Core::attachment_path(std::int64_t attachment_id) {
  auto opened = store();
  if (!opened) return std::unexpected(std::move(opened.error()));
  // Goes through the store alone, so it doesn't need a sync engine; download_attachment is the
  // call that does.
  return blobs::open_attachment_copy(**opened, attachment_id);
}

Status Core::download_attachment(std::int64_t attachment_id) {
  auto engine = sync_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  return lib::fetch_attachment(**engine, attachment_id);
}

Status Core::prefetch_bodies(const std::vector<std::int64_t>& thread_ids) {
  auto engine = sync_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  // The whole list goes to the engine in one call, and one Status answers for all the threads
  // together.
  return lib::fetch_thread_bodies(**engine, thread_ids);
}

Result<std::vector<ContactMatch>> Core::contact_suggestions(std::int64_t account_id, std::string_view query,
                                                            const std::vector<std::string>& excluded,
                                                            std::uint32_t limit) {
  auto opened = store();
  if (!opened) return std::unexpected(std::move(opened.error()));
  return read::contact_autocomplete(*(*opened)->readers, account_id, query, excluded, limit);
}

}  // namespace velmorant

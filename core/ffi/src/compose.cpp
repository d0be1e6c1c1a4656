// Drafts, compose and sending: each change is one interactive writer job running the store's draft
// operation; opening, saving, discarding, sending and a close that deleted then wait for the views,
// so that every open list shows the draft as it now is. Loads and counts read on a pooled reader.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "velmorant/ffi/core.hpp"
#include "velmorant/sanitize/pre_send.hpp"
#include "velmorant/store/changes/waiting_writes.hpp"
#include "velmorant/store/drafts/draft_send.hpp"
#include "velmorant/store/drafts/draft_work.hpp"

namespace velmorant {
namespace {

ComposeDetail detail_of(DraftRecord draft) {
  ComposeDetail out;
  out.id = draft.id;
  out.account = draft.account_id;
  out.message = draft.message_id;
  out.thread = draft.thread_id;
  out.kind = draft.kind;
  out.source = draft.source_message_id;
  out.edit = ComposeEdit{std::move(draft.to),  std::move(draft.cc),  std::move(draft.bcc),
                         std::move(draft.subject), std::move(draft.doc), draft.include_quote,
                         draft.include_signature};
  out.state = draft.state;
  out.last_error = std::move(draft.last_error);
  out.attachments.reserve(draft.attachments.size());
  for (DraftAttachment& a : draft.attachments) {
    out.attachments.push_back(ComposeAttachment{a.id, std::move(a.filename), a.size, std::move(a.state)});
  }
  out.carried.reserve(draft.carried.size());
  for (CarriedAttachment& c : draft.carried) out.carried.push_back(CarriedFile{c.id, std::move(c.filename), c.size});
  out.carried_unlisted = draft.carried_unlisted;
  out.signature = std::move(draft.signature);
  return out;
}

Result<ComposeDetail> load_detail(Store& store, std::int64_t draft_id) {
  auto draft = read::load_draft(*store.readers, draft_id);
  if (!draft) return std::unexpected(std::move(draft.error()));
  return detail_of(std::move(*draft));
}

std::uint32_t saturate_u32(std::int64_t n) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(n, 0, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

Result<ComposeDetail> Core::open_compose(const ComposeSpec& spec) {
  auto opened = write([&](WriteTx& tx) { return drafts::open_draft(tx, spec); });
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto s = store();
  if (!s) return std::unexpected(std::move(s.error()));
  views::wait_for_views(**s);
  return load_detail(**s, *opened);
}

Result<ComposeDetail> Core::draft(std::int64_t draft_id) {
  auto s = store();
  if (!s) return std::unexpected(std::move(s.error()));
  return load_detail(**s, draft_id);
}

Result<std::optional<ComposeDetail>> Core::draft_for_message(std::int64_t message) {
  auto s = store();
  if (!s) return std::unexpected(std::move(s.error()));
  auto id = read::draft_id_of_message(*(*s)->readers, message);
  if (!id) return std::unexpected(std::move(id.error()));
  if (!*id) return std::optional<ComposeDetail>{};
  auto detail = load_detail(**s, **id);
  if (!detail) return std::unexpected(std::move(detail.error()));
  return std::optional<ComposeDetail>(std::move(*detail));
}

Status Core::save_draft(std::int64_t draft_id, const ComposeEdit& edit) {
  auto saved = write([&](WriteTx& tx) { return drafts::save_edit(tx, draft_id, edit); });
  if (!saved) return saved;
  auto s = store();
  if (!s) return std::unexpected(std::move(s.error()));
  views::wait_for_views(**s);
  return {};
}

Result<bool> Core::close_draft(std::int64_t draft_id) {
  auto closed = write([&](WriteTx& tx) { return drafts::close_untouched(tx, draft_id); });
  if (!closed || !*closed) return closed;
  auto s = store();
  if (!s) return std::unexpected(std::move(s.error()));
  views::wait_for_views(**s);
  return true;
}

Result<std::string> Core::discard_draft(std::int64_t draft_id) {
  auto token = write([&](WriteTx& tx) { return drafts::discard_draft(tx, draft_id); });
  if (!token) return token;
  auto s = store();
  if (!s) return std::unexpected(std::move(s.error()));
  views::wait_for_views(**s);
  return token;
}

Result<std::string> Core::discard_draft_message(std::int64_t thread, std::int64_t message) {
  if (auto allowed = check_thread_write_access({thread}); !allowed) return std::unexpected(allowed.error());
  auto s = store();
  if (!s) return std::unexpected(std::move(s.error()));
  return store::discard_draft_message(**s, thread, message);
}

Result<SendOutcome> Core::send_draft(std::int64_t draft_id, const ComposeEdit& edit, bool archive) {
  auto token = write([&](WriteTx& tx) { return drafts::queue_send(tx, draft_id, edit, archive, kSendHoldMs); });
  if (!token) return std::unexpected(std::move(token.error()));
  auto s = store();
  if (!s) return std::unexpected(std::move(s.error()));
  views::wait_for_views(**s);
  return SendOutcome{std::move(*token), kSendHoldMs};
}

Result<std::optional<std::string>> Core::pre_send_warning(std::int64_t draft_id, const ComposeEdit& edit) {
  auto s = store();
  if (!s) return std::unexpected(std::move(s.error()));
  auto draft = read::load_draft(*(*s)->readers, draft_id);
  if (!draft) return std::unexpected(std::move(draft.error()));
  if (draft->carried_unlisted) return std::optional<std::string>("The original's files aren't listed yet");
  const bool has_files = !draft->attachments.empty() || !draft->carried.empty();
  const compose::PreSendChecks checks = compose::pre_send_checks(edit.subject, edit.doc, has_files);
  if (checks.subject_blank && checks.attachment_mentioned) return std::optional<std::string>("No subject or attachment");
  if (checks.subject_blank) return std::optional<std::string>("No subject");
  if (checks.attachment_mentioned) return std::optional<std::string>("No attachment");
  return std::optional<std::string>{};
}

Result<std::uint32_t> Core::sends_pending() {
  auto s = store();
  if (!s) return std::unexpected(std::move(s.error()));
  return read::sends_in_flight(*(*s)->readers);
}

Result<std::uint32_t> Core::flush_held_sends() {
  auto released = write([](WriteTx& tx) { return drafts::flush_held_sends(tx); });
  if (!released) return std::unexpected(std::move(released.error()));
  return saturate_u32(*released);
}

}  // namespace velmorant

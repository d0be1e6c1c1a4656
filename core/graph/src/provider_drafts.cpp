// Drafts: saving with the kept state (the attachments in attachment_sync.cpp), sending, send state
// and deletion.
#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <utility>

#include "attachment_sync.hpp"
#include "drafts.hpp"
#include "provider_impl.hpp"
#include "text_util.hpp"
#include "velmorant/graph/address.hpp"

namespace velmorant::graph {
namespace {

std::string message_path(std::string_view id) { return "/me/messages/" + encode_path_segment(id); }

std::optional<std::string> change_key(const gjson::Json& answer) {
  if (const std::string* key = gjson::string_member(answer, "changeKey")) return *key;
  return std::nullopt;
}

// https://learn.microsoft.com/en-us/graph/api/user-post-messages: the 201 answer is the message
// with all its properties, its internetMessageId among them; an answer without it keeps the one
// known.
void note_message_id(const gjson::Json& answer, KeptState& kept) {
  const std::string* id = gjson::string_member(answer, "internetMessageId");
  if (id == nullptr) return;
  std::string bare = normalize_message_id(*id);
  if (!bare.empty()) kept.message_id = std::move(bare);
}

// 128 random bits in hex.
std::string new_mark() {
  std::random_device device;
  std::string out;
  for (int i = 0; i < 4; ++i) out += fmt::format("{:08x}", static_cast<std::uint32_t>(device()));
  return out;
}

}  // namespace

Awaitable<ProviderResult<std::vector<ListedAttachment>>> GraphProvider::list_attachments(std::string path) {
  auto answer_request = GraphRequest::get(path + "?$select=id,name,size,isInline");
  auto answer = co_await client_.send_json(std::move(answer_request), 2);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return read_attachment_listing(*answer);
}

Awaitable<ProviderResult<std::monostate>> GraphProvider::sync_attachments(const OutgoingDraft& draft, std::string draft_id,
                                                                          const DraftSave& save, KeptState& kept) {
  AttachmentSync sync(*this, draft, draft_id, save, kept);
  co_return co_await sync.run();
}

Awaitable<ProviderResult<std::optional<gjson::Json>>> GraphProvider::find_marked(std::string folder, std::string mark) {
  using Found = std::optional<gjson::Json>;
  auto listing = co_await client_.send_json(
      GraphRequest::get("/me/mailFolders/" + folder + "/messages" + drafts::marked_query(mark)), 1);
  if (!listing) co_return std::unexpected(std::move(listing.error()));
  const gjson::Json* value = gjson::member(*listing, "value");
  if (value == nullptr || !value->is_array()) co_return Found();
  for (const gjson::Json& item : *value) {
    if (gjson::string_member(item, "id")) co_return Found(item);
  }
  co_return Found();
}

Awaitable<ProviderResult<std::optional<std::string>>> GraphProvider::mark_of(const DraftHandle& handle,
                                                                             const std::optional<std::string>& state) {
  using Mark = std::optional<std::string>;
  if (state) {
    if (auto kept = read_kept_state(*state); kept && kept->mark) co_return Mark(kept->mark);
  }
  {
    std::lock_guard lock(marks_mutex_);
    if (auto it = marks_.find(handle.draft_id); it != marks_.end()) co_return Mark(it->second);
  }
  const std::string expand =
      "?$select=id&$expand=" + encode_query("singleValueExtendedProperties($filter=id eq '" +
                                            std::string(drafts::kMarkProperty) + "')");
  auto draft = co_await client_.send_json(GraphRequest::get(message_path(handle.draft_id) + expand), 1);
  if (!draft) {
    if (draft.error().kind == ProviderError::Kind::NotFound) co_return Mark();
    co_return std::unexpected(std::move(draft.error()));
  }
  if (const gjson::Json* props = gjson::member(*draft, "singleValueExtendedProperties"); props && props->is_array()) {
    for (const gjson::Json& p : *props) {
      const std::string* id = gjson::string_member(p, "id");
      const std::string* value = gjson::string_member(p, "value");
      if (id && value && text::ascii_lower(*id) == text::ascii_lower(drafts::kMarkProperty)) co_return Mark(*value);
    }
  }
  co_return Mark();
}

ProviderTask<SavedDraft> GraphProvider::save_draft(DraftSave save, WritePermit permit) {
  auto self = shared_from_this();
  if (auto refused = provider::refuse_unpermitted(permit, WritePermit::Change, "changing messages")) {
    co_return std::unexpected(std::move(*refused));
  }
  KeptState kept;
  if (save.state) kept = read_kept_state(*save.state).value_or(KeptState{});
  std::optional<std::string> version;
  std::optional<ProviderError> error;
  const OutgoingDraft& draft = save.draft;
  std::string id;
  bool fill_failed = false;

  if (save.handle) {
    id = save.handle->draft_id;
    auto updated = co_await client_.send_json(
        GraphRequest::with(HttpMethod::Patch, message_path(id), drafts::message_json(draft, kept.tail)), 1);
    if (!updated) co_return std::unexpected(std::move(updated.error()));
    version = change_key(*updated);
    note_message_id(*updated, kept);
  } else {
    // Every draft gets a mark at its creation: the engine's (the same on every try until one
    // succeeds), the one kept from an earlier copy, or a fresh one.
    const bool kept_mark = kept.mark.has_value();
    const std::optional<std::string> mark = save.mark ? save.mark : kept.mark ? kept.mark : std::optional(new_mark());
    kept.mark = mark;
    GraphRequest create = GraphRequest::create("/me/messages", drafts::message_json(draft, std::nullopt, mark));
    if (draft.reference) {
      const char* action = draft.reference->kind == DraftReference::Kind::reply       ? "/createReply"
                           : draft.reference->kind == DraftReference::Kind::reply_all ? "/createReplyAll"
                                                                                      : "/createForward";
      create = GraphRequest::create(message_path(draft.reference->source_remote_id) + action, drafts::reply_json(mark));
    }
    // A creation is never sent twice: an earlier save whose answer was lost may have made the
    // draft, so it is looked for by its mark first, and again when this creation's answer is lost.
    ProviderResult<gjson::Json> created = std::unexpected(ProviderError::transient("not created"));
    bool found = false;
    if (save.mark || kept_mark) {
      auto earlier = co_await find_marked("drafts", *mark);
      if (!earlier) co_return std::unexpected(std::move(earlier.error()));
      if (*earlier) {
        created = std::move(**earlier);
        found = true;
      }
    }
    if (!found) {
      created = co_await client_.send_json(std::move(create), 1);
      if (!created && created.error().kind == ProviderError::Kind::Transient && mark) {
        auto made = co_await find_marked("drafts", *mark);
        if (made && *made) created = std::move(**made);
      }
    }
    if (!created) co_return std::unexpected(std::move(created.error()));
    auto new_id = required_id(*created);
    if (!new_id) co_return std::unexpected(std::move(new_id.error()));
    id = std::move(*new_id);
    version = change_key(*created);
    note_message_id(*created, kept);
    kept.tail.reset();
    if (draft.reference) kept.tail = body_html(*created);
    if (draft.reference) {
      auto filled = co_await client_.send_json(
          GraphRequest::with(HttpMethod::Patch, message_path(id), drafts::message_json(draft, kept.tail)), 1);
      if (filled) {
        if (auto key = change_key(*filled)) version = std::move(key);
      } else {
        error = std::move(filled.error());
        fill_failed = true;
      }
    }
  }
  if (!fill_failed) {
    const auto files_before = kept.files;
    const auto dropped_before = kept.dropped;
    auto synced = co_await sync_attachments(draft, id, save, kept);
    if (!synced) error = std::move(synced.error());
    // Files added or taken off change the draft's version: the one kept is the draft's as it
    // now stands, so a send's confirmation can tell whether the draft changed after the send.
    const auto same_files = [&] {
      return std::equal(kept.files.begin(), kept.files.end(), files_before.begin(), files_before.end(),
                        [](const KnownFile& a, const KnownFile& b) {
                          return a.name == b.name && a.size == b.size && a.sha256 == b.sha256;
                        });
    };
    if (synced && (!same_files() || kept.dropped != dropped_before)) {
      auto now = co_await client_.send_json(GraphRequest::get(message_path(id) + "?$select=changeKey"), 1);
      if (now) version = change_key(*now);
    }
  }
  if (kept.mark) {
    std::lock_guard lock(marks_mutex_);
    marks_[id] = *kept.mark;
  }
  co_return SavedDraft{DraftHandle{id, id}, std::move(version), write_kept_state(kept), std::move(error)};
}

ProviderTask<std::monostate> GraphProvider::delete_draft(std::string draft_id, WritePermit permit) {
  auto self = shared_from_this();
  if (auto refused = provider::refuse_unpermitted(permit, WritePermit::Change, "changing messages")) {
    co_return std::unexpected(std::move(*refused));
  }
  auto done = co_await client_.send(GraphRequest::with(HttpMethod::Delete, message_path(draft_id)), 1);
  if (done) co_return std::monostate{};
  const ProviderError& e = done.error();
  if (e.kind == ProviderError::Kind::NotFound ||
      (e.kind == ProviderError::Kind::Permanent && e.code == "ErrorCannotDeleteObject")) {
    co_return std::monostate{};
  }
  co_return std::unexpected(e);
}

ProviderTask<std::optional<std::string>> GraphProvider::send_draft(DraftHandle handle, std::optional<std::int64_t> send_at,
                                                                   WritePermit permit) {
  auto self = shared_from_this();
  if (auto refused = provider::refuse_unpermitted(permit, WritePermit::Send, "sending mail")) {
    co_return std::unexpected(std::move(*refused));
  }
  if (send_at) co_return std::unexpected(ProviderError::permanent("notImplemented", "send later arrives after E8"));
  const std::optional<std::string> no_state;
  auto mark = co_await mark_of(handle, no_state);
  if (!mark) co_return std::unexpected(std::move(mark.error()));
  // https://learn.microsoft.com/en-us/graph/api/message-send: 202 Accepted, the send carried out
  // afterwards; the draft goes and a copy with a new id is saved in Sent Items.
  auto sent_request = GraphRequest::create(message_path(handle.draft_id) + "/send");
  auto sent = co_await client_.send(std::move(sent_request), 1);
  if (!sent && (sent.error().kind != ProviderError::Kind::Transient || !*mark)) co_return std::unexpected(std::move(sent.error()));
  // The copy in Sent Items, found by the mark, is the sent message; a send whose answer was lost
  // counts as sent once its copy is there.
  std::optional<gjson::Json> copy;
  if (*mark) {
    auto found = co_await find_marked("sentitems", **mark);
    if (found) copy = std::move(*found);
    if (!sent && !copy) co_return std::unexpected(std::move(sent.error()));
  }
  {
    std::lock_guard lock(marks_mutex_);
    marks_.erase(handle.draft_id);
  }
  if (copy) co_return std::optional<std::string>(*gjson::string_member(*copy, "id"));
  // Not there yet (the service sends after answering): the draft's message leaves, and the copy
  // comes in with the next refresh.
  if (*mark) co_return std::optional<std::string>();
  co_return std::optional<std::string>(handle.message_id.value_or(handle.draft_id));
}

ProviderTask<SendState> GraphProvider::send_state(DraftHandle handle, std::optional<std::string> state) {
  auto self = shared_from_this();
  // The deleted draft's id tells nothing: the copy in Sent Items is looked for by the mark.
  auto mark = co_await mark_of(handle, state);
  if (!mark) co_return std::unexpected(std::move(mark.error()));
  if (*mark) {
    auto copy = co_await find_marked("sentitems", **mark);
    if (!copy) co_return std::unexpected(std::move(copy.error()));
    if (*copy) co_return SendState::sent(*gjson::string_member(**copy, "id"));
  }
  // An answer that is not `sent` tells the draft's internetMessageId: a sent copy the sync stored
  // settles it, although the service's filter on the mark may not find that copy yet, and a send
  // given up keeps it for a copy that comes later.
  std::optional<std::string> copy_id;
  if (state) {
    if (auto kept = read_kept_state(*state)) copy_id = kept->message_id;
  }
  auto answer_request = GraphRequest::get(message_path(handle.draft_id) + "?$select=isDraft,changeKey");
  auto answer = co_await client_.send_json(std::move(answer_request), 1);
  if (!answer) {
    if (answer.error().kind == ProviderError::Kind::NotFound) co_return SendState::unknown().carrying(copy_id);
    co_return std::unexpected(std::move(answer.error()));
  }
  const auto is_draft = gjson::bool_member(*answer, "isDraft");
  if (!is_draft) co_return SendState::unknown().carrying(copy_id);
  // Still in Drafts is not yet "not sent": Graph carries a send out after answering it, so the
  // draft counts as unsent only once it has stayed unchanged for `kLateSendQuietMs`.
  if (*is_draft) co_return SendState::not_sent(change_key(*answer), drafts::kLateSendQuietMs).carrying(copy_id);
  co_return SendState::sent(handle.message_id.value_or(handle.draft_id));
}

}  // namespace velmorant::graph

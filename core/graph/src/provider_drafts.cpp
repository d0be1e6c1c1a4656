// Drafts: saving with the kept state, attachment synchronisation and upload, sending, send state
// and deletion.
#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <utility>
#include <set>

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

ProviderError ambiguous() {
  return ProviderError::permanent("ambiguous_attachment", "the original is gone, so its files can't be told apart");
}

void report(const DraftSave& save, std::uint64_t done, std::uint64_t total) {
  if (save.progress) save.progress(done, total);
}

// Compares a download with bytes already at hand as it arrives, holding none of it; refuses the
// rest of the answer at the first byte that differs.
class SameBytesSink final : public http::BodySink {
 public:
  explicit SameBytesSink(std::shared_ptr<const std::string> expected) : expected_(std::move(expected)) {}
  bool begin() override {
    at_ = 0;
    differs_ = false;
    return true;
  }
  bool write(std::string_view bytes) override {
    differs_ = differs_ || bytes.size() > expected_->size() - at_ ||
               std::string_view(*expected_).substr(at_, bytes.size()) != bytes;
    at_ += bytes.size();
    return !differs_;
  }
  [[nodiscard]] bool differs() const { return differs_; }
  [[nodiscard]] bool same() const { return !differs_ && at_ == expected_->size(); }

 private:
  std::shared_ptr<const std::string> expected_;
  std::size_t at_ = 0;
  bool differs_ = false;
};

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

Awaitable<ProviderResult<std::monostate>> GraphProvider::upload_file(std::string attachments_path,
                                                                     const OutgoingAttachment& file, const DraftSave& save) {
  auto bytes = co_await provider::read_local_file(file.path);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  const std::uint64_t n = (*bytes)->size();
  if (n <= drafts::kInlineUploadLimit) {
    std::string document = drafts::file_attachment_json(file.filename, file.mime, **bytes);
    if (document.size() < drafts::kInlineRequestLimit) {
      // A lost answer is settled by the next save, which finds the file on the draft by its name,
      // size and bytes before it uploads anything.
      auto done = co_await client_.send_json(GraphRequest::create(attachments_path, std::move(document)), 2);
      if (!done) co_return std::unexpected(std::move(done.error()));
      co_return std::monostate{};
    }
  }
  auto session_request = GraphRequest::create(attachments_path + "/createUploadSession",
                                            drafts::upload_session_json(file.filename, file.mime, n));
  auto session = co_await client_.send_json(std::move(session_request), 2);
  if (!session) co_return std::unexpected(std::move(session.error()));
  const std::string* url = gjson::string_member(*session, "uploadUrl");
  if (!url) co_return std::unexpected(ProviderError::transient("upload session without a URL"));
  const std::string address = *url;
  for (std::uint64_t start = 0; start < n; start += drafts::kChunkSize) {
    const std::uint64_t length = std::min(drafts::kChunkSize, n - start);
    const std::string range =
        "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(n);
    // (Named first: g++ 12 destroys a braced temporary inside a co_await expression twice.)
    Body chunk{*bytes, start, length};
    auto sent = co_await client_.send_upload_range(address, range, std::move(chunk), start + length == n);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    report(save, start + length, n);
  }
  co_return std::monostate{};
}

Awaitable<ProviderResult<std::monostate>> GraphProvider::sync_attachments(const OutgoingDraft& draft, std::string draft_id,
                                                                          const DraftSave& save, KeptState& kept) {
  using Ok = ProviderResult<std::monostate>;
  std::vector<OriginalFile> to_drop;
  for (const OriginalFile& d : draft.dropped_files) {
    if (std::find(kept.dropped.begin(), kept.dropped.end(), d.source_id) == kept.dropped.end()) to_drop.push_back(d);
  }
  if (draft.attachments.empty() && kept.files.empty() && to_drop.empty()) co_return Ok(std::monostate{});

  const std::string path = message_path(draft_id) + "/attachments";
  auto listing = co_await list_attachments(path);
  if (!listing) co_return std::unexpected(std::move(listing.error()));
  std::vector<ListedAttachment> snapshot = *listing;
  drafts::Split lists = drafts::split_known(std::move(*listing), kept.files);
  std::vector<bool> remaining(draft.attachments.size(), true);

  const auto download = [&](std::string address) -> Awaitable<ProviderResult<std::string>> {
    co_return co_await client_.send(GraphRequest::content(std::move(address)), 2);
  };
  // Whether the content at the address is these bytes, read as it arrives and never held.
  const auto same_content = [&](std::string address,
                                std::shared_ptr<const std::string> bytes) -> Awaitable<ProviderResult<bool>> {
    auto compare = std::make_shared<SameBytesSink>(std::move(bytes));
    GraphRequest request = GraphRequest::content(std::move(address));
    request.sink = compare;
    auto done = co_await client_.send(std::move(request), 2);
    if (!done && !compare->differs()) co_return std::unexpected(std::move(done.error()));
    co_return compare->same();
  };
  const auto remove = [&](const std::string& id) -> Awaitable<ProviderResult<std::monostate>> {
    auto done_request = GraphRequest::with(HttpMethod::Delete, path + "/" + encode_path_segment(id));
    auto done = co_await client_.send(std::move(done_request), 2);
    if (!done && done.error().kind != ProviderError::Kind::NotFound) co_return std::unexpected(std::move(done.error()));
    co_return std::monostate{};
  };

  // Removal pass: kept files the draft no longer carries come off the mailbox draft.
  const std::vector<KnownFile> files_at_start = kept.files;
  for (const KnownFile& k : files_at_start) {
    bool still_there = false;
    for (std::size_t a = 0; a < draft.attachments.size(); ++a) {
      if (remaining[a] && draft.attachments[a].filename == k.name && draft.attachments[a].sha256 == k.sha256) {
        remaining[a] = false;
        still_there = true;
        break;
      }
    }
    if (still_there) continue;
    auto taken = drafts::take_matching(lists, k);
    if (!taken) continue;
    auto done = co_await remove(taken->id);
    if (!done) co_return std::unexpected(std::move(done.error()));
    std::erase_if(snapshot, [&](const ListedAttachment& s) { return s.id == taken->id; });
    if (auto it = std::find(kept.files.begin(), kept.files.end(), k); it != kept.files.end()) kept.files.erase(it);
  }

  // A copy an earlier save uploaded although its answer never arrived: same name, a size within
  // the slack and the same bytes.
  const auto find_uploaded_copy = [&](const OutgoingAttachment& a) -> Awaitable<ProviderResult<std::optional<ListedAttachment>>> {
    using Found = std::optional<ListedAttachment>;
    const auto positions = drafts::candidates(lists.unmatched, a.filename, a.size);
    if (positions.empty()) co_return Found();
    auto bytes = co_await provider::read_local_file(a.path);
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    for (std::size_t p : positions) {
      std::string content_address = path + "/" + encode_path_segment(lists.unmatched[p].id) + "/$value";
      auto same = co_await same_content(std::move(content_address), *bytes);
      if (!same) co_return std::unexpected(std::move(same.error()));
      if (*same) {
        ListedAttachment found = lists.unmatched[p];
        lists.unmatched.erase(lists.unmatched.begin() + static_cast<std::ptrdiff_t>(p));
        co_return Found(std::move(found));
      }
    }
    co_return Found();
  };

  // Upload pass: every local file ends up on the draft exactly once.
  std::set<std::size_t> used;
  for (std::size_t a = 0; a < draft.attachments.size(); ++a) {
    const OutgoingAttachment& file = draft.attachments[a];
    std::optional<std::size_t> slot;
    if (!remaining[a]) {
      for (std::size_t p = 0; p < kept.files.size(); ++p) {
        if (!used.contains(p) && kept.files[p].name == file.filename && kept.files[p].sha256 == file.sha256) {
          slot = p;
          break;
        }
      }
    }
    std::optional<ListedAttachment> recognised;
    bool by_content = !slot;
    if (slot) {
      const KnownFile& k = kept.files[*slot];
      if (!k.id && drafts::candidates(lists.unmatched, k.name, k.size).size() > 1) {
        by_content = true;
      } else {
        recognised = drafts::take_matching(lists, k);
      }
    }
    if (by_content) {
      auto found = co_await find_uploaded_copy(file);
      if (!found) co_return std::unexpected(std::move(found.error()));
      recognised = std::move(*found);
    }
    std::optional<std::string> id;
    if (recognised) {
      id = recognised->id;
    } else {
      auto uploaded = co_await upload_file(path, file, save);
      if (!uploaded) co_return std::unexpected(std::move(uploaded.error()));
      // The new attachment's id, when its name does not tell it apart by itself.
      const bool name_shared =
          std::any_of(draft.attachments.begin(), draft.attachments.end(),
                      [&](const OutgoingAttachment& o) { return &o != &file && o.filename == file.filename; }) ||
          std::any_of(snapshot.begin(), snapshot.end(), [&](const ListedAttachment& s) { return s.name == file.filename; });
      if (name_shared) {
        auto again = co_await list_attachments(path);
        if (!again) co_return std::unexpected(std::move(again.error()));
        std::vector<std::string> fresh;
        for (const ListedAttachment& l : *again) {
          if (l.name != file.filename) continue;
          if (std::none_of(snapshot.begin(), snapshot.end(), [&](const ListedAttachment& s) { return s.id == l.id; })) {
            fresh.push_back(l.id);
          }
        }
        if (fresh.size() == 1) id = fresh.front();
      }
    }
    snapshot.push_back(ListedAttachment{id.value_or(std::string()), file.filename, file.size});
    report(save, file.size, file.size);
    KnownFile recorded{file.filename, file.size, file.sha256, id};
    if (slot) {
      kept.files[*slot] = std::move(recorded);
      used.insert(*slot);
    } else {
      kept.files.push_back(std::move(recorded));
      used.insert(kept.files.size() - 1);
    }
  }

  // Source attachments of a forward that the user removed.
  if (!to_drop.empty()) {
    std::set<std::string> names;
    for (const OriginalFile& d : to_drop) names.insert(d.filename);
    const bool forward = draft.reference && draft.reference->kind == DraftReference::Kind::forward;
    for (const std::string& name : names) {
      std::vector<const OriginalFile*> ds;
      for (const OriginalFile& d : to_drop) {
        if (d.filename == name) ds.push_back(&d);
      }
      std::vector<std::string> cands;
      for (const ListedAttachment& u : lists.unmatched) {
        if (u.name == name) cands.push_back(u.id);
      }
      const auto keep = static_cast<std::size_t>(std::count_if(draft.carried_files.begin(), draft.carried_files.end(),
                                                               [&](const OutgoingCarriedFile& c) { return c.filename == name; }));
      const std::size_t excess = cands.size() > keep ? cands.size() - keep : 0;
      std::vector<std::string> chosen;
      if (excess == cands.size()) {
        chosen = cands;
      } else if (excess > 0) {
        if (!forward) co_return std::unexpected(ambiguous());
        for (const OriginalFile* d : ds) {
          if (chosen.size() >= excess) break;
          std::string source_address = message_path(draft.reference->source_remote_id) + "/attachments/" +
                                       encode_path_segment(d->source_id) + "/$value";
          auto source = co_await download(std::move(source_address));
          if (!source) {
            if (source.error().kind == ProviderError::Kind::NotFound) co_return std::unexpected(ambiguous());
            co_return std::unexpected(std::move(source.error()));
          }
          const auto source_bytes = std::make_shared<const std::string>(std::move(*source));
          for (const std::string& c : cands) {
            if (std::find(chosen.begin(), chosen.end(), c) != chosen.end()) continue;
            std::string content_address = path + "/" + encode_path_segment(c) + "/$value";
            auto same = co_await same_content(std::move(content_address), source_bytes);
            if (!same) co_return std::unexpected(std::move(same.error()));
            if (*same) {
              chosen.push_back(c);
              break;
            }
          }
        }
      }
      for (const std::string& c : chosen) {
        auto done = co_await remove(c);
        if (!done) co_return std::unexpected(std::move(done.error()));
        std::erase_if(lists.unmatched, [&](const ListedAttachment& u) { return u.id == c; });
      }
      for (const OriginalFile* d : ds) kept.dropped.push_back(d->source_id);
    }
  }
  co_return Ok(std::monostate{});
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
    auto synced = co_await sync_attachments(draft, id, save, kept);
    if (!synced) error = std::move(synced.error());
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
  auto answer_request = GraphRequest::get(message_path(handle.draft_id) + "?$select=isDraft");
  auto answer = co_await client_.send_json(std::move(answer_request), 1);
  if (!answer) {
    if (answer.error().kind == ProviderError::Kind::NotFound) co_return SendState::unknown();
    co_return std::unexpected(std::move(answer.error()));
  }
  const auto is_draft = gjson::bool_member(*answer, "isDraft");
  if (!is_draft) co_return SendState::unknown();
  if (*is_draft) co_return SendState::not_sent();
  co_return SendState::sent(handle.message_id.value_or(handle.draft_id));
}

}  // namespace velmorant::graph

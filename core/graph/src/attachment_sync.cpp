#include "attachment_sync.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "text_util.hpp"
#include "velmorant/graph/address.hpp"

namespace velmorant::graph {
namespace {

ProviderError ambiguous() {
  return ProviderError::permanent("ambiguous_attachment", "the original is gone, so its files can't be told apart");
}

void report(const DraftSave& save, std::uint64_t done, std::uint64_t total) {
  if (save.progress) save.progress(done, total);
}

// Compares a download with a file on this device as it arrives, holding neither (a piece of the
// file at a time, as long as the piece that came); refuses the rest of the answer at the first
// byte that differs.
class SameBytesSink final : public http::BodySink {
 public:
  explicit SameBytesSink(std::shared_ptr<const provider::LocalFile> expected)
      : expected_(std::move(expected)), size_(expected_->size()) {}
  bool begin() override {
    at_ = 0;
    differs_ = false;
    return true;
  }
  bool write(std::string_view bytes) override {
    if (!differs_) {
      piece_.clear();
      differs_ = bytes.size() > size_ - at_ || !expected_->read(at_, bytes.size(), piece_) || piece_ != bytes;
    }
    at_ += bytes.size();
    return !differs_;
  }
  [[nodiscard]] bool differs() const { return differs_; }
  [[nodiscard]] bool same() const { return !differs_ && at_ == size_; }

 private:
  std::shared_ptr<const provider::LocalFile> expected_;
  std::uint64_t size_ = 0;
  std::uint64_t at_ = 0;
  bool differs_ = false;
  std::string piece_;
};

}  // namespace

AttachmentSync::AttachmentSync(GraphProvider& provider, const OutgoingDraft& draft, const std::string& draft_id,
                               const DraftSave& save, KeptState& kept)
    : provider_(provider),
      client_(provider.client()),
      draft_(draft),
      save_(save),
      kept_(kept),
      path_("/me/messages/" + encode_path_segment(draft_id) + "/attachments"),
      remaining_(draft.attachments.size(), true) {
  for (const OriginalFile& d : draft.dropped_files) {
    if (std::find(kept.dropped.begin(), kept.dropped.end(), d.source_id) == kept.dropped.end()) to_drop_.push_back(d);
  }
}

Awaitable<ProviderResult<std::monostate>> AttachmentSync::run() {
  if (draft_.attachments.empty() && kept_.files.empty() && to_drop_.empty()) co_return Done(std::monostate{});
  auto listing = co_await provider_.list_attachments(path_);
  if (!listing) co_return std::unexpected(std::move(listing.error()));
  snapshot_ = *listing;
  lists_ = drafts::split_known(std::move(*listing), kept_.files);
  auto removed = co_await remove_kept_files_gone();
  if (!removed) co_return removed;
  auto uploaded = co_await upload_files_missing();
  if (!uploaded) co_return uploaded;
  co_return co_await drop_removed_source_files();
}

Awaitable<ProviderResult<std::monostate>> AttachmentSync::remove_kept_files_gone() {
  const std::vector<KnownFile> files_at_start = kept_.files;
  for (const KnownFile& k : files_at_start) {
    bool still_there = false;
    for (std::size_t a = 0; a < draft_.attachments.size(); ++a) {
      if (remaining_[a] && draft_.attachments[a].filename == k.name && draft_.attachments[a].sha256 == k.sha256) {
        remaining_[a] = false;
        still_there = true;
        break;
      }
    }
    if (still_there) continue;
    auto taken = drafts::take_matching(lists_, k);
    if (!taken) continue;
    auto done = co_await remove(taken->id);
    if (!done) co_return done;
    std::erase_if(snapshot_, [&](const ListedAttachment& s) { return s.id == taken->id; });
    if (auto it = std::find(kept_.files.begin(), kept_.files.end(), k); it != kept_.files.end()) kept_.files.erase(it);
  }
  co_return Done(std::monostate{});
}

Awaitable<ProviderResult<std::monostate>> AttachmentSync::upload_files_missing() {
  std::set<std::size_t> used;
  for (std::size_t a = 0; a < draft_.attachments.size(); ++a) {
    const OutgoingAttachment& file = draft_.attachments[a];
    std::optional<std::size_t> slot;
    if (!remaining_[a]) {
      for (std::size_t p = 0; p < kept_.files.size(); ++p) {
        if (!used.contains(p) && kept_.files[p].name == file.filename && kept_.files[p].sha256 == file.sha256) {
          slot = p;
          break;
        }
      }
    }
    std::optional<ListedAttachment> recognised;
    bool by_content = !slot;
    if (slot) {
      const KnownFile& k = kept_.files[*slot];
      if (!k.id && drafts::candidates(lists_.unmatched, k.name, k.size).size() > 1) {
        by_content = true;
      } else {
        recognised = drafts::take_matching(lists_, k);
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
      auto uploaded = co_await upload(file);
      if (!uploaded) co_return uploaded;
      auto new_id = co_await id_of_upload(file);
      if (!new_id) co_return std::unexpected(std::move(new_id.error()));
      id = std::move(*new_id);
    }
    snapshot_.push_back(ListedAttachment{id.value_or(std::string()), file.filename, file.size});
    report(save_, file.size, file.size);
    KnownFile recorded{file.filename, file.size, file.sha256, id};
    if (slot) {
      kept_.files[*slot] = std::move(recorded);
      used.insert(*slot);
    } else {
      kept_.files.push_back(std::move(recorded));
      used.insert(kept_.files.size() - 1);
    }
  }
  co_return Done(std::monostate{});
}

Awaitable<ProviderResult<std::monostate>> AttachmentSync::drop_removed_source_files() {
  if (to_drop_.empty()) co_return Done(std::monostate{});
  std::set<std::string> names;
  for (const OriginalFile& d : to_drop_) names.insert(d.filename);
  for (const std::string& name : names) {
    std::vector<const OriginalFile*> removed;
    for (const OriginalFile& d : to_drop_) {
      if (d.filename == name) removed.push_back(&d);
    }
    auto chosen = co_await source_copies_to_drop(name, removed);
    if (!chosen) co_return std::unexpected(std::move(chosen.error()));
    for (const std::string& c : *chosen) {
      auto done = co_await remove(c);
      if (!done) co_return done;
      std::erase_if(lists_.unmatched, [&](const ListedAttachment& u) { return u.id == c; });
    }
    for (const OriginalFile* d : removed) kept_.dropped.push_back(d->source_id);
  }
  co_return Done(std::monostate{});
}

Awaitable<ProviderResult<std::vector<std::string>>> AttachmentSync::source_copies_to_drop(
    const std::string& name, const std::vector<const OriginalFile*>& removed) {
  using Ids = std::vector<std::string>;
  Ids cands;
  for (const ListedAttachment& u : lists_.unmatched) {
    if (u.name == name) cands.push_back(u.id);
  }
  const auto keep = static_cast<std::size_t>(std::count_if(draft_.carried_files.begin(), draft_.carried_files.end(),
                                                           [&](const OutgoingCarriedFile& c) { return c.filename == name; }));
  const std::size_t excess = cands.size() > keep ? cands.size() - keep : 0;
  if (excess == cands.size()) co_return cands;
  Ids chosen;
  if (excess == 0) co_return chosen;
  const bool forward = draft_.reference && draft_.reference->kind == DraftReference::Kind::forward;
  if (!forward) co_return std::unexpected(ambiguous());
  for (const OriginalFile* d : removed) {
    if (chosen.size() >= excess) break;
    // The removed source file, held on disk while the draft's copies are compared with it.
    auto spool = provider::LocalFile::spool(client_.settings().spool_folder);
    if (!spool) co_return std::unexpected(std::move(spool.error()));
    // Named and moved in, here and below: g++ 12 destroys a temporary inside a co_await expression
    // twice.
    std::shared_ptr<ByteSink> into = *spool;
    auto source = co_await provider_.attachment_to(draft_.reference->source_remote_id, d->source_id, std::move(into), 2);
    if (!source) {
      if (source.error().kind == ProviderError::Kind::NotFound) co_return std::unexpected(ambiguous());
      co_return std::unexpected(std::move(source.error()));
    }
    for (const std::string& c : cands) {
      if (std::find(chosen.begin(), chosen.end(), c) != chosen.end()) continue;
      std::shared_ptr<const provider::LocalFile> held = *spool;
      auto same = co_await same_content(content_address(c), std::move(held));
      if (!same) co_return std::unexpected(std::move(same.error()));
      if (*same) {
        chosen.push_back(c);
        break;
      }
    }
  }
  co_return chosen;
}

Awaitable<ProviderResult<std::optional<ListedAttachment>>> AttachmentSync::find_uploaded_copy(
    const OutgoingAttachment& file) {
  using Found = std::optional<ListedAttachment>;
  const auto positions = drafts::candidates(lists_.unmatched, file.filename, file.size);
  if (positions.empty()) co_return Found();
  auto local = co_await provider::open_local_file(file.path);
  if (!local) co_return std::unexpected(std::move(local.error()));
  for (std::size_t p : positions) {
    std::shared_ptr<const provider::LocalFile> file_read = *local;
    auto same = co_await same_content(content_address(lists_.unmatched[p].id), std::move(file_read));
    if (!same) co_return std::unexpected(std::move(same.error()));
    if (*same) {
      ListedAttachment found = lists_.unmatched[p];
      lists_.unmatched.erase(lists_.unmatched.begin() + static_cast<std::ptrdiff_t>(p));
      co_return Found(std::move(found));
    }
  }
  co_return Found();
}

Awaitable<ProviderResult<std::monostate>> AttachmentSync::upload(const OutgoingAttachment& file) {
  auto opened = co_await provider::open_local_file(file.path);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  const std::shared_ptr<const provider::LocalFile> local = *opened;
  const std::uint64_t n = local->size();
  if (n <= drafts::kInlineUploadLimit) {
    std::shared_ptr<const provider::LocalFile> whole = local;
    auto bytes = co_await provider::read_file_range(std::move(whole), 0, n);
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    std::string document = drafts::file_attachment_json(file.filename, file.mime, **bytes);
    if (document.size() < drafts::kInlineRequestLimit) {
      // A lost answer is settled by the next save, which finds the file on the draft by its name,
      // size and bytes before it uploads anything.
      auto done = co_await client_.send_json(GraphRequest::create(path_, std::move(document)), 2);
      if (!done) co_return std::unexpected(std::move(done.error()));
      co_return Done(std::monostate{});
    }
  }
  // https://learn.microsoft.com/en-us/graph/outlook-large-attachments: an upload session takes
  // the file in pieces of at most 4 MB whose sizes are multiples of 320 KiB, each with its
  // Content-Range; only one piece is read from the disk at a time.
  auto session_request = GraphRequest::create(path_ + "/createUploadSession",
                                              drafts::upload_session_json(file.filename, file.mime, n));
  auto session = co_await client_.send_json(std::move(session_request), 2);
  if (!session) co_return std::unexpected(std::move(session.error()));
  const std::string* url = gjson::string_member(*session, "uploadUrl");
  if (!url) co_return std::unexpected(ProviderError::transient("upload session without a URL"));
  const std::string address = *url;
  for (std::uint64_t start = 0; start < n; start += drafts::kChunkSize) {
    const std::uint64_t length = std::min(drafts::kChunkSize, n - start);
    std::shared_ptr<const provider::LocalFile> reading = local;
    auto piece = co_await provider::read_file_range(std::move(reading), start, static_cast<std::size_t>(length));
    if (!piece) co_return std::unexpected(std::move(piece.error()));
    const std::string range =
        "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(n);
    // (Named first: g++ 12 destroys a braced temporary inside a co_await expression twice.)
    Body chunk{*piece, 0, static_cast<std::size_t>(length)};
    auto sent = co_await client_.send_upload_range(address, range, std::move(chunk), start + length == n);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    report(save_, start + length, n);
  }
  co_return Done(std::monostate{});
}

Awaitable<ProviderResult<std::optional<std::string>>> AttachmentSync::id_of_upload(const OutgoingAttachment& file) {
  using Id = std::optional<std::string>;
  const bool name_shared =
      std::any_of(draft_.attachments.begin(), draft_.attachments.end(),
                  [&](const OutgoingAttachment& o) { return &o != &file && o.filename == file.filename; }) ||
      std::any_of(snapshot_.begin(), snapshot_.end(), [&](const ListedAttachment& s) { return s.name == file.filename; });
  if (!name_shared) co_return Id();
  auto again = co_await provider_.list_attachments(path_);
  if (!again) co_return std::unexpected(std::move(again.error()));
  std::vector<std::string> fresh;
  for (const ListedAttachment& l : *again) {
    if (l.name != file.filename) continue;
    if (std::none_of(snapshot_.begin(), snapshot_.end(), [&](const ListedAttachment& s) { return s.id == l.id; })) {
      fresh.push_back(l.id);
    }
  }
  if (fresh.size() == 1) co_return Id(fresh.front());
  co_return Id();
}

Awaitable<ProviderResult<bool>> AttachmentSync::same_content(std::string address,
                                                             std::shared_ptr<const provider::LocalFile> file) {
  auto compare = std::make_shared<SameBytesSink>(std::move(file));
  GraphRequest request = GraphRequest::content(std::move(address));
  request.sink = compare;
  auto done = co_await client_.send(std::move(request), 2);
  if (!done && !compare->differs()) co_return std::unexpected(std::move(done.error()));
  co_return compare->same();
}

Awaitable<ProviderResult<std::monostate>> AttachmentSync::remove(const std::string& id) {
  auto done_request = GraphRequest::with(HttpMethod::Delete, path_ + "/" + encode_path_segment(id));
  auto done = co_await client_.send(std::move(done_request), 2);
  if (!done && done.error().kind != ProviderError::Kind::NotFound) co_return std::unexpected(std::move(done.error()));
  co_return Done(std::monostate{});
}

std::string AttachmentSync::content_address(const std::string& id) const {
  return path_ + "/" + encode_path_segment(id) + "/$value";
}

}  // namespace velmorant::graph

// Drafts: the original's parts, saving (in one request or by resumable upload), sending, send
// state and deletion.
#include <algorithm>
#include <charconv>

#include "compose.hpp"
#include "drafts.hpp"
#include "model.hpp"
#include "provider_impl.hpp"
#include "velmorant/sanitize/base64.hpp"
#include "velmorant/text/json_escape.hpp"

namespace velmorant::gmail {
namespace {

using http::HttpMethod;
using json::Value;

constexpr std::uint64_t kAttachmentTotal = 27525120;
constexpr std::uint64_t kMessageSize = 36700160;
constexpr std::size_t kSimpleUpload = 3670016;
constexpr std::size_t kChunk = 2097152;

ProviderError too_large() { return ProviderError::permanent("messageTooLarge", "Gmail takes messages up to 35 MB"); }

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::uint64_t parse_range_header(std::optional<std::string_view> value) {
  if (!value) return 0;
  std::string_view v = model::trim(*value);
  if (v.size() <= 8 || !v.starts_with("bytes=0-")) return 0;
  v = model::trim(v.substr(8));
  if (v.starts_with('+')) v.remove_prefix(1);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc{} || end != v.data() + v.size() || n == UINT64_MAX) return 0;
  return n + 1;
}

// The client's random bytes for the message being built; the first failure is kept in `failed`
// and the message is then not sent (its boundary or Message-ID would not be random).
compose::RandomBytes random_into(const GmailClient& client, std::optional<std::string>& failed) {
  return [&client, &failed](unsigned char* out, std::size_t n) {
    if (auto drawn = client.random_bytes(out, n); !drawn && !failed) failed = drawn.error();
  };
}

}  // namespace

Awaitable<ProviderResult<PartFile>> GmailProvider::original_part(std::string message_id, std::string part_id) {
  if (auto hit = client_->cached_content(message_id, part_id)) co_return hit;
  auto spool = provider::LocalFile::spool(client_->settings().spool_folder);
  if (!spool) co_return std::unexpected(std::move(spool.error()));
  // Named and moved in, here and below: g++ 12 destroys a temporary inside a co_await expression
  // twice.
  std::shared_ptr<ByteSink> into = *spool;
  auto size = co_await attachment_to(message_id, part_id, std::move(into), 1);
  if (!size) co_return std::unexpected(std::move(size.error()));
  PartFile file = *spool;
  if (*size <= (32u << 20)) client_->cache_content(message_id, part_id, file);
  co_return file;
}

UploadMilestones::UploadMilestones(const std::vector<OutgoingAttachment>& attachments,
                                   const std::vector<std::pair<std::int64_t, std::uint64_t>>& attachment_ends,
                                   std::function<void(std::uint64_t, std::uint64_t)> report)
    : report_(std::move(report)) {
  for (const auto& a : attachments) all_ += a.size;
  // Each end belongs to the first attachment of its id not yet given one (ids may repeat).
  std::vector<bool> used(attachments.size(), false);
  std::uint64_t done = 0;
  for (const auto& [id, end] : attachment_ends) {
    for (std::size_t i = 0; i < attachments.size(); ++i) {
      if (used[i] || attachments[i].attachment_id != id) continue;
      used[i] = true;
      done += attachments[i].size;
      milestones_.emplace_back(end, done);
      break;
    }
  }
}

void UploadMilestones::reached(std::uint64_t held) {
  while (next_ < milestones_.size() && milestones_[next_].first <= held) {
    if (report_) report_(milestones_[next_].second, all_);
    ++next_;
  }
}

namespace {

// `length` bytes of the message from `offset`; its file parts are read on the file pool.
Awaitable<ProviderResult<std::string>> message_bytes(std::shared_ptr<const compose::BuiltMessage> message,
                                                     std::uint64_t offset, std::size_t length) {
  std::function<ProviderResult<std::string>()> read = [message, offset, length]() -> ProviderResult<std::string> {
    std::string out;
    out.reserve(length);
    if (!message->read(offset, length, out) || out.size() != length) return std::unexpected(provider::file_missing());
    return out;
  };
  if (message->files.empty()) co_return read();
  // Moved in: g++ 12 destroys a temporary inside a co_await expression twice.
  co_return co_await provider::on_file_pool(std::move(read));
}

}  // namespace

Awaitable<ProviderResult<JsonPtr>> GmailProvider::upload_draft(std::string path, std::string json_body,
                                                               std::shared_ptr<const compose::BuiltMessage> message,
                                                               RequestKind kind, HttpMethod method,
                                                               UploadMilestones& milestones) {
  const std::uint64_t total = message->size();
  // Start the resumable session.
  auto start_request = ApiRequest::mutation(method, path + "?uploadType=resumable", kind,
                                            RequestBody{"application/json", std::move(json_body)}, WritePermit::Change);
  if (!start_request) co_return std::unexpected(std::move(start_request.error()));
  start_request->upload = true;
  start_request->headers = {{"X-Upload-Content-Type", "message/rfc822"},
                            {"X-Upload-Content-Length", std::to_string(total)}};
  auto started = co_await client_->send(std::move(*start_request), 1, ErrorContext::Plain);
  if (!started) co_return std::unexpected(std::move(started.error()));
  auto location = started->header("location");
  if (!location) co_return std::unexpected(ProviderError::transient("an upload without a session"));
  const std::string session(*location);
  // The session (which gets the token) only on the API's own origin or one Google documents for
  // sessions, over https, below "/upload/".
  bool placed = session.starts_with(client_->settings().api_root + "/upload/");
  for (const std::string& origin : client_->settings().upload_origins) {
    placed = placed || (origin.starts_with("https://") && session.starts_with(origin + "/upload/"));
  }
  std::uint64_t offset = 0;
  while (true) {
    const bool clean = std::none_of(session.begin(), session.end(), [](char c) {
      const auto b = static_cast<unsigned char>(c);
      return b <= 0x20 || b == 0x7F;
    });
    if (!placed || !clean)
      co_return std::unexpected(ProviderError::permanent("badUploadSession", "an upload session outside Gmail's upload host"));
    // One chunk at a time is read (its files' bytes made into their lines) and held.
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, total - offset));
    std::shared_ptr<const compose::BuiltMessage> reading = message;
    auto chunk = co_await message_bytes(std::move(reading), offset, length);
    if (!chunk) co_return std::unexpected(std::move(chunk.error()));
    AuthorizedCall call;
    call.url = session;
    call.headers = {{"Content-Range", "bytes " + std::to_string(offset) + "-" + std::to_string(offset + length - 1) +
                                          "/" + std::to_string(total)}};
    call.body = RequestBody{"message/rfc822", http::Body(std::move(*chunk))};
    call.units = 0;
    // The last chunk makes (or replaces) the draft, so no chunk is sent again blindly: after a
    // lost answer or a 5xx the session is asked how far it got, as Google's resumable upload
    // says (https://developers.google.com/gmail/api/guides/uploads#resumable: "Resume an
    // interrupted upload", a PUT with an empty body and "Content-Range: bytes */TOTAL", answered
    // 200 or 201 with the resource once the upload is complete, else 308 with the bytes held).
    call.retry = false;
    call.accept_308 = true;
    call.method = HttpMethod::Put;
    call.cls = 1;
    auto answer = co_await client_->send_authorized(std::move(call));
    if (!answer && answer.error().kind == ProviderError::Kind::Transient) {
      AuthorizedCall ask;
      ask.url = session;
      ask.headers = {{"Content-Range", "bytes */" + std::to_string(total)}};
      ask.body = RequestBody{"message/rfc822", http::Body(std::string())};
      ask.units = 0;
      ask.accept_308 = true;
      ask.method = HttpMethod::Put;
      ask.cls = 1;
      auto status = co_await client_->send_authorized(std::move(ask));
      if (!status) co_return std::unexpected(std::move(status.error()));
      if (status->status == 308) {
        // Held so far (nothing without a Range): the rest goes from there.
        const std::uint64_t held = parse_range_header(status->header("range"));
        if (held >= total) co_return std::unexpected(ProviderError::transient("an upload Gmail didn't advance or finish"));
        milestones.reached(held);
        offset = held;
        continue;
      }
      answer = std::move(status);
    }
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (answer->status == 308) {
      const std::uint64_t held = parse_range_header(answer->header("range"));
      if (held <= offset || held >= total)
        co_return std::unexpected(ProviderError::transient("an upload Gmail didn't advance or finish"));
      milestones.reached(held);
      offset = held;
      continue;
    }
    auto parsed = parse_json_body(std::move(answer->body));
    if (!parsed) co_return std::unexpected(ProviderError::transient("bad JSON from Gmail: " + parsed.error()));
    milestones.finished();
    co_return std::move(*parsed);
  }
}

ProviderTask<SavedDraft> GmailProvider::save_draft(DraftSave save, WritePermit permit) {
  auto self = shared_from_this();
  if (auto refused = provider::refuse_unpermitted(permit, WritePermit::Change, "changing messages"))
    co_return std::unexpected(std::move(*refused));
  const OutgoingDraft& draft = save.draft;
  std::uint64_t total = 0;
  for (const auto& a : draft.attachments) total += a.size;
  for (const auto& f : draft.carried_files) total += f.size;
  if (total > kAttachmentTotal) co_return std::unexpected(too_large());

  KeptState state = KeptState::parse(save.state);
  std::optional<DraftHandle> handle = save.handle;
  if (handle && handle->draft_id.empty()) handle.reset();
  // A creation tried before with the same Message-ID may have reached Gmail although its answer
  // was lost: that draft is looked for before another is made.
  bool may_exist = !handle && !state.message_id.empty();
  std::string sender = client_->account().email;
  if (state.message_id.empty() || sender.empty()) {
    auto address = client_->own_address();
    if (!address) {
      auto profile_request = ApiRequest::get("/profile", RequestKind::Profile);
      auto profile = co_await client_->get_json(std::move(profile_request), 1, ErrorContext::Plain);
      if (!profile) co_return std::unexpected(std::move(profile.error()));
      const std::string* email = model::string_member((*profile)->root(), "emailAddress");
      address = email != nullptr ? *email : std::string();
      client_->set_own_address(*address);
    }
    if (sender.empty()) sender = *address;
    if (state.message_id.empty()) {
      // The draft's own mark stays the same until a save succeeds, and so does an id made from it.
      if (auto seeded = save.mark ? compose::seeded_message_id(*address, *save.mark) : std::nullopt) {
        state.message_id = std::move(*seeded);
        may_exist = !handle;
      } else {
        std::optional<std::string> no_random;
        state.message_id = compose::new_message_id(*address, random_into(*client_, no_random));
        if (no_random) co_return std::unexpected(ProviderError::transient(*no_random));
      }
    }
  }
  std::optional<std::string> original = state.original;
  bool forward = state.forward;
  if (draft.reference) {
    original = draft.reference->source_remote_id;
    forward = draft.reference->kind == DraftReference::Kind::forward;
  }
  if (!state.original && original) {
    state.original = original;
    state.forward = forward;
  }
  if (original && !state.original_read) {
    auto source_request =
        ApiRequest::get("/messages/" + model::encode_segment(*original) + "?format=full", RequestKind::GetFull);
    auto source = co_await client_->get_json(std::move(source_request), 1, ErrorContext::Plain);
    // An original Gmail no longer has ends the save too ("not found"): the draft would lose its
    // quote and threading without a word.
    if (!source) co_return std::unexpected(std::move(source.error()));
    model::PartWalk walk = model::walk_parts(payload_of((*source)->root()));
    // The parts' ids are kept, so the inline images and carried files below are fetched by id.
    client_->remember_attachment_ids(*original, walk.attachment_ids);
    std::string body_text;
    if (walk.body) {
      if (const auto* bytes = std::get_if<std::string>(&walk.body->data)) {
        body_text = model::decode_text(walk.body->charset, *bytes);
      } else if (const auto* remote = std::get_if<model::Remote>(&walk.body->data)) {
        // Gmail keeps a large body apart from the message, under an attachment id.
        auto apart = co_await fetch_attachment_data(*original, remote->attachment_id, 1);
        if (!apart) co_return std::unexpected(std::move(apart.error()));
        body_text = model::decode_text(walk.body->charset, as_text(*apart));
      }
    }
    state.fill_from_original((*source)->root(), std::move(walk), body_text);
  }
  // Every part's bytes stay in their files (the original's in spool files): the message is
  // built around them and reads them only as it is sent.
  compose::OutgoingMessage message;
  if (draft.include_quote && original) {
    for (const auto& image : state.inline_images) {
      auto file = co_await original_part(*original, image.part);
      if (!file) {
        if (file.error().kind == ProviderError::Kind::NotFound) continue;
        co_return std::unexpected(std::move(file.error()));
      }
      message.inline_parts.push_back({std::nullopt, image.filename, {}, image.mime, image.content_id, *file});
    }
  }
  if (original && forward) {
    for (const auto& carried : draft.carried_files) {
      auto file = co_await original_part(*original, carried.remote_id);
      if (!file) {
        if (file.error().kind == ProviderError::Kind::NotFound)
          co_return std::unexpected(ProviderError::permanent("originalGone", "the forwarded message is no longer in the mailbox"));
        co_return std::unexpected(std::move(file.error()));
      }
      message.attachments.push_back({std::nullopt, carried.filename, {}, std::nullopt, std::nullopt, *file});
    }
  }
  for (const auto& a : draft.attachments) {
    auto file = co_await provider::open_local_file(a.path);
    if (!file) co_return std::unexpected(std::move(file.error()));
    message.attachments.push_back({a.attachment_id, a.filename, {}, a.mime, std::nullopt, *file});
  }
  // RFC 5322 3.6: every message has its author and its date; a draft is read by other clients.
  if (!sender.empty()) message.from = MailAddress{sender, client_->account().display_name};
  message.date_ms = client_->now_ms();
  message.message_id = state.message_id;
  message.references = state.references;
  message.in_reply_to = state.in_reply_to;
  message.to = draft.to;
  message.cc = draft.cc;
  message.bcc = draft.bcc;
  message.subject = draft.subject;
  message.text_body = drafts::text_body(draft.document, draft.include_quote, state);
  message.html_body = drafts::html_body(draft.document, draft.include_quote, state);
  std::optional<std::string> no_random;
  auto made = compose::build_message(message, random_into(*client_, no_random));
  if (no_random) co_return std::unexpected(ProviderError::transient(*no_random));
  if (!made) co_return std::unexpected(ProviderError::permanent("invalidHeader", made.error()));
  const auto built = std::make_shared<const compose::BuiltMessage>(std::move(*made));
  if (built->size() > kMessageSize) co_return std::unexpected(too_large());

  if (may_exist) {
    auto found = co_await draft_by_message_id(state.message_id);
    if (!found) co_return std::unexpected(std::move(found.error()));
    // Found: the earlier try made it; this save replaces its content.
    if (*found) {
      handle = DraftHandle{(*found)->draft_id, (*found)->message_id};
      if (!state.thread_id) state.thread_id = (*found)->thread_id;
    }
  }
  const bool update = handle.has_value();
  const std::string path = update ? "/drafts/" + model::encode_segment(handle->draft_id) : "/drafts";
  const RequestKind kind = update ? RequestKind::DraftUpdate : RequestKind::DraftCreate;
  const HttpMethod method = update ? HttpMethod::Put : HttpMethod::Post;
  auto body = [&](const std::string* raw) {
    std::string out = "{";
    if (update) {
      out += "\"id\":";
      json::write_escaped_str(handle->draft_id, out);
      out += ",";
    }
    out += "\"message\":{";
    bool first = true;
    if (raw != nullptr) {
      out += "\"raw\":\"" + base64::encode(*raw, base64::Alphabet::url_safe, true) + "\"";
      first = false;
    }
    if (state.thread_id) {
      if (!first) out += ",";
      out += "\"threadId\":";
      json::write_escaped_str(*state.thread_id, out);
    }
    out += "}}";
    return out;
  };
  UploadMilestones milestones(draft.attachments, built->attachment_ends, save.progress);
  ProviderResult<JsonPtr> answer = std::unexpected(ProviderError::transient("not sent"));
  if (built->size() <= kSimpleUpload) {
    std::shared_ptr<const compose::BuiltMessage> whole = built;
    auto raw = co_await message_bytes(std::move(whole), 0, static_cast<std::size_t>(built->size()));
    if (!raw) co_return std::unexpected(std::move(raw.error()));
    auto request = ApiRequest::mutation(method, path, kind, RequestBody{"application/json", body(&*raw)}, permit);
    if (!request) co_return std::unexpected(std::move(request.error()));
    answer = co_await client_->get_json(std::move(*request), 1, ErrorContext::Plain);
    if (answer) milestones.finished();
  } else {
    std::shared_ptr<const compose::BuiltMessage> sent = built;
    answer = co_await upload_draft(path, body(nullptr), std::move(sent), kind, method, milestones);
  }
  if (!answer && !update && answer.error().kind == ProviderError::Kind::Transient) {
    // The creation may have been carried out with its answer lost (a creation is never sent
    // twice): Gmail is asked whether the draft is there. Found, it is this save's draft.
    auto found = co_await draft_by_message_id(state.message_id);
    if (found && *found) {
      if (!state.thread_id) state.thread_id = (*found)->thread_id;
      SavedDraft saved;
      saved.handle = DraftHandle{(*found)->draft_id, (*found)->message_id};
      saved.version = (*found)->message_id;
      saved.state = state.to_json();
      co_return saved;
    }
  }
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  const std::string* draft_id = model::string_member((*answer)->root(), "id");
  const Value* msg = model::member((*answer)->root(), "message");
  const std::string* message_id = msg != nullptr ? model::string_member(*msg, "id") : nullptr;
  if (draft_id == nullptr || message_id == nullptr) co_return std::unexpected(ProviderError::transient("a draft without its ids"));
  if (!state.thread_id && msg != nullptr) {
    if (const std::string* t = model::string_member(*msg, "threadId")) state.thread_id = *t;
  }
  SavedDraft saved;
  saved.handle = DraftHandle{*draft_id, *message_id};
  saved.version = *message_id;
  saved.state = state.to_json();
  co_return saved;
}

Awaitable<ProviderResult<std::optional<GmailProvider::FoundDraft>>> GmailProvider::draft_by_message_id(
    std::string message_id) {
  // https://developers.google.com/gmail/api/reference/rest/v1/users.drafts/list: "q" takes the
  // query format of Gmail's search box, whose rfc822msgid: operator finds a message by its
  // Message-ID header (https://support.google.com/mail/answer/7190).
  // That search may not find a draft made moments ago (the search box's index lags behind), so
  // the newest drafts are also read for our Message-ID header: a draft that is there is never
  // made a second time because the index has not caught up.
  const auto found_of = [](const Value& item) -> std::optional<FoundDraft> {
    const std::string* draft_id = model::string_member(item, "id");
    const Value* msg = model::member(item, "message");
    const std::string* id = msg != nullptr ? model::string_member(*msg, "id") : nullptr;
    if (draft_id == nullptr || id == nullptr || draft_id->empty()) return std::nullopt;
    FoundDraft out{*draft_id, *id, std::nullopt};
    if (const std::string* thread = model::string_member(*msg, "threadId")) out.thread_id = *thread;
    return out;
  };
  const std::string path = "/drafts?maxResults=10&q=" + model::encode_segment("rfc822msgid:" + message_id);
  auto found = co_await client_->get_json(ApiRequest::get(path, RequestKind::List), 1, ErrorContext::Plain);
  if (!found) co_return std::unexpected(std::move(found.error()));
  if (const auto* items = model::array_member((*found)->root(), "drafts")) {
    for (const auto& item : *items) {
      if (auto out = found_of(item)) co_return out;
    }
  }
  // users.drafts/list without "q" lists the drafts themselves, each with its message's id; their
  // messages' headers come in one batch (users.messages/get, format "metadata").
  const std::string newest = "/drafts?maxResults=" + std::to_string(kDraftLookback);
  auto listed = co_await client_->get_json(ApiRequest::get(newest, RequestKind::List), 1, ErrorContext::Plain);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  std::vector<FoundDraft> drafts;
  if (const auto* items = model::array_member((*listed)->root(), "drafts")) {
    for (const auto& item : *items) {
      if (auto d = found_of(item)) drafts.push_back(std::move(*d));
    }
  }
  if (drafts.empty()) co_return std::optional<FoundDraft>();
  std::vector<std::string> ids;
  for (const auto& d : drafts) ids.push_back(d.message_id);
  auto heads = co_await fetch_messages(std::move(ids), "format=metadata&metadataHeaders=Message-ID", RequestKind::Get, 2);
  if (!heads) co_return std::unexpected(std::move(heads.error()));
  for (const auto& [id, doc] : *heads) {
    const Value* payload = model::member(doc->root(), "payload");
    const auto header = payload != nullptr ? model::header(*payload, "Message-ID") : std::nullopt;
    const auto ours = header ? model::parse_message_id(*header) : std::nullopt;
    if (!ours || *ours != message_id) continue;
    for (const auto& d : drafts) {
      if (d.message_id == id) co_return std::optional<FoundDraft>(d);
    }
  }
  co_return std::optional<FoundDraft>();
}

ProviderTask<std::monostate> GmailProvider::delete_draft(std::string draft_id, WritePermit permit) {
  auto self = shared_from_this();
  if (auto refused = provider::refuse_unpermitted(permit, WritePermit::Change, "changing messages"))
    co_return std::unexpected(std::move(*refused));
  auto request = ApiRequest::mutation(HttpMethod::Delete, "/drafts/" + model::encode_segment(draft_id),
                                      RequestKind::DraftDelete, std::nullopt, permit);
  if (!request) co_return std::unexpected(std::move(request.error()));
  auto answer = co_await client_->get_json(std::move(*request), 1, ErrorContext::Plain);
  if (!answer && answer.error().kind != ProviderError::Kind::NotFound) co_return std::unexpected(std::move(answer.error()));
  co_return std::monostate{};
}

ProviderTask<std::optional<std::string>> GmailProvider::send_draft(DraftHandle handle, std::optional<std::int64_t> send_at,
                                                                   WritePermit permit) {
  auto self = shared_from_this();
  if (auto refused = provider::refuse_unpermitted(permit, WritePermit::Send, "sending mail"))
    co_return std::unexpected(std::move(*refused));
  if (send_at)
    co_return std::unexpected(ProviderError::permanent("notImplemented", "Gmail has no held send; the core releases it"));
  std::string body = "{\"id\":";
  json::write_escaped_str(handle.draft_id, body);
  body += "}";
  auto request = ApiRequest::mutation(HttpMethod::Post, "/drafts/send", RequestKind::DraftSend,
                                      RequestBody{"application/json", std::move(body)}, permit);
  if (!request) co_return std::unexpected(std::move(request.error()));
  auto answer = co_await client_->get_json(std::move(*request), 1, ErrorContext::Plain);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (const std::string* id = model::string_member((*answer)->root(), "id")) co_return std::optional<std::string>(*id);
  co_return std::optional<std::string>();
}

ProviderTask<SendState> GmailProvider::send_state(DraftHandle handle, std::optional<std::string> state_text) {
  auto self = shared_from_this();
  auto draft_request =
      ApiRequest::get("/drafts/" + model::encode_segment(handle.draft_id) + "?format=minimal", RequestKind::DraftGet);
  auto draft = co_await client_->get_json(std::move(draft_request), 1, ErrorContext::Plain);
  // Answers that are not `sent` tell the Message-ID of the draft's message: a sent copy the sync
  // stored settles them, and a send given up keeps it for a copy that comes later.
  const KeptState state = KeptState::parse(state_text);
  std::optional<std::string> copy_id;
  if (!state.message_id.empty()) copy_id = state.message_id;
  if (draft) {
    // The draft is still there, as the message it holds now (an update replaces it).
    const Value* msg = model::member((*draft)->root(), "message");
    const std::string* id = msg != nullptr ? model::string_member(*msg, "id") : nullptr;
    co_return SendState::not_sent(id != nullptr ? std::optional<std::string>(*id) : std::nullopt, kLateSendQuietMs)
        .carrying(copy_id);
  }
  if (draft.error().kind != ProviderError::Kind::NotFound) co_return std::unexpected(std::move(draft.error()));
  if (!state.message_id.empty()) {
    const std::string path =
        "/messages?maxResults=1&q=" + model::encode_segment("rfc822msgid:" + state.message_id + " in:sent");
    auto found = co_await client_->get_json(ApiRequest::get(path, RequestKind::List), 1, ErrorContext::Plain);
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (const auto* items = model::array_member((*found)->root(), "messages"); items != nullptr && !items->empty()) {
      if (const std::string* id = model::string_member(items->front(), "id")) co_return SendState::sent(*id);
    }
  }
  if (!handle.message_id) co_return SendState::unknown().carrying(copy_id);
  auto message_request =
      ApiRequest::get("/messages/" + model::encode_segment(*handle.message_id) + "?format=minimal", RequestKind::Get);
  auto message = co_await client_->get_json(std::move(message_request), 1, ErrorContext::Plain);
  if (!message) {
    if (message.error().kind == ProviderError::Kind::NotFound) co_return SendState::unknown().carrying(copy_id);
    co_return std::unexpected(std::move(message.error()));
  }
  const auto labels = model::string_items(model::member((*message)->root(), "labelIds"));
  const bool sent = std::find(labels.begin(), labels.end(), "SENT") != labels.end();
  const bool still_draft = std::find(labels.begin(), labels.end(), "DRAFT") != labels.end();
  if (sent && !still_draft) {
    if (const std::string* id = model::string_member((*message)->root(), "id")) co_return SendState::sent(*id);
  }
  co_return SendState::unknown().carrying(copy_id);
}

}  // namespace velmorant::gmail

#include "gmail_provider.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <unordered_map>

#include "attachment_stream.hpp"
#include "part_stream.hpp"
#include "compose.hpp"
#include "drafts.hpp"
#include "label_ids.hpp"
#include "model.hpp"
#include "velmorant/sanitize/base64.hpp"
#include "velmorant/text/json_escape.hpp"

namespace velmorant::gmail {
namespace {

using http::HttpMethod;
using json::Kind;
using json::Value;

constexpr std::uint64_t kAttachmentTotal = 27525120;
constexpr std::uint64_t kMessageSize = 36700160;
constexpr std::size_t kSimpleUpload = 3670016;
constexpr std::size_t kChunk = 2097152;

ProviderError too_large() { return ProviderError::permanent("messageTooLarge", "Gmail takes messages up to 35 MB"); }

// Writes a JSON array of texts.
void write_array(std::string& out, const std::vector<std::string>& items) {
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    json::write_escaped_str(items[i], out);
  }
  out.push_back(']');
}

// 64-bit FNV-1a over texts, each followed by a zero byte.
struct Fnv {
  std::uint64_t h = 0xcbf29ce484222325ull;
  void bytes(std::string_view s) {
    for (char c : s) {
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001b3ull;
    }
  }
  void text(std::string_view s) {
    bytes(s);
    bytes(std::string_view("\0", 1));
  }
};

ApplyOutcome outcome_of(const ProviderError& e) {
  using K = ProviderError::Kind;
  switch (e.kind) {
    case K::NotFound: return ApplyOutcome::gone();
    case K::Blocked: return ApplyOutcome::rejected(e.text);
    case K::Permanent: return ApplyOutcome::rejected(e.code + ": " + e.text);
    case K::CursorExpired: return ApplyOutcome::rejected("unexpected cursor error");
    default: return ApplyOutcome::retry(debug_text(e));
  }
}

// A message resource's payload, or an empty value when it has none.
const Value& payload_of(const Value& resource) {
  // never destroyed: the core's threads may still use it while the process exits
  static const Value& kNone = *new Value;
  const Value* payload = model::member(resource, "payload");
  return payload != nullptr ? *payload : kNone;
}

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

GmailProvider::GmailProvider(std::shared_ptr<GmailClient> client) : client_(std::move(client)) {
  capabilities_ = {Membership::Multi, true, false, true, false, false, ThreadHint::Reliable, ChangeFeed::PerAccount,
                   LabelCatalog::Full, false};
}

std::vector<std::string> GmailProvider::scopes(bool) const { return {client_->settings().scope}; }

// ---- Folders and labels ----

ProviderTask<FolderPage> GmailProvider::folders(std::optional<std::string> cursor, RequestClass cls) {
  auto self = shared_from_this();
  auto answer_request = ApiRequest::get("/labels", RequestKind::Labels);
  auto answer = co_await client_->get_json(std::move(answer_request), cls, ErrorContext::Plain);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  FolderPage page = read_labels((*answer)->root());
  page.all_labels = true;
  Fnv fp;
  std::string ids;
  for (const auto& f : page.folders) {
    fp.text(f.remote_id);
    fp.text(f.name);
    fp.text(f.parent_remote_id.value_or(""));
    ids += (ids.empty() ? "" : ",") + f.remote_id;
  }
  fp.text("\x01labels");
  for (const auto& l : page.labels) {
    fp.text(l.remote_id);
    fp.text(l.name);
    fp.text(l.system ? "y" : "s");
    fp.text(l.colour ? label_colour_name(*l.colour) : "");
    ids += (ids.empty() ? "" : ",") + l.remote_id;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fp.h));
  const std::string fingerprint = hex;
  page.next = PageCursor::done(std::string(kCursorPrefix) + "labels:" + fingerprint + ":" + ids);
  if (cursor && cursor->starts_with("g1:labels:")) {
    const std::string_view rest = std::string_view(*cursor).substr(10);
    const auto colon = rest.find(':');
    if (colon != std::string_view::npos) {
      if (rest.substr(0, colon) == fingerprint) {
        page.folders.clear();
        page.labels.clear();
        page.all_labels = false;
        co_return page;
      }
      std::string_view list = rest.substr(colon + 1);
      std::vector<std::string> now;
      for (const auto& f : page.folders) now.push_back(f.remote_id);
      for (const auto& l : page.labels) now.push_back(l.remote_id);
      std::size_t pos = 0;
      while (pos <= list.size()) {
        const auto comma = list.find(',', pos);
        const std::string id(list.substr(pos, comma == std::string_view::npos ? comma : comma - pos));
        pos = comma == std::string_view::npos ? list.size() + 1 : comma + 1;
        if (std::find(now.begin(), now.end(), id) != now.end()) continue;
        (is_catalogue_label(id) ? page.removed_labels : page.removed_folders).push_back(id);
      }
    }
  }
  co_return page;
}

ProviderTask<LabelChangeOutcome> GmailProvider::change_label(LabelChange change, WritePermit permit) {
  auto self = shared_from_this();
  if (auto refused = provider::refuse_unpermitted(permit, WritePermit::Change, "changing labels"))
    co_return std::unexpected(std::move(*refused));
  std::string name_wanted;
  ProviderResult<ApiRequest> request = std::unexpected(ProviderError::transient("no change"));
  if (const auto* c = std::get_if<CreateLabel>(&change)) {
    name_wanted = c->name;
    std::string body = "{";
    if (c->colour) body += "\"color\":" + colour_object(*c->colour) + ",";
    body += "\"labelListVisibility\":\"labelShow\",\"messageListVisibility\":\"show\",\"name\":";
    json::write_escaped_str(c->name, body);
    body += "}";
    request = ApiRequest::mutation(HttpMethod::Post, "/labels", RequestKind::LabelCreate,
                                   RequestBody{"application/json", body}, permit);
  } else if (const auto* r = std::get_if<RenameLabel>(&change)) {
    std::string body = "{\"name\":";
    json::write_escaped_str(r->new_name, body);
    body += "}";
    request = ApiRequest::mutation(HttpMethod::Patch, "/labels/" + model::encode_segment(r->remote_id),
                                   RequestKind::LabelPatch, RequestBody{"application/json", body}, permit);
  } else if (const auto* rc = std::get_if<RecolourLabel>(&change)) {
    std::string body = "{\"color\":" + (rc->colour ? colour_object(*rc->colour) : std::string("null")) + "}";
    request = ApiRequest::mutation(HttpMethod::Patch, "/labels/" + model::encode_segment(rc->remote_id),
                                   RequestKind::LabelPatch, RequestBody{"application/json", body}, permit);
  } else {
    const auto& d = std::get<DeleteLabel>(change);
    request = ApiRequest::mutation(HttpMethod::Delete, "/labels/" + model::encode_segment(d.remote_id),
                                   RequestKind::LabelDelete, std::nullopt, permit);
  }
  if (!request) co_return std::unexpected(std::move(request.error()));
  const bool create = std::holds_alternative<CreateLabel>(change);
  auto answer = co_await client_->get_json(std::move(*request), 1, ErrorContext::Plain);
  if (answer) {
    if (!create) co_return LabelChangeOutcome::done();
    if (const std::string* id = model::string_member((*answer)->root(), "id")) co_return LabelChangeOutcome::created(*id);
    co_return LabelChangeOutcome::retry("Gmail made a label without saying its id");
  }
  const ProviderError& e = answer.error();
  if (e.kind == ProviderError::Kind::NotFound) co_return LabelChangeOutcome::gone();
  if (e.kind != ProviderError::Kind::Permanent) co_return std::unexpected(e);
  if (create) {
    // An earlier attempt whose answer was lost may have made it: find it by name.
    auto list_request = ApiRequest::get("/labels", RequestKind::Labels);
    auto list = co_await client_->get_json(std::move(list_request), 1, ErrorContext::Plain);
    if (!list) co_return std::unexpected(std::move(list.error()));
    if (const auto* labels = model::array_member((*list)->root(), "labels")) {
      for (const auto& label : *labels) {
        const std::string* id = model::string_member(label, "id");
        const std::string* name = model::string_member(label, "name");
        if (id != nullptr && id->starts_with("Label_") && name != nullptr && *name == name_wanted)
          co_return LabelChangeOutcome::created(*id);
      }
    }
  }
  co_return LabelChangeOutcome::rejected(e.code + ": " + e.text);
}

// ---- Per-message fetches ----

Awaitable<ProviderResult<std::vector<std::pair<std::string, ItemResult>>>> GmailProvider::fetch_message_results(
    std::vector<std::string> ids, std::string query, RequestKind kind, RequestClass cls) {
  std::vector<ApiRequest> items;
  items.reserve(ids.size());
  for (const auto& id : ids) items.push_back(ApiRequest::get("/messages/" + model::encode_segment(id) + "?" + query, kind));
  auto results = co_await client_->send_batch(std::move(items), cls);
  if (!results) co_return std::unexpected(std::move(results.error()));
  std::vector<std::pair<std::string, ItemResult>> out;
  out.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) out.emplace_back(ids[i], std::move((*results)[i]));
  co_return out;
}

Awaitable<ProviderResult<std::vector<std::pair<std::string, JsonPtr>>>> GmailProvider::fetch_messages(
    std::vector<std::string> ids, std::string query, RequestKind kind, RequestClass cls) {
  auto results = co_await fetch_message_results(std::move(ids), std::move(query), kind, cls);
  if (!results) co_return std::unexpected(std::move(results.error()));
  std::vector<std::pair<std::string, JsonPtr>> out;
  for (auto& [id, item] : *results) {
    // A message too large to download is left out like one that is gone: the others arrive.
    if (item) {
      out.emplace_back(std::move(id), std::move(*item));
    } else if (item.error().kind != ProviderError::Kind::NotFound && !is_answer_too_large(item.error())) {
      co_return std::unexpected(std::move(item.error()));
    }
  }
  co_return out;
}

ProviderTask<std::vector<RemoteMessage>> GmailProvider::messages(std::vector<std::string> ids, RequestClass cls) {
  auto self = shared_from_this();
  auto fetched = co_await fetch_messages(std::move(ids), model::metadata_query(), RequestKind::Get, cls);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  std::vector<RemoteMessage> out;
  for (const auto& [id, doc] : *fetched) {
    if (auto m = model::read_message(doc->root())) out.push_back(std::move(*m));
  }
  co_return out;
}

ProviderTask<std::vector<HeadersOf>> GmailProvider::headers(std::vector<std::string> ids, RequestClass cls) {
  auto self = shared_from_this();
  auto fetched = co_await fetch_messages(std::move(ids), model::metadata_query(), RequestKind::Get, cls);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  std::vector<HeadersOf> out;
  for (const auto& [id, doc] : *fetched) out.push_back({id, model::read_header_fields(payload_of(doc->root()))});
  co_return out;
}

ProviderTask<std::vector<MessageBody>> GmailProvider::bodies(std::vector<std::string> ids, RequestClass cls) {
  auto self = shared_from_this();
  std::string fetched_query = "format=full";
  auto fetched = co_await fetch_messages(std::move(ids), std::move(fetched_query), RequestKind::GetFull, cls);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  std::vector<MessageBody> out;
  struct Pending {
    std::string message_id, attachment_id, charset;
    std::size_t position;
  };
  std::vector<Pending> pending;
  for (const auto& [id, doc] : *fetched) {
    const Value& payload = payload_of(doc->root());
    model::PartWalk walk = model::walk_parts(payload);
    client_->remember_attachment_ids(id, walk.attachment_ids);
    MessageBody body;
    body.remote_id = id;
    body.headers = model::read_header_fields(payload);
    if (walk.has_calendar) body.headers.has_invite = true;
    if (walk.body) {
      body.is_html = walk.body->is_html;
      if (const auto* bytes = std::get_if<std::string>(&walk.body->data)) {
        body.content = model::decode_text(walk.body->charset, *bytes);
      } else if (const auto* remote = std::get_if<model::Remote>(&walk.body->data)) {
        pending.push_back({id, remote->attachment_id, walk.body->charset, out.size()});
      }
    }
    body.attachments = std::move(walk.attachments);
    out.push_back(std::move(body));
  }
  if (!pending.empty()) {
    std::vector<ApiRequest> items;
    for (const auto& p : pending) {
      items.push_back(ApiRequest::get("/messages/" + model::encode_segment(p.message_id) + "/attachments/" +
                                          model::encode_segment(p.attachment_id),
                                      RequestKind::Attachment));
    }
    auto results = co_await client_->send_batch(std::move(items), cls);
    if (!results) co_return std::unexpected(std::move(results.error()));
    std::vector<bool> removed(out.size(), false);
    for (std::size_t i = 0; i < pending.size(); ++i) {
      auto& item = (*results)[i];
      if (!item) {
        if (item.error().kind == ProviderError::Kind::NotFound || is_answer_too_large(item.error())) {
          removed[pending[i].position] = true;
          continue;
        }
        co_return std::unexpected(std::move(item.error()));
      }
      std::string bytes;
      if (const std::string* data = model::string_member((*item)->root(), "data")) {
        if (auto decoded = model::decode_data(*data)) bytes = std::move(*decoded);
      }
      out[pending[i].position].content = model::decode_text(pending[i].charset, bytes);
    }
    std::vector<MessageBody> kept;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (!removed[i]) kept.push_back(std::move(out[i]));
    }
    out = std::move(kept);
  }
  for (auto& b : out) {
    if (b.is_html) model::mark_inline(b.attachments, b.content);
  }
  co_return out;
}

Awaitable<ProviderResult<std::uint64_t>> GmailProvider::stream_attachment_data(std::string message_id,
                                                                              std::string attachment_id,
                                                                              std::shared_ptr<ByteSink> sink,
                                                                              RequestClass cls) {
  auto request = ApiRequest::get(
      "/messages/" + model::encode_segment(message_id) + "/attachments/" + model::encode_segment(attachment_id),
      RequestKind::Attachment);
  auto stream = std::make_shared<AttachmentStream>(std::move(sink));
  request.sink = stream;
  auto answer = co_await client_->send(std::move(request), cls, ErrorContext::Plain);
  // The stream's own verdict explains an answer it refused.
  if (!answer && stream->error()) co_return std::unexpected(ProviderError::transient(*stream->error()));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto size = stream->finish();
  if (!size) co_return std::unexpected(ProviderError::transient(std::move(size.error())));
  co_return *size;
}

Awaitable<ProviderResult<std::vector<std::uint8_t>>> GmailProvider::fetch_attachment_data(std::string message_id,
                                                                                         std::string attachment_id,
                                                                                         RequestClass cls) {
  auto held = std::make_shared<HeldBytes>();
  auto size = co_await stream_attachment_data(std::move(message_id), std::move(attachment_id), held, cls);
  if (!size) co_return std::unexpected(std::move(size.error()));
  co_return std::move(held->bytes);
}

ProviderTask<std::uint64_t> GmailProvider::attachment_to(std::string message_id, std::string part_id,
                                                         std::shared_ptr<ByteSink> sink, RequestClass cls) {
  auto self = shared_from_this();
  if (auto cached = client_->cached_attachment_id(message_id, part_id)) {
    auto size = co_await stream_attachment_data(message_id, *cached, sink, cls);
    if (size) co_return *size;
    const auto kind = size.error().kind;
    if (kind != ProviderError::Kind::NotFound && kind != ProviderError::Kind::Permanent)
      co_return std::unexpected(std::move(size.error()));
    client_->forget_attachment_id(message_id, part_id);
  }
  // The full message names the part's attachment id, or holds the part's bytes itself: they go to
  // the sink as the message arrives, so neither is ever held whole. A part whose bytes came before
  // its id is read again by its position.
  std::uint64_t position = 0;
  while (true) {
    auto full_request =
        ApiRequest::get("/messages/" + model::encode_segment(message_id) + "?format=full", RequestKind::GetFull);
    auto stream = std::make_shared<PartStream>(part_id, sink, position);
    full_request.sink = stream;
    auto full = co_await client_->send(std::move(full_request), cls, ErrorContext::Plain);
    // The stream's own verdict explains an answer it refused.
    if (!full && stream->error()) co_return std::unexpected(ProviderError::transient(*stream->error()));
    if (!full) co_return std::unexpected(std::move(full.error()));
    auto found = stream->finish();
    if (!found) co_return std::unexpected(ProviderError::transient(std::move(found.error())));
    client_->remember_attachment_ids(message_id, stream->attachment_ids());
    if (!*found) co_return std::unexpected(ProviderError::not_found());
    if ((*found)->attachment_id) {
      co_return co_await stream_attachment_data(message_id, *(*found)->attachment_id, std::move(sink), cls);
    }
    if ((*found)->read_again_at == 0) co_return (*found)->size;
    position = (*found)->read_again_at;  // a read by position never asks for another
  }
}

ProviderTask<std::vector<std::uint8_t>> GmailProvider::attachment(std::string message_id, std::string part_id,
                                                                  RequestClass cls) {
  auto self = shared_from_this();
  auto held = std::make_shared<HeldBytes>();
  auto size = co_await attachment_to(std::move(message_id), std::move(part_id), held, cls);
  if (!size) co_return std::unexpected(std::move(size.error()));
  co_return std::move(held->bytes);
}

// ---- Feeds ----

ProviderTask<ContainerPage> GmailProvider::delta(std::string, bool, std::optional<std::string>, RequestClass) {
  co_return std::unexpected(ProviderError::permanent("noFolderFeed", "Gmail reports changes for the whole account"));
}

ProviderTask<std::vector<ProviderResult<ContainerPage>>> GmailProvider::poll(std::vector<FolderCursor>, RequestClass) {
  co_return std::unexpected(ProviderError::permanent("noFolderFeed", "Gmail reports changes for the whole account"));
}

ProviderTask<std::vector<MessageUpdate>> GmailProvider::locate(std::vector<std::string> ids, RequestClass cls) {
  auto self = shared_from_this();
  std::string results_query = "format=minimal";
  auto results = co_await fetch_message_results(std::move(ids), std::move(results_query), RequestKind::Get, cls);
  if (!results) co_return std::unexpected(std::move(results.error()));
  std::vector<MessageUpdate> out;
  for (auto& [id, item] : *results) {
    if (!item) {
      if (item.error().kind == ProviderError::Kind::NotFound) {
        out.push_back(MessageUpdate{id, {}, {}, {}, {}, {}});
        continue;
      }
      co_return std::unexpected(std::move(item.error()));
    }
    const LabelState s = state_from_label_ids(model::string_items(model::member((*item)->root(), "labelIds")));
    out.push_back(MessageUpdate{id, s.containers, s.labels, s.read, s.flagged, std::nullopt});
  }
  co_return out;
}

ProviderTask<std::optional<std::uint64_t>> GmailProvider::size(std::vector<std::string> folders, RequestClass cls) {
  auto self = shared_from_this();
  // Gmail's profile counts the whole account: it cannot tell what some labels hold.
  if (!folders.empty()) co_return std::optional<std::uint64_t>();
  auto profile_request = ApiRequest::get("/profile", RequestKind::Profile);
  auto profile = co_await client_->get_json(std::move(profile_request), cls, ErrorContext::Plain);
  if (!profile) co_return std::unexpected(std::move(profile.error()));
  co_return read_profile_total((*profile)->root());
}

ProviderTask<AccountPage> GmailProvider::account(bool full, std::optional<std::string> cursor, RequestClass cls) {
  auto self = shared_from_this();
  FeedCursor position;
  if (cursor) {
    auto read = read_cursor(*cursor);
    if (!read) co_return std::unexpected(ProviderError::cursor_expired());
    position = std::move(*read);
  } else {
    auto profile_request = ApiRequest::get("/profile", RequestKind::Profile);
    auto profile = co_await client_->get_json(std::move(profile_request), cls, ErrorContext::Plain);
    if (!profile) co_return std::unexpected(std::move(profile.error()));
    const std::string* h = model::string_member((*profile)->root(), "historyId");
    if (h == nullptr || !all_digits(*h)) co_return std::unexpected(ProviderError::transient("a profile without a history id"));
    const std::int64_t after = full ? 0 : std::max<std::int64_t>(0, client_->now_ms() - 7776000000LL) / 1000;
    position = ListCursor{full, *h, after, {}};
  }

  AccountPage page;
  if (auto* list = std::get_if<ListCursor>(&position)) {
    const int max = list->full ? 500 : list->token.empty() ? 50 : 100;
    std::string path = "/messages?maxResults=" + std::to_string(max) + "&includeSpamTrash=true";
    if (list->after > 0) path += "&q=" + model::encode_segment("after:" + std::to_string(list->after));
    if (!list->token.empty()) path += "&pageToken=" + model::encode_segment(list->token);
    auto answer = co_await client_->get_json(ApiRequest::get(path, RequestKind::List), cls, ErrorContext::PageToken);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (const auto* items = model::array_member((*answer)->root(), "messages")) {
      for (const auto& item : *items) {
        if (const std::string* id = model::string_member(item, "id")) page.to_fetch.push_back(*id);
      }
    }
    const std::string* next = model::string_member((*answer)->root(), "nextPageToken");
    if (next != nullptr && !next->empty()) {
      page.next = PageCursor::more(write_cursor(ListCursor{list->full, list->history_id, list->after, *next}));
    } else {
      page.next = PageCursor::done(history_cursor(list->history_id));
    }
    page.live_cursor = history_cursor(list->history_id);
    co_return page;
  }

  const auto& h = std::get<HistoryCursor>(position);
  std::string path = "/history?startHistoryId=" + h.history_id + "&maxResults=500";
  if (h.token) path += "&pageToken=" + model::encode_segment(*h.token);
  auto answer = co_await client_->get_json(ApiRequest::get(path, RequestKind::History), cls, ErrorContext::HistoryCursor);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  HistoryPage read = read_history_page((*answer)->root(), h.history_id);
  AccountPage page_read = std::move(read.page);
  std::vector<std::string> reread = std::move(read.reread);
  if (!reread.empty()) {
    auto states = co_await locate(std::move(reread), cls);
    if (!states) co_return std::unexpected(std::move(states.error()));
    for (auto& s : *states) {
      if (!s.containers) page_read.removed.push_back(s.remote_id);
      else page_read.updates.push_back(std::move(s));
    }
  }
  co_return page_read;
}

// ---- Mailbox changes ----

ProviderTask<std::vector<ApplyOutcome>> GmailProvider::apply(std::vector<MessageChange> changes, WritePermit permit) {
  auto self = shared_from_this();
  if (auto refused = provider::refuse_unpermitted(permit, WritePermit::Change, "changing messages"))
    co_return std::unexpected(std::move(*refused));
  struct Edit {
    std::vector<std::string> add, remove;
    int trash = 0;  // 1 trash, -1 untrash
  };
  const std::size_t n = changes.size();
  std::vector<std::optional<ApplyOutcome>> outcomes(n);
  std::vector<Edit> edits(n);
  for (std::size_t i = 0; i < n; ++i) {
    Edit e;
    std::visit(
        [&](const auto& c) {
          using T = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<T, MoveTo>) {
            e.add = c.add;
            e.remove = c.remove;
          } else if constexpr (std::is_same_v<T, SetRead>) {
            (c.read ? e.remove : e.add).push_back("UNREAD");
          } else if constexpr (std::is_same_v<T, SetFlag>) {
            (c.flagged ? e.add : e.remove).push_back("STARRED");
          } else {
            e.add = c.add;
            e.remove = c.remove;
          }
        },
        changes[i].change);
    const auto has = [](const std::vector<std::string>& v, std::string_view x) {
      return std::find(v.begin(), v.end(), x) != v.end();
    };
    auto system = std::find_if(e.add.begin(), e.add.end(), [](const std::string& s) { return s == "DRAFT" || s == "SENT"; });
    if (system != e.add.end()) {
      outcomes[i] = ApplyOutcome::rejected("Gmail sets " + *system + " itself");
      continue;
    }
    if (has(e.add, "TRASH") && has(e.remove, "TRASH")) {
      outcomes[i] = ApplyOutcome::rejected("into and out of the bin at once");
      continue;
    }
    e.trash = has(e.remove, "TRASH") ? -1 : has(e.add, "TRASH") ? 1 : 0;
    for (auto* list : {&e.add, &e.remove}) {
      std::erase_if(*list, [](const std::string& s) { return s == "SENT" || s == "TRASH" || s == "DRAFT"; });
      std::sort(list->begin(), list->end());
      list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    edits[i] = std::move(e);
  }

  // Trash stage.
  std::vector<ApiRequest> trash_items;
  std::vector<std::size_t> trash_positions;
  for (std::size_t i = 0; i < n; ++i) {
    if (outcomes[i] || edits[i].trash == 0) continue;
    auto request = ApiRequest::mutation(HttpMethod::Post,
                                        "/messages/" + model::encode_segment(changes[i].remote_id) + "/" +
                                            (edits[i].trash > 0 ? "trash" : "untrash"),
                                        edits[i].trash > 0 ? RequestKind::Trash : RequestKind::Untrash, std::nullopt, permit);
    if (!request) co_return std::unexpected(std::move(request.error()));
    trash_items.push_back(std::move(*request));
    trash_positions.push_back(i);
  }
  if (!trash_items.empty()) {
    auto results = co_await client_->send_batch(std::move(trash_items), 1);
    if (!results) co_return std::unexpected(std::move(results.error()));
    for (std::size_t k = 0; k < trash_positions.size(); ++k) {
      if (!(*results)[k]) outcomes[trash_positions[k]] = outcome_of((*results)[k].error());
    }
  }

  // Groups of identical edits, in key order.
  std::map<std::pair<std::vector<std::string>, std::vector<std::string>>, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < n; ++i) {
    if (outcomes[i]) continue;
    if (edits[i].add.empty() && edits[i].remove.empty()) {
      outcomes[i] = ApplyOutcome::applied();
      continue;
    }
    groups[{edits[i].add, edits[i].remove}].push_back(i);
  }
  auto modify_body = [](const std::vector<std::string>& add, const std::vector<std::string>& remove) {
    std::string body = "{\"addLabelIds\":";
    write_array(body, add);
    body += ",\"removeLabelIds\":";
    write_array(body, remove);
    body += "}";
    return body;
  };
  std::vector<std::size_t> queue;
  for (const auto& [key, positions] : groups) {
    if (positions.size() <= 10) {
      queue.insert(queue.end(), positions.begin(), positions.end());
      continue;
    }
    for (std::size_t start = 0; start < positions.size(); start += 1000) {
      const std::size_t end = std::min(positions.size(), start + 1000);
      std::vector<std::string> ids;
      for (std::size_t k = start; k < end; ++k) ids.push_back(changes[positions[k]].remote_id);
      std::sort(ids.begin(), ids.end());
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      std::string body = "{\"addLabelIds\":";
      write_array(body, key.first);
      body += ",\"ids\":";
      write_array(body, ids);
      body += ",\"removeLabelIds\":";
      write_array(body, key.second);
      body += "}";
      auto request = ApiRequest::mutation(HttpMethod::Post, "/messages/batchModify", RequestKind::BatchModify,
                                          RequestBody{"application/json", std::move(body)}, permit);
      if (!request) co_return std::unexpected(std::move(request.error()));
      auto answer = co_await client_->get_json(std::move(*request), 1, ErrorContext::Plain);
      if (answer) {
        for (std::size_t k = start; k < end; ++k) outcomes[positions[k]] = ApplyOutcome::applied();
      } else if (answer.error().kind == ProviderError::Kind::NotFound ||
                 answer.error().kind == ProviderError::Kind::Permanent) {
        for (std::size_t k = start; k < end; ++k) queue.push_back(positions[k]);
      } else {
        co_return std::unexpected(std::move(answer.error()));
      }
    }
  }
  if (!queue.empty()) {
    std::vector<ApiRequest> items;
    for (std::size_t i : queue) {
      auto request = ApiRequest::mutation(HttpMethod::Post, "/messages/" + model::encode_segment(changes[i].remote_id) + "/modify",
                                          RequestKind::Modify,
                                          RequestBody{"application/json", modify_body(edits[i].add, edits[i].remove)}, permit);
      if (!request) co_return std::unexpected(std::move(request.error()));
      items.push_back(std::move(*request));
    }
    auto results = co_await client_->send_batch(std::move(items), 1);
    if (!results) co_return std::unexpected(std::move(results.error()));
    for (std::size_t k = 0; k < queue.size(); ++k) {
      outcomes[queue[k]] = (*results)[k] ? ApplyOutcome::applied() : outcome_of((*results)[k].error());
    }
  }
  std::vector<ApplyOutcome> out;
  out.reserve(n);
  for (auto& o : outcomes) out.push_back(o ? std::move(*o) : ApplyOutcome::retry("not sent"));
  co_return out;
}

// ---- Drafts ----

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
  if (draft) {
    // The draft is still there, as the message it holds now (an update replaces it).
    const Value* msg = model::member((*draft)->root(), "message");
    const std::string* id = msg != nullptr ? model::string_member(*msg, "id") : nullptr;
    co_return SendState::not_sent(id != nullptr ? std::optional<std::string>(*id) : std::nullopt, kLateSendQuietMs);
  }
  if (draft.error().kind != ProviderError::Kind::NotFound) co_return std::unexpected(std::move(draft.error()));
  const KeptState state = KeptState::parse(state_text);
  if (!state.message_id.empty()) {
    const std::string path =
        "/messages?maxResults=1&q=" + model::encode_segment("rfc822msgid:" + state.message_id + " in:sent");
    auto found = co_await client_->get_json(ApiRequest::get(path, RequestKind::List), 1, ErrorContext::Plain);
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (const auto* items = model::array_member((*found)->root(), "messages"); items != nullptr && !items->empty()) {
      if (const std::string* id = model::string_member(items->front(), "id")) co_return SendState::sent(*id);
    }
  }
  if (!handle.message_id) co_return SendState::unknown();
  auto message_request =
      ApiRequest::get("/messages/" + model::encode_segment(*handle.message_id) + "?format=minimal", RequestKind::Get);
  auto message = co_await client_->get_json(std::move(message_request), 1, ErrorContext::Plain);
  if (!message) {
    if (message.error().kind == ProviderError::Kind::NotFound) co_return SendState::unknown();
    co_return std::unexpected(std::move(message.error()));
  }
  const auto labels = model::string_items(model::member((*message)->root(), "labelIds"));
  const bool sent = std::find(labels.begin(), labels.end(), "SENT") != labels.end();
  const bool still_draft = std::find(labels.begin(), labels.end(), "DRAFT") != labels.end();
  if (sent && !still_draft) {
    if (const std::string* id = model::string_member((*message)->root(), "id")) co_return SendState::sent(*id);
  }
  co_return SendState::unknown();
}

}  // namespace velmorant::gmail

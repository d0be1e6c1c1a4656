// Messages, bodies, headers and attachment downloads.
#include "attachment_stream.hpp"
#include "model.hpp"
#include "part_stream.hpp"
#include "provider_impl.hpp"

namespace velmorant::gmail {
namespace {

using json::Value;

}  // namespace

const Value& payload_of(const Value& resource) {
  // never destroyed: the core's threads may still use it while the process exits
  static const Value& kNone = *new Value;
  const Value* payload = model::member(resource, "payload");
  return payload != nullptr ? *payload : kNone;
}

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

}  // namespace velmorant::gmail

// Bodies, headers and attachment downloads.
#include "provider_impl.hpp"
#include "velmorant/graph/address.hpp"

namespace velmorant::graph {
namespace {

// The code of a body left out because its answer alone passes the download cap.
constexpr std::string_view kBodyTooLarge = "bodyTooLarge";

// Hands a raw download's bytes to the caller's sink as they arrive, counting them.
class ForwardSink final : public http::BodySink {
 public:
  explicit ForwardSink(std::shared_ptr<ByteSink> to) : to_(std::move(to)) {}
  bool begin() override {
    size_ = 0;
    return to_->restart();
  }
  bool write(std::string_view bytes) override {
    size_ += bytes.size();
    return to_->write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  }
  [[nodiscard]] std::uint64_t size() const { return size_; }

 private:
  std::shared_ptr<ByteSink> to_;
  std::uint64_t size_ = 0;
};

std::string attachment_value_path(const std::string& message_id, const std::string& attachment_id) {
  return "/me/messages/" + encode_path_segment(message_id) + "/attachments/" + encode_path_segment(attachment_id) +
         "/$value";
}

}  // namespace

Awaitable<ProviderResult<std::vector<Outcome>>> GraphProvider::body_outcomes(std::vector<GraphRequest> requests,
                                                                            std::uint8_t cls) {
  const std::size_t n = requests.size();
  std::vector<GraphRequest> copy = requests;
  auto outcomes = co_await client_.batch(std::move(copy), cls);
  // Bodies whose answers together pass the download cap come in halves, down to one each, so a
  // few large bodies never keep the others from arriving; one body too large alone fails alone.
  const bool too_large = !outcomes && outcomes.error().kind == ProviderError::Kind::Transient &&
                         outcomes.error().text.find(http::kTooLargeError) != std::string::npos;
  if (!too_large) co_return outcomes;
  if (n == 1) co_return std::vector<Outcome>{GraphError::permanent(std::string(kBodyTooLarge), "the message is too large to download")};
  std::vector<GraphRequest> second(std::make_move_iterator(requests.begin() + static_cast<std::ptrdiff_t>(n / 2)),
                                   std::make_move_iterator(requests.end()));
  requests.resize(n / 2);
  auto first = co_await body_outcomes(std::move(requests), cls);
  if (!first) co_return first;
  auto rest = co_await body_outcomes(std::move(second), cls);
  if (!rest) co_return rest;
  for (auto& o : *rest) first->push_back(std::move(o));
  co_return first;
}

ProviderTask<std::vector<MessageBody>> GraphProvider::bodies(std::vector<std::string> ids, RequestClass cls) {
  auto self = shared_from_this();
  std::vector<MessageBody> out;
  if (ids.empty()) co_return out;
  std::vector<GraphRequest> requests;
  for (const std::string& id : ids) {
    GraphRequest r = GraphRequest::get(
        "/me/messages/" + encode_path_segment(id) +
        "?$select=body,toRecipients,ccRecipients,replyTo,internetMessageHeaders"
        "&$expand=attachments($select=id,name,contentType,size,isInline,microsoft.graph.fileAttachment/contentId)");
    r.prefer.push_back("outlook.body-content-type=\"html\"");
    r.large_answer = true;
    requests.push_back(std::move(r));
  }
  auto outcomes = co_await body_outcomes(std::move(requests), cls);
  if (!outcomes) co_return std::unexpected(std::move(outcomes.error()));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    Outcome& o = (*outcomes)[i];
    if (const auto* error = std::get_if<GraphError>(&o)) {
      // A body too large to download alone is left out like one that is gone: the others arrive.
      if (error->kind == GraphError::Kind::NotFound || error->code == kBodyTooLarge) continue;
      co_return std::unexpected(item_error(*error));
    }
    out.push_back(read_body(ids[i], std::get<gjson::Json>(o)));
  }
  co_return out;
}

ProviderTask<std::vector<HeadersOf>> GraphProvider::headers(std::vector<std::string> ids, RequestClass cls) {
  auto self = shared_from_this();
  std::vector<HeadersOf> out;
  if (ids.empty()) co_return out;
  std::vector<GraphRequest> requests;
  for (const std::string& id : ids) {
    requests.push_back(GraphRequest::get("/me/messages/" + encode_path_segment(id) +
                                         "?$select=toRecipients,ccRecipients,replyTo,internetMessageHeaders"));
  }
  auto outcomes = co_await client_.batch(std::move(requests), cls);
  if (!outcomes) co_return std::unexpected(std::move(outcomes.error()));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const Outcome& o = (*outcomes)[i];
    if (const auto* error = std::get_if<GraphError>(&o)) {
      if (error->kind == GraphError::Kind::NotFound) continue;
      co_return std::unexpected(item_error(*error));
    }
    out.push_back(HeadersOf{ids[i], read_headers(std::get<gjson::Json>(o))});
  }
  co_return out;
}

ProviderTask<std::vector<std::uint8_t>> GraphProvider::attachment(std::string message_id, std::string attachment_id,
                                                                  RequestClass cls) {
  auto self = shared_from_this();
  auto body = co_await client_.send(GraphRequest::content(attachment_value_path(message_id, attachment_id)), cls);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return std::vector<std::uint8_t>(body->begin(), body->end());
}

ProviderTask<std::uint64_t> GraphProvider::attachment_to(std::string message_id, std::string attachment_id,
                                                         std::shared_ptr<ByteSink> sink, RequestClass cls) {
  auto self = shared_from_this();
  auto forward = std::make_shared<ForwardSink>(std::move(sink));
  GraphRequest request = GraphRequest::content(attachment_value_path(message_id, attachment_id));
  request.sink = forward;
  auto done = co_await client_.send(std::move(request), cls);
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return forward->size();
}

}  // namespace velmorant::graph

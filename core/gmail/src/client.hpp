// The one road of every Gmail call: admission by the account's scheduler, an access token from
// the token port, one exchange through the transport, the failed answer mapped, and the retry
// rules; and the multipart batch that carries many per-message requests in one exchange.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "batch.hpp"
#include "errors.hpp"
#include "scheduler.hpp"
#include "velmorant/core/local_file.hpp"
#include "velmorant/core/ports.hpp"
#include "velmorant/gmail/gmail.hpp"
#include "velmorant/http/transport.hpp"
#include "velmorant/store/documents/json_reader.hpp"

namespace velmorant::gmail {

enum class RequestKind : std::uint8_t {
  Labels, Profile, List, Get, GetFull, History, Attachment, Modify, BatchModify, Trash, Untrash,
  DraftCreate, DraftUpdate, DraftGet, DraftDelete, DraftSend, UploadChunk, LabelCreate, LabelPatch, LabelDelete,
};

struct KindInfo {
  std::string_view name;
  std::uint32_t units;
  bool retried;
  std::optional<WritePermit> permit;
};
[[nodiscard]] const KindInfo& kind_info(RequestKind kind);

struct RequestBody {
  std::string content_type;
  http::Body bytes;  // a slice of a caller's buffer for the chunks of an upload
};

struct ApiRequest {
  std::string path;
  http::HeaderList headers;
  std::optional<RequestBody> body;
  bool upload = false;
  http::HttpMethod method = http::HttpMethod::Get;
  RequestKind kind = RequestKind::Get;
  // Where a successful answer's body goes as it arrives, instead of the answer's body.
  std::shared_ptr<http::BodySink> sink = {};

  static ApiRequest get(std::string path, RequestKind kind) { return {std::move(path), {}, {}, false, http::HttpMethod::Get, kind}; }
  // A change: refused (`Blocked` "{kind} with a {permit} permit") when the permit does not fit.
  [[nodiscard]] static ProviderResult<ApiRequest> mutation(http::HttpMethod method, std::string path, RequestKind kind,
                                                           std::optional<RequestBody> body, WritePermit permit);
};

// A parsed JSON answer; the text stays with the document.
struct JsonBody {
  std::string text;
  json::Document doc;
  [[nodiscard]] const json::Value& root() const { return doc.root(); }
};
using JsonPtr = std::shared_ptr<const JsonBody>;

// One JSON value from a body: empty or white space is null; anything after the value fails.
[[nodiscard]] std::expected<JsonPtr, std::string> parse_json_body(std::string body);

struct AuthorizedCall {
  std::string url;
  http::HeaderList headers;
  std::optional<RequestBody> body;
  std::uint32_t units = 1;
  bool retry = true;
  bool accept_308 = false;
  bool force_refresh = false;
  // The answer may carry a whole message or attachment (the transport's larger cap).
  bool download = false;
  std::shared_ptr<http::BodySink> sink;
  ErrorContext context = ErrorContext::Plain;
  http::HttpMethod method = http::HttpMethod::Get;
  RequestClass cls = 1;
};

// One item's answer inside a batch: its JSON or its failure.
using ItemResult = std::expected<JsonPtr, ProviderError>;

// The failure of an item whose answer alone passes the download cap: asking again would bring as
// much again, so it is never asked again.
inline constexpr std::string_view kAnswerTooLarge = "answerTooLarge";
[[nodiscard]] ProviderError answer_too_large();
[[nodiscard]] bool is_answer_too_large(const ProviderError& error);

// The content cache's value: a part's bytes in a spool file, shared.
using PartFile = std::shared_ptr<const provider::LocalFile>;

class GmailClient : public std::enable_shared_from_this<GmailClient> {
 public:
  GmailClient(Settings settings, Account account, std::shared_ptr<http::Transport> transport,
              std::shared_ptr<TokenProvider> tokens, std::shared_ptr<WallClock> clock);

  Awaitable<ProviderResult<http::HttpResponse>> send(ApiRequest request, RequestClass cls, ErrorContext context);
  Awaitable<ProviderResult<JsonPtr>> get_json(ApiRequest request, RequestClass cls, ErrorContext context);
  Awaitable<ProviderResult<http::HttpResponse>> send_authorized(AuthorizedCall call);
  // One result per item, in input order; an exchange that fails as a whole fails the call, but
  // for an answer past the download cap: its items come again in halves, down to one each, and
  // one too large alone fails alone (`answer_too_large`).
  Awaitable<ProviderResult<std::vector<ItemResult>>> send_batch(std::vector<ApiRequest> items, RequestClass cls);

  [[nodiscard]] std::string api_base() const { return settings_.api_root + "/gmail/v1/users/me"; }
  [[nodiscard]] std::string upload_base() const { return settings_.api_root + "/upload/gmail/v1/users/me"; }
  [[nodiscard]] std::int64_t now_ms() const { return clock_->now_ms(); }
  [[nodiscard]] const Settings& settings() const { return settings_; }
  [[nodiscard]] Scheduler& scheduler() { return *scheduler_; }
  // Nothing when the random source failed.
  [[nodiscard]] std::optional<std::uint64_t> random64() const;
  // The kernel's random source failing is an error; the bytes are then not to be used.
  [[nodiscard]] std::expected<void, std::string> random_bytes(unsigned char* out, std::size_t n) const;

  // (message id, part id) -> attachment id, at most 4096 keys.
  void remember_attachment_ids(const std::string& message_id,
                               const std::vector<std::pair<std::string, std::string>>& ids);
  [[nodiscard]] std::optional<std::string> cached_attachment_id(const std::string& message_id, const std::string& part_id);
  void forget_attachment_id(const std::string& message_id, const std::string& part_id);

  // (message id, part id) -> the part's spool file, at most 32 MiB of them in all.
  [[nodiscard]] PartFile cached_content(const std::string& message_id, const std::string& part_id);
  void cache_content(const std::string& message_id, const std::string& part_id, PartFile file);

  [[nodiscard]] const Account& account() const { return account_; }
  [[nodiscard]] std::optional<std::string> own_address();
  void set_own_address(std::string address);

 private:
  Awaitable<void> sleep(std::chrono::nanoseconds delay);
  [[nodiscard]] std::chrono::nanoseconds backoff_delay(int attempts) const;

  Settings settings_;
  Account account_;
  std::shared_ptr<http::Transport> transport_;
  std::shared_ptr<TokenProvider> tokens_;
  std::shared_ptr<WallClock> clock_;
  std::shared_ptr<Scheduler> scheduler_;

  std::mutex part_mutex_;
  std::map<std::pair<std::string, std::string>, std::string> part_cache_;
  std::deque<std::pair<std::string, std::string>> part_order_;

  std::mutex content_mutex_;
  std::map<std::pair<std::string, std::string>, std::pair<PartFile, std::uint64_t>> content_cache_;
  std::deque<std::pair<std::string, std::string>> content_order_;
  std::uint64_t content_total_ = 0;

  std::mutex address_mutex_;
  std::optional<std::string> own_address_;
};

namespace batch {

[[nodiscard]] std::string write_body(const std::vector<const ApiRequest*>& items);

}  // namespace batch

}  // namespace velmorant::gmail

#include "client.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "model.hpp"
#include "velmorant/crypto/random_bytes.hpp"
#include "velmorant/sanitize/utf8.hpp"

namespace velmorant::gmail {
namespace {

using http::HttpMethod;

constexpr std::array<KindInfo, 20> kKinds{{
    {"Labels", 1, true, std::nullopt},
    {"Profile", 1, true, std::nullopt},
    {"List", 5, true, std::nullopt},
    {"Get", 20, true, std::nullopt},
    {"GetFull", 60, true, std::nullopt},
    {"History", 2, true, std::nullopt},
    {"Attachment", 20, true, std::nullopt},
    {"Modify", 5, true, WritePermit::Change},
    {"BatchModify", 50, true, WritePermit::Change},
    {"Trash", 20, true, WritePermit::Change},
    {"Untrash", 5, true, WritePermit::Change},
    {"DraftCreate", 10, false, WritePermit::Change},
    {"DraftUpdate", 15, true, WritePermit::Change},
    {"DraftGet", 20, true, std::nullopt},
    {"DraftDelete", 10, true, WritePermit::Change},
    {"DraftSend", 100, false, WritePermit::Send},
    {"UploadChunk", 0, true, WritePermit::Change},
    {"LabelCreate", 5, false, WritePermit::Change},
    {"LabelPatch", 5, true, WritePermit::Change},
    {"LabelDelete", 5, true, WritePermit::Change},
}};

// The kinds whose answer may hold a whole message or attachment: the transport's larger cap.
bool carries_content(RequestKind kind) {
  return kind == RequestKind::GetFull || kind == RequestKind::Attachment || kind == RequestKind::DraftGet;
}

constexpr std::size_t kPartCacheKeys = 4096;
constexpr std::uint64_t kContentCacheBytes = 32ull << 20;

std::optional<std::string_view> first_header(const http::HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (model::iequals(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

}  // namespace

const KindInfo& kind_info(RequestKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

ProviderError answer_too_large() {
  return ProviderError::permanent(std::string(kAnswerTooLarge), "the message is too large to download");
}

bool is_answer_too_large(const ProviderError& error) {
  return error.kind == ProviderError::Kind::Permanent && error.code == kAnswerTooLarge;
}

ProviderResult<ApiRequest> ApiRequest::mutation(HttpMethod method, std::string path, RequestKind kind,
                                                std::optional<RequestBody> body, WritePermit permit) {
  const KindInfo& info = kind_info(kind);
  if (!info.permit || *info.permit != permit) {
    return std::unexpected(ProviderError::blocked(std::string(info.name) + " with a " +
                                                  std::string(permit_name(permit)) + " permit"));
  }
  return ApiRequest{std::move(path), {}, std::move(body), false, method, kind};
}

std::expected<JsonPtr, std::string> parse_json_body(std::string body) {
  auto holder = std::make_shared<JsonBody>();
  holder->text = std::move(body);
  const bool blank = std::all_of(holder->text.begin(), holder->text.end(),
                                 [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
  auto doc = json::Document::parse(blank ? std::string_view("null") : std::string_view(holder->text));
  if (!doc) return std::unexpected(doc.error().text());
  holder->doc = std::move(*doc);
  return holder;
}

GmailClient::GmailClient(Settings settings, Account account, std::shared_ptr<http::Transport> transport,
                         std::shared_ptr<TokenProvider> tokens, std::shared_ptr<WallClock> clock)
    : settings_(std::move(settings)),
      account_(std::move(account)),
      transport_(std::move(transport)),
      tokens_(std::move(tokens)),
      clock_(std::move(clock)) {
  if (!settings_.monotonic) settings_.monotonic = steady_monotonic_clock();
  scheduler_ = std::make_shared<Scheduler>(settings_.monotonic, settings_.quota_units_per_minute);
}

std::optional<std::uint64_t> GmailClient::random64() const {
  if (settings_.random) return settings_.random();
  std::uint64_t v = 0;
  if (!crypto::random_bytes(std::span(reinterpret_cast<std::uint8_t*>(&v), sizeof v))) return std::nullopt;
  return v;
}

std::expected<void, std::string> GmailClient::random_bytes(unsigned char* out, std::size_t n) const {
  if (settings_.random_bytes) {
    settings_.random_bytes(out, n);
    return {};
  }
  return crypto::random_bytes(std::span(out, n));
}

std::chrono::nanoseconds GmailClient::backoff_delay(int attempts) const {
  const double base = std::min(std::pow(2.0, std::min(attempts, 16)), 300.0);
  // Without a random draw the delay is the rule's longest, never a guessable pattern.
  const auto draw = random64();
  const double fraction = draw ? static_cast<double>(*draw % 10000) / 10000.0 : 1.0;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(base * fraction * settings_.backoff_scale * 1e9));
}

Awaitable<void> GmailClient::sleep(std::chrono::nanoseconds delay) {
  if (delay.count() <= 0) co_return;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(delay);
  boost::system::error_code ec;
  co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
}

Awaitable<ProviderResult<http::HttpResponse>> GmailClient::send_authorized(AuthorizedCall call) {
  auto self = shared_from_this();
  int attempts = 0;
  int throttles = 0;
  bool force = call.force_refresh;
  while (true) {
    std::optional<ProviderError> transient;
    {
      SchedulerPermit permit = co_await scheduler_->acquire(call.cls, call.units);
      TokenRequest request{ProviderKind::gmail, account_.account_id, account_.provider_account,
                           {settings_.scope}, std::nullopt, force};
      auto token = co_await tokens_->access_token(std::move(request));
      if (!token) co_return std::unexpected(from_auth_error(token.error()));

      http::HttpRequest req;
      req.url = call.url;
      req.method = call.method;
      req.headers.emplace_back("Authorization", "Bearer " + token->token);
      req.headers.emplace_back("Accept", "application/json");
      if (call.body) req.headers.emplace_back("Content-Type", call.body->content_type);
      req.headers.insert(req.headers.end(), call.headers.begin(), call.headers.end());
      if (call.body) req.body = call.body->bytes;
      req.download = call.download;
      req.sink = call.sink;
      // A call never sent again (a creation, a send, a chunk of an upload that makes a draft)
      // must not be sent again by the transport either.
      req.once = !call.retry;
      auto answer = co_await transport_->send(std::move(req));
      permit.release();

      if (!answer) {
        if (answer.error().kind == http::TransportError::Kind::Unreachable)
          co_return std::unexpected(ProviderError::unreachable(answer.error().failed_check()));
        transient = ProviderError::transient(answer.error().text());
        // A sink that refused the bytes (a bad answer, a full disk) refuses them again, and an
        // answer past the size cap is as large again.
        if (answer.error().detail == http::kSinkError) co_return std::unexpected(std::move(*transient));
        if (answer.error().detail == http::kTooLargeError) co_return std::unexpected(answer_too_large());
      } else if ((answer->status >= 200 && answer->status <= 299) || (answer->status == 308 && call.accept_308)) {
        co_return std::move(*answer);
      } else {
        ProviderError e = map_api_error(answer->status, answer->body, first_header(answer->headers, "retry-after"),
                                        call.context, clock_->now_ms());
        if (e.kind == ProviderError::Kind::Transient) {
          transient = std::move(e);
        } else if (e.kind == ProviderError::Kind::Unauthorized) {
          if (force) co_return std::unexpected(std::move(e));
          force = true;
          continue;
        } else if (e.kind == ProviderError::Kind::Throttled) {
          scheduler_->pause(std::max<std::chrono::nanoseconds>(e.retry_after, std::chrono::seconds(1)));
          if (throttles >= 4) co_return std::unexpected(std::move(e));
          ++throttles;
          continue;
        } else {
          co_return std::unexpected(std::move(e));
        }
      }
    }
    if (!call.retry || attempts > 1) co_return std::unexpected(std::move(*transient));
    co_await sleep(backoff_delay(attempts));
    ++attempts;
  }
}

Awaitable<ProviderResult<http::HttpResponse>> GmailClient::send(ApiRequest request, RequestClass cls,
                                                               ErrorContext context) {
  const KindInfo& info = kind_info(request.kind);
  AuthorizedCall call;
  call.url = (request.upload ? upload_base() : api_base()) + request.path;
  call.headers = std::move(request.headers);
  call.body = std::move(request.body);
  call.units = info.units;
  call.retry = info.retried;
  call.download = carries_content(request.kind);
  call.sink = std::move(request.sink);
  call.context = context;
  call.method = request.method;
  call.cls = cls;
  co_return co_await send_authorized(std::move(call));
}

Awaitable<ProviderResult<JsonPtr>> GmailClient::get_json(ApiRequest request, RequestClass cls, ErrorContext context) {
  auto answer = co_await send(std::move(request), cls, context);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto parsed = parse_json_body(std::move(answer->body));
  if (!parsed) co_return std::unexpected(ProviderError::transient("bad JSON from Gmail: " + parsed.error()));
  co_return std::move(*parsed);
}

// ---- Multipart batch ----

namespace batch {

std::string write_body(const std::vector<const ApiRequest*>& items) {
  std::string out;
  std::size_t n = 0;
  for (const ApiRequest* item : items) {
    out += "--";
    out += kBoundary;
    out += "\r\nContent-Type: application/http\r\nContent-ID: <item-" + std::to_string(n++) + ">\r\n\r\n";
    out += http::method_name(item->method);
    out += " /gmail/v1/users/me" + item->path + " HTTP/1.1\r\n";
    if (!item->body) {
      out += "\r\n";
    } else {
      const std::string text = utf8::repair(item->body->bytes.view());
      out += "Content-Type: " + item->body->content_type + "\r\nContent-Length: " + std::to_string(text.size()) +
             "\r\n\r\n" + text + "\r\n";
    }
  }
  out += "--";
  out += kBoundary;
  out += "--\r\n";
  return out;
}

}  // namespace batch

Awaitable<ProviderResult<std::vector<ItemResult>>> GmailClient::send_batch(std::vector<ApiRequest> items,
                                                                          RequestClass cls) {
  auto self = shared_from_this();
  std::vector<std::optional<ItemResult>> results(items.size());
  // Groups: 50 items in classes 1 and 2; in classes 3 to 5 also at most 1000 units.
  std::size_t begin = 0;
  while (begin < items.size()) {
    std::size_t end = begin;
    std::uint32_t units = 0;
    while (end < items.size() && end - begin < 50) {
      const std::uint32_t u = kind_info(items[end].kind).units;
      if (cls >= 3 && end > begin && units + u > 1000) break;
      units += u;
      ++end;
    }
    std::vector<std::size_t> pending;
    for (std::size_t i = begin; i < end; ++i) pending.push_back(i);
    int throttled_passes = 0;
    int transient_passes = 0;
    bool signin_used = false;
    bool force = false;
    while (!pending.empty()) {
      std::vector<const ApiRequest*> group;
      std::uint32_t exchange_units = 0;
      bool retry = true;
      bool download = false;
      for (std::size_t i : pending) {
        group.push_back(&items[i]);
        exchange_units += kind_info(items[i].kind).units;
        retry = retry && kind_info(items[i].kind).retried;
        download = download || carries_content(items[i].kind);
      }
      AuthorizedCall call;
      call.url = settings_.api_root + "/batch/gmail/v1";
      call.body = RequestBody{"multipart/mixed; boundary=" + std::string(batch::kBoundary), batch::write_body(group)};
      call.units = exchange_units;
      call.retry = retry;
      call.force_refresh = force;
      call.download = download;
      call.method = HttpMethod::Post;
      call.cls = cls;
      auto answer = co_await send_authorized(std::move(call));
      if (!answer && is_answer_too_large(answer.error()) && pending.size() > 1) {
        // The items' answers together pass the cap: each half comes on its own, so a few large
        // messages never keep the others from arriving.
        const std::size_t half = pending.size() / 2;
        for (const auto& [from, to] : {std::pair{std::size_t{0}, half}, std::pair{half, pending.size()}}) {
          std::vector<ApiRequest> part;
          for (std::size_t k = from; k < to; ++k) part.push_back(items[pending[k]]);
          auto answered = co_await send_batch(std::move(part), cls);
          if (!answered) co_return std::unexpected(std::move(answered.error()));
          for (std::size_t k = from; k < to; ++k) results[pending[k]] = std::move((*answered)[k - from]);
        }
        break;
      }
      if (!answer && is_answer_too_large(answer.error())) {
        results[pending.front()] = std::unexpected(std::move(answer.error()));
        break;
      }
      if (!answer) co_return std::unexpected(std::move(answer.error()));
      auto parts = batch::parse_response(first_header(answer->headers, "content-type"), answer->body);

      std::vector<std::size_t> again;
      bool again_unauthorized = false;
      bool again_throttled = false;
      std::chrono::nanoseconds longest{0};
      for (std::size_t k = 0; k < pending.size(); ++k) {
        const std::size_t i = pending[k];
        ItemResult outcome;
        auto it = parts.find(k);
        if (it == parts.end()) {
          outcome = std::unexpected(ProviderError::transient("missing batch response"));
        } else if (it->second.status >= 200 && it->second.status <= 299) {
          auto parsed = parse_json_body(std::move(it->second.body));
          outcome = parsed ? ItemResult(std::move(*parsed))
                           : ItemResult(std::unexpected(ProviderError::transient("bad JSON in a batch: " + parsed.error())));
        } else {
          outcome = std::unexpected(map_api_error(it->second.status, it->second.body,
                                                  first_header(it->second.headers, "Retry-After"), ErrorContext::Plain,
                                                  clock_->now_ms()));
        }
        bool resend = false;
        if (!outcome) {
          const ProviderError& e = outcome.error();
          if (e.kind == ProviderError::Kind::Transient) {
            resend = transient_passes < 2 && kind_info(items[i].kind).retried;
          } else if (e.kind == ProviderError::Kind::Throttled) {
            if (throttled_passes < 4) {
              resend = true;
              again_throttled = true;
              longest = std::max(longest, e.retry_after);
            } else {
              scheduler_->pause(std::max<std::chrono::nanoseconds>(e.retry_after, std::chrono::seconds(1)));
            }
          } else if (e.kind == ProviderError::Kind::Unauthorized) {
            resend = !signin_used;
            again_unauthorized = again_unauthorized || resend;
          }
        }
        if (resend) again.push_back(i);
        results[i] = std::move(outcome);
      }
      if (again.empty()) break;
      force = again_unauthorized;
      if (again_unauthorized) signin_used = true;
      if (again_throttled) {
        scheduler_->pause(std::max<std::chrono::nanoseconds>(longest, std::chrono::seconds(1)));
        ++throttled_passes;
      } else if (!again_unauthorized) {
        co_await sleep(backoff_delay(transient_passes));
        ++transient_passes;
      }
      pending = std::move(again);
    }
    begin = end;
  }
  std::vector<ItemResult> out;
  out.reserve(results.size());
  for (auto& r : results) out.push_back(r ? std::move(*r) : ItemResult(std::unexpected(ProviderError::transient("not sent"))));
  co_return out;
}

// ---- Caches ----

void GmailClient::remember_attachment_ids(const std::string& message_id,
                                          const std::vector<std::pair<std::string, std::string>>& ids) {
  std::lock_guard lock(part_mutex_);
  for (const auto& [part, attachment] : ids) {
    auto key = std::pair{message_id, part};
    auto [it, inserted] = part_cache_.insert_or_assign(key, attachment);
    if (!inserted) continue;
    part_order_.push_back(std::move(key));
    while (part_order_.size() > kPartCacheKeys) {
      part_cache_.erase(part_order_.front());
      part_order_.pop_front();
    }
  }
}

std::optional<std::string> GmailClient::cached_attachment_id(const std::string& message_id, const std::string& part_id) {
  std::lock_guard lock(part_mutex_);
  auto it = part_cache_.find({message_id, part_id});
  if (it == part_cache_.end()) return std::nullopt;
  return it->second;
}

void GmailClient::forget_attachment_id(const std::string& message_id, const std::string& part_id) {
  std::lock_guard lock(part_mutex_);
  const auto key = std::pair{message_id, part_id};
  part_cache_.erase(key);
  std::erase(part_order_, key);
}

PartFile GmailClient::cached_content(const std::string& message_id, const std::string& part_id) {
  std::lock_guard lock(content_mutex_);
  auto it = content_cache_.find({message_id, part_id});
  return it == content_cache_.end() ? nullptr : it->second.first;
}

void GmailClient::cache_content(const std::string& message_id, const std::string& part_id, PartFile file) {
  const std::uint64_t size = file->size();
  std::lock_guard lock(content_mutex_);
  auto key = std::pair{message_id, part_id};
  if (auto it = content_cache_.find(key); it != content_cache_.end()) {
    content_total_ -= it->second.second;
    it->second = {std::move(file), size};
  } else {
    content_cache_.emplace(key, std::pair{std::move(file), size});
    content_order_.push_back(key);
  }
  content_total_ += size;
  while (content_total_ > kContentCacheBytes && !content_order_.empty()) {
    auto old = content_cache_.find(content_order_.front());
    if (old != content_cache_.end()) {
      content_total_ -= old->second.second;
      content_cache_.erase(old);
    }
    content_order_.pop_front();
  }
}

std::optional<std::string> GmailClient::own_address() {
  std::lock_guard lock(address_mutex_);
  return own_address_;
}

void GmailClient::set_own_address(std::string address) {
  std::lock_guard lock(address_mutex_);
  own_address_ = std::move(address);
}

}  // namespace velmorant::gmail

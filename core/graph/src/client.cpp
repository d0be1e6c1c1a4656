#include "client.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velmorant/core/scopes.hpp"
#include "velmorant/graph/address.hpp"

namespace velmorant::graph {
namespace asio = boost::asio;

bool scope_granted(const std::vector<std::string>& granted, std::string_view resource, std::string_view scope) {
  const std::string qualified = std::string(resource) + "/" + std::string(scope);
  for (const std::string& g : granted) {
    if (provider::scope_matches(g, qualified)) return true;
  }
  return false;
}

std::vector<std::string> token_scopes(const std::vector<std::string>& granted, std::string_view resource) {
  std::vector<std::string> out;
  for (std::string_view scope : kGraphScopes) {
    if (granted.empty() || scope_granted(granted, resource, scope)) out.emplace_back(scope);
  }
  return out;
}

GraphClient::GraphClient(Settings settings, AccountIdentity identity, std::shared_ptr<Transport> transport,
                         std::shared_ptr<TokenProvider> tokens)
    : settings_(std::move(settings)),
      identity_(std::move(identity)),
      transport_(std::move(transport)),
      tokens_(std::move(tokens)),
      random_state_(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) |
                    1) {
  if (!settings_.monotonic) settings_.monotonic = steady_clock();
  token_scopes_ = token_scopes(identity_.granted_scopes, settings_.resource);
  scheduler_ = Scheduler::make(settings_.monotonic);
}

std::optional<std::string> GraphClient::claims_challenge() const {
  std::lock_guard lock(claims_mutex_);
  return pending_claims_;
}

void GraphClient::set_claims_challenge(std::optional<std::string> claims) {
  std::lock_guard lock(claims_mutex_);
  pending_claims_ = std::move(claims);
}

std::chrono::system_clock::time_point GraphClient::system_now() const {
  return settings_.system_now ? settings_.system_now() : std::chrono::system_clock::now();
}

std::chrono::nanoseconds GraphClient::retry_delay(std::uint32_t attempt) const {
  std::uint32_t r = 0;
  if (settings_.random) {
    r = settings_.random() % 10000;
  } else {
    std::lock_guard lock(random_mutex_);
    // xorshift64*: fresh for every delay; it need not be strong.
    random_state_ ^= random_state_ >> 12;
    random_state_ ^= random_state_ << 25;
    random_state_ ^= random_state_ >> 27;
    r = static_cast<std::uint32_t>((random_state_ * 2685821657736338717ULL) >> 33) % 10000;
  }
  const std::uint64_t base_s = std::min<std::uint64_t>(std::uint64_t{1} << std::min<std::uint32_t>(attempt, 16), 300);
  return std::chrono::nanoseconds(base_s * 1'000'000'000ULL / 10000 * r);
}

Awaitable<bool> GraphClient::back_off(std::uint32_t& attempts) {
  if (attempts >= 2) co_return false;
  co_await sleep(retry_delay(attempts));
  ++attempts;
  co_return true;
}

Awaitable<void> GraphClient::sleep(std::chrono::nanoseconds delay) {
  const auto real = settings_.monotonic->wait_for(delay);
  if (real <= std::chrono::nanoseconds(0)) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(real);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

Awaitable<ProviderResult<std::string>> GraphClient::send(GraphRequest request, std::uint8_t cls) {
  // An absolute address outside the service root (a damaged or planted cursor, or a link the
  // service answered with) never gets a token or a byte: the caller gives the cursor up.
  const auto url = resolve_address(settings_.service_root, request.path);
  if (!url) co_return std::unexpected(ProviderError::refused_address());

  std::uint32_t attempts = 0;
  std::uint32_t throttles = 0;
  std::optional<std::string> claims;
  bool force_refresh = false;
  std::optional<Body> body;
  if (request.body) body = Body::of(std::move(*request.body));

  for (;;) {
    Scheduler::Permit permit = co_await scheduler_->acquire(cls, request.weight);
    TokenRequest token_request{ProviderKind::graph, identity_.account_id, identity_.provider_account,
                               token_scopes_, claims, force_refresh};
    // (g++ 12 miscompiles a co_await inside a conditional expression: plain statements here.)
    std::expected<AccessToken, AuthError> token = std::unexpected(AuthError{AuthError::Kind::NotSignedIn, {}, {}});
    if (tokens_) token = co_await tokens_->access_token(std::move(token_request));
    if (!token) {
      permit.release();
      if (claims) set_claims_challenge(claims);
      co_return std::unexpected(from_auth_error(token.error()));
    }
    HttpRequest http;
    http.method = request.method;
    http.url = *url;
    http.headers.emplace_back("Authorization", "Bearer " + token->token);
    http.headers.emplace_back("Prefer", prefer_value(request));
    http.headers.emplace_back("Accept", "application/json");
    if (request.eventual) http.headers.emplace_back("ConsistencyLevel", "eventual");
    if (body) http.headers.emplace_back("Content-Type", "application/json");
    http.body = body;
    http.download = request.download || request.large_answer;
    http.sink = request.sink;
    http.once = request.once;
    TransportResult result = co_await transport_->send(std::move(http));
    permit.release();

    if (!result) {
      if (result.error().kind == TransportError::Kind::Unreachable)
        co_return std::unexpected(ProviderError::unreachable(result.error().failed_check()));
      // A sink that refused the bytes (a full disk) refuses them again, and an answer too large
      // is as large again; a creation whose answer was lost may have been carried out.
      const bool again = result.error().detail != http::kSinkError && result.error().detail != http::kTooLargeError;
      if (!request.once && again && co_await back_off(attempts)) continue;
      co_return std::unexpected(ProviderError::transient(result.error().text()));
    }
    HttpResponse& response = *result;
    if (response.status >= 200 && response.status <= 299) {
      if (claims) set_claims_challenge(std::nullopt);
      co_return std::move(response.body);
    }
    const GraphError error = errors::from_response(response.status, response.body, response.header("retry-after"),
                                                   response.header("www-authenticate"), system_now());
    // https://learn.microsoft.com/en-us/graph/throttling: a 429 refuses the request before it is
    // done; a 503 or 504 (and any 5xx) may come after the service did the work, and Graph's
    // "message: send" accepts with 202 and sends afterwards. A creation is not sent again then.
    if (request.once && response.status != 429 &&
        (error.kind == GraphError::Kind::Throttled || error.kind == GraphError::Kind::Transient)) {
      co_return std::unexpected(ProviderError::transient(std::to_string(response.status) + " " +
                                                         errors::error_body(response.body).first));
    }
    if (error.kind == GraphError::Kind::Throttled && throttles < 4) {
      scheduler_->pause(std::max<std::chrono::nanoseconds>(error.delay, std::chrono::seconds(1)));
      ++throttles;
      continue;
    }
    if (error.kind == GraphError::Kind::Unauthorized) {
      if (error.claims && !claims) {
        claims = error.claims;
        continue;
      }
      if (!force_refresh) {
        force_refresh = true;
        continue;
      }
      if (claims) set_claims_challenge(claims);
      co_return std::unexpected(to_provider_error(error));
    }
    if (error.kind == GraphError::Kind::Transient) {
      if (co_await back_off(attempts)) continue;
    }
    co_return std::unexpected(to_provider_error(error));
  }
}

Awaitable<ProviderResult<gjson::Json>> GraphClient::send_json(GraphRequest request, std::uint8_t cls) {
  auto body = co_await send(std::move(request), cls);
  if (!body) co_return std::unexpected(std::move(body.error()));
  if (body->empty()) co_return gjson::Json();
  auto doc = gjson::parse(*body);
  if (!doc) co_return std::unexpected(ProviderError::transient("bad JSON from Graph: " + doc.error()));
  co_return std::move(*doc);
}

Awaitable<ProviderResult<std::vector<Outcome>>> GraphClient::batch(std::vector<GraphRequest> requests,
                                                                    std::uint8_t cls_in) {
  const std::uint8_t cls = Scheduler::valid_class(cls_in);
  const std::size_t chunk_size = cls <= 2 ? 20 : 3;
  std::vector<std::optional<Outcome>> outcomes(requests.size());
  // Requests naming an address outside the service root are answered here and never sent.
  std::vector<std::size_t> sendable;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (path_under_root(settings_.service_root, requests[i].path)) {
      sendable.push_back(i);
    } else {
      outcomes[i] = GraphError::refused_address();
    }
  }
  for (std::size_t first = 0; first < sendable.size(); first += chunk_size) {
    std::vector<std::size_t> pending(sendable.begin() + static_cast<std::ptrdiff_t>(first),
                                     sendable.begin() + static_cast<std::ptrdiff_t>(std::min(first + chunk_size, sendable.size())));
    std::uint32_t attempts = 0;
    std::uint32_t throttles = 0;
    while (!pending.empty()) {
      std::vector<GraphRequest> pass;
      pass.reserve(pending.size());
      for (std::size_t i : pending) pass.push_back(requests[i]);
      auto answer = co_await send_json(batch_request(pass, settings_.service_root), cls);
      if (!answer) co_return std::unexpected(std::move(answer.error()));
      BatchResponses responses = read_batch(*answer, system_now());
      std::vector<std::size_t> retry;
      bool throttled = false;
      std::chrono::nanoseconds longest{0};
      for (std::size_t j = 0; j < pending.size(); ++j) {
        Outcome outcome = GraphError::transient("missing batch response");
        if (auto it = responses.find(std::to_string(j)); it != responses.end()) {
          outcome = std::move(it->second);
          responses.erase(it);
        }
        const GraphError* error = std::get_if<GraphError>(&outcome);
        if (error && error->kind == GraphError::Kind::Transient && attempts < 2) {
          retry.push_back(pending[j]);
        } else if (error && error->kind == GraphError::Kind::Throttled && throttles < 4) {
          retry.push_back(pending[j]);
          throttled = true;
          longest = std::max(longest, error->delay);
        } else {
          outcomes[pending[j]] = std::move(outcome);
        }
      }
      if (retry.empty()) break;
      if (throttled) {
        scheduler_->pause(std::max<std::chrono::nanoseconds>(longest, std::chrono::seconds(1)));
        ++throttles;
      } else {
        co_await sleep(retry_delay(attempts));
        ++attempts;
      }
      pending = std::move(retry);
    }
  }
  std::vector<Outcome> out;
  out.reserve(outcomes.size());
  for (auto& o : outcomes) {
    if (o) {
      out.push_back(std::move(*o));
    } else {
      out.push_back(GraphError::transient("missing batch response"));
    }
  }
  co_return out;
}

namespace {

// The first and last byte of a Content-Range "bytes START-END/TOTAL", and its "/TOTAL".
struct UploadRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::string total;
};

std::optional<std::uint64_t> whole_number(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t out = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return out;
}

std::optional<UploadRange> upload_range(std::string_view range) {
  constexpr std::string_view kUnit = "bytes ";
  if (!range.starts_with(kUnit)) return std::nullopt;
  range.remove_prefix(kUnit.size());
  const auto dash = range.find('-');
  const auto slash = range.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  const auto first = whole_number(range.substr(0, dash));
  const auto last = whole_number(range.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  return UploadRange{*first, *last, std::string(range.substr(slash))};
}

}  // namespace

Awaitable<ProviderResult<std::uint64_t>> GraphClient::upload_next_expected(const std::string& address) {
  const auto failed = [] { return ProviderError::transient("attachment upload failed"); };
  Scheduler::Permit permit = co_await scheduler_->acquire(2, 1);
  HttpRequest http;
  http.method = HttpMethod::Get;
  http.url = address;
  TransportResult result = co_await transport_->send(std::move(http));
  permit.release();
  if (!result) {
    if (result.error().kind == TransportError::Kind::Unreachable)
      co_return std::unexpected(ProviderError::unreachable(result.error().failed_check()));
    co_return std::unexpected(failed());
  }
  if (result->status != 200) co_return std::unexpected(failed());
  // https://learn.microsoft.com/en-us/graph/api/resources/uploadsession: for an Outlook
  // attachment nextExpectedRanges holds one value, "{start}", where the next upload begins (a
  // document library's "{start}-{end}" ranges begin the same way).
  const auto doc = gjson::parse(result->body);
  if (!doc) co_return std::unexpected(failed());
  const gjson::Json* ranges = gjson::member(*doc, "nextExpectedRanges");
  if (ranges == nullptr || !ranges->is_array() || ranges->empty() || !ranges->front().is_string())
    co_return std::unexpected(failed());
  const std::string& first = ranges->front().get_ref<const std::string&>();
  const auto start = whole_number(std::string_view(first).substr(0, first.find('-')));
  if (!start) co_return std::unexpected(failed());
  co_return *start;
}

Awaitable<ProviderResult<std::monostate>> GraphClient::send_upload_range(std::string address, std::string range,
                                                                         Body chunk, bool completes) {
  const auto failed = [] { return ProviderError::transient("attachment upload failed"); };
  std::optional<UploadRange> bounds = upload_range(range);
  std::uint32_t attempts = 0;
  for (;;) {
    // Checked before every chunk: the bytes go only to the service's own upload hosts.
    if (!upload_address_allowed(address, settings_.upload_hosts)) {
      co_return std::unexpected(
          ProviderError::permanent("badUploadSession", "an upload session outside the service's upload hosts"));
    }
    Scheduler::Permit permit = co_await scheduler_->acquire(2, 1);
    HttpRequest http;
    http.method = HttpMethod::Put;
    http.url = address;
    http.headers.emplace_back("Content-Range", range);
    http.headers.emplace_back("Content-Type", "application/octet-stream");
    http.body = chunk;
    http.once = completes;
    TransportResult result = co_await transport_->send(std::move(http));
    permit.release();
    if (!result) {
      if (result.error().kind == TransportError::Kind::Unreachable)
        co_return std::unexpected(ProviderError::unreachable(result.error().failed_check()));
    } else {
      if (result->status >= 200 && result->status <= 299) co_return std::monostate{};
      // A range the session did not expect (416 Requested Range Not Satisfiable): an earlier copy
      // of the chunk may have arrived first (libcurl sends a request again by itself when a reused
      // connection closes before the answer), so the session's status says where to go on.
      const bool refused_range = result->status == 416 && !completes && bounds;
      const GraphError error =
          errors::from_response(result->status, result->body, result->header("retry-after"), std::nullopt, system_now());
      switch (refused_range ? GraphError::Kind::Transient : error.kind) {
        case GraphError::Kind::Throttled:
          if (completes && result->status != 429) co_return std::unexpected(failed());
          if (attempts < 2) {
            scheduler_->pause(std::max<std::chrono::nanoseconds>(error.delay, std::chrono::seconds(1)));
            ++attempts;
            continue;
          }
          co_return std::unexpected(ProviderError::throttled(error.delay));
        case GraphError::Kind::Transient: break;
        case GraphError::Kind::Permanent:
          co_return std::unexpected(ProviderError::permanent(error.code, "attachment upload failed"));
        default: co_return std::unexpected(failed());
      }
    }
    // The answer was lost, or the service failed: the chunk may have arrived, whole or in part.
    if (completes || !co_await back_off(attempts)) co_return std::unexpected(failed());
    if (!bounds) continue;
    // https://learn.microsoft.com/en-us/graph/api/driveitem-createuploadsession ("Resuming an
    // in-progress upload"): the session's status says which bytes it still expects; the upload
    // goes on from there, never sending again what it already holds.
    auto next = co_await upload_next_expected(address);
    if (!next) co_return std::unexpected(std::move(next.error()));
    if (*next == bounds->last + 1) co_return std::monostate{};
    if (*next < bounds->first || *next > bounds->last) co_return std::unexpected(failed());
    // (A copy of the chunk's rest, at most one chunk, only on this rare path.)
    chunk = Body::of(std::string(chunk.view().substr(static_cast<std::size_t>(*next - bounds->first))));
    bounds->first = *next;
    range = "bytes " + std::to_string(bounds->first) + "-" + std::to_string(bounds->last) + bounds->total;
  }
}

}  // namespace velmorant::graph

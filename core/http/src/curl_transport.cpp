// The libcurl transport: each exchange is an easy handle configured here on the caller's thread
// and then run by the network thread on the transport's multi handle.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>
#include <cctype>
#include <charconv>
#include <mutex>

#include <boost/asio/async_result.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "network_loop.hpp"
#include "velmorant/http/transport.hpp"
#include "velmorant/text/ascii.hpp"

namespace velmorant::http {
namespace {

using detail::Exchange;
using detail::NetworkLoop;
using detail::Pool;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxReserve = std::size_t{64} << 20;


bool printable(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 32 && b <= 126);
  });
}

// A header line's value: the optional white space (space, tab) around it, and the CR LF that ends
// the line as libcurl hands it over.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  x.last_activity = Clock::now();
  // Fields after the body are trailers: read and dropped.
  if (x.body_started) return n;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new answer's head: an interim answer's or a followed redirect's fields are forgotten.
    x.raw_headers.clear();
    x.head_complete = false;
    const auto space = line.find(' ');
    int status = 0;
    if (space != std::string_view::npos && space + 4 <= line.size())
      std::from_chars(line.data() + space + 1, line.data() + space + 4, status);
    x.status = static_cast<std::uint16_t>(status);
    x.sinking = x.request.sink != nullptr && status >= 200 && status <= 299;
    return n;
  }
  const std::string_view field = trim(line);
  if (field.empty()) {
    x.head_complete = x.status >= 200;
    return n;
  }
  const auto colon = field.find(':');
  if (colon == std::string_view::npos) return n;
  const std::string_view value = trim(field.substr(colon + 1));
  std::string name = ascii_lower(trim(field.substr(0, colon)));
  if (name == "content-length" && !x.sinking) {
    std::uint64_t length = 0;
    std::from_chars(value.data(), value.data() + value.size(), length);
    x.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({length, x.max_body, kMaxReserve})));
  }
  if (printable(value)) x.raw_headers.emplace_back(std::move(name), std::string(value));
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  x.body_started = true;
  x.last_activity = Clock::now();
  if (x.sinking && !std::exchange(x.sink_begun, true) && !x.request.sink->begin()) {
    x.sink_failed = true;
    return 0;
  }
  if (x.body_bytes + n > x.max_body) {
    x.too_large = true;
    return 0;
  }
  x.body_bytes += n;
  if (!x.sinking) {
    x.body.append(data, n);
    return n;
  }
  if (!x.request.sink->write(std::string_view(data, n))) {
    x.sink_failed = true;
    return 0;
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& x = *static_cast<Exchange*>(user);
  if (down != x.last_down || up != x.last_up) {
    x.last_down = down;
    x.last_up = up;
    x.last_activity = Clock::now();
  }
  return 0;
}

int on_socket_options(void* user, curl_socket_t fd, curlsocktype purpose) {
  // libcurl sets the keep-alive idle time and interval; the probe count has no option of its own.
  if (purpose == CURLSOCKTYPE_IPCXN) {
    const int probes = *static_cast<int*>(user);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  }
  return CURL_SOCKOPT_OK;
}

// Waits on the caller's executor for the network thread to finish the exchange.
struct WaitForExchange {
  Exchange* x;
  template <class Handler>
  void operator()(Handler&& handler) const {
    std::lock_guard lock(x->mutex);
    if (x->ready) x->timer->expires_at(Clock::time_point::min());
    x->timer->async_wait(std::forward<Handler>(handler));
  }
};

// Ends the hand-over when the caller's coroutine ends, normally or by being destroyed; an
// exchange still running is then abandoned.
struct DropGuard {
  std::shared_ptr<Exchange> x;
  std::shared_ptr<NetworkLoop> loop;
  ~DropGuard() {
    bool finished = false;
    {
      std::lock_guard lock(x->mutex);
      x->timer = nullptr;
      finished = x->ready;
    }
    if (!finished) loop->drop(x);
  }
};

class CurlTransport final : public Transport, public std::enable_shared_from_this<CurlTransport> {
 public:
  CurlTransport(TransportSettings settings, std::shared_ptr<NetworkLoop> loop, std::shared_ptr<Pool> pool)
      : settings_(std::move(settings)), loop_(std::move(loop)), pool_(std::move(pool)) {}
  ~CurlTransport() override { loop_->remove_pool(pool_); }

  boost::asio::awaitable<TransportResult> send(HttpRequest request) override {
    auto self = shared_from_this();
    if (auto bad = check_request(request)) co_return std::unexpected(std::move(*bad));
    auto x = std::make_shared<Exchange>();
    x->request = std::move(request);
    if (!configure(*x)) co_return std::unexpected(TransportError::failed(std::string(kBuilderError)));

    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer timer(executor, Clock::time_point::max());
    {
      std::lock_guard lock(x->mutex);
      x->timer = &timer;
    }
    DropGuard guard{x, loop_};
    loop_->start(x);
    boost::system::error_code ec;
    auto token = boost::asio::redirect_error(boost::asio::use_awaitable, ec);
    co_await boost::asio::async_initiate<decltype(token), void(boost::system::error_code)>(
        WaitForExchange{x.get()}, token);
    std::lock_guard lock(x->mutex);
    co_return std::move(x->result);
  }

 private:
  bool configure(Exchange& x) {
    x.pool = pool_;
    x.max_body = x.request.download ? settings_.max_download_bytes : settings_.max_body_bytes;
    x.easy = curl::api().easy_init();
    if (x.easy == nullptr) return false;
    CURL* e = x.easy;
    const HttpRequest& r = x.request;
    bool has_content_type = false;
    for (const auto& [name, value] : r.headers) {
      std::string line = ascii_lower(name);
      has_content_type = has_content_type || line == "content-type";
      // "name;" is how libcurl sends a header with an empty value.
      line += value.empty() ? ";" : ": " + value;
      curl_slist* next = curl::api().slist_append(x.header_list, line.c_str());
      if (next == nullptr) return false;
      x.header_list = next;
    }
    // libcurl would add a form content type to a body and ask for 100-continue; neither is ours.
    for (const char* line : {"Expect:", has_content_type ? nullptr : "Content-Type:"}) {
      if (line == nullptr) continue;
      curl_slist* next = curl::api().slist_append(x.header_list, line);
      if (next == nullptr) return false;
      x.header_list = next;
    }
    const bool sends_body = r.body.has_value() || r.method == HttpMethod::Post ||
                            r.method == HttpMethod::Put || r.method == HttpMethod::Patch;
    x.follows_redirects = r.follow_redirects && !sends_body;
    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl::api().easy_setopt(e, option, value) == CURLE_OK; };
    set(CURLOPT_URL, r.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, x.follows_redirects ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, static_cast<long>(settings_.max_redirects));
    if (settings_.low_speed_window.count() > 0) {
      set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(settings_.low_speed_bytes));
      set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings_.low_speed_window.count()));
    }
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, x.error_text);
    set(CURLOPT_PRIVATE, static_cast<void*>(&x));
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&x));
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&x));
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&x));
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
    if (r.once) {
      // libcurl sends a request again by itself only when the connection it went on was reused
      // and closed before any byte of the answer ("Connection died, retrying a fresh connect").
      // A connection opened for this exchange (CURLOPT_FRESH_CONNECT) and closed when it ends
      // (CURLOPT_FORBID_REUSE) is never a reused one, as long as no other exchange joins it while
      // it runs: on HTTP/2 others may be multiplexed onto it, and the closing waits for them, so
      // this one speaks HTTP/1.1, which carries one exchange at a time.
      set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
      set(CURLOPT_FRESH_CONNECT, 1L);
      set(CURLOPT_FORBID_REUSE, 1L);
    } else {
      set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
      set(CURLOPT_PIPEWAIT, 1L);
    }
    set(CURLOPT_MAXAGE_CONN, static_cast<long>(settings_.idle_close.count()));
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_TCP_KEEPIDLE, static_cast<long>(settings_.keepalive_idle.count()));
    set(CURLOPT_TCP_KEEPINTVL, static_cast<long>(settings_.keepalive_interval.count()));
    set(CURLOPT_SOCKOPTFUNCTION, &on_socket_options);
    set(CURLOPT_SOCKOPTDATA, static_cast<void*>(&pool_->keepalive_probes));
    set(CURLOPT_USERAGENT, settings_.user_agent.c_str());
    set(CURLOPT_HTTPHEADER, x.header_list);
    if (!settings_.ca_file.empty()) {
      set(CURLOPT_CAINFO, settings_.ca_file.c_str());
      set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    switch (r.method) {
      case HttpMethod::Get: set(CURLOPT_HTTPGET, 1L); break;
      case HttpMethod::Post: set(CURLOPT_POST, 1L); break;
      default: set(CURLOPT_CUSTOMREQUEST, method_name(r.method).data()); break;
    }
    if (sends_body) {
      static const char kEmpty[] = "";
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body ? r.body->size() : 0));
      set(CURLOPT_POSTFIELDS, r.body ? r.body->data() : kEmpty);
    }
    return ok;
  }

  TransportSettings settings_;
  std::shared_ptr<NetworkLoop> loop_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace

std::expected<std::shared_ptr<Transport>, TransportError> make_transport(TransportSettings settings) {
  if (auto lib = curl::library(); !lib) return std::unexpected(TransportError::failed(lib.error()));
  auto pool = std::make_shared<Pool>();
  pool->multi = curl::api().multi_init();
  if (pool->multi == nullptr) return std::unexpected(TransportError::failed(std::string(kBuilderError)));
  auto loop = NetworkLoop::acquire();
  pool->loop = loop.get();
  pool->read_timeout = settings.read_timeout;
  pool->keepalive_probes = settings.keepalive_probes;
  bool ok = curl::api().multi_setopt(pool->multi, CURLMOPT_SOCKETFUNCTION, &NetworkLoop::on_socket) == CURLM_OK &&
            curl::api().multi_setopt(pool->multi, CURLMOPT_SOCKETDATA, static_cast<void*>(pool.get())) == CURLM_OK &&
            curl::api().multi_setopt(pool->multi, CURLMOPT_TIMERFUNCTION, &NetworkLoop::on_timer) == CURLM_OK &&
            curl::api().multi_setopt(pool->multi, CURLMOPT_TIMERDATA, static_cast<void*>(pool.get())) == CURLM_OK &&
            curl::api().multi_setopt(pool->multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX) == CURLM_OK;
  if (!ok) return std::unexpected(TransportError::failed(std::string(kBuilderError)));
  loop->add_pool(pool);
  return std::make_shared<CurlTransport>(std::move(settings), std::move(loop), std::move(pool));
}

}  // namespace velmorant::http

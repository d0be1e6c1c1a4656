/*
 * Runs every transfer on one thread, which waits in epoll for sockets, timers and posted jobs.
 * Other threads reach it through `post`, which queues a job under a mutex and wakes the thread, so
 * pools, sockets and running exchanges need no lock of their own. A started exchange joins its
 * pool's multi handle, and libcurl then says through `on_socket` and `on_timer` what to wait for.
 * When it ends, `finish_done` or `expire_idle` detaches it first and then `complete` hands the
 * result over under the exchange's mutex.
 */
#include "network_loop.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <utility>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>

namespace velmorant::http::detail {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_loop_mutex;
// Weak, so the loop lives only as long as its holders; a call to `acquire` after the last one let
// go starts a new loop.
std::weak_ptr<NetworkLoop> g_loop;

// The failures of the server certificate's verification.
bool certificate_failure(CURLcode code) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      return false;
  }
}

// Which check failed: libcurl's code and name, the TLS library's verify result and libcurl's text
// of it ("SSL certificate problem: self-signed certificate").
std::string certificate_check(Exchange& x, CURLcode code) {
  long verify = 0;
  curl::api().easy_getinfo(x.easy, CURLINFO_SSL_VERIFYRESULT, &verify);
  const char* name = code == CURLE_PEER_FAILED_VERIFICATION ? "CURLE_PEER_FAILED_VERIFICATION"
                     : code == CURLE_SSL_ISSUER_ERROR       ? "CURLE_SSL_ISSUER_ERROR"
                     : code == CURLE_SSL_PINNEDPUBKEYNOTMATCH ? "CURLE_SSL_PINNEDPUBKEYNOTMATCH"
                                                             : "CURLE_SSL_INVALIDCERTSTATUS";
  // An empty buffer means libcurl wrote no text of its own, so the code's general description
  // stands in.
  std::string text(x.error_text, strnlen(x.error_text, sizeof x.error_text));
  if (text.empty()) text = curl::api().easy_strerror(code);
  // libcurl quotes the host it checked the name against: a failure never names the address.
  for (std::size_t open = text.find('\''); open != std::string::npos; open = text.find('\'', open + 1)) {
    // For example "target host name 'a.example'" becomes "target host name (the host)". The
    // replacement holds no quote, so the search can resume just after `open`.
    const std::size_t close = text.find('\'', open + 1);
    if (close == std::string::npos) break;
    text.replace(open, close - open + 1, "(the host)");
  }
  return std::string(name) + " (" + std::to_string(static_cast<int>(code)) + "), verify result " +
         std::to_string(verify) + ": " + text;
}

bool connect_phase_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_PROXY:
      return true;
    default:
      return false;
  }
}

// Groups the answer's header pairs: names in order of first appearance, values in arrival order.
HeaderList group_headers(HeaderList raw) {
  HeaderList out;
  out.reserve(raw.size());
  std::vector<bool> taken(raw.size(), false);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (taken[i]) continue;
    for (std::size_t j = i; j < raw.size(); ++j) {
      if (!taken[j] && raw[j].first == raw[i].first) {
        taken[j] = true;
        out.push_back(std::move(raw[j]));
      }
    }
  }
  return out;
}

// A redirect the exchange was not to follow: a redirect status whose location libcurl could use.
bool refused_redirect(Exchange& x) {
  if (x.follows_redirects) return false;
  switch (x.status) {
    case 301: case 302: case 303: case 307: case 308: break;
    default: return false;
  }
  // libcurl gives the address it would have gone to, or null if the answer named none: a 302
  // without a location is returned as an ordinary response.
  char* location = nullptr;
  return curl::api().easy_getinfo(x.easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr;
}

// Called after the exchange left the multi handle, so no callback changes `x` any more, but while
// the easy handle still exists for `easy_getinfo`. The order of the tests decides which error the
// caller sees.
TransportResult result_of(Exchange& x, CURLcode code) {
  if (code == CURLE_OK) {
    if (refused_redirect(x)) return std::unexpected(TransportError::failed(std::string(kRedirectRefusedError)));
    // A successful answer without a body still begins one: the sink drops an earlier attempt's.
    if (x.sinking && !std::exchange(x.sink_begun, true) && !x.request.sink->begin())
      return std::unexpected(TransportError::failed(std::string(kSinkError)));
    HttpResponse response;
    response.status = x.status;
    response.headers = group_headers(std::move(x.raw_headers));
    response.body = std::move(x.body);
    return response;
  }
  // Covers libcurl's own limits, the connect timeout and the low speed window; the read timeout is
  // kept by `expire_idle` and does not pass through here.
  if (code == CURLE_OPERATION_TIMEDOUT) return std::unexpected(TransportError::timed_out());
  // `on_body` stops a transfer by returning 0, which libcurl reports as a plain write error. These
  // two flags keep the real cause, so they are read before the code is looked at further.
  if (x.too_large) return std::unexpected(TransportError::failed(std::string(kTooLargeError)));
  if (x.sink_failed) return std::unexpected(TransportError::failed(std::string(kSinkError)));
  long redirects = 0;
  curl::api().easy_getinfo(x.easy, CURLINFO_REDIRECT_COUNT, &redirects);
  if (code == CURLE_TOO_MANY_REDIRECTS)
    return std::unexpected(TransportError::failed(std::string(kRedirectError)));
  // A redirect to a plain http address ends here, because the handle allows https alone.
  if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT) {
    // Only a followed redirect can name such an address: ours were checked before sending.
    return std::unexpected(TransportError::failed(std::string(redirects > 0 ? kRedirectError : kBuilderError)));
  }
  // Certificate codes also count as connect phase failures, so this test has to come first for
  // them to be reported as untrusted.
  if (!x.head_complete && certificate_failure(code))
    return std::unexpected(TransportError::untrusted(certificate_check(x, code)));
  if (!x.head_complete && connect_phase_failure(code))
    return std::unexpected(TransportError::unreachable(std::string(kSendError)));
  if (x.head_complete) return std::unexpected(TransportError::failed(std::string(kBodyError)));
  return std::unexpected(TransportError::failed(std::string(kSendError)));
}

}  // namespace

// The easy handle goes first because libcurl does not copy the header list it was given. A running
// exchange cannot get here, as `Pool::running` holds a reference to it.
Exchange::~Exchange() {
  if (easy != nullptr) curl::api().easy_cleanup(easy);
  if (header_list != nullptr) curl::api().slist_free_all(header_list);
}

Pool::~Pool() {
  // Already null if `remove_pool` closed the handle; otherwise, as when `make_transport` gives up
  // half way, it is closed here.
  if (multi != nullptr) curl::api().multi_cleanup(multi);
}

std::shared_ptr<NetworkLoop> NetworkLoop::acquire() {
  std::lock_guard lock(g_loop_mutex);
  auto loop = g_loop.lock();
  if (!loop) {
    // The constructor is private, so `std::make_shared` cannot call it.
    loop = std::shared_ptr<NetworkLoop>(new NetworkLoop());
    g_loop = loop;
  }
  return loop;
}

NetworkLoop::NetworkLoop() {
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  // Non-blocking, so that the read in `drain_jobs` can never hold up the loop.
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wake_fd_;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
  // Started last, since `run` uses both descriptors at once.
  thread_ = std::jthread([this] { run(); });
}

NetworkLoop::~NetworkLoop() {
  // Sent as a job so that the flag is written on the network thread and after the jobs queued
  // before it, such as a transport's `remove_pool`. The descriptors are closed only after the join
  // because the thread still waits on them.
  post([this] { stopping_ = true; });
  thread_.join();
  close(wake_fd_);
  close(epoll_fd_);
}

void NetworkLoop::post(std::function<void()> job) {
  {
    std::lock_guard lock(jobs_mutex_);
    jobs_.push_back(std::move(job));
  }
  // The job is queued before the wake, so the woken thread finds it. Several writes add up in the
  // counter and may be served by a single wake.
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = write(wake_fd_, &one, sizeof one);
}

void NetworkLoop::add_pool(std::shared_ptr<Pool> pool) {
  // Jobs run in the order posted, so the pool is known before the first exchange is started on it.
  post([this, pool = std::move(pool)] { pools_.insert(pool); });
}

void NetworkLoop::remove_pool(std::shared_ptr<Pool> pool) {
  post([this, pool = std::move(pool)] {
    // Easy handles have to leave the multi handle before it is cleaned up.
    for (auto& [easy, x] : pool->running) curl::api().multi_remove_handle(pool->multi, easy);
    pool->running.clear();
    // Closing the pool's connections reports their sockets gone while `sockets_` still knows them.
    curl::api().multi_cleanup(pool->multi);
    // Null marks the pool as closed: `start` refuses new exchanges and `~Pool` does not clean up a
    // second time.
    pool->multi = nullptr;
    // `sockets_` holds raw pool pointers, so no entry may outlast the pool.
    std::erase_if(sockets_, [&](const auto& entry) { return entry.second == pool.get(); });
    pools_.erase(pool);
  });
}

void NetworkLoop::start(std::shared_ptr<Exchange> exchange) {
  post([this, x = std::move(exchange)] {
    Pool& pool = *x->pool;
    // Set again here so that time spent in the job queue does not count towards the read timeout.
    x->last_activity = Clock::now();
    if (pool.multi == nullptr || curl::api().multi_add_handle(pool.multi, x->easy) != CURLM_OK) {
      // The caller's timer never expires by itself, so even a failed start must be completed or
      // the caller would wait for ever.
      complete(x, std::unexpected(TransportError::failed(std::string(kBuilderError))));
      return;
    }
    // libcurl's callbacks hold a raw pointer to the exchange; this reference keeps it alive until
    // `detach`.
    pool.running.emplace(x->easy, x);
  });
}

void NetworkLoop::drop(std::shared_ptr<Exchange> exchange) {
  post([this, x = std::move(exchange)] {
    Pool& pool = *x->pool;
    // The exchange may have finished after the caller looked at `ready`; it is then no longer in
    // the map and nothing is left to do.
    if (pool.running.contains(x->easy)) detach(pool, x->easy);
  });
}

// Erasing drops the map's reference, so callers hold their own if they use the exchange
// afterwards. It also breaks the cycle in which pool and exchange own each other.
void NetworkLoop::detach(Pool& pool, CURL* easy) {
  curl::api().multi_remove_handle(pool.multi, easy);
  pool.running.erase(easy);
}

void NetworkLoop::complete(const std::shared_ptr<Exchange>& x, TransportResult result) {
  // `DropGuard` clears `timer` under the same mutex before the caller's frame goes, so a pointer
  // that is not null here is still valid.
  std::lock_guard lock(x->mutex);
  x->result = std::move(result);
  x->ready = true;
  // Wakes the caller's wait on its own executor, or makes a wait not yet begun end at once.
  if (x->timer != nullptr) x->timer->expires_at(Clock::time_point::min());
}

int NetworkLoop::on_socket(CURL*, curl_socket_t s, int what, void* pool_ptr, void*) {
  auto* pool = static_cast<Pool*>(pool_ptr);
  NetworkLoop& loop = *pool->loop;
  if (what == CURL_POLL_REMOVE) {
    epoll_ctl(loop.epoll_fd_, EPOLL_CTL_DEL, s, nullptr);
    loop.sockets_.erase(s);
    return 0;
  }
  epoll_event ev{};
  ev.data.fd = s;
  if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) ev.events |= EPOLLIN;
  if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) ev.events |= EPOLLOUT;
  // Read before the next line inserts the socket, or it would always be true.
  const bool known = loop.sockets_.contains(s);
  loop.sockets_[s] = pool;
  // Descriptor numbers are reused, so `sockets_` and the kernel can disagree on whether this one
  // is registered; the opposite operation is then tried.
  if (epoll_ctl(loop.epoll_fd_, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, s, &ev) != 0)
    epoll_ctl(loop.epoll_fd_, known ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, s, &ev);
  return 0;
}

int NetworkLoop::on_timer(CURLM*, long timeout_ms, void* pool_ptr) {
  auto* pool = static_cast<Pool*>(pool_ptr);
  // A negative timeout means no timer. Zero gives a deadline that is due at once, which `run`
  // serves in this pass or the next.
  pool->deadline = timeout_ms < 0 ? Clock::time_point::max()
                                  : Clock::now() + std::chrono::milliseconds(timeout_ms);
  return 0;
}

void NetworkLoop::drain_jobs() {
  std::uint64_t count = 0;
  // Resets the counter before the queue is taken: a job posted after the swap raises it again and
  // causes another wake. In the reverse order that wake could be lost.
  [[maybe_unused]] auto n = read(wake_fd_, &count, sizeof count);
  std::vector<std::function<void()>> jobs;
  {
    std::lock_guard lock(jobs_mutex_);
    // Taking the whole queue lets other threads post while these jobs run.
    jobs.swap(jobs_);
  }
  for (auto& job : jobs) job();
}

int NetworkLoop::wait_ms() const {
  const auto now = Clock::now();
  auto until = now + std::chrono::seconds(1);
  for (const auto& pool : pools_) {
    until = std::min(until, pool->deadline);
    for (const auto& [easy, x] : pool->running) until = std::min(until, x->last_activity + pool->read_timeout);
  }
  if (until <= now) return 0;
  // Rounded up, since 0.4 ms cut to 0 would make the loop spin until the deadline.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
}

void NetworkLoop::finish_done(Pool& pool) {
  int left = 0;
  while (CURLMsg* msg = curl::api().multi_info_read(pool.multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    // Copied, like the handle, because `msg` is no longer valid once the handle is removed from
    // the multi handle.
    const CURLcode code = msg->data.result;
    auto it = pool.running.find(easy);
    if (it == pool.running.end()) continue;
    // Keeps the exchange alive past `detach`, which erases the entry `it` points to.
    auto x = it->second;
    detach(pool, easy);
    complete(x, result_of(*x, code));
  }
}

void NetworkLoop::expire_idle() {
  const auto now = Clock::now();
  for (const auto& pool : pools_) {
    // Collected first, because `detach` erases from the map being walked.
    std::vector<std::shared_ptr<Exchange>> stalled;
    for (const auto& [easy, x] : pool->running) {
      // Measures silence, not total time: with a 30 s limit, an answer that brings some bytes
      // every 10 s does not expire here.
      if (now - x->last_activity >= pool->read_timeout) stalled.push_back(x);
    }
    for (auto& x : stalled) {
      detach(*pool, x->easy);
      complete(x, std::unexpected(TransportError::timed_out()));
    }
  }
}

void NetworkLoop::run() {
  std::array<epoll_event, 64> events{};
  while (!stopping_) {
    // A failed or interrupted wait returns -1, which skips the events but still serves the timers
    // below.
    const int n = epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), wait_ms());
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wake_fd_) {
        drain_jobs();
        continue;
      }
      auto it = sockets_.find(fd);
      // A job or an earlier event of this batch may have closed the socket already.
      if (it == sockets_.end()) continue;
      int flags = 0;
      if ((events[i].events & EPOLLIN) != 0) flags |= CURL_CSELECT_IN;
      if ((events[i].events & EPOLLOUT) != 0) flags |= CURL_CSELECT_OUT;
      if ((events[i].events & (EPOLLERR | EPOLLHUP)) != 0) flags |= CURL_CSELECT_ERR;
      int running = 0;
      curl::api().multi_socket_action(it->second->multi, fd, flags, &running);
    }
    const auto now = Clock::now();
    for (const auto& pool : pools_) {
      if (pool->multi != nullptr && pool->deadline <= now) {
        // Cleared before the call, since libcurl may set a new deadline through `on_timer` during
        // it.
        pool->deadline = Clock::time_point::max();
        int running = 0;
        curl::api().multi_socket_action(pool->multi, CURL_SOCKET_TIMEOUT, 0, &running);
      }
    }
    // Comes before `expire_idle`, so an answer that finished in this pass is delivered and not
    // timed out.
    for (const auto& pool : pools_) finish_done(*pool);
    expire_idle();
  }
  for (const auto& pool : pools_) {
    for (auto& [easy, x] : pool->running) curl::api().multi_remove_handle(pool->multi, easy);
    // No `send` can still be waiting here, because its `DropGuard` would keep the loop alive;
    // clearing also releases the pools their exchanges refer to.
    pool->running.clear();
  }
  pools_.clear();
}

}  // namespace velmorant::http::detail

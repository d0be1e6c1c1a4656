// The process's one network thread: it owns every libcurl multi handle (one per transport, its
// connection pool) and every easy handle while its exchange runs, drives them with epoll over
// libcurl's socket interface, and hands each finished exchange back to its caller.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include "velmorant/curl/library.hpp"

#include "velmorant/http/transport.hpp"

namespace velmorant::http::detail {

struct Pool;

// One request in flight. The caller builds it; from `NetworkLoop::start` until it finishes or is
// dropped, only the network thread touches the libcurl parts.
struct Exchange {
  HttpRequest request;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::shared_ptr<Pool> pool;

  // Answer being gathered (network thread only).
  std::uint16_t status = 0;
  HeaderList raw_headers;
  bool head_complete = false;
  bool body_started = false;
  bool too_large = false;
  bool sink_failed = false;
  // Whether the answer's body goes to the request's sink (a successful answer, when it has one),
  // and whether the sink has been told it begins.
  bool sinking = false;
  bool sink_begun = false;
  std::uint64_t body_bytes = 0;
  bool timed_out = false;
  bool follows_redirects = false;
  std::string body;
  std::uint64_t max_body = 0;
  std::chrono::steady_clock::time_point last_activity;
  // libcurl's own words on a failure (CURLOPT_ERRORBUFFER).
  char error_text[CURL_ERROR_SIZE] = {};
  curl_off_t last_up = 0;
  curl_off_t last_down = 0;

  // Hand-over to the caller: `timer` lives in the caller's coroutine frame; it is set to expire
  // at once when the result is ready. The caller clears it before its frame goes away.
  std::mutex mutex;
  boost::asio::steady_timer* timer = nullptr;
  bool ready = false;
  TransportResult result;

  ~Exchange();
};

// One transport's connection pool.
class NetworkLoop;

struct Pool {
  CURLM* multi = nullptr;
  NetworkLoop* loop = nullptr;
  int keepalive_probes = 3;
  std::chrono::milliseconds read_timeout{};
  // Network thread only.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::unordered_map<CURL*, std::shared_ptr<Exchange>> running;
  ~Pool();
};

class NetworkLoop {
 public:
  // The shared loop, started on first use and stopped when the last holder lets go.
  static std::shared_ptr<NetworkLoop> acquire();
  ~NetworkLoop();

  NetworkLoop(const NetworkLoop&) = delete;
  NetworkLoop& operator=(const NetworkLoop&) = delete;

  void add_pool(std::shared_ptr<Pool> pool);
  void remove_pool(std::shared_ptr<Pool> pool);
  void start(std::shared_ptr<Exchange> exchange);
  void drop(std::shared_ptr<Exchange> exchange);

  static int on_socket(CURL* easy, curl_socket_t s, int what, void* pool, void* socketp);
  static int on_timer(CURLM* multi, long timeout_ms, void* pool);

 private:
  NetworkLoop();
  void post(std::function<void()> job);
  void run();
  void drain_jobs();
  void finish_done(Pool& pool);
  void expire_idle();
  void complete(const std::shared_ptr<Exchange>& exchange, TransportResult result);
  void detach(Pool& pool, CURL* easy);
  int wait_ms() const;

  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::mutex jobs_mutex_;
  std::vector<std::function<void()>> jobs_;
  bool stopping_ = false;  // network thread only
  std::unordered_set<std::shared_ptr<Pool>> pools_;
  std::unordered_map<curl_socket_t, Pool*> sockets_;
  std::jthread thread_;
};

}  // namespace velmorant::http::detail

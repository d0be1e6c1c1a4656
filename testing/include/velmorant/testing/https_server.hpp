// An HTTPS server on 127.0.0.1 for tests: routes are cpp-httplib's, every request is logged
// before its route runs (its body is filled in once the route has read it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

#include "velmorant/testing/test_ca.hpp"

namespace velmorant::testing {

struct LoggedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names as received
  std::string body;

  // The first value of the named header (ASCII case ignored).
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

class HttpsServer {
 public:
  explicit HttpsServer(const TestCa& ca = shared_ca());
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Add routes before `start`.
  [[nodiscard]] httplib::Server& routes() { return *server_; }
  // Binds 127.0.0.1 on an ephemeral port and serves on a thread of its own until destroyed.
  void start();
  void stop();

  [[nodiscard]] int port() const { return port_; }
  // "https://127.0.0.1:PORT"
  [[nodiscard]] std::string base_url() const;
  [[nodiscard]] const std::string& ca_file() const { return ca_->ca_file(); }

  // Bodies are logged up to this many bytes (a benchmark that uploads hundreds of megabytes
  // keeps none); by default whole.
  void set_logged_body_limit(std::size_t bytes);
  [[nodiscard]] std::vector<LoggedRequest> requests() const;
  [[nodiscard]] std::size_t request_count() const;
  void clear_log();

 private:
  const TestCa* ca_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex log_mutex_;
  std::vector<LoggedRequest> log_;
  std::map<const httplib::Request*, std::size_t> unread_bodies_;  // request -> its log entry
  std::size_t body_limit_ = SIZE_MAX;
};

// Answers `body` cut short: the head announces 100 bytes more than are sent, then the connection
// closes (a body cut off in transit).
void answer_cut_short(httplib::Response& res, std::string body, const std::string& content_type);

// Closes the connection `req` came on at once, before any byte of its answer, as a proxy or a
// network that drops a connection after the request went through does; whatever the route then
// answers goes nowhere (cpp-httplib's server ignores SIGPIPE, so that write fails quietly and the
// server closes its side).
void close_before_answer(const httplib::Request& req);

// Answers `head`, the texts `piece(0)` to `piece(pieces - 1)` and `tail`, each piece made as the
// answer is sent (chunked), so that the server never holds a large answer whole.
void answer_in_pieces(httplib::Response& res, const std::string& content_type, std::string head, std::size_t pieces,
                      std::function<std::string(std::size_t)> piece, std::string tail);

}  // namespace velmorant::testing

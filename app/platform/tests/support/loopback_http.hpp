// A plain HTTP/1.1 server on 127.0.0.1 for the download tests and benchmark: each request is
// recorded and handed to the test's handler, which writes the raw answer (so that it can lie
// about lengths, stall or close early). One thread per connection; one request per connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmorant::platform::testing {

struct HttpRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  [[nodiscard]] std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

class HttpConnection {
 public:
  explicit HttpConnection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
  // Writes all of `bytes`; false once the client has gone or the server stops.
  bool write(std::string_view bytes);
  // The status line and headers ("HTTP/1.1 {status} X", then each header, then a blank line).
  bool head(int status, const std::vector<std::string>& headers);
  [[nodiscard]] bool stopping() const { return stopping_.load(); }

 private:
  int fd_;
  const std::atomic<bool>& stopping_;
};

class LoopbackHttp {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpConnection&)>;
  explicit LoopbackHttp(Handler handler);
  ~LoopbackHttp();
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  [[nodiscard]] std::string url(std::string_view path) const;
  [[nodiscard]] std::vector<HttpRequest> requests() const;
  [[nodiscard]] int port() const { return port_; }

 private:
  void serve(int fd);

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A whole answer with Content-Length.
void respond(HttpConnection& connection, int status, std::string_view body, std::vector<std::string> headers = {});

}  // namespace velmorant::platform::testing

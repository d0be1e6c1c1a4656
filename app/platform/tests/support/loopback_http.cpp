/*
 * Serves HTTP on the loopback address for tests. One thread accepts connections and gives each its
 * own worker, which reads a single request, records it and lets the handler answer through an
 * HttpConnection. The mutex guards the request log and the lists of workers and descriptors, while
 * an atomic flag tells all threads to stop. Descriptors stay open until the destructor has joined
 * every thread.
 */
#include "support/loopback_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace velmorant::platform::testing {

// Loops because send may accept only part of the bytes. Returns false once the server is stopping
// or the send fails, so a handler that streams can give up.
bool HttpConnection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    if (stopping_.load()) return false;
    // Without MSG_NOSIGNAL, writing to a client that has hung up would raise SIGPIPE and by
    // default end the test process.
    const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool HttpConnection::head(int status, const std::vector<std::string>& headers) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  for (const auto& h : headers) text += h + "\r\n";
  // The connection closes after one response, so a body sent without a length ends where the
  // stream ends.
  text += "Connection: close\r\n\r\n";
  return write(text);
}

void respond(HttpConnection& connection, int status, std::string_view body, std::vector<std::string> headers) {
  headers.push_back("Content-Length: " + std::to_string(body.size()));
  if (connection.head(status, headers)) connection.write(body);
}

LoopbackHttp::LoopbackHttp(Handler handler) : handler_(std::move(handler)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back for url(). Listening
  // starts before the thread does, so clients can connect as soon as the constructor returns.
  address.sin_port = 0;
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener_, 16);
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] {
    for (;;) {
      pollfd p{listener_, POLLIN, 0};
      // The 50 ms timeout lets the idle thread notice the stop flag.
      if (::poll(&p, 1, 50) <= 0) {
        if (stopping_.load()) return;
        continue;
      }
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mutex_);
      // A connection accepted after stopping began is closed here instead of getting a worker.
      if (stopping_.load()) {
        ::close(fd);
        return;
      }
      open_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

LoopbackHttp::~LoopbackHttp() {
  stopping_.store(true);
  // With the acceptor gone, no descriptor or worker can be added during the steps below.
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Shutdown wakes workers blocked in recv or send but keeps the descriptor number reserved;
    // closing now could let it be reused while a worker still holds it.
    for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
    // Workers are joined outside the lock, since serve takes the same mutex to record its request
    // and would otherwise deadlock.
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
  for (const int fd : open_) ::close(fd);
  ::close(listener_);
}

std::string LoopbackHttp::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<HttpRequest> LoopbackHttp::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackHttp::serve(int fd) {
  std::string data;
  char buffer[4096];
  while (data.find("\r\n\r\n") == std::string::npos && data.size() < 65536) {
    const auto got = ::recv(fd, buffer, sizeof buffer, 0);
    // A client that leaves before finishing its headers is neither recorded nor passed to the
    // handler.
    if (got <= 0) return;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  HttpRequest request;
  std::size_t lineEnd = data.find("\r\n");
  const std::string first = data.substr(0, lineEnd);
  const auto space1 = first.find(' ');
  // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the six characters from
  // 4: "/a?b=1".
  const auto space2 = first.find(' ', space1 + 1);
  request.method = first.substr(0, space1);
  request.target = first.substr(space1 + 1, space2 - space1 - 1);
  std::size_t at = lineEnd + 2;
  while (at < data.size()) {
    const auto end = data.find("\r\n", at);
    // An empty line ends the headers; anything after it is not parsed.
    if (end == std::string::npos || end == at) break;
    const std::string line = data.substr(at, end - at);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      // Names are stored in lower case, so tests look up "content-type" however the client wrote
      // it. A repeated header keeps its last value.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      request.headers[name] = value;
    }
    at = end + 2;
  }
  {
    // Recorded before the handler runs, so a client that has its response will find the request in
    // requests(). The lock is released first, so a slow handler blocks no other connection.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  HttpConnection connection(fd, stopping_);
  handler_(request, connection);
  ::shutdown(fd, SHUT_WR);
}

}  // namespace velmorant::platform::testing

#include "velmorant/signin/loopback_web_session.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "velmorant/signin/pkce.hpp"
#include "velmorant/signin/refusals.hpp"

namespace velmorant::signin {

struct LoopbackSignal {
  int eventFd = -1;
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::string address;  // the page the browser was asked to open, once it was
  LoopbackSignal() : eventFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~LoopbackSignal() {
    if (eventFd >= 0) ::close(eventFd);
  }
  void raise() {
    cancelled.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(eventFd, &one, sizeof one);
  }
};

namespace {

using Kind = SignInError::Kind;
constexpr std::size_t kMaxHead = 8 * 1024;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_ = -1;
};

Fd listenOn(int family, int port) {
  Fd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return {};
  int rc = -1;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    const int only = 1;
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    rc = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0 || ::listen(fd.get(), 8) != 0) return {};
  return fd;
}

int boundPort(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
}

// Sends on a non-blocking connection; a peer that reads nothing for two seconds gets no more.
void sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      pollfd out{fd, POLLOUT, 0};
      if (::poll(&out, 1, 2000) <= 0) return;
      continue;
    }
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void answer(int fd, std::string_view statusLine, std::string_view body) {
  std::string out = "HTTP/1.1 ";
  out += statusLine;
  out += "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  sendAll(fd, out);
}

class LoopbackWait final : public AuthorizationWait {
 public:
  LoopbackWait(std::vector<Fd> listeners, std::string redirect, std::string authority, std::string path,
               std::shared_ptr<LoopbackSignal> signal, LoopbackWebSession::OpenBrowser openBrowser,
               std::chrono::milliseconds limit, std::chrono::milliseconds headLimit)
      : listeners_(std::move(listeners)),
        redirect_(std::move(redirect)),
        authority_(std::move(authority)),
        path_(std::move(path)),
        signal_(std::move(signal)),
        openBrowser_(std::move(openBrowser)),
        limit_(limit),
        headLimit_(headLimit) {}

  const std::string& redirectUri() const override { return redirect_; }
  void setAnswer(Answer answer) override { answer_ = std::move(answer); }

  std::expected<std::string, SignInError> authorize(const std::string& url) override {
    if (listeners_.empty()) return std::unexpected(SignInError::of(Kind::badResponse));
    {
      std::lock_guard lock(signal_->mutex);
      signal_->address = url;
    }
    // The attempt's own state, which the provider's redirect carries back (RFC 6749 4.1.2): a
    // request without it is not this attempt's answer.
    if (const auto items = queryItems(url); items.contains("state")) state_ = items.at("state");
    if (!openBrowser_ || !openBrowser_(url)) {
      listeners_.clear();
      return std::unexpected(SignInError::of(Kind::badResponse));
    }
    const auto deadline = std::chrono::steady_clock::now() + limit_;
    for (;;) {
      if (signal_->cancelled.load()) break;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      std::vector<pollfd> fds;
      fds.push_back({signal_->eventFd, POLLIN, 0});
      for (const auto& l : listeners_) fds.push_back({l.get(), POLLIN, 0});
      const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left.count(), 60'000)));
      if (ready < 0 && errno != EINTR) break;
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        Fd conn(::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (conn.get() < 0) continue;
        if (auto target = serve(conn.get(), deadline)) {
          listeners_.clear();  // closed after the callback
          return "http://" + authority_ + *target;
        }
      }
    }
    listeners_.clear();
    return std::unexpected(SignInError::of(Kind::canceled));
  }

 private:
  // Reads one request head from `fd` (non-blocking), for at most `headLimit_` and never past
  // `deadline` or a Cancel: a program that sends its request a byte at a time holds the listener
  // no longer than that, and the real callback waits at most as long behind it.
  std::optional<std::string> readHead(int fd, std::chrono::steady_clock::time_point deadline) {
    const auto until = std::min(deadline, std::chrono::steady_clock::now() + headLimit_);
    std::string head;
    char buffer[2048];
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (head.size() > kMaxHead) {
        answer(fd, "431 Request Header Fields Too Large", "");
        return std::nullopt;
      }
      const auto n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        head.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return std::nullopt;
      if (signal_->cancelled.load()) return std::nullopt;
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        answer(fd, "408 Request Timeout", "");
        return std::nullopt;
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {signal_->eventFd, POLLIN, 0}};
      if (::poll(fds, 2, static_cast<int>(std::min<long long>(left, 60'000))) < 0 && errno != EINTR) return std::nullopt;
    }
    return head;
  }

  // Answers one connection; gives the request target when it was the callback.
  std::optional<std::string> serve(int fd, std::chrono::steady_clock::time_point deadline) {
    auto read = readHead(fd, deadline);
    if (!read) return std::nullopt;
    const std::string& head = *read;
    if (head.find("\r\n\r\n") + 4 > kMaxHead) {
      answer(fd, "431 Request Header Fields Too Large", "");
      return std::nullopt;
    }
    const std::string_view line(head.data(), head.find("\r\n"));
    const auto sp1 = line.find(' ');
    const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.substr(sp2 + 1).rfind("HTTP/", 0) != 0) {
      answer(fd, "400 Bad Request", "");
      return std::nullopt;
    }
    const std::string_view method = line.substr(0, sp1);
    const std::string target(line.substr(sp1 + 1, sp2 - sp1 - 1));
    if (target.empty() || target.front() != '/' || target.substr(0, target.find('?')) != path_) {
      answer(fd, "404 Not Found", "");
      return std::nullopt;
    }
    if (method != "GET") {
      answer(fd, "405 Method Not Allowed", "");
      return std::nullopt;
    }
    // Any page, extension or program on this computer can reach the port: a request that does not
    // carry this attempt's state is answered and ignored, and the wait goes on.
    if (state_) {
      const auto items = queryItems("http://" + authority_ + target);
      const auto state = items.find("state");
      if (state == items.end() || state->second != *state_) {
        answer(fd, "400 Bad Request", kLoopbackOtherRequestPage);
        return std::nullopt;
      }
    }
    if (answer_) {
      answer(fd, "200 OK", loopbackPage(answer_("http://" + authority_ + target)));
    } else {
      answer(fd, "200 OK", kLoopbackAnswerPage);
    }
    return target;
  }

  std::vector<Fd> listeners_;
  std::string redirect_;
  std::string authority_;
  std::string path_;
  std::shared_ptr<LoopbackSignal> signal_;
  LoopbackWebSession::OpenBrowser openBrowser_;
  std::chrono::milliseconds limit_;
  std::chrono::milliseconds headLimit_;
  Answer answer_;
  std::optional<std::string> state_;  // the authorize address's state, when it has one
};

}  // namespace

LoopbackWebSession::LoopbackWebSession(OpenBrowser openBrowser, std::chrono::milliseconds limit,
                                       std::chrono::milliseconds headLimit)
    : openBrowser_(std::move(openBrowser)), limit_(limit), headLimit_(headLimit) {}

LoopbackWebSession::~LoopbackWebSession() = default;

std::expected<std::unique_ptr<AuthorizationWait>, SignInError> LoopbackWebSession::open(
    const std::string& redirectUri) {
  const auto parts = parseUrl(redirectUri);
  if (!parts || parts->scheme != "http" || parts->query || parts->fragment)
    return std::unexpected(SignInError::of(Kind::badResponse));
  std::vector<Fd> listeners;
  std::string hostText;
  if (parts->host == "127.0.0.1" || parts->host == "localhost") {
    Fd v4 = listenOn(AF_INET, 0);
    if (v4.get() < 0) return std::unexpected(SignInError::of(Kind::badResponse));
    const int port = boundPort(v4.get());
    listeners.push_back(std::move(v4));
    if (parts->host == "localhost") {
      // A registration that takes only "localhost": the browser may try ::1 first.
      if (Fd v6 = listenOn(AF_INET6, port); v6.get() >= 0) listeners.push_back(std::move(v6));
    }
    hostText = parts->host + ":" + std::to_string(port);
  } else if (parts->host == "::1") {
    Fd v6 = listenOn(AF_INET6, 0);
    if (v6.get() < 0) return std::unexpected(SignInError::of(Kind::badResponse));
    hostText = "[::1]:" + std::to_string(boundPort(v6.get()));
    listeners.push_back(std::move(v6));
  } else {
    return std::unexpected(SignInError::of(Kind::badResponse));
  }
  const std::string redirect = "http://" + hostText + parts->path;
  auto signal = std::make_shared<LoopbackSignal>();
  {
    std::lock_guard lock(mutex_);
    std::erase_if(waits_, [](const auto& w) { return w.expired(); });
    waits_.push_back(signal);
  }
  return std::make_unique<LoopbackWait>(std::move(listeners), redirect, hostText, parts->path, std::move(signal),
                                        openBrowser_, limit_, headLimit_);
}

bool LoopbackWebSession::openAgain() {
  std::string address;
  {
    std::lock_guard lock(mutex_);
    for (auto it = waits_.rbegin(); it != waits_.rend() && address.empty(); ++it) {
      const auto signal = it->lock();
      if (!signal || signal->cancelled.load()) continue;
      std::lock_guard own(signal->mutex);
      address = signal->address;
    }
  }
  return !address.empty() && openBrowser_ && openBrowser_(address);
}

void LoopbackWebSession::cancel() {
  std::lock_guard lock(mutex_);
  for (const auto& w : waits_) {
    if (auto s = w.lock()) s->raise();
  }
}

}  // namespace velmorant::signin

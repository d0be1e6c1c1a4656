#include "velmorant/signin/loopback_web_session.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "support/fakes.hpp"
#include "velmorant/signin/pkce.hpp"

namespace velmorant::signin {
namespace {

using namespace std::chrono_literals;

std::string portOf(const std::string& redirect) { return parseUrl(redirect)->port; }

TEST(LoopbackListener, StrayRequestsAreIgnoredUntilTheCallback) {
  struct Stray {
    const char* name;
    std::string path;
    std::string method;
    std::size_t filler;
    long status;
  };
  std::vector<std::pair<std::string, long>> seen;
  std::string redirect;
  std::thread browser;
  LoopbackWebSession session([&](const std::string& url) {
    browser = std::thread([&, url] {
      const std::string base = "http://127.0.0.1:" + portOf(redirect);
      for (const auto& s : {Stray{"another path", "/other?state=s&code=c", "GET", 0, 404},
                            Stray{"a prefix of the path", "/cb2?code=c", "GET", 0, 404},
                            // Any program may reach the port: without this attempt's state it is
                            // not the attempt's answer.
                            Stray{"no state", "/cb?code=c", "GET", 0, 400},
                            Stray{"another attempt's state", "/cb?state=t&code=c", "GET", 0, 400},
                            Stray{"another method", "/cb?state=s&code=c", "POST", 0, 405},
                            Stray{"a head past 8 KiB", "/cb?state=s&code=c", "GET", 9000, 431}})
        seen.emplace_back(s.name, fakes::plainRequest(base + s.path, s.method, {}, s.filler).status);
      // Not on another loopback address: only 127.0.0.1 is bound.
      seen.emplace_back("127.0.0.2", fakes::plainRequest("http://127.0.0.2:" + portOf(redirect) + "/cb").status);
      const auto answer = fakes::plainRequest(url);
      seen.emplace_back("callback", answer.status);
      EXPECT_EQ(answer.body, kLoopbackAnswerPage);
    });
    return true;
  });
  auto wait = session.open("http://127.0.0.1:{port}/cb");
  ASSERT_TRUE(wait.has_value());
  redirect = (*wait)->redirectUri();
  EXPECT_EQ(redirect, "http://127.0.0.1:" + portOf(redirect) + "/cb");
  auto callback = (*wait)->authorize(redirect + "?state=s&code=the-code");
  ASSERT_TRUE(callback.has_value());
  EXPECT_EQ(*callback, redirect + "?state=s&code=the-code");
  // Closed after the callback.
  EXPECT_EQ(fakes::plainRequest(redirect).status, 0);
  browser.join();
  const std::vector<std::pair<std::string, long>> expected{
      {"another path", 404}, {"a prefix of the path", 404}, {"no state", 400},   {"another attempt's state", 400},
      {"another method", 405}, {"a head past 8 KiB", 431},  {"127.0.0.2", 0}, {"callback", 200}};
  EXPECT_EQ(seen, expected);
}

TEST(LoopbackListener, CancelAndTheTimeLimitEndAsCanceledAndClose) {
  struct Case {
    const char* name;
    std::chrono::milliseconds limit;
    bool cancel;
  };
  for (const auto& c : {Case{"cancel from the shell", 10min, true}, Case{"time limit", 200ms, false}}) {
    SCOPED_TRACE(c.name);
    LoopbackWebSession session([](const std::string&) { return true; }, c.limit);
    auto wait = session.open("http://127.0.0.1:{port}/cb");
    ASSERT_TRUE(wait.has_value());
    const std::string redirect = (*wait)->redirectUri();
    std::thread canceller;
    if (c.cancel) {
      canceller = std::thread([&] {
        std::this_thread::sleep_for(100ms);
        session.cancel();
      });
    }
    auto result = (*wait)->authorize(redirect);
    if (canceller.joinable()) canceller.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, SignInError::Kind::canceled);
    EXPECT_EQ(fakes::plainRequest(redirect).status, 0);
  }
}

// A program on this computer that sends the listener its request a byte at a time. It stops when
// the listener closes the connection, or when told; `completed` says whether it got its whole
// request out (the listener waited for it).
class Drip {
 public:
  explicit Drip(int port) {
    thread_ = std::thread([this, port] {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
      // 400 bytes at one every 50 ms: 20 s for the whole request.
      const std::string request = "GET /cb?state=other&pad=" + std::string(360, 'x') + " HTTP/1.1\r\n\r\n";
      bool whole = true;
      for (std::size_t i = 0; i < request.size(); ++i) {
        if (stop_.load() || ::send(fd, &request[i], 1, MSG_NOSIGNAL) != 1) {
          whole = false;
          break;
        }
        sent_.fetch_add(1);
        std::this_thread::sleep_for(50ms);
        // A closed connection shows at the next send, or as readable here.
        pollfd in{fd, POLLIN, 0};
        if (::poll(&in, 1, 0) > 0) {
          char byte;
          if (::recv(fd, &byte, 1, MSG_DONTWAIT) >= 0) {
            whole = i + 1 == request.size();
            break;
          }
        }
      }
      completed_.store(whole);
      ::close(fd);
    });
  }
  ~Drip() { finish(); }
  // Waits until `count` bytes went out.
  bool sent(int count) {
    for (int i = 0; i < 2000 && sent_.load() < count; ++i) std::this_thread::sleep_for(10ms);
    return sent_.load() >= count;
  }
  // Stops it and tells whether its whole request went out before.
  bool finish() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    return completed_.load();
  }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::atomic<bool> completed_{false};
};

// A program that drips its request a byte at a time holds the listener no longer than the time
// to read one request's head: the real callback is taken behind it (it waited 40.5 s behind a
// 45 s drip), and the Cancel and the time limit act while the head is read, not only between
// connections.
TEST(LoopbackListener, ARequestSentAByteAtATimeDoesNotHoldTheListener) {
  struct Case {
    const char* name;
    std::chrono::milliseconds limit;
    std::chrono::milliseconds headLimit;
    bool callback;  // the real callback comes behind the drip
    bool cancel;
  };
  const Case cases[] = {
      {"the callback behind it", 10min, 300ms, true, false},
      {"cancel from the shell", 10min, 10min, false, true},
      {"the time limit", 500ms, 10min, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Drip> drip;
    std::thread browser;
    std::string redirect;
    LoopbackWebSession* shown = nullptr;
    LoopbackWebSession session(
        [&](const std::string& url) {
          drip = std::make_unique<Drip>(std::stoi(portOf(redirect)));
          browser = std::thread([&, url] {
            if (!drip->sent(3)) return;
            if (c.callback) (void)fakes::plainRequest(url);
            if (c.cancel) shown->cancel();
          });
          return true;
        },
        c.limit, c.headLimit);
    shown = &session;
    auto wait = session.open("http://127.0.0.1:{port}/cb");
    ASSERT_TRUE(wait.has_value());
    redirect = (*wait)->redirectUri();
    const auto result = (*wait)->authorize(redirect + "?state=s&code=the-code");
    const bool dripped = drip->finish();
    browser.join();
    EXPECT_FALSE(dripped) << "the listener waited for the whole drip";
    if (c.callback) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, redirect + "?state=s&code=the-code");
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, SignInError::Kind::canceled);
    }
  }
}

// The page of the open wait opens again on request (its tab was closed); with no wait open, or
// once it was cancelled, nothing opens.
TEST(LoopbackListener, ThePageOfTheOpenWaitOpensAgain) {
  std::mutex mutex;
  std::vector<std::string> opened;
  LoopbackWebSession session([&](const std::string& url) {
    std::lock_guard lock(mutex);
    opened.push_back(url);
    return true;
  });
  EXPECT_FALSE(session.openAgain());
  auto wait = session.open("http://127.0.0.1:{port}/cb");
  ASSERT_TRUE(wait.has_value());
  EXPECT_FALSE(session.openAgain()) << "no page was opened yet";
  const std::string page = "https://accounts.example/authorize?state=s1";
  auto result = std::async(std::launch::async, [&] { return (*wait)->authorize(page); });
  ASSERT_TRUE([&] {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mutex);
        if (!opened.empty()) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }());
  EXPECT_TRUE(session.openAgain());
  session.cancel();
  ASSERT_FALSE(result.get().has_value());
  EXPECT_FALSE(session.openAgain());
  std::lock_guard lock(mutex);
  EXPECT_EQ(opened, (std::vector<std::string>{page, page}));
}

TEST(LoopbackListener, RedirectHostsAndRefusals) {
  LoopbackWebSession session([](const std::string&) { return false; });
  auto local = session.open("http://localhost:{port}/oauth2redirect");
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ((*local)->redirectUri().rfind("http://localhost:", 0), 0u);
  for (const char* bad : {"https://127.0.0.1:{port}/cb", "http://192.0.2.1:{port}/cb", "com.example:/cb"})
    EXPECT_FALSE(session.open(bad).has_value()) << bad;
  // The desktop could not open the address.
  auto wait = session.open("http://127.0.0.1:{port}/cb");
  ASSERT_TRUE(wait.has_value());
  auto result = (*wait)->authorize("https://accounts.example/");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, SignInError::Kind::badResponse);
}

}  // namespace
}  // namespace velmorant::signin

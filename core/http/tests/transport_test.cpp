/*
 * Exercises the HTTP transport against two local HTTPS servers whose routes produce the awkward
 * cases: stalls, cut bodies, redirects, slow trickles and dropped connections. A test builds a
 * request, runs it to its end on an event loop, and then compares the answer or error with what
 * the servers logged. The fixture registers the routes and starts the servers before it makes the
 * transports, since these need the server's CA file. Tests that need other limits make a transport
 * of their own. One flag, guarded by a mutex, holds back or frees the stalling route.
 */
#include "velmorant/http/transport.hpp"

#include <gtest/gtest.h>

#include <utility>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velmorant/testing/heap_count.hpp"
#include "velmorant/testing/https_server.hpp"
#include "velmorant/testing/refusing_port.hpp"

namespace velmorant::http {
namespace {

using namespace std::chrono_literals;
using testing::HttpsServer;

// Runs one exchange to its end on a fresh io_context.
TransportResult run_send(Transport& transport, HttpRequest request) {
  // The context has just this one coroutine to run, so run() returns when the exchange is over and
  // result is filled. That is also why capturing locals by reference works here.
  boost::asio::io_context io;
  std::optional<TransportResult> result;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> { result = co_await transport.send(std::move(request)); },
      boost::asio::detached);
  io.run();
  return std::move(*result);
}

class TransportTest : public ::testing::Test {
 protected:
  // The handlers ask for base_url() when a request arrives, not while the routes are being
  // registered, so they can be set up before the servers start.
  void SetUp() override {
    auto& r = server_.routes();
    r.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "a=1");
      res.set_header("X-Plain", "ok");
      res.set_header("Set-Cookie", "b=2");
      // Bytes outside printable ASCII: the test expects this header and X-Control to be absent
      // from the answer.
      res.set_header("X-Eight-Bit", "caf\xc3\xa9");
      res.set_header("X-Control", "a\x01z");
      res.set_content("hello body", "text/plain");
    });
    r.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    r.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("{}", "application/json");
    });
    // A 308 without a Location names no address to go to, so the transport has to hand it over as
    // a plain answer.
    r.Get("/resume", [](const httplib::Request&, httplib::Response& res) {
      res.status = 308;
      res.set_header("Range", "bytes=0-99");
    });
    auto echo = [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "text/plain"); };
    r.Post("/echo", echo);
    r.Put("/echo", echo);
    r.Patch("/echo", echo);
    r.Delete("/echo", echo);
    r.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      // 5000 bytes lie between the two caps set below, 4096 for an ordinary body and 8192 for a
      // download.
      res.set_content(std::string(5000, 'x'), "text/plain");
    });
    r.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      // Announces 1000 bytes but gives up after 10, so the client sees the body end too early.
      res.set_content_provider(1000, "text/plain", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;
        sink.write("only ten b", 10);
        return true;
      });
    });
    r.Get("/stall-head", [this](const httplib::Request&, httplib::Response& res) {
      // The 2 s outlast the short transport's 800 ms, yet bound the wait if nobody calls
      // release().
      wait_released(2s);
      res.set_content("late", "text/plain");
    });
    r.Get("/slow-body", [this](const httplib::Request& req, httplib::Response& res) {
      const auto gap = std::chrono::milliseconds(std::stoi(req.get_param_value("gap")));
      res.set_chunked_content_provider("text/plain", [gap](std::size_t offset, httplib::DataSink& sink) {
        // The offset is the number of bytes sent so far: four single bytes go out, each after one
        // gap.
        if (offset >= 4) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(gap);
        return sink.write("x", 1);
      });
    });
    r.Get("/redirect", [this](const httplib::Request& req, httplib::Response& res) {
      const int left = std::stoi(req.get_param_value("left"));
      res.status = 302;
      // Counts down to 0 and then leads to "/hello", so left=n takes n + 1 redirects: left=9 makes
      // ten of them.
      res.set_header("Location", left == 0 ? std::string("/hello")
                                           : base_url() + "/redirect?left=" + std::to_string(left - 1));
    });
    r.Get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "http://127.0.0.1:" + std::to_string(server_.port()) + "/hello");
    });
    r.Get("/to-other-host", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 307;
      // Same server and port under another host name, which is enough to count as a different
      // host.
      res.set_header("Location", "https://localhost:" + std::to_string(server_.port()) + "/hello");
    });
    // Sends the redirect status of `status` to `to` (another server when it says "other").
    auto moved = [this](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.get_param_value("status"));
      res.set_header("Location", (req.get_param_value("to") == "other" ? other_.base_url() : base_url()) + "/echo");
    };
    r.Get("/moved", moved);
    r.Post("/moved", moved);
    r.Put("/moved", moved);
    r.Patch("/moved", moved);
    r.Put("/resume", [](const httplib::Request&, httplib::Response& res) {
      res.status = 308;
      res.set_header("Range", "bytes=0-99");
    });
    // One byte at a time, as long as the client takes them.
    r.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
        // One byte every 50 ms is about 20 bytes a second; the full length would take over an
        // hour, so the client has to be the one that ends it.
        if (offset >= 100'000) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return sink.write("x", 1);
      });
    });
    // `size` bytes of a repeating pattern, made as they are sent (the server never holds them).
    r.Get("/stream", [](const httplib::Request& req, httplib::Response& res) {
      const std::size_t size = std::stoul(req.get_param_value("size"));
      res.set_content_provider(size, "application/octet-stream",
                               [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 std::string chunk(std::min<std::size_t>(length, 64 * 1024), '\0');
                                 // Each byte depends on its place in the whole body, not in its
                                 // chunk. 65536 % 251 is 25, so a lost or repeated full chunk
                                 // would break the pattern.
                                 for (std::size_t i = 0; i < chunk.size(); ++i)
                                   chunk[i] = static_cast<char>((offset + i) % 251);
                                 return sink.write(chunk.data(), chunk.size());
                               });
    });
    // The first request here is carried out and its connection closed before any byte of the
    // answer; later ones are answered 201.
    r.Post("/made", [this](const httplib::Request& req, httplib::Response& res) {
      // fetch_add returns the count before the addition, so exactly one request sees 0, even if
      // several arrive together.
      if (made_.fetch_add(1) == 0) testing::close_before_answer(req);
      res.status = 201;
      res.set_content("made", "text/plain");
    });
    // The client's port: which connection the request came on.
    auto port = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.remote_port), "text/plain");
    };
    r.Get("/port", port);
    r.Post("/port", port);
    other_.routes().Post("/echo", echo);
    other_.routes().Put("/echo", echo);
    other_.routes().Patch("/echo", echo);
    other_.routes().Get("/echo", echo);
    other_.start();
    server_.start();
    TransportSettings settings;
    settings.ca_file = server_.ca_file();
    settings.read_timeout = 10s;
    // The caps are this small so that bodies of a few thousand bytes can cross them.
    settings.max_body_bytes = 4096;
    settings.max_download_bytes = 8192;
    transport_ = *make_transport(settings);
    // Only the time-out tests wait for a short gap without bytes.
    settings.read_timeout = 800ms;
    short_timeout_ = *make_transport(settings);
  }
  // Wakes a "/stall-head" handler that is still waiting, so it need not use up its 2 s.
  void TearDown() override { release(); }

  std::string base_url() const { return server_.base_url(); }
  // No extra headers, no body, and redirects left at the default; follow() builds on this and
  // turns them on.
  HttpRequest get(std::string path) { return {base_url() + path, {}, std::nullopt, HttpMethod::Get}; }
  HttpRequest follow(std::string path) {
    HttpRequest out = get(std::move(path));
    out.follow_redirects = true;
    return out;
  }

  void wait_released(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate covers a wake-up without cause and a release that came before the wait: in
    // both cases the flag decides.
    cv_.wait_for(lock, limit, [&] { return released_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      // Stays true for the rest of the test, so a later "/stall-head" request is answered without
      // delay. googletest makes a new fixture for each test, which starts with false again.
      released_ = true;
    }
    cv_.notify_all();
  }

  // For tests that need a transport with no connections from elsewhere. The body caps keep their
  // defaults here, unlike in transport_.
  TransportSettings settings() const {
    TransportSettings out;
    out.ca_file = server_.ca_file();
    out.read_timeout = 10s;
    return out;
  }

  HttpsServer server_;
  HttpsServer other_;  // another host, as far as an address tells
  // Atomic because the server's handlers raise it while the test resets and reads it.
  std::atomic<int> made_{0};  // requests "/made" received
  std::shared_ptr<Transport> transport_;
  std::shared_ptr<Transport> short_timeout_;
  std::mutex mutex_;
  std::condition_variable cv_;
  // Read and written under mutex_.
  bool released_ = false;
};

TEST_F(TransportTest, AnswerHeadersAreGroupedLowerCasedAndOnlyPrintable) {
  auto r = run_send(*transport_, get("/hello"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello body");
  std::vector<std::pair<std::string, std::string>> picked;
  for (const auto& h : r->headers) {
    EXPECT_EQ(h.first, [&] { std::string l = h.first; for (char& c : l) c = static_cast<char>(std::tolower(c)); return l; }());
    // Picks every "x-" header, so X-Eight-Bit or X-Control would show up in the comparison if the
    // transport let it through.
    if (h.first == "set-cookie" || h.first == "x-plain" || h.first.starts_with("x-")) picked.push_back(h);
  }
  const std::vector<std::pair<std::string, std::string>> expected{
      {"set-cookie", "a=1"}, {"set-cookie", "b=2"}, {"x-plain", "ok"}};
  EXPECT_EQ(picked, expected);
  // The stored names are lower case, but a lookup accepts any case.
  EXPECT_EQ(r->header("X-PLAIN"), "ok");
}

TEST_F(TransportTest, EveryStatusIsAnAnswer) {
  struct Case {
    const char* path;
    std::uint16_t status;
    const char* body;
  };
  // "/nowhere" has no route, so its 404 comes from the server itself with an empty body.
  for (const Case& c : {Case{"/empty", 204, ""}, Case{"/missing", 404, "{}"}, Case{"/nowhere", 404, ""},
                        Case{"/resume", 308, ""}}) {
    auto r = run_send(*transport_, get(c.path));
    ASSERT_TRUE(r) << c.path << ": " << r.error().text();
    EXPECT_EQ(r->status, c.status) << c.path;
    EXPECT_EQ(r->body, c.body) << c.path;
  }
}

TEST_F(TransportTest, RequestHeadersGoOutAsGiven) {
  HttpRequest req = get("/hello");
  req.headers = {{"Authorization", "Bearer t"}, {"X-Twice", "1"}, {"X-Twice", "2"}, {"X-High", "\xc3\xa9"}};
  // The request is passed as a copy and can be extended and sent again below.
  ASSERT_TRUE(run_send(*transport_, req));
  req.headers.emplace_back("Accept", "application/json");
  ASSERT_TRUE(run_send(*transport_, req));
  const auto log = server_.requests();
  ASSERT_EQ(log.size(), 2u);
  for (const auto& seen : log) {
    EXPECT_EQ(seen.header("user-agent"), "Velmorant/0.1.0");
    EXPECT_EQ(seen.header("authorization"), "Bearer t");
    EXPECT_EQ(seen.header("x-high"), "\xc3\xa9");
    // The transport must not offer compression that the caller has not asked for.
    EXPECT_FALSE(seen.header("accept-encoding"));
    int twice = 0;
    // Both values have to arrive as separate headers; one joined "1, 2" would count once.
    for (const auto& [n, v] : seen.headers) twice += (n == "x-twice" || n == "X-Twice") ? 1 : 0;
    EXPECT_EQ(twice, 2);
  }
  // Without an Accept from the caller a default goes out; the caller's own value takes its place.
  EXPECT_EQ(log[0].header("accept"), "*/*");
  EXPECT_EQ(log[1].header("accept"), "application/json");
}

TEST_F(TransportTest, MethodsAndBodies) {
  // The log keeps the order of sending, so entries 0 to 3 match this list and entry 4 is the
  // request without a body.
  for (HttpMethod m : {HttpMethod::Post, HttpMethod::Put, HttpMethod::Patch, HttpMethod::Delete}) {
    HttpRequest req{base_url() + "/echo", {{"Content-Type", "application/json"}}, std::string("{\"a\":1}"), m};
    auto r = run_send(*transport_, req);
    ASSERT_TRUE(r) << method_name(m);
    EXPECT_EQ(r->body, "{\"a\":1}") << method_name(m);
  }
  // No body: none sent, and no content type made up.
  ASSERT_TRUE(run_send(*transport_, {base_url() + "/echo", {}, std::nullopt, HttpMethod::Post}));
  const auto log = server_.requests();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[1].method, "PUT");
  EXPECT_EQ(log[2].method, "PATCH");
  EXPECT_EQ(log[3].method, "DELETE");
  EXPECT_EQ(log[0].header("content-type"), "application/json");
  EXPECT_EQ(log[4].body, "");
  EXPECT_FALSE(log[4].header("content-type"));
  // An Expect header would ask the server for a go-ahead first, which a request without a body has
  // no use for.
  EXPECT_FALSE(log[4].header("expect"));
}

TEST_F(TransportTest, MalformedRequestsSendNothing) {
  const std::string base = base_url();
  struct Case {
    const char* name;
    HttpRequest request;
  };
  // Each row spoils one part of the address or of a header. The row with the nul byte gives its
  // length because a plain literal would end at that byte.
  const Case cases[] = {
      {"plain http", {"http://127.0.0.1:" + std::to_string(server_.port()) + "/hello", {}, {}, HttpMethod::Get}},
      {"other scheme", {"ftp://127.0.0.1/x", {}, {}, HttpMethod::Get}},
      {"relative", {"/hello", {}, {}, HttpMethod::Get}},
      {"no host", {"https://", {}, {}, HttpMethod::Get}},
      {"port only", {"https://:443/hello", {}, {}, HttpMethod::Get}},
      {"space in address", {base + "/hel lo", {}, {}, HttpMethod::Get}},
      {"name with space", {base + "/hello", {{"X Bad", "v"}}, {}, HttpMethod::Get}},
      {"name with colon", {base + "/hello", {{"X:Bad", "v"}}, {}, HttpMethod::Get}},
      {"empty name", {base + "/hello", {{"", "v"}}, {}, HttpMethod::Get}},
      {"carriage return", {base + "/hello", {{"X-A", "v\r\nX-Injected: 1"}}, {}, HttpMethod::Get}},
      {"line feed", {base + "/hello", {{"X-A", "v\nw"}}, {}, HttpMethod::Get}},
      {"nul", {base + "/hello", {{"X-A", std::string("v\0w", 3)}}, {}, HttpMethod::Get}},
      {"delete byte", {base + "/hello", {{"X-A", "v\x7fw"}}, {}, HttpMethod::Get}},
  };
  for (const auto& c : cases) {
    auto r = run_send(*transport_, c.request);
    ASSERT_FALSE(r) << c.name;
    // All rows give the same error, whose text does not say which part was refused.
    EXPECT_EQ(r.error(), TransportError::failed("builder error")) << c.name;
    EXPECT_EQ(r.error().text(), "transport failed: builder error");
  }
  // Counted after the loop, so a single request from any row that got through would show.
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(TransportTest, FailuresAreClassifiedAndNeverNameTheAddress) {
  // A server the system's store does not vouch for.
  TransportSettings system_store;
  // Used after the loop, since an untrusted certificate is checked in more detail than the table
  // allows.
  auto untrusting = *make_transport(system_store);
  // A port nobody listens on, held for the cases.
  const velmorant::testing::RefusingPort closed;
  struct Case {
    const char* name;
    Transport* transport;
    std::string url;
    TransportError expected;
  };
  // The "secret=1" in each address is a marker: the error text is searched for it and for the
  // host. left=11 would take twelve redirects, more than the ten that are followed.
  const Case cases[] = {
      {"refused", transport_.get(), "https://127.0.0.1:" + std::to_string(closed.port()) + "/x?secret=1",
       TransportError::unreachable("error sending request")},
      {"unknown host", transport_.get(), "https://no-such-host.invalid/x?secret=1",
       TransportError::unreachable("error sending request")},
      {"too large", transport_.get(), base_url() + "/big?secret=1", TransportError::failed("response body too large")},
      {"cut off", transport_.get(), base_url() + "/cut?secret=1", TransportError::failed("error decoding response body")},
      {"redirect loop", transport_.get(), base_url() + "/redirect?left=11&secret=1",
       TransportError::failed("error following redirect")},
      {"redirect to http", transport_.get(), base_url() + "/to-http?secret=1",
       TransportError::failed("error following redirect")},
  };
  for (const auto& c : cases) {
    HttpRequest request{c.url, {}, {}, HttpMethod::Get};
    // Two of the rows need this to get past their first answer; the others never meet a redirect.
    request.follow_redirects = true;
    auto r = run_send(*c.transport, request);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.expected) << c.name << ": " << r.error().text();
    EXPECT_EQ(r.error().text().find("secret"), std::string::npos);
    EXPECT_EQ(r.error().text().find("127.0.0.1"), std::string::npos);
  }
  // An untrusted certificate is told apart from an unreachable server, with the check that failed.
  auto untrusted = run_send(*untrusting, get("/hello?secret=1"));
  ASSERT_FALSE(untrusted);
  // The kind is the same as for a refused connection, so callers have to ask
  // untrusted_certificate() to tell the two apart.
  EXPECT_EQ(untrusted.error().kind, TransportError::Kind::Unreachable);
  EXPECT_TRUE(untrusted.error().untrusted_certificate()) << untrusted.error().text();
  const std::string check(untrusted.error().failed_check());
  EXPECT_TRUE(check.starts_with("CURLE_PEER_FAILED_VERIFICATION (60), verify result ")) << check;
  EXPECT_NE(check.find("certificate"), std::string::npos) << check;
  EXPECT_EQ(untrusted.error().text().find("secret"), std::string::npos);
  EXPECT_EQ(untrusted.error().text().find("127.0.0.1"), std::string::npos);
  EXPECT_FALSE(TransportError::unreachable("error sending request").untrusted_certificate());
  // Without a certificate problem the failed check is empty, not some general text.
  EXPECT_EQ(TransportError::unreachable("error sending request").failed_check(), "");
  // Ten redirects in a row are followed.
  auto ten = run_send(*transport_, follow("/redirect?left=9"));
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->body, "hello body");
}

TEST_F(TransportTest, RedirectToAnotherHostDropsAuthorization) {
  HttpRequest req = follow("/to-other-host");
  req.headers = {{"Authorization", "Bearer secret-token"}};
  auto r = run_send(*transport_, req);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->body, "hello body");
  const auto log = server_.requests();
  // Both names lead to the same server, so one log holds the request before and the one after the
  // redirect.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].header("authorization"), "Bearer secret-token");
  // rfind with position 0 tests for a prefix, since the port follows the host name.
  EXPECT_EQ(log[1].header("host").value_or("").rfind("localhost", 0), 0u);
  EXPECT_FALSE(log[1].header("authorization"));
}

TEST_F(TransportTest, RedirectsAreFollowedOnlyWhenAskedAndNeverWithABody) {
  struct Case {
    const char* name;
    HttpMethod method;
    bool with_body;
    // Whether the request asks for redirects; the last field says whether one is expected to be
    // followed. The two differ in the rows where a POST or PUT asks in vain.
    bool follow;
    const char* query;
    bool followed;
  };
  // Only the GET that asks is followed. A POST without a body is refused as well, even for a 303.
  const Case cases[] = {
      {"post 307 to another host", HttpMethod::Post, true, false, "status=307&to=other", false},
      {"post 308 to another host, follow asked", HttpMethod::Post, true, true, "status=308&to=other", false},
      {"put 307 to the same host, follow asked", HttpMethod::Put, true, true, "status=307&to=same", false},
      {"patch 308 to another host", HttpMethod::Patch, true, false, "status=308&to=other", false},
      {"post 303 without a body, follow asked", HttpMethod::Post, false, true, "status=303&to=other", false},
      {"get 302 to the same host", HttpMethod::Get, false, false, "status=302&to=same", false},
      {"get 301 to another host", HttpMethod::Get, false, false, "status=301&to=other", false},
      {"get 307 to another host, follow asked", HttpMethod::Get, false, true, "status=307&to=other", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counts below are per row, so both logs start empty each time.
    server_.clear_log();
    other_.clear_log();
    HttpRequest req{base_url() + "/moved?" + c.query, {{"Authorization", "Bearer secret-token"}}, std::nullopt, c.method};
    if (c.with_body) req.body = Body("draft text");
    req.follow_redirects = c.follow;
    auto r = run_send(*transport_, req);
    EXPECT_EQ(server_.request_count(), 1u);
    // A followed redirect has to arrive at the other server, and without the Authorization header
    // meant for the first one.
    if (c.followed) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->status, 200);
      ASSERT_EQ(other_.request_count(), 1u);
      EXPECT_FALSE(other_.requests()[0].header("authorization"));
      continue;
    }
    ASSERT_FALSE(r);
    // The caller gets an error and not the 3xx answer, so it cannot take the redirect for a
    // completed request.
    EXPECT_EQ(r.error(), TransportError::failed("redirect not followed"));
    EXPECT_EQ(r.error().text(), "transport failed: redirect not followed");
    EXPECT_EQ(other_.request_count(), 0u) << "nothing reaches the address the redirect names";
  }
  // A 308 without a location is an answer (a resumable upload not yet complete), body or not.
  auto resume = run_send(*transport_, {base_url() + "/resume", {}, Body("chunk"), HttpMethod::Put});
  ASSERT_TRUE(resume) << resume.error().text();
  EXPECT_EQ(resume->status, 308);
  EXPECT_EQ(resume->header("range"), "bytes=0-99");
}

TEST_F(TransportTest, AnAnswerPastItsCapFailsAndADownloadHasTheLargerCap) {
  auto capped = run_send(*transport_, get("/big"));
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().text(), "transport failed: response body too large");
  HttpRequest download = get("/big");
  // This flag alone decides between failure and success here: 5000 bytes exceed 4096 but not 8192.
  download.download = true;
  auto whole = run_send(*transport_, download);
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_EQ(whole->body, std::string(5000, 'x'));
}

// Counts what a sink is given and checks it against the "/stream" pattern.
struct PatternSink final : BodySink {
  int begins = 0;
  // Bytes accepted so far, and at the same time the position in the pattern that the next byte has
  // to match.
  std::uint64_t size = 0;
  bool in_pattern = true;
  // Makes write() report failure, to play a sink that cannot store what it gets.
  bool refuse = false;
  bool begin() override {
    ++begins;
    // A body that starts over is checked from its first byte again, while begins still tells that
    // it happened twice.
    size = 0;
    return true;
  }
  bool write(std::string_view bytes) override {
    // After the first wrong byte the && no longer evaluates size++, so size stops there and
    // in_pattern stays false. The cast matters where char is signed: pattern values from 128 up
    // would compare as negative.
    for (char c : bytes) in_pattern = in_pattern && static_cast<unsigned char>(c) == size++ % 251;
    return !refuse;
  }
};

TEST_F(TransportTest, ASunkBodyStreamsThroughWithoutBeingHeld) {
  TransportSettings settings;
  settings.ca_file = server_.ca_file();
  // 64 MiB, above the 40 MiB sent below, so that the cap plays no part in this test.
  settings.max_download_bytes = std::uint64_t{64} << 20;
  auto large = *make_transport(settings);
  constexpr std::uint64_t kSize = std::uint64_t{40} << 20;
  auto sink = std::make_shared<PatternSink>();
  HttpRequest request = get("/stream?size=" + std::to_string(kSize));
  request.download = true;
  request.sink = sink;
  // The peak is reset before the current use is read, so the difference covers the exchange and
  // not earlier tests.
  testing::reset_heap_peak();
  const std::uint64_t before = testing::heap_in_use();
  auto r = run_send(*large, std::move(request));
  const std::uint64_t peak = testing::heap_peak() - before;
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  // What went to the sink is not gathered a second time.
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(sink->begins, 1);
  EXPECT_EQ(sink->size, kSize);
  EXPECT_TRUE(sink->in_pattern);
  // An eighth of 40 MiB is 5 MiB: enough for buffers, far too little for the body.
  EXPECT_LT(peak, kSize / 8) << "peak heap " << peak;
}

TEST_F(TransportTest, ASinkTakesOnlyASuccessfulBodyUnderTheSameCap) {
  struct Case {
    const char* name;
    std::string path;
    bool download;
    bool refuse;
    std::optional<TransportError> error;
    std::uint16_t status;
    std::string body;  // the gathered body
    // How often the sink must be started: 0 for the 404, whose body is gathered as usual, but 1
    // for a 204 even though no byte follows.
    int begins;
  };
  // 9000 bytes exceed the download cap of 8192, so that row shows that a sink does not lift the
  // limit. The zero status in the failing rows is not compared.
  const std::vector<Case> cases{
      {"not found", "/missing", false, false, std::nullopt, 404, "{}", 0},
      {"no body", "/empty", false, false, std::nullopt, 204, "", 1},
      {"past the cap", "/stream?size=9000", true, false, TransportError::failed("response body too large"), 0, "", 1},
      {"cut", "/cut", false, false, TransportError::failed("error decoding response body"), 0, "", 1},
      {"sink refuses", "/stream?size=100", false, true, TransportError::failed("error writing response body"), 0, "",
       1},
  };
  for (const Case& c : cases) {
    auto sink = std::make_shared<PatternSink>();
    sink->refuse = c.refuse;
    HttpRequest request = get(c.path);
    request.download = c.download;
    request.sink = sink;
    auto r = run_send(*transport_, std::move(request));
    EXPECT_EQ(sink->begins, c.begins) << c.name;
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), *c.error) << c.name;
      // A failed exchange has no status or body to check.
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(r->body, c.body) << c.name;
  }
}

TEST_F(TransportTest, ATrickleBelowTheLowSpeedFailsAsTimedOut) {
  TransportSettings settings;
  settings.ca_file = server_.ca_file();
  settings.read_timeout = 60s;  // bytes keep coming: the gap never runs out
  settings.low_speed_bytes = 1000;
  // Asks for 1000 bytes a second, measured over one second; "/trickle" manages about 20.
  settings.low_speed_window = 1s;
  auto strict = *make_transport(settings);
  auto trickle = run_send(*strict, get("/trickle"));
  ASSERT_FALSE(trickle);
  // The same error as for a silent server, so callers need just one case for both.
  EXPECT_EQ(trickle.error(), TransportError::timed_out());
  // A prompt answer passes the same check.
  auto prompt = run_send(*strict, get("/hello"));
  ASSERT_TRUE(prompt) << prompt.error().text();
  EXPECT_EQ(prompt->body, "hello body");
}

TEST_F(TransportTest, ReadTimeoutIsAGapWithoutBytes) {
  // The head never comes within the read time-out.
  auto stalled = run_send(*short_timeout_, get("/stall-head"));
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), TransportError::timed_out());
  EXPECT_EQ(stalled.error().text(), "timed out");
  // Frees the handler that the client has already given up on.
  release();
  // A body that keeps coming, each piece inside the time-out, completes however long it takes;
  // one gap longer than the time-out ends it.
  auto slow = run_send(*short_timeout_, get("/slow-body?gap=250"));
  ASSERT_TRUE(slow) << slow.error().text();
  EXPECT_EQ(slow->body, "xxxx");
  // The first gap of 1700 ms is already more than twice the limit.
  auto gap = run_send(*short_timeout_, get("/slow-body?gap=1700"));
  ASSERT_FALSE(gap);
  EXPECT_EQ(gap.error(), TransportError::timed_out());
}

TEST_F(TransportTest, ConcurrentExchangesCompleteOnTheCallersThread) {
  boost::asio::io_context io;
  constexpr int kCount = 24;
  std::atomic<int> done{0};
  std::atomic<int> foreign{0};
  std::thread::id io_thread;
  for (int i = 0; i < kCount; ++i) {
    boost::asio::co_spawn(
        io,
        [&, i]() -> boost::asio::awaitable<void> {
          // Each body is different, so an answer delivered to the wrong exchange would not be
          // counted as done.
          HttpRequest request{base_url() + "/echo", {}, std::string("n") + std::to_string(i), HttpMethod::Post};
          auto r = co_await transport_->send(std::move(request));
          // The coroutine has to resume on the thread that runs the context, wherever the
          // transport does its own work.
          if (std::this_thread::get_id() != io_thread) ++foreign;
          if (r && r->body == "n" + std::to_string(i)) ++done;
          if (!r) ADD_FAILURE() << r.error().text();
        },
        boost::asio::detached);
  }
  // Set before run(), and no coroutine starts before that, so they all compare with a valid id.
  io_thread = std::this_thread::get_id();
  io.run();
  EXPECT_EQ(done.load(), kCount);
  EXPECT_EQ(foreign.load(), 0);
}

TEST_F(TransportTest, DroppedExchangeIsAbandonedAndTheTransportGoesOn) {
  {
    boost::asio::io_context io;
    bool finished = false;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          HttpRequest request = get("/stall-head");
          (void)co_await transport_->send(std::move(request));
          finished = true;
        },
        boost::asio::detached);
    // 100 ms is enough to get the request going but far less than the 2 s the handler may wait, so
    // the exchange is dropped in the middle.
    io.run_for(100ms);
    EXPECT_FALSE(finished);
    // Destroying the context destroys the suspended coroutine and with it the exchange.
  }
  release();
  // The same transport is used again: an abandoned exchange must not block or break it.
  auto r = run_send(*transport_, get("/hello"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
}

// A kept-alive connection closed after the server carried the request out and before any byte of
// its answer: libcurl sends a request again by itself on a new connection, which a request that
// creates or sends something must never meet. The first row shows that the case is met.
TEST_F(TransportTest, ARequestThatMustHappenOnceIsNeverSentAgainWhenItsConnectionCloses) {
  struct Case {
    bool once;
    int arrivals;
    bool answered;
  };
  // A request that may be repeated arrives twice and gets the second try's 201; one marked once
  // arrives a single time and ends in an error.
  for (const Case c : {Case{false, 2, true}, Case{true, 1, false}}) {
    SCOPED_TRACE(c.once ? "once" : "may be repeated");
    // The route drops the connection when the count is 0, so each row needs a fresh start.
    made_ = 0;
    auto transport = *make_transport(settings());
    // A connection kept alive by an earlier exchange.
    auto first = run_send(*transport, get("/hello"));
    ASSERT_TRUE(first) << first.error().text();
    HttpRequest request{base_url() + "/made", {}, std::string("{}"), HttpMethod::Post};
    // The only difference between the rows, so the count of arrivals depends on this flag.
    request.once = c.once;
    auto r = run_send(*transport, std::move(request));
    EXPECT_EQ(made_.load(), c.arrivals);
    EXPECT_EQ(r.has_value(), c.answered) << (r ? std::to_string(r->status) : r.error().text());
  }
}

TEST_F(TransportTest, ARequestThatMustHappenOnceHasAConnectionOfItsOwn) {
  auto transport = *make_transport(settings());
  // Returns the client port that the server saw, which stands for the connection: equal ports mean
  // that it was reused.
  const auto port = [&](HttpMethod method, bool once) {
    HttpRequest request{base_url() + "/port", {}, std::nullopt, method};
    request.once = once;
    auto r = run_send(*transport, std::move(request));
    return r ? r->body : "failed: " + r.error().text();
  };
  const std::string kept = port(HttpMethod::Get, false);
  EXPECT_EQ(port(HttpMethod::Get, false), kept);  // the connection is reused
  const std::string own = port(HttpMethod::Post, true);
  // A connection was there to be reused, as the line before has shown, and the request still did
  // not take it.
  EXPECT_NE(own, kept);
  // Closed after it: no later exchange goes on it.
  EXPECT_NE(port(HttpMethod::Get, false), own);
  // Two such requests do not share a connection with each other either.
  EXPECT_NE(port(HttpMethod::Post, true), own);
}

}  // namespace
}  // namespace velmorant::http

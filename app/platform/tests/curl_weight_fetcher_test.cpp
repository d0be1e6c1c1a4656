/*
 * Runs CurlWeightFetcher against a loopback HTTP server and checks the outcome, the file left on
 * disk and the requests the server saw. Serve picks how the server answers and serve() plays that
 * part for each request; FetcherTest gives each test its own folder and target file. A fetch
 * blocks its caller, so the tests that cancel a running transfer or wait on a metered network run
 * it on another thread and steer it from the test's own. Outcomes are compared by their
 * description texts.
 */
#include "velmorant/platform/curl_weight_fetcher.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "support/loopback_http.hpp"

namespace velmorant::platform {
namespace {

using namespace std::chrono_literals;
using Error = bindings::WeightFetchError;
using testing::HttpConnection;
using testing::HttpRequest;
using testing::LoopbackHttp;
using testing::respond;
using Outcome = std::expected<void, bindings::Failure<Error>>;

const std::string kBody = "0123456789abcdefghijklmnopqrstuvwxyz";  // the whole file, 36 bytes

std::string describe(const Outcome& outcome) {
  if (outcome) return "success";
  return std::visit([](const auto& e) { return e.description(); }, outcome.error());
}

Outcome failedWith(std::string message) {
  return std::unexpected(bindings::Failure<Error>(Error{Error::Failed{std::move(message)}}));
}
Outcome errorOf(Error e) { return std::unexpected(bindings::Failure<Error>(std::move(e))); }

// A missing file reads as an empty string, so an expected empty result does not tell whether the
// file exists.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Serves `kBody` the way each test says.
enum class Serve { whole, wholeUnknownLength, ranged, rangedUnknownLength, rangedWrongLength, wholeWrongLength,
                   unsatisfiable, notFound, redirectOnce, redirectToFile, redirectLoop, stall };

void serve(Serve how, const HttpRequest& request, HttpConnection& c) {
  const auto from = [&] {
    const auto range = request.header("range");  // "bytes=N-"
    // For "bytes=5-" the text after the first six characters is "5-"; stoul stops at the dash and
    // gives 5. Without the header the body is served from 0.
    return range.empty() ? std::size_t{0} : std::stoul(range.substr(6));
  };
  switch (how) {
    case Serve::whole: return respond(c, 200, kBody);
    case Serve::wholeUnknownLength:
      if (c.head(200, {})) c.write(kBody);  // ends with the connection
      return;
    case Serve::ranged: return respond(c, 206, kBody.substr(from()));
    case Serve::rangedUnknownLength:
      if (c.head(206, {})) c.write(kBody.substr(from()));
      return;
    // For offset 5 this sends 30 bytes where 31 are left, one too few.
    case Serve::rangedWrongLength: return respond(c, 206, kBody.substr(from() + 1));
    case Serve::wholeWrongLength: return respond(c, 200, kBody.substr(1));
    case Serve::unsatisfiable: return respond(c, 416, "");
    case Serve::notFound: return respond(c, 404, "no such model");
    case Serve::redirectOnce:
      if (request.target == "/model") return respond(c, 302, "", {"Location: /elsewhere"});
      return respond(c, 200, kBody);
    case Serve::redirectToFile: return respond(c, 302, "", {"Location: file:///etc/passwd"});
    case Serve::redirectLoop: return respond(c, 302, "", {"Location: /model"});
    case Serve::stall:
      // No length, and a byte now and then until the client goes.
      if (!c.head(200, {})) return;
      // One byte every 25 ms, at most 400 of them, keeps the transfer open for about ten seconds;
      // a failed write means the client has gone and ends the loop early.
      for (int i = 0; i < 400 && c.write("0"); ++i) std::this_thread::sleep_for(25ms);
      return;
  }
}

class FetcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs out of each other's folders.
    dir_ = std::filesystem::temp_directory_path() / ("velmorant-fetch-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    file_ = dir_ / "model.gguf";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::unique_ptr<LoopbackHttp> server(Serve how) {
    return std::make_unique<LoopbackHttp>([how](const HttpRequest& r, HttpConnection& c) { serve(how, r, c); });
  }

  std::filesystem::path dir_, file_;
};

TEST_F(FetcherTest, AnswersOfTheServer) {
  struct Case {
    const char* name;
    Serve how;
    std::optional<std::string> before;  // the file before the fetch
    std::uint64_t offset;
    Outcome outcome;
    std::string after;
    int requests;  // a followed redirect is a request too
  };
  const std::string prefix = kBody.substr(0, 5);
  // When resuming at 5, the bytes before the offset are kept and the rest is replaced: in
  // "01234stale-tail" the stale tail gives way to the 31 remaining bytes. A wrong length or a 404
  // must leave the old file untouched, so the answer has to be judged before the file is changed;
  // 416 is the exception that empties it. The redirect loop makes six requests, the first and five
  // followed ones.
  const Case cases[] = {
      {"from the start, whole", Serve::whole, std::nullopt, 0, {}, kBody, 1},
      {"from the start, length unknown", Serve::wholeUnknownLength, std::nullopt, 0, {}, kBody, 1},
      {"range ignored: all again from byte 0", Serve::whole, "#####junk", 5, {}, kBody, 1},
      {"resumed", Serve::ranged, prefix + "stale-tail", 5, {}, kBody, 1},
      {"resumed, length unknown", Serve::rangedUnknownLength, prefix + "stale", 5, {}, kBody, 1},
      {"resumed with the wrong length", Serve::rangedWrongLength, prefix + "kept", 5,
       failedWith("the server sent the wrong length"), prefix + "kept", 1},
      {"whole with the wrong length", Serve::wholeWrongLength, "kept", 0, failedWith("the server sent the wrong length"),
       "kept", 1},
      {"416 empties the file", Serve::unsatisfiable, prefix, 5, failedWith("HTTP 416"), "", 1},
      {"404", Serve::notFound, "kept", 0, failedWith("HTTP 404"), "kept", 1},
      {"a redirect is followed", Serve::redirectOnce, std::nullopt, 0, {}, kBody, 2},
      {"a redirect to a file is refused", Serve::redirectToFile, std::nullopt, 0, failedWith("bad url"), "", 1},
      {"more than five redirects", Serve::redirectLoop, std::nullopt, 0, failedWith("network error"), "", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file_);
    if (c.before) writeFile(file_, *c.before);
    auto http = server(c.how);
    CurlWeightFetcher fetcher;
    // The size passed is that of the whole file, also when resuming, so a ranged answer has to
    // bring that size less the offset.
    const auto outcome = fetcher.fetch(http->url("/model"), file_.string(), c.offset, kBody.size(), {});
    EXPECT_EQ(describe(outcome), describe(c.outcome));
    EXPECT_EQ(readFile(file_), c.after);
    const auto requests = http->requests();
    ASSERT_EQ(static_cast<int>(requests.size()), c.requests);
    // Offset 0 must send no Range header at all, not bytes=0-.
    EXPECT_EQ(requests[0].header("range"), c.offset ? "bytes=" + std::to_string(c.offset) + "-" : "");
    EXPECT_EQ(requests[0].method, "GET");
  }
}

TEST_F(FetcherTest, OnlyWebAddressesAndNoRequestOtherwise) {
  auto http = server(Serve::whole);
  const auto port = std::to_string(http->port());
  // An upper-case scheme, a missing scheme, a missing host and an empty string must end the same
  // way as a foreign scheme.
  const std::string addresses[] = {
      "file:///etc/passwd", "FILE:///etc/passwd", "ftp://127.0.0.1:" + port + "/model",
      "gopher://127.0.0.1:" + port + "/", "dict://127.0.0.1:" + port + "/d", "telnet://127.0.0.1:" + port,
      "/etc/passwd", "127.0.0.1:" + port + "/model", "http://", "not a url", "",
  };
  CurlWeightFetcher fetcher;
  for (const auto& url : addresses) {
    SCOPED_TRACE(url);
    EXPECT_EQ(describe(fetcher.fetch(url, file_.string(), 0, 10, {})), describe(failedWith("bad url")));
  }
  EXPECT_TRUE(http->requests().empty());
  EXPECT_FALSE(std::filesystem::exists(file_)) << "nothing is created for a refused address";
}

TEST_F(FetcherTest, TooLittleSpaceFailsBeforeAnyRequest) {
  auto http = server(Serve::whole);
  CurlWeightFetcher fetcher;
  const std::uint64_t huge = std::uint64_t{1} << 62;  // 4 EiB
  // The reported need is the total less the offset, here 2^62 - 100, not the whole size.
  EXPECT_EQ(describe(fetcher.fetch(http->url("/model"), file_.string(), 100, huge, {})),
            describe(errorOf(Error{Error::NoSpace{huge - 100}})));
  EXPECT_EQ(describe(fetcher.fetch(http->url("/model"), file_.string(), 0, ~std::uint64_t{0}, {})),
            describe(errorOf(Error{Error::NoSpace{~std::uint64_t{0}}})));
  EXPECT_TRUE(http->requests().empty());
  // An offset past the total needs nothing: the check passes and the server is asked.
  EXPECT_EQ(describe(fetcher.fetch(http->url("/model"), file_.string(), huge, 10, {})),
            describe(failedWith("the server sent the wrong length")));
  // The server ignores the range and sends 36 bytes where 10 were declared, so the failure is
  // about length; the one request shows that the space check let it through, though an unsigned 10
  // less 2^62 would wrap to a huge need.
  EXPECT_EQ(http->requests().size(), 1u);
}

TEST_F(FetcherTest, WriteFailures) {
  struct Case {
    const char* name;
    int error;
    Outcome outcome;
  };
  // Here NoSpace carries all 36 bytes, although six are already on disk, unlike the check before
  // the request, which subtracts the offset.
  const Case cases[] = {
      {"disk full: the whole file's size", ENOSPC, errorOf(Error{Error::NoSpace{kBody.size()}})},
      {"another write error", EIO, failedWith("could not write the file")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file_);
    auto http = server(Serve::ranged);
    WeightFetcherSettings settings;
    settings.download.bufferSize = 1024;
    std::atomic<int> writes{0};
    settings.write = [&, error = c.error](int fd, const void* data, std::size_t size) -> ssize_t {
      // The file starts as "01" and the fetch resumes at 2. The first write takes just 4 bytes,
      // "2345", so the fetcher has to call again for the rest; that call fails and leaves
      // "012345".
      if (writes++ == 0) return ::write(fd, data, std::min<std::size_t>(size, 4));  // a short write first
      errno = error;
      return -1;
    };
    writeFile(file_, "01");
    CurlWeightFetcher fetcher(settings);
    EXPECT_EQ(describe(fetcher.fetch(http->url("/model"), file_.string(), 2, kBody.size(), {})), describe(c.outcome));
    EXPECT_EQ(readFile(file_), kBody.substr(0, 6)) << "what was written stays";
  }
  CurlWeightFetcher fetcher;
  // The folder does not exist, so the failure has to come from opening the file, not from the
  // network.
  EXPECT_EQ(describe(fetcher.fetch("http://127.0.0.1:1/m", (dir_ / "no-such-folder" / "f").string(), 0, 1, {})),
            describe(failedWith("could not open the file")));
}

TEST_F(FetcherTest, NetworkFailures) {
  WeightFetcherSettings settings;
  settings.download.lowSpeedBytes = 1000;  // the stalling server sends 40 bytes a second
  settings.download.lowSpeedTime = 1s;
  CurlWeightFetcher fetcher(settings);
  auto closed = std::make_unique<LoopbackHttp>([](const HttpRequest&, HttpConnection&) {});
  // The address is taken while the server lives, because the reset destroys the object that knows
  // its port; a later connection to that port finds no listener.
  const auto nobody = closed->url("/model");
  closed.reset();  // the port is closed now
  EXPECT_EQ(describe(fetcher.fetch(nobody, file_.string(), 0, 10, {})), describe(failedWith("network error")));
  auto http = server(Serve::stall);
  EXPECT_EQ(describe(fetcher.fetch(http->url("/model"), file_.string(), 0, kBody.size(), {})),
            describe(failedWith("network error")));
}

TEST_F(FetcherTest, CancelWhileIdleEndsTheNextFetchOnly) {
  auto http = server(Serve::whole);
  CurlWeightFetcher fetcher;
  // Cancels do not add up: two of them while idle end one fetch, and the one after it runs
  // normally.
  fetcher.cancel();
  fetcher.cancel();
  EXPECT_EQ(describe(fetcher.fetch(http->url("/model"), file_.string(), 0, kBody.size(), {})),
            describe(errorOf(Error{Error::Cancelled{}})));
  EXPECT_TRUE(http->requests().empty());
  EXPECT_TRUE(fetcher.fetch(http->url("/model"), file_.string(), 0, kBody.size(), {}));
  EXPECT_EQ(readFile(file_), kBody);
}

// Starts a fetch from a stalling server on another thread and waits until its request arrived.
std::future<Outcome> startStalled(CurlWeightFetcher& fetcher, LoopbackHttp& http, const std::string& file,
                                  std::stop_token stop = {}) {
  // The path the tests pass is a temporary that dies at the end of their statement, so the task
  // copies it; fetcher and server are held by reference and must outlive the task.
  auto running = std::async(std::launch::async, [&fetcher, &http, file, stop] {
    return fetcher.fetch(http.url("/model"), file, 0, kBody.size(), stop);
  });
  // Gives up after 500 steps of 10 ms, about five seconds, and then returns the future anyway.
  for (int i = 0; i < 500 && http.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  return running;
}

TEST_F(FetcherTest, CancelAndStopEndTheRunningTransfer) {
  auto http = server(Serve::stall);
  CurlWeightFetcher fetcher;
  auto running = startStalled(fetcher, *http, file_.string());
  // A second fetch meanwhile is refused and leaves the first running.
  EXPECT_EQ(describe(fetcher.fetch(http->url("/model"), (dir_ / "other").string(), 0, kBody.size(), {})),
            describe(failedWith("a transfer is already running")));
  EXPECT_EQ(running.wait_for(100ms), std::future_status::timeout);
  fetcher.cancel();
  EXPECT_EQ(describe(running.get()), describe(errorOf(Error{Error::Cancelled{}})));
  // The refused fetch never reached the server: the one request belongs to the first.
  EXPECT_EQ(http->requests().size(), 1u);

  std::stop_source stop;
  auto stopped = startStalled(fetcher, *http, file_.string(), stop.get_token());
  stop.request_stop();
  EXPECT_EQ(describe(stopped.get()), describe(errorOf(Error{Error::Cancelled{}})));
  // The stop ended that fetch only: the next one is not cancelled.
  auto whole = server(Serve::whole);
  EXPECT_TRUE(fetcher.fetch(whole->url("/model"), file_.string(), 0, kBody.size(), {}));
}

TEST_F(FetcherTest, WaitsWhileMetered) {
  auto http = server(Serve::whole);
  WeightFetcherSettings settings;
  std::atomic<int> checks{0};
  std::atomic<bool> metered{true};
  // Called during the fetch on the other thread while the test reads the count and changes the
  // answer, hence the atomics.
  settings.metered = [&] {
    ++checks;
    return metered.load();
  };
  settings.meteredRecheck = 20ms;
  CurlWeightFetcher fetcher(settings);
  auto running = std::async(std::launch::async, [&] {
    return fetcher.fetch(http->url("/model"), file_.string(), 0, kBody.size(), {});
  });
  while (checks < 5) std::this_thread::sleep_for(5ms);
  // Five checks show that the fetcher has asked again after its 20 ms pauses, and still no request
  // went out.
  EXPECT_TRUE(http->requests().empty()) << "nothing is fetched on a metered network";
  metered = false;
  EXPECT_TRUE(running.get());
  EXPECT_EQ(readFile(file_), kBody);

  metered = true;
  settings.meteredRecheck = 1h;  // only the cancel ends this wait
  CurlWeightFetcher waiting(settings);
  auto held = std::async(std::launch::async, [&] {
    return waiting.fetch(http->url("/model"), file_.string(), 0, kBody.size(), {});
  });
  std::this_thread::sleep_for(50ms);
  // If the fetch has not begun after the 50 ms, the cancel stays pending and ends it all the same,
  // so the result does not hang on the length of the pause.
  waiting.cancel();
  EXPECT_EQ(describe(held.get()), describe(errorOf(Error{Error::Cancelled{}})));
  EXPECT_EQ(http->requests().size(), 1u);
}

}  // namespace
}  // namespace velmorant::platform

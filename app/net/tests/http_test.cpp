#include "velmorant/net/http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "velmorant/testing/https_server.hpp"

namespace velmorant::net {
namespace {

using namespace std::chrono_literals;

TEST(FormEncoding, FieldsSortedAndValuesPercentEncoded) {
  const FormFields fields{{"refresh_token", "a b/c+d"}, {"grant_type", "refresh_token"}, {"client_id", "x-1._~"}};
  EXPECT_EQ(formEncode(fields), "client_id=x-1._~&grant_type=refresh_token&refresh_token=a%20b%2Fc%2Bd");
  // Non-ASCII text goes as its UTF-8 bytes; "&", "=" and "%" never pass through unencoded.
  EXPECT_EQ(percentEncode("\xC3\xA9&=%"), "%C3%A9%26%3D%25");
  EXPECT_EQ(formEncode({}), "");
}

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.routes().Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      lastBody_ = req.body;  // the fixture's log is written before the body is read
      res.status = 400;
      res.set_content(R"({"error":"invalid_grant"})", "application/json");
    });
    server_.routes().Get("/profile", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}", "application/json");
    });
    server_.routes().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/profile");
    });
    // RFC 6585 4 and RFC 9110 10.2.3: a 429 says how long to wait in seconds or as a date.
    server_.routes().Get("/busy", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 429;
      if (req.has_param("wait")) res.set_header("Retry-After", req.get_param_value("wait"));
      res.set_content("Too Many Requests", "text/plain");
    });
    server_.routes().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(1500ms);
      res.set_content("late", "text/plain");
    });
    server_.start();
    settings_.caFile = server_.ca_file();
  }
  testing::HttpsServer server_;
  Settings settings_;
  std::string lastBody_;
};

TEST_F(HttpTest, PostFormSendsTheEncodedBodyAndGivesA400AsAResult) {
  auto r = postForm(server_.base_url() + "/token", {{"b", "x y"}, {"a", "1"}}, settings_);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, R"({"error":"invalid_grant"})");
  const auto logged = server_.requests().back();
  EXPECT_EQ(logged.method, "POST");
  EXPECT_EQ(lastBody_, "a=1&b=x%20y");
  EXPECT_EQ(logged.header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(HttpTest, GetAuthorizedSendsTheBearerTokenAndFollowsNoRedirect) {
  auto r = getAuthorized(server_.base_url() + "/profile", "tok", settings_);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(server_.requests().back().header("Authorization"), "Bearer tok");
  auto moved = getAuthorized(server_.base_url() + "/moved", "tok", settings_);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(server_.request_count(), 2u);
}

TEST_F(HttpTest, TheWaitAnAnswerAsksFor) {
  struct Case {
    const char* query;
    std::optional<std::chrono::seconds> wait;
  };
  const Case cases[] = {
      {"?wait=120", 120s},
      {"", std::nullopt},
      {"?wait=soon", std::nullopt},
      // A date already past asks for no wait.
      {"?wait=Sun,%2006%20Nov%201994%2008:49:37%20GMT", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = getAuthorized(server_.base_url() + "/busy" + c.query, "tok", settings_);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->status, 429);
    EXPECT_EQ(r->retryAfter, c.wait);
  }
  // A date: the wait until then.
  const auto in = std::chrono::system_clock::now() + 1h;
  const std::time_t t = std::chrono::system_clock::to_time_t(in);
  char date[64];
  std::strftime(date, sizeof date, "%a,%%20%d%%20%b%%20%Y%%20%H:%M:%S%%20GMT", std::gmtime(&t));
  auto dated = getAuthorized(server_.base_url() + "/busy?wait=" + date, "tok", settings_);
  ASSERT_TRUE(dated.has_value() && dated->retryAfter.has_value());
  EXPECT_LE(*dated->retryAfter, 1h);
  EXPECT_GT(*dated->retryAfter, 50min);
}

TEST_F(HttpTest, RefusedAddressesAndUntrustedServersAreTransportErrors) {
  auto plain = getAuthorized("http://127.0.0.1:" + std::to_string(server_.port()) + "/profile", "tok", settings_);
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().kind, TransportError::Kind::refusedAddress);
  Settings untrusted;  // the system store does not hold the test authority
  auto r = getAuthorized(server_.base_url() + "/profile", "tok", untrusted);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, TransportError::Kind::connection);
  EXPECT_EQ(r.error().message.find("127.0.0.1"), std::string::npos);
}

TEST_F(HttpTest, TimeLimitAndCancellationEndAWaitingRequest) {
  Settings quick = settings_;
  quick.timeout = 200ms;
  auto timed = getAuthorized(server_.base_url() + "/slow", "tok", quick);
  ASSERT_FALSE(timed.has_value());
  EXPECT_EQ(timed.error().kind, TransportError::Kind::timedOut);

  Cancellation cancellation;
  std::thread canceller([&] {
    std::this_thread::sleep_for(150ms);
    cancellation.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto cancelled = getAuthorized(server_.base_url() + "/slow", "tok", settings_, &cancellation);
  canceller.join();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, TransportError::Kind::cancelled);
  // Woken at once, not at the end of the slow answer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  auto after = getAuthorized(server_.base_url() + "/profile", "tok", settings_, &cancellation);
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().kind, TransportError::Kind::cancelled);
}

TEST_F(HttpTest, AnAnswerPastTheCapIsAnError) {
  Settings small = settings_;
  small.maxBody = 4;
  auto r = postForm(server_.base_url() + "/token", {}, small);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, TransportError::Kind::tooLarge);
}

}  // namespace
}  // namespace velmorant::net

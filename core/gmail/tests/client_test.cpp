// Network trouble between the client and the fake Gmail: throttling, expired tokens, token-port
// failures, bad answers, cut and stalled answers, refused connections and batch answers.
#include <gtest/gtest.h>

#include <utility>

#include "client.hpp"
#include "provider_impl.hpp"
#include "support/fake_gmail.hpp"
#include "velmorant/testing/https_server.hpp"
#include "velmorant/testing/run_task.hpp"

namespace velmorant::gmail {
namespace {

using testing::FakeGmail;
using testing::FakeTokens;
using testing::FixedClock;
using velmorant::testing::run;
using testing::Scripted;

constexpr std::int64_t kNow = 1'780'000'000'000;

class GmailClientTest : public ::testing::Test {
 protected:
  void SetUp() override { rebuild(fake_.settings()); }
  void rebuild(Settings settings) {
    tokens_ = std::make_shared<FakeTokens>();
    client_ = std::make_shared<GmailClient>(std::move(settings), Account{"acct", {}, 7},
                                            *http::make_transport(fake_.settings().transport), tokens_,
                                            std::make_shared<FixedClock>(kNow));
  }
  ProviderResult<JsonPtr> profile() {
    return run(client_->get_json(ApiRequest::get("/profile", RequestKind::Profile), 1, ErrorContext::Plain));
  }
  std::size_t profile_requests() const { return fake_.count("/profile"); }

  FakeGmail fake_;
  std::shared_ptr<FakeTokens> tokens_;
  std::shared_ptr<GmailClient> client_;
};

TEST_F(GmailClientTest, ThrottlingPausesAndRetriesThenGivesUpAfterFourPauses) {
  // A throttled answer pauses the whole account and the call goes on after the pause.
  const std::string rate = "{\"error\":{\"errors\":[{\"reason\":\"userRateLimitExceeded\"}],\"message\":\"slow\"}}";
  fake_.script("/profile", Scripted{403, rate, {{"Retry-After", "0"}}});
  ASSERT_TRUE(profile());
  EXPECT_EQ(profile_requests(), 2u);
  // Five throttled answers: four retries, then Throttled with the last hint.
  for (int i = 0; i < 5; ++i) fake_.script("/profile", Scripted{429, "{}", {{"Retry-After", "0"}}});
  const std::size_t before = profile_requests();
  auto throttled = profile();
  ASSERT_FALSE(throttled);
  EXPECT_EQ(throttled.error(), ProviderError::throttled(std::chrono::milliseconds(0)));
  EXPECT_EQ(profile_requests(), before + 5);
}

TEST_F(GmailClientTest, ARetryAfterAsAnHttpDateOrAbsentGivesThePauseItSays) {
  // The clock reads Thu, 28 May 2026 20:26:40 GMT. The last of five throttled answers carries the
  // form under test, and the Throttled error that ends the call gives its hint.
  struct Case {
    const char* name;
    std::optional<std::string> retry_after;
    std::chrono::milliseconds expected;
  };
  const std::vector<Case> cases = {
      {"a date a minute ago", "Thu, 28 May 2026 20:25:40 GMT", std::chrono::milliseconds(0)},
      {"a date half a minute ahead", "Thu, 28 May 2026 20:27:10 GMT", std::chrono::milliseconds(30'000)},
      {"no Retry-After", std::nullopt, std::chrono::milliseconds(10'000)},
  };
  for (const auto& c : cases) {
    rebuild(fake_.settings());  // a client without the last case's pause
    for (int i = 0; i < 4; ++i) fake_.script("/profile", Scripted{429, "{}", {{"Retry-After", "0"}}});
    http::HeaderList last;
    if (c.retry_after) last.emplace_back("Retry-After", *c.retry_after);
    fake_.script("/profile", Scripted{429, "{}", last});
    auto throttled = profile();
    ASSERT_FALSE(throttled) << c.name;
    EXPECT_EQ(throttled.error(), ProviderError::throttled(c.expected)) << c.name;
  }
}

TEST_F(GmailClientTest, ServerErrorsAreRetriedTwiceExceptForKindsNeverResent) {
  for (int i = 0; i < 3; ++i) fake_.script("/profile", Scripted{503, "{\"error\":{\"errors\":[{\"reason\":\"backendError\"}]}}", {}});
  auto failed = profile();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), ProviderError::transient("503 backendError"));
  EXPECT_EQ(profile_requests(), 3u);

  fake_.script("/drafts/send", Scripted{503, "", {}});
  auto request = ApiRequest::mutation(http::HttpMethod::Post, "/drafts/send", RequestKind::DraftSend,
                                      RequestBody{"application/json", "{\"id\":\"d\"}"}, WritePermit::Send);
  ASSERT_TRUE(request);
  auto send = run(client_->get_json(std::move(*request), 1, ErrorContext::Plain));
  ASSERT_FALSE(send);
  EXPECT_EQ(send.error(), ProviderError::transient("503 "));
  EXPECT_EQ(fake_.count("/drafts/send"), 1u);
  // A DraftSend is sent again after an expired token, though.
  fake_.script("/drafts/send", Scripted{401, "", {}});
  auto again = ApiRequest::mutation(http::HttpMethod::Post, "/drafts/send", RequestKind::DraftSend,
                                    RequestBody{"application/json", "{\"id\":\"d\"}"}, WritePermit::Send);
  (void)run(client_->get_json(std::move(*again), 1, ErrorContext::Plain));
  EXPECT_EQ(fake_.count("/drafts/send"), 3u);
}

// A kept-alive connection closed after Gmail carried the request out and before any byte of its
// answer: a draft creation and a send reach Gmail once and end "may have been done"; a read is
// asked again and answered.
TEST_F(GmailClientTest, ACallNeverResentReachesGmailOnceWhenItsConnectionClosesBeforeTheAnswer) {
  struct Case {
    const char* name;
    const char* path;
    RequestKind kind;
    std::size_t arrivals;
    bool answered;
  };
  for (const Case c : {Case{"draft creation", "/drafts", RequestKind::DraftCreate, 1, false},
                       Case{"send", "/drafts/send", RequestKind::DraftSend, 1, false},
                       Case{"read", "/profile", RequestKind::Profile, 2, true}}) {
    SCOPED_TRACE(c.name);
    rebuild(fake_.settings());
    // The connection the call would go on has carried a request before.
    ASSERT_TRUE(profile());
    const bool read = c.kind == RequestKind::Profile;
    Scripted closed;
    closed.after = true;
    closed.close_before_answer = true;
    closed.method = read ? "GET" : "POST";
    fake_.script(c.path, closed);
    const std::size_t before = fake_.count(c.path);
    ProviderResult<ApiRequest> request = ApiRequest::get(c.path, c.kind);
    if (!read) {
      request = ApiRequest::mutation(http::HttpMethod::Post, c.path, c.kind,
                                     RequestBody{"application/json", c.kind == RequestKind::DraftSend
                                                                         ? std::string(R"({"id":"none"})")
                                                                         : std::string(R"({"message":{"raw":"U3ViamVjdDogT25jZQ0KDQpX"}})")},
                                     c.kind == RequestKind::DraftSend ? WritePermit::Send : WritePermit::Change);
    }
    ASSERT_TRUE(request);
    auto answer = run(client_->get_json(std::move(*request), 1, ErrorContext::Plain));
    EXPECT_EQ(fake_.count(c.path) - before, c.arrivals);
    EXPECT_EQ(answer.has_value(), c.answered) << (answer ? std::string() : answer.error().display_text());
    if (!c.answered && !answer) EXPECT_EQ(answer.error().kind, ProviderError::Kind::Transient);
  }
}

TEST_F(GmailClientTest, AnExpiredTokenIsRefreshedOnceAndTokenFailuresAreNotRetried) {
  fake_.script("/profile", Scripted{401, "", {}});
  ASSERT_TRUE(profile());
  ASSERT_EQ(tokens_->seen.size(), 2u);
  EXPECT_FALSE(tokens_->seen[0].force_refresh);
  EXPECT_TRUE(tokens_->seen[1].force_refresh);
  EXPECT_EQ(tokens_->seen[0].scopes, (std::vector<std::string>{"https://www.googleapis.com/auth/gmail.modify"}));
  EXPECT_EQ(fake_.requests().back().header("authorization"), "Bearer fresh-token");

  fake_.script("/profile", Scripted{401, "", {}});
  fake_.script("/profile", Scripted{401, "", {}});
  auto twice = profile();
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), ProviderError::unauthorized());

  struct Case {
    AuthError error;
    ProviderError expected;
  };
  const Case cases[] = {
      {{AuthError::Kind::InteractionRequired, {}, {}}, ProviderError::unauthorized()},
      {{AuthError::Kind::NotSignedIn, {}, {}}, ProviderError::unauthorized()},
      {{AuthError::Kind::ConsentRequired, std::string("https://consent"), {}},
       ProviderError::admin_consent_required(std::string("https://consent"))},
      {{AuthError::Kind::AccessMissing, {}, {}}, ProviderError::access_missing()},
      {{AuthError::Kind::Unreachable, {}, "token request failed"}, ProviderError::sign_in_unreachable("token request failed")},
      {{AuthError::Kind::Failed, {}, "unexpected foreign error: gone"},
       ProviderError::sign_in_failed("unexpected foreign error: gone")},
      {{AuthError::Kind::Throttled, {}, {}, std::chrono::seconds(120)},
       ProviderError::sign_in_throttled(std::chrono::seconds(120))},
  };
  for (const auto& c : cases) {
    tokens_->fail = c.error;
    const std::size_t before = fake_.requests().size();
    auto r = profile();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.expected);
    EXPECT_EQ(fake_.requests().size(), before);
  }
}

TEST_F(GmailClientTest, BadCutAndStalledAnswers) {
  fake_.script("/profile", Scripted{200, "{\"a\":1} trailing", {}});
  auto bad = profile();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text.starts_with("bad JSON from Gmail: ")) << bad.error().text;

  EXPECT_TRUE(run(client_->get_json(ApiRequest::get("/profile", RequestKind::Profile), 1, ErrorContext::Plain)));
  for (int i = 0; i < 3; ++i) fake_.script("/profile", Scripted{200, "{\"cut\":", {}, 0, true});
  const std::size_t before = profile_requests();
  auto cut = profile();
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), ProviderError::transient("transport failed: error decoding response body"));
  EXPECT_EQ(profile_requests(), before + 3);

  Settings stall = fake_.settings();
  stall.transport.read_timeout = FakeGmail::kStallTimeout;
  client_ = std::make_shared<GmailClient>(stall, Account{"acct", {}, 7}, *http::make_transport(stall.transport), tokens_,
                                          std::make_shared<FixedClock>(kNow));
  fake_.script("/drafts/send", Scripted{200, "{}", {}, 2500});
  auto request = ApiRequest::mutation(http::HttpMethod::Post, "/drafts/send", RequestKind::DraftSend,
                                      RequestBody{"application/json", "{}"}, WritePermit::Send);
  auto stalled = run(client_->get_json(std::move(*request), 1, ErrorContext::Plain));
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), ProviderError::transient("timed out"));
  EXPECT_EQ(fake_.count("/drafts/send"), 1u);
}

// A redirect is never followed: a 307 or 308 of a request with a body would carry a draft to the
// address the server names, and the service's own calls have no redirect to follow either.
TEST_F(GmailClientTest, ARedirectIsRefusedAndItsTargetGetsNothing) {
  velmorant::testing::HttpsServer other;
  const auto answer = [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); };
  other.routes().Get(R"(/.*)", answer);
  other.routes().Post(R"(/.*)", answer);
  other.start();
  const http::HeaderList elsewhere{{"Location", other.base_url() + "/gmail/v1/users/me/drafts"}};
  const ProviderError refused = ProviderError::transient("transport failed: redirect not followed");

  fake_.script("/drafts", Scripted{307, "", elsewhere});
  auto create = ApiRequest::mutation(http::HttpMethod::Post, "/drafts", RequestKind::DraftCreate,
                                     RequestBody{"application/json", "{\"message\":{\"raw\":\"cHJpdmF0ZQ\"}}"},
                                     WritePermit::Change);
  ASSERT_TRUE(create);
  auto created = run(client_->get_json(std::move(*create), 1, ErrorContext::Plain));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), refused);
  EXPECT_EQ(fake_.count("/drafts"), 1u) << "a draft creation is not sent again";

  for (int i = 0; i < 3; ++i) fake_.script("/profile", Scripted{302, "", elsewhere});
  auto read = profile();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), refused);
  EXPECT_EQ(other.request_count(), 0u);
}

TEST_F(GmailClientTest, ARefusedConnectionIsOfflineAtOnce) {
  int port = 0;
  {
    velmorant::testing::HttpsServer gone;
    gone.start();
    port = gone.port();
  }
  Settings s = fake_.settings();
  s.api_root = "https://127.0.0.1:" + std::to_string(port);
  rebuild(s);
  client_ = std::make_shared<GmailClient>(s, Account{}, *http::make_transport(s.transport), tokens_,
                                          std::make_shared<FixedClock>(kNow));
  auto r = profile();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ProviderError::offline());
  EXPECT_EQ(tokens_->seen.size(), 1u);
}

TEST_F(GmailClientTest, BatchItemsGetTheirOwnOutcomesAndRetries) {
  FakeGmail& f = fake_;
  for (int i = 0; i < 6; ++i) {
    testing::FakeMessage m;
    m.id = "b" + std::to_string(i);
    m.labels = {"INBOX"};
    f.add_message(m);
  }
  // b1 throttled once with its own Retry-After, b2 unavailable once, b3 unauthorized once,
  // b4 missing from the answer once, b5 gone.
  f.script("/messages/b1", Scripted{429, "{}", {{"Retry-After", "1"}}});
  f.script("/messages/b2", Scripted{503, "{}", {}});
  f.script("/messages/b3", Scripted{401, "{}", {}});
  f.script("/messages/b4", Scripted{-1, "", {}});
  std::vector<ApiRequest> items;
  for (int i = 0; i < 6; ++i) items.push_back(ApiRequest::get("/messages/b" + std::to_string(i) + "?format=minimal", RequestKind::Get));
  items.push_back(ApiRequest::get("/messages/nope?format=minimal", RequestKind::Get));
  auto results = run(client_->send_batch(std::move(items), 1));
  ASSERT_TRUE(results) << results.error().display_text();
  ASSERT_EQ(results->size(), 7u);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE((*results)[i].has_value()) << i;
  EXPECT_EQ((*results)[6].error(), ProviderError::not_found());
  // Resends carried only what needed it.
  const auto items_sent = f.batch_items();
  EXPECT_EQ(std::count_if(items_sent.begin(), items_sent.end(), [](const std::string& s) { return s.find("/b0?") != std::string::npos; }), 1);

  // An answer without a boundary: every item is retried twice, then "missing batch response".
  for (int i = 0; i < 3; ++i) f.script("/batch/gmail/v1", Scripted{200, "junk", {{"Content-Type", "multipart/mixed"}}});
  std::vector<ApiRequest> two{ApiRequest::get("/messages/b0", RequestKind::Get), ApiRequest::get("/messages/b1", RequestKind::Get)};
  auto broken = run(client_->send_batch(std::move(two), 1));
  ASSERT_TRUE(broken);
  EXPECT_EQ((*broken)[0].error(), ProviderError::transient("missing batch response"));

  // A DraftCreate item is never sent again after a transient failure.
  f.script("/drafts", Scripted{503, "{}", {}});
  auto create = ApiRequest::mutation(http::HttpMethod::Post, "/drafts", RequestKind::DraftCreate,
                                     RequestBody{"application/json", "{}"}, WritePermit::Change);
  std::vector<ApiRequest> one{std::move(*create)};
  auto created = run(client_->send_batch(std::move(one), 1));
  ASSERT_TRUE(created);
  EXPECT_EQ((*created)[0].error(), ProviderError::transient("503 "));
}

TEST(GmailRequests, MutationsNeedTheirPermit) {
  auto wrong = ApiRequest::mutation(http::HttpMethod::Delete, "/labels/x", RequestKind::LabelDelete, std::nullopt,
                                    WritePermit::Send);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), ProviderError::blocked("LabelDelete with a Send permit"));
  EXPECT_FALSE(ApiRequest::mutation(http::HttpMethod::Get, "/drafts/x", RequestKind::DraftGet, std::nullopt, WritePermit::Change));
  EXPECT_TRUE(ApiRequest::mutation(http::HttpMethod::Post, "/drafts/send", RequestKind::DraftSend, std::nullopt, WritePermit::Send));
}

TEST(GmailRequests, JsonBodies) {
  EXPECT_EQ((*parse_json_body(" \r\n"))->root().kind, json::Kind::Null);
  EXPECT_FALSE(parse_json_body("{} x"));
  EXPECT_FALSE(parse_json_body(std::string(600, '[') + std::string(600, ']')));
}

}  // namespace
}  // namespace velmorant::gmail

// The Graph client's attempt loop, claims bookkeeping, batches and upload chunks, against the
// fake service in the same process.
#include <gtest/gtest.h>

#include "client.hpp"
#include "support/graph_fixture.hpp"

namespace velmorant::graph::testing {
namespace {

using namespace std::chrono_literals;

const std::string kChallenge = "Bearer realm=\"\", error=\"insufficient_claims\", claims=\"eyJjbGFpbXMi\"";

HttpResponse status(int code, Headers headers = {}, std::string body = {}) {
  return HttpResponse{std::move(headers), std::move(body), static_cast<std::uint16_t>(code)};
}

struct ClientHarness {
  std::shared_ptr<FakeGraph> graph = std::make_shared<FakeGraph>(std::string(kRoot), std::string(kUploadBase));
  std::shared_ptr<InProcessTransport> transport = std::make_shared<InProcessTransport>(graph);
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
  std::shared_ptr<ScriptedTokens> tokens = std::make_shared<ScriptedTokens>();
  std::uint32_t draw = 0;
  GraphClient client;

  ClientHarness()
      : client(
            [this] {
              Settings s = test_settings(clock);
              s.random = [this] { return draw; };
              return s;
            }(),
            AccountIdentity{7, "me@example.org", {"Mail.ReadWrite", "User.Read"}}, transport, tokens) {
    graph->load(contract::standard_mailbox());
  }
  ProviderResult<std::string> get(std::string path) { return contract::run(client.send(GraphRequest::get(std::move(path)), 2)); }
};

TEST(GraphClient, RequestsCarryTheirHeadersInOrder) {
  ClientHarness h;
  ASSERT_TRUE(h.get("/me/messages/msg-100?$select=id").has_value());
  GraphRequest post = GraphRequest::post("/me/mailFolders", "{\"displayName\":\"New\"}");
  post.prefer = {"p1", "p2"};
  post.eventual = true;
  ASSERT_TRUE(contract::run(h.client.send(std::move(post), 1)).has_value());
  const auto log = h.graph->log();
  ASSERT_EQ(log.size(), 2U);
  EXPECT_EQ(log[0].url, std::string(kRoot) + "/me/messages/msg-100?$select=id");
  EXPECT_EQ(log[0].headers, (Headers{{"Authorization", "Bearer token-1"},
                                     {"Prefer", "IdType=\"ImmutableId\""},
                                     {"Accept", "application/json"}}));
  EXPECT_TRUE(log[0].body.empty());
  EXPECT_EQ(log[1].headers, (Headers{{"Authorization", "Bearer token-2"},
                                     {"Prefer", "IdType=\"ImmutableId\", p1, p2"},
                                     {"Accept", "application/json"},
                                     {"ConsistencyLevel", "eventual"},
                                     {"Content-Type", "application/json"}}));
  EXPECT_EQ(log[1].body, "{\"displayName\":\"New\"}");
  const auto tokens = h.tokens->requests();
  EXPECT_EQ(tokens[0].scopes, (std::vector<std::string>{"Mail.ReadWrite", "User.Read"}));
  EXPECT_EQ(tokens[0].account, 7);
  EXPECT_EQ(tokens[0].provider_account, "me@example.org");
  EXPECT_EQ(tokens[0].provider, ProviderKind::graph);
}

// A cursor naming anything but the service root gets neither a token nor a byte.
TEST(GraphClient, AddressesOutsideTheRootAreRefusedBeforeAnything) {
  ClientHarness h;
  for (const std::string cursor :
       {"https://localhost:4443/v1.0/me/mailFolders/delta", "https://root@127.0.0.1:4443/v1.0/me/messages",
        "https://127.0.0.1.other:4443/v1.0/me", "http://127.0.0.1:4443/v1.0/me/messages", "https://127.0.0.1:4443/other/x",
        "https://127.0.0.1:4443/v1.0/../x"}) {
    EXPECT_EQ(h.get(cursor).error(), ProviderError::refused_address()) << cursor;
  }
  EXPECT_TRUE(h.graph->log().empty());
  EXPECT_TRUE(h.tokens->requests().empty());
  auto outcomes = contract::run(h.client.batch({GraphRequest::get("https://evil.test/v1.0/me/messages/msg-100"),
                                                GraphRequest::get("/me/messages/msg-100?$select=id")},
                                               2));
  ASSERT_TRUE(outcomes.has_value());
  EXPECT_EQ(std::get<GraphError>((*outcomes)[0]), GraphError::refused_address());
  EXPECT_TRUE(std::holds_alternative<gjson::Json>((*outcomes)[1]));
  for (const auto& r : h.graph->log()) EXPECT_EQ(r.url.find("evil"), std::string::npos);
}

TEST(GraphClient, AClaimsChallengeIsRetriedWithItsClaimsAndClearedOnSuccess) {
  ClientHarness h;
  h.client.set_claims_challenge("older");
  h.graph->script("/me/messages/msg-100", status(401, {{"www-authenticate", kChallenge}}));
  ASSERT_TRUE(h.get("/me/messages/msg-100").has_value());
  const auto tokens = h.tokens->requests();
  ASSERT_EQ(tokens.size(), 2U);
  EXPECT_EQ(tokens[0].claims, std::nullopt);
  EXPECT_EQ(tokens[1].claims, "eyJjbGFpbXMi");
  EXPECT_FALSE(tokens[1].force_refresh);
  EXPECT_EQ(h.client.claims_challenge(), std::nullopt);
}

struct UnauthorizedCase {
  const char* name;
  std::vector<bool> challenges;  // per 401 answer
  std::vector<std::pair<bool, bool>> tokens;  // (claims, force_refresh) per token request
  std::optional<std::string> pending;
};

TEST(GraphClient, UnauthorizedAnswersAdoptTheChallengeAndForceOneRefresh) {
  const std::vector<UnauthorizedCase> cases = {
      {"challenge first", {true, false, false}, {{false, false}, {true, false}, {true, true}}, "eyJjbGFpbXMi"},
      {"no challenge", {false, false}, {{false, false}, {false, true}}, std::nullopt},
      {"challenge second", {false, true, false}, {{false, false}, {false, true}, {true, true}}, "eyJjbGFpbXMi"},
  };
  for (const auto& c : cases) {
    ClientHarness h;
    for (bool with : c.challenges) {
      Headers headers;
      if (with) headers.emplace_back("www-authenticate", kChallenge);
      h.graph->script("/me/messages/msg-100", status(401, headers));
    }
    EXPECT_EQ(h.get("/me/messages/msg-100").error(), ProviderError::unauthorized()) << c.name;
    const auto tokens = h.tokens->requests();
    ASSERT_EQ(tokens.size(), c.tokens.size()) << c.name;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      EXPECT_EQ(tokens[i].claims.has_value(), c.tokens[i].first) << c.name << " " << i;
      EXPECT_EQ(tokens[i].force_refresh, c.tokens[i].second) << c.name << " " << i;
    }
    EXPECT_EQ(h.client.claims_challenge(), c.pending) << c.name;
  }
}

TEST(GraphClient, TokenPortFailuresMapAndKeepAnAdoptedChallenge) {
  const std::vector<std::pair<AuthError, ProviderError>> cases = {
      {{AuthError::Kind::InteractionRequired, {}, {}}, ProviderError::unauthorized()},
      {{AuthError::Kind::NotSignedIn, {}, {}}, ProviderError::unauthorized()},
      {{AuthError::Kind::ConsentRequired, "https://consent", {}}, ProviderError::admin_consent_required("https://consent")},
      {{AuthError::Kind::AccessMissing, {}, {}}, ProviderError::access_missing()},
      {{AuthError::Kind::Unreachable, {}, "no network"}, ProviderError::sign_in_unreachable("no network")},
      {{AuthError::Kind::Failed, {}, "unexpected foreign error: gone"},
       ProviderError::sign_in_failed("unexpected foreign error: gone")},
      {{AuthError::Kind::Throttled, {}, {}, std::chrono::seconds(120)},
       ProviderError::sign_in_throttled(std::chrono::seconds(120))},
  };
  for (const auto& [auth, expected] : cases) {
    ClientHarness h;
    h.tokens->fail_next(auth);
    EXPECT_EQ(h.get("/me/messages/msg-100").error(), expected);
    EXPECT_TRUE(h.graph->log().empty());
  }
  // A challenge adopted before the token port fails is kept for the interactive sign-in.
  ClientHarness k;
  k.graph->script("/me/messages/msg-100", status(401, {{"www-authenticate", kChallenge}}));
  struct FailSecond final : public TokenProvider {
    int n = 0;
    Awaitable<std::expected<AccessToken, AuthError>> access_token(TokenRequest) override {
      if (++n == 2) co_return std::unexpected(AuthError{AuthError::Kind::InteractionRequired, {}, {}});
      co_return AccessToken{"t", 0};
    }
  };
  GraphClient client(test_settings(k.clock), AccountIdentity{}, k.transport, std::make_shared<FailSecond>());
  EXPECT_EQ(contract::run(client.send(GraphRequest::get("/me/messages/msg-100"), 2)).error(), ProviderError::unauthorized());
  EXPECT_EQ(client.claims_challenge(), "eyJjbGFpbXMi");
}

TEST(GraphClient, ThrottlingPausesFourTimesThenGivesUp) {
  ClientHarness h;
  for (int i = 0; i < 5; ++i) h.graph->script("/me/messages/msg-100", status(429, {{"retry-after", "0"}}));
  EXPECT_EQ(h.get("/me/messages/msg-100").error(), ProviderError::throttled(0s));
  EXPECT_EQ(h.clock->waits(), (std::vector<std::chrono::nanoseconds>{1s, 1s, 1s, 1s}));
  EXPECT_EQ(h.graph->count("/me/messages/msg-100"), 5U);
}

TEST(GraphClient, TransportFailures) {
  {
    ClientHarness h;
    h.transport->fail_next(TransportError{TransportError::Kind::Unreachable, "connection refused"});
    EXPECT_EQ(h.get("/me/messages/msg-100").error(), ProviderError::offline());
    EXPECT_TRUE(h.clock->waits().empty());
  }
  {
    ClientHarness h;
    h.draw = 9999;
    h.transport->fail_next(TransportError{TransportError::Kind::TimedOut, {}});
    h.transport->fail_next(TransportError{TransportError::Kind::TimedOut, {}});
    EXPECT_TRUE(h.get("/me/messages/msg-100").has_value());
    const auto waits = h.clock->waits();
    ASSERT_EQ(waits.size(), 2U);
    EXPECT_LT(waits[0], 1s);
    EXPECT_LT(waits[1], 2s);
    EXPECT_GT(waits[1], 1s);
  }
  {
    ClientHarness h;
    for (int i = 0; i < 3; ++i) h.transport->fail_next(TransportError{TransportError::Kind::Failed, "reset"});
    EXPECT_EQ(h.get("/me/messages/msg-100").error(), ProviderError::transient("transport failed: reset"));
  }
  {
    ClientHarness h;
    for (int i = 0; i < 3; ++i) h.graph->script("/me/messages/msg-100", status(500));
    EXPECT_EQ(h.get("/me/messages/msg-100").error(), ProviderError::transient("500 "));
    EXPECT_EQ(h.graph->count("/me/messages/msg-100"), 3U);
  }
}

// A request that creates or sends goes out once whatever comes back that may follow the work (a
// lost answer, a 5xx, a 503 or 504 with or without Retry-After); a 429 refused it unseen, and a
// refused connection never reached the service.
TEST(GraphClient, ACreationIsNeverSentAgainOnceItMayHaveArrived) {
  struct Case {
    const char* name;
    std::optional<TransportError> transport;
    int status;
    Headers headers;
    std::size_t sent;
    bool transient;
  };
  const std::vector<Case> cases = {
      {"timed out", TransportError{TransportError::Kind::TimedOut, {}}, 0, {}, 1, true},
      {"reset", TransportError{TransportError::Kind::Failed, "reset"}, 0, {}, 1, true},
      {"500", std::nullopt, 500, {}, 1, true},
      {"503 with Retry-After", std::nullopt, 503, {{"retry-after", "0"}}, 1, true},
      {"504", std::nullopt, 504, {}, 1, true},
      {"504 with Retry-After", std::nullopt, 504, {{"retry-after", "0"}}, 1, true},
      {"429", std::nullopt, 429, {{"retry-after", "0"}}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientHarness h;
    if (c.transport) {
      h.transport->fail_next(*c.transport);
    } else {
      h.graph->script("/me/messages/msg-100/send", status(c.status, c.headers), HttpMethod::Post);
    }
    const auto done = contract::run(h.client.send(GraphRequest::create("/me/messages/msg-100/send"), 1));
    // The fake logs what reached it; a transport failure stands in for a request that did.
    const std::size_t reached = h.graph->count("/me/messages/msg-100/send", HttpMethod::Post) + (c.transport ? 1 : 0);
    EXPECT_EQ(reached, c.sent);
    EXPECT_EQ(!done.has_value() && done.error().kind == ProviderError::Kind::Transient, c.transient);
    // The same request as a read is tried again.
    ClientHarness read;
    if (c.transport) {
      read.transport->fail_next(*c.transport);
    } else {
      read.graph->script("/me/messages/msg-100", status(c.status, c.headers));
    }
    EXPECT_TRUE(read.get("/me/messages/msg-100").has_value());
  }
  ClientHarness refused;
  refused.transport->fail_next(TransportError{TransportError::Kind::Unreachable, "connection refused"});
  EXPECT_EQ(contract::run(refused.client.send(GraphRequest::create("/me/messages/msg-100/send"), 1)).error(),
            ProviderError::offline());
}

TEST(GraphClient, BodiesThatAreEmptyOrNotJson) {
  ClientHarness h;
  h.graph->script("/me/x", status(204));
  h.graph->script("/me/y", status(200, {}, "{\"value\":[1,2"));
  h.graph->script("/me/z", status(200, {}, std::string(100000, '[') + std::string(100000, ']')));
  auto empty = contract::run(h.client.send_json(GraphRequest::get("/me/x"), 2));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->is_null());
  for (const char* path : {"/me/y", "/me/z"}) {
    auto bad = contract::run(h.client.send_json(GraphRequest::get(path), 2));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text.rfind("bad JSON from Graph: ", 0), 0U) << bad.error().text;
  }
}

TEST(GraphClient, RetryDelaysGrowAndStayBelowTheCap) {
  ClientHarness h;
  h.draw = 9999;
  EXPECT_EQ(h.client.retry_delay(0), 999'900'000ns);
  EXPECT_EQ(h.client.retry_delay(1), 1'999'800'000ns);
  EXPECT_LT(h.client.retry_delay(40), 300s);
  h.draw = 0;
  EXPECT_EQ(h.client.retry_delay(3), 0ns);
}

std::vector<GraphRequest> reads(int n) {
  std::vector<GraphRequest> out;
  for (int i = 0; i < n; ++i) out.push_back(GraphRequest::get("/me/messages/msg-" + std::to_string(100 + i) + "?$select=id"));
  return out;
}

TEST(GraphBatchSending, ChunksFollowTheClass) {
  for (auto [cls, calls] : {std::pair{2, 3}, std::pair{4, 15}}) {
    ClientHarness h;
    auto outcomes = contract::run(h.client.batch(reads(45), static_cast<std::uint8_t>(cls)));
    ASSERT_TRUE(outcomes.has_value());
    EXPECT_EQ(outcomes->size(), 45U);
    EXPECT_EQ(h.graph->count("/$batch"), static_cast<std::size_t>(calls));
    EXPECT_EQ(std::get<gjson::Json>((*outcomes)[44])["id"], "msg-144");
  }
}

TEST(GraphBatchSending, MixedItemsAreResentByTheirRules) {
  ClientHarness h;
  // Answers come back reversed; msg-101 is never answered; msg-102 and msg-103 are throttled once
  // (2 s and 7 s); msg-104 is refused; msg-105 is gone; msg-106 needs a new sign-in.
  h.graph->set_batch_filter([](std::string& json) {
    auto doc = nlohmann::json::parse(json);
    auto& r = doc["responses"];
    std::reverse(r.begin(), r.end());
    nlohmann::json kept = nlohmann::json::array();
    for (auto& item : r) {
      if (item["body"].is_object() && item["body"].value("id", "") == "msg-101") continue;
      kept.push_back(item);
    }
    doc["responses"] = kept;
    json = doc.dump();
  });
  h.graph->script_batch_item("/me/messages/msg-102", 429, "", {{"Retry-After", "2"}});
  h.graph->script_batch_item("/me/messages/msg-103", 503, "", {{"retry-after", "7"}});
  h.graph->script_batch_item("/me/messages/msg-104", 403, R"({"error":{"code":"ErrorAccessDenied","message":"no"}})");
  h.graph->script_batch_item("/me/messages/msg-105", 404, R"({"error":{"code":"ErrorItemNotFound"}})");
  h.graph->script_batch_item("/me/messages/msg-106", 401, "");
  auto outcomes = contract::run(h.client.batch(reads(7), 2));
  ASSERT_TRUE(outcomes.has_value());
  const auto& o = *outcomes;
  EXPECT_EQ(std::get<gjson::Json>(o[0])["id"], "msg-100");
  EXPECT_EQ(std::get<GraphError>(o[1]), GraphError::transient("missing batch response"));
  EXPECT_EQ(std::get<gjson::Json>(o[2])["id"], "msg-102");
  EXPECT_EQ(std::get<gjson::Json>(o[3])["id"], "msg-103");
  EXPECT_EQ(std::get<GraphError>(o[4]), GraphError::permanent("ErrorAccessDenied", "no"));
  EXPECT_EQ(std::get<GraphError>(o[5]), GraphError::not_found());
  EXPECT_EQ(std::get<GraphError>(o[6]), GraphError::unauthorized({}));
  // One pause of the longest delay, then the missing one alone twice more.
  EXPECT_EQ(h.clock->waits(), std::vector<std::chrono::nanoseconds>{7s});
  EXPECT_EQ(h.graph->count("/$batch"), 4U);
  EXPECT_EQ(h.graph->count("/me/messages/msg-101"), 4U);
  EXPECT_EQ(h.graph->count("/me/messages/msg-100"), 1U);
}

TEST(GraphBatchSending, AFailedBatchRequestFailsTheWholeCall) {
  ClientHarness g;
  auto first = contract::run(g.client.batch(reads(25), 2));
  ASSERT_TRUE(first.has_value());
  g.transport->fail_next(TransportError{TransportError::Kind::Unreachable, "down"});
  EXPECT_EQ(contract::run(g.client.batch(reads(25), 2)).error(), ProviderError::offline());
}

TEST(GraphUploadChunks, RetriesAndFailures) {
  const std::string url = std::string(kUploadBase) + "/nowhere";
  const auto chunk = Body::of("abc");
  {
    ClientHarness h;
    EXPECT_EQ(contract::run(h.client.send_upload_range("https://evil.test/upload/x", "bytes 0-2/3", chunk)).error(),
              ProviderError::permanent("badUploadSession", "an upload session outside the service's upload hosts"));
    EXPECT_TRUE(h.graph->log().empty());
  }
  struct Case {
    const char* name;
    std::vector<HttpResponse> answers;
    std::optional<ProviderError> expected;
    std::size_t tries;
    std::size_t asked;  // the session's status read before a chunk goes again
  };
  const std::vector<Case> cases = {
      {"two 500s then 200", {status(500), status(500), status(200)}, std::nullopt, 3, 2},
      {"three 500s", {status(500), status(500), status(500)}, ProviderError::transient("attachment upload failed"), 3, 2},
      {"three 429s", {status(429, {{"retry-after", "0"}}), status(429, {{"retry-after", "0"}}), status(429, {{"retry-after", "0"}})},
       ProviderError::throttled(0s), 3, 0},
      {"401", {status(401)}, ProviderError::transient("attachment upload failed"), 1, 0},
      {"400", {status(400, {}, R"({"error":{"code":"InvalidRange","message":"x"}})")},
       ProviderError::permanent("InvalidRange", "attachment upload failed"), 1, 0},
  };
  for (const auto& c : cases) {
    ClientHarness h;
    for (const auto& a : c.answers) h.graph->script("", a, HttpMethod::Put);
    // The session still expects the chunk's first byte: none of it arrived.
    for (int i = 0; i < 3; ++i) h.graph->script("", status(200, {}, R"({"nextExpectedRanges":["0"]})"), HttpMethod::Get);
    auto result = contract::run(h.client.send_upload_range(std::string(kRoot) + "/upload-session", "bytes 0-2/3", chunk));
    if (c.expected) {
      EXPECT_EQ(result.error(), *c.expected) << c.name;
    } else {
      EXPECT_TRUE(result.has_value()) << c.name;
    }
    EXPECT_EQ(h.graph->count("", HttpMethod::Put), c.tries) << c.name;
    EXPECT_EQ(h.graph->count("", HttpMethod::Get), c.asked) << c.name;
    EXPECT_TRUE(h.tokens->requests().empty()) << c.name;
    for (const auto& r : h.graph->log()) {
      EXPECT_FALSE(r.header("Authorization").has_value());
      if (r.method != HttpMethod::Put) continue;
      EXPECT_EQ(r.header("Content-Range"), "bytes 0-2/3");
      EXPECT_EQ(r.body, "abc");
    }
  }
  ClientHarness h;
  h.transport->fail_next(TransportError{TransportError::Kind::Unreachable, "refused"});
  EXPECT_EQ(contract::run(h.client.send_upload_range(url, "bytes 0-2/3", chunk)).error(), ProviderError::offline());
  // The chunk that completes the file is not sent again once it may have arrived; a 429 refused it.
  const std::vector<std::pair<HttpResponse, std::size_t>> last = {
      {status(500), 1}, {status(503, {{"retry-after", "0"}}), 1}, {status(504), 1}, {status(429, {{"retry-after", "0"}}), 2}};
  for (const auto& [answer, tries] : last) {
    ClientHarness k;
    k.graph->script("", answer, HttpMethod::Put);
    auto result = contract::run(k.client.send_upload_range(std::string(kRoot) + "/upload-session", "bytes 0-2/3", chunk, true));
    EXPECT_EQ(k.graph->log().size(), tries) << answer.status;
    if (tries == 1) {
      EXPECT_EQ(result.error(), ProviderError::transient("attachment upload failed")) << answer.status;
    }
  }
  ClientHarness lost;
  lost.transport->fail_next(TransportError{TransportError::Kind::Failed, "reset"});
  EXPECT_EQ(contract::run(lost.client.send_upload_range(url, "bytes 0-2/3", chunk, true)).error(),
            ProviderError::transient("attachment upload failed"));
  EXPECT_TRUE(lost.clock->waits().empty());
}

}  // namespace
}  // namespace velmorant::graph::testing

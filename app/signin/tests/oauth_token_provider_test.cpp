#include "velmorant/signin/oauth_token_provider.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "support/fakes.hpp"

namespace velmorant::signin {
namespace {

using namespace std::chrono_literals;

constexpr const char* kScope = "https://mail.example/auth/mail";
const std::string kKey = "gmail:person@example.com";

net::Response tokenAnswer(const std::string& access, std::optional<double> expiresIn = 3600,
                          std::optional<std::string> refresh = std::nullopt, std::optional<std::string> scope = kScope) {
  std::string body = R"({"access_token":")" + access + "\"";
  if (expiresIn) body += ",\"expires_in\":" + std::to_string(*expiresIn);
  if (refresh) body += R"(,"refresh_token":")" + *refresh + "\"";
  if (scope) body += R"(,"scope":")" + *scope + "\"";
  return {200, body + "}"};
}

class TokenProviderTest : public ::testing::Test {
 protected:
  TokenProviderTest() { store_->put(kKey, "rt-1"); }

  OAuthTokenProvider& provider() {
    if (!provider_) {
      OAuthConfig config;
      config.clientId = "client-1";
      config.tokenUrl = "https://auth.example/token";
      config.scopes = {kScope};
      config.requiredScopes = {kScope};
      provider_ = std::make_unique<OAuthTokenProvider>(ProviderKind::gmail, config, http_, store_,
                                                       [this] { return now(); }, log_);
    }
    return *provider_;
  }
  WallTime now() {
    std::lock_guard lock(clockMutex_);
    return now_;
  }
  void setNow(WallTime t) {
    std::lock_guard lock(clockMutex_);
    now_ = t;
  }
  static TokenRequest request(bool force = false, std::string account = "person@example.com") {
    TokenRequest r;
    r.provider = ProviderKind::gmail;
    r.account = 7;
    r.providerAccount = std::move(account);
    r.scopes = {kScope};
    r.forceRefresh = force;
    return r;
  }

  std::mutex clockMutex_;
  WallTime now_ = WallTime(std::chrono::milliseconds(1'800'000'000'000));
  std::function<std::expected<net::Response, net::TransportError>(const net::FormFields&)> answer_ =
      [](const net::FormFields&) { return tokenAnswer("at-1"); };
  std::shared_ptr<fakes::ScriptedHttp> http_ = std::make_shared<fakes::ScriptedHttp>(
      [this](const std::string&, const net::FormFields& f) { return answer_(f); });
  std::shared_ptr<fakes::MemoryStore> store_ = std::make_shared<fakes::MemoryStore>();
  std::shared_ptr<fakes::RecordingLog> log_ = std::make_shared<fakes::RecordingLog>();
  std::unique_ptr<OAuthTokenProvider> provider_;
};

TEST_F(TokenProviderTest, TheRefreshRequestAndTheCachedAnswer) {
  net::FormFields sent;
  answer_ = [&](const net::FormFields& f) {
    sent = f;
    return tokenAnswer("at-1", 120);
  };
  auto first = provider().accessToken(request());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->token, "at-1");
  EXPECT_EQ(first->expiresAtUnixMs, 1'800'000'120'000);
  EXPECT_EQ(sent, (net::FormFields{{"client_id", "client-1"}, {"grant_type", "refresh_token"}, {"refresh_token", "rt-1"}}));
  // Other scopes or claims are answered from the same entry.
  auto other = request();
  other.scopes = {"x"};
  other.claims = "{}";
  EXPECT_EQ(provider().accessToken(other), first);
  EXPECT_EQ(http_->calls.load(), 1);
}

TEST_F(TokenProviderTest, TheSixtySecondMarginBoundary) {
  const WallTime t0 = now();
  answer_ = [](const net::FormFields&) { return tokenAnswer("at-1", 120); };
  ASSERT_TRUE(provider().accessToken(request()).has_value());
  setNow(t0 + 60s - 1ms);
  ASSERT_TRUE(provider().accessToken(request()).has_value());
  EXPECT_EQ(http_->calls.load(), 1) << "expires a moment after the limit: used";
  setNow(t0 + 60s);
  ASSERT_TRUE(provider().accessToken(request()).has_value());
  EXPECT_EQ(http_->calls.load(), 2) << "expires exactly at the limit: not used";

  // Without expires_in: an hour, so used until 59 minutes after the answer.
  const WallTime t1 = now();
  answer_ = [](const net::FormFields&) { return tokenAnswer("at-2", std::nullopt); };
  auto forced = provider().accessToken(request(true));
  ASSERT_TRUE(forced.has_value());
  EXPECT_EQ(forced->expiresAtUnixMs, unixMillis(t1 + 3600s));
  setNow(t1 + 59min - 1ms);
  EXPECT_EQ(provider().accessToken(request())->token, "at-2");
  EXPECT_EQ(http_->calls.load(), 3);
  setNow(t1 + 59min);
  ASSERT_TRUE(provider().accessToken(request()).has_value());
  EXPECT_EQ(http_->calls.load(), 4);
}

TEST_F(TokenProviderTest, MillisecondsRoundHalvesAwayFromZero) {
  using std::chrono::microseconds;
  EXPECT_EQ(unixMillis(WallTime(microseconds(1500))), 2);
  EXPECT_EQ(unixMillis(WallTime(microseconds(1499))), 1);
  EXPECT_EQ(unixMillis(WallTime(microseconds(-1500))), -2);
  EXPECT_EQ(unixMillis(WallTime(microseconds(-1499))), -1);
}

TEST_F(TokenProviderTest, ConcurrentRequestsShareOneRefreshAndAForcedOneJoinsIt) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  answer_ = [released](const net::FormFields&) {
    released.wait();
    return tokenAnswer("at-shared");
  };
  auto& shared = provider();  // made before the callers start
  std::vector<std::future<TokenResult>> results;
  for (int i = 0; i < 4; ++i)
    results.push_back(std::async(std::launch::async, [&shared, i] { return shared.accessToken(request(i == 3)); }));
  std::this_thread::sleep_for(300ms);  // every caller is waiting by now
  release.set_value();
  for (auto& r : results) {
    const auto token = r.get();
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(token->token, "at-shared");
  }
  EXPECT_EQ(http_->calls.load(), 1);
}

TEST_F(TokenProviderTest, TwoAccountsRefreshAtTheSameTime) {
  store_->put("gmail:other@example.com", "rt-other");
  std::mutex m;
  std::condition_variable cv;
  int inside = 0;
  bool together = false;
  answer_ = [&](const net::FormFields& f) {
    std::unique_lock lock(m);
    ++inside;
    cv.notify_all();
    together = cv.wait_for(lock, 5s, [&] { return inside == 2; }) || together;
    return tokenAnswer("at-" + f.at("refresh_token"));
  };
  auto& shared = provider();
  auto a = std::async(std::launch::async, [&shared] { return shared.accessToken(request()); });
  auto b = std::async(std::launch::async, [&shared] { return shared.accessToken(request(false, "other@example.com")); });
  EXPECT_EQ(a.get()->token, "at-rt-1");
  EXPECT_EQ(b.get()->token, "at-rt-other");
  EXPECT_TRUE(together);
}

TEST_F(TokenProviderTest, RotationAndItsRaces) {
  struct Case {
    const char* name;
    std::function<void(fakes::MemoryStore&)> meanwhile;  // while the request runs
    bool failWrite;
    std::optional<std::string> stored;
    bool logged;
  };
  const Case cases[] = {
      {"saved when the store still holds the sent token", [](auto&) {}, false, "rt-2", false},
      {"not saved after a sign-out", [](auto& s) { (void)s.remove(kKey); }, false, std::nullopt, false},
      {"not saved after a new sign-in", [](auto& s) { s.put(kKey, "rt-new-sign-in"); }, false, "rt-new-sign-in", false},
      {"a failed save is logged and the request succeeds", [](auto&) {}, true, "rt-1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_ = std::make_shared<fakes::MemoryStore>();
    store_->put(kKey, "rt-1");
    store_->failWrites = c.failWrite;
    log_ = std::make_shared<fakes::RecordingLog>();
    provider_.reset();
    answer_ = [&](const net::FormFields&) {
      c.meanwhile(*store_);
      return tokenAnswer("at-1", 3600, "rt-2");
    };
    auto token = provider().accessToken(request());
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(store_->get(kKey), c.stored);
    EXPECT_EQ(log_->texts().size(), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_EQ(log_->texts()[0], "tokens: rotated refresh token not saved: <private>");
    }
  }
  // The same refresh token back: no second read.
  store_->put(kKey, "rt-1");
  store_->reads = 0;
  answer_ = [](const net::FormFields&) { return tokenAnswer("at-1", 3600, "rt-1"); };
  ASSERT_TRUE(provider().accessToken(request(true)).has_value());
  EXPECT_EQ(store_->reads.load(), 1);
}

TEST_F(TokenProviderTest, RefusalsAndFailures) {
  struct Case {
    const char* name;
    std::expected<net::Response, net::TransportError> answer;
    AuthFailure error;
    std::string log;
    bool cacheKept;
  };
  const Case cases[] = {
      {"invalid_grant", net::Response{400, R"({"error":"invalid_grant"})"}, authFailure(AuthError::InteractionRequired{}),
       "tokens: token refresh refused: 400 invalid_grant", false},
      // RFC 6749 5.2 and https://developers.google.com/identity/protocols/oauth2/native-app: a
      // secret Google no longer takes (rotated or mistyped after the sign-in) is 401
      // invalid_client "Unauthorized"; it and the other refusals of the client are said, with
      // where they are mended, and never retried as a passing failure.
      {"a secret no longer taken", net::Response{401, R"({"error":"invalid_client","error_description":"Unauthorized"})"},
       authFailure(AuthError::Refused{googleRefusalText({"invalid_client", std::nullopt, "Unauthorized"}).sentence}),
       "tokens: token refresh refused: 401 invalid_client", false},
      // At a refresh Google answers unauthorized_client "Unauthorized" when the refresh token was
      // made for another client than the one sent (public reports against Google's client
      // libraries, github.com/googleapis/google-api-dotnet-client/issues/2802): signing in again
      // with the client now configured mends it, so the account asks for that.
      {"a sign-in made with another client",
       net::Response{401, R"({"error":"unauthorized_client","error_description":"Unauthorized"})"},
       authFailure(AuthError::InteractionRequired{std::string(kGoogleRefreshOtherClientText)}),
       "tokens: token refresh refused: 401 unauthorized_client", false},
      // https://support.google.com/cloud/answer/6158849: a deleted client is restored within 30
      // days, or replaced.
      {"a deleted client",
       net::Response{401, R"({"error":"deleted_client","error_description":"The OAuth client was deleted."})"},
       authFailure(AuthError::Refused{kGoogleDeletedClientText}), "tokens: token refresh refused: 401 other", false},
      {"the secret gone from sign-in.conf",
       net::Response{400, R"({"error":"invalid_request","error_description":"client_secret is missing."})"},
       authFailure(AuthError::Refused{googleSecretMissing().sentence}), "tokens: token refresh refused: 400 invalid_request",
       false},
      {"another code", net::Response{400, R"({"error":"invalid_scope"})"},
       authFailure(AuthError::Refused{googleRefusalText({"invalid_scope", std::nullopt, ""}).sentence}),
       "tokens: token refresh refused: 400 invalid_scope", false},
      {"a code nobody knows, here the request echoed back",
       net::Response{400, R"({"error":"grant_type=refresh_token&refresh_token=rt-1&client_id=client-1"})"},
       authFailure(AuthError::Refused{googleRefusalText({"other", std::nullopt, ""}).sentence}),
       "tokens: token refresh refused: 400 other", false},
      // The service's own passing trouble (a 5xx, or its codes for it) is tried again, and said as
      // a sign-in service that can't be reached; so is no answer at all (below).
      {"no code", net::Response{503, "busy"}, authFailure(AuthError::Unreachable{"token request failed"}),
       "tokens: token refresh refused: 503 -", false},
      {"server_error", net::Response{500, R"({"error":"server_error"})"},
       authFailure(AuthError::Unreachable{"token refused: server_error"}),
       "tokens: token refresh refused: 500 server_error", false},
      {"temporarily_unavailable", net::Response{400, R"({"error":"temporarily_unavailable"})"},
       authFailure(AuthError::Unreachable{"token refused: temporarily_unavailable"}),
       "tokens: token refresh refused: 400 temporarily_unavailable", false},
      // An answer that can't be used is tried again too, but is no service out of reach.
      {"200 not a token answer", net::Response{200, R"({"token":"x"})"}, authFailed("token request failed"),
       "tokens: token refresh refused: 200 -", false},
      {"a proxy's page", net::Response{403, "<html>Forbidden</html>"}, authFailed("token request failed"),
       "tokens: token refresh refused: 403 -", false},
      {"scope lost", tokenAnswer("at-9", 3600, std::nullopt, "openid"), authFailure(AuthError::AccessMissing{}),
       "tokens: token lacks a required scope: openid", false},
      {"transport", std::unexpected(net::TransportError{net::TransportError::Kind::connection, "refused"}),
       authFailure(AuthError::Unreachable{"token request failed"}), "tokens: token refresh failed: <private>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    provider_.reset();
    log_ = std::make_shared<fakes::RecordingLog>();
    answer_ = [](const net::FormFields&) { return tokenAnswer("at-cached"); };
    ASSERT_TRUE(provider().accessToken(request()).has_value());
    answer_ = [&](const net::FormFields&) { return c.answer; };
    const auto forced = provider().accessToken(request(true));
    ASSERT_FALSE(forced.has_value());
    EXPECT_EQ(forced.error(), c.error);
    EXPECT_EQ(log_->texts(), std::vector<std::string>{c.log});
    EXPECT_EQ(store_->get(kKey), "rt-1") << "the stored token is never deleted here";
    const int before = http_->calls.load();
    const auto next = provider().accessToken(request());
    EXPECT_EQ(http_->calls.load() == before, c.cacheKept) << "cache entry kept or dropped";
    EXPECT_EQ(log_->everything().find("rt-1"), std::string::npos);
    if (const auto* refused = std::get_if<AuthError>(&forced.error()); refused) {
      if (const auto* r = std::get_if<AuthError::Refused>(&refused->value))
        EXPECT_EQ(r->message.find("rt-1"), std::string::npos) << "the sentence never holds the token";
    }
  }
}

// RFC 6585 4: a 429 asks to wait, its Retry-After saying how long. The account's token requests
// wait that long (at most five minutes; a minute when it says nothing), whoever asks meanwhile,
// forced or not, and the first one after it is the only one sent (three went out within a
// Retry-After of 120 s).
TEST_F(TokenProviderTest, ARequestToWaitIsWaitedForAndAskedOnceAfterIt) {
  struct Case {
    const char* name;
    std::optional<std::chrono::seconds> retryAfter;
    std::chrono::seconds wait;
  };
  const Case cases[] = {
      {"its Retry-After", 120s, 120s},
      {"none given", std::nullopt, 60s},
      {"more than five minutes", 2h, 300s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    provider_.reset();
    const int before = http_->calls.load();
    const WallTime t0 = now();
    answer_ = [&](const net::FormFields&) {
      net::Response busy{429, "Too Many Requests"};
      busy.retryAfter = c.retryAfter;
      return busy;
    };
    const auto first = provider().accessToken(request());
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error(), authFailure(AuthError::Throttled{static_cast<std::int64_t>(
                                 std::chrono::milliseconds(c.wait).count())}));
    answer_ = [](const net::FormFields&) { return tokenAnswer("at-after"); };
    for (const auto at : {1s, c.wait / 2, c.wait - 1s}) {
      setNow(t0 + at);
      for (const bool force : {false, true}) {
        const auto held = provider().accessToken(request(force));
        ASSERT_FALSE(held.has_value());
        EXPECT_EQ(held.error(), authFailure(AuthError::Throttled{static_cast<std::int64_t>(
                                    std::chrono::milliseconds(c.wait - at).count())}));
      }
    }
    EXPECT_EQ(http_->calls.load(), before + 1) << "nothing is sent while the service asks to wait";
    setNow(t0 + c.wait);
    const auto after = provider().accessToken(request());
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->token, "at-after");
    EXPECT_EQ(provider().accessToken(request()), after);
    EXPECT_EQ(http_->calls.load(), before + 2) << "one request once the wait is over";
  }
  // Another account is not held by this one's wait.
  store_->put("gmail:other@example.com", "rt-other");
  answer_ = [](const net::FormFields&) { return net::Response{429, "Too Many Requests"}; };
  provider_.reset();
  ASSERT_FALSE(provider().accessToken(request()).has_value());
  answer_ = [](const net::FormFields&) { return tokenAnswer("at-other"); };
  EXPECT_TRUE(provider().accessToken(request(false, "other@example.com")).has_value());
}

TEST_F(TokenProviderTest, NothingIsSentWithoutAStoredToken) {
  // A keyring that does not give the token is the account's state, said as what it is: locked,
  // or none answering (a locked one read as "signed out").
  store_->failReads = true;
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "locked" : "none answers");
    store_->locked = locked;
    log_ = std::make_shared<fakes::RecordingLog>();
    provider_.reset();
    auto unreadable = provider().accessToken(request());
    ASSERT_FALSE(unreadable.has_value());
    const StoreError error{0, "", locked ? StoreError::Kind::locked : StoreError::Kind::unavailable};
    EXPECT_EQ(unreadable.error(), authFailure(AuthError::Refused{keyringReadText(error)}));
    EXPECT_NE(keyringReadText(error).find(locked ? "keyring is locked" : "no keyring answers"), std::string::npos);
    EXPECT_EQ(log_->texts(), std::vector<std::string>{"tokens: refresh token unreadable: <private>"});
  }
  store_->locked = false;
  store_->failReads = false;
  auto missing = provider().accessToken(request(false, "nobody@example.com"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), authFailure(AuthError::NotSignedIn{}));
  EXPECT_EQ(http_->calls.load(), 0);
}

TEST_F(TokenProviderTest, NothingIsSentWithoutAClientId) {
  OAuthConfig config;
  config.tokenUrl = "https://auth.example/token";
  config.scopes = {kScope};
  config.requiredScopes = {kScope};
  OAuthTokenProvider unconfigured(ProviderKind::gmail, config, http_, store_, [this] { return now(); }, log_);
  const auto refused = unconfigured.accessToken(request(true));
  ASSERT_FALSE(refused.has_value());
  // Said as what it is, naming where the id goes (it read as the sign-in service out of reach).
  EXPECT_EQ(refused.error(), authFailure(AuthError::Refused{missingClientId(ProviderKind::gmail).sentence}));
  EXPECT_NE(missingClientId(ProviderKind::gmail).sentence.find("sign-in.conf"), std::string::npos);
  EXPECT_EQ(http_->calls.load(), 0);
  EXPECT_EQ(log_->texts(), std::vector<std::string>{"tokens: token refresh not sent: no client id"});
}

}  // namespace
}  // namespace velmorant::signin

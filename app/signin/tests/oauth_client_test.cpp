#include "velmorant/signin/oauth_client.hpp"

#include <gtest/gtest.h>

#include "support/fakes.hpp"
#include "velmorant/signin/coordinator.hpp"
#include "velmorant/signin/loopback_web_session.hpp"
#include "velmorant/signin/oauth_token_provider.hpp"
#include "velmorant/signin/refusals.hpp"

namespace velmorant::signin {
namespace {

using namespace std::chrono_literals;
using Kind = SignInError::Kind;

class OAuthClientTest : public ::testing::Test {
 protected:
  OAuthClientTest()
      : browser_(google_.caFile()),
        session_(std::make_shared<LoopbackWebSession>([this](const std::string& url) { return browser_.open(url); })),
        http_(std::make_shared<CurlOAuthHttp>(net::Settings{google_.caFile()})),
        store_(std::make_shared<fakes::MemoryStore>()),
        log_(std::make_shared<fakes::RecordingLog>()) {}

  OAuthSignInClient client(std::optional<std::string> missingText = std::nullopt,
                           std::chrono::milliseconds revokeTimeout = 10s, std::string secret = {}) {
    auto config = OAuthConfig::make(google_.config());
    EXPECT_TRUE(config.has_value());
    config->clientSecret = std::move(secret);
    return OAuthSignInClient(ProviderKind::gmail, *config, {session_, http_, store_, log_}, std::move(missingText),
                             revokeTimeout);
  }

  // Nothing secret ever reaches the log, not even as a private argument.
  void expectNoSecretsLogged() {
    const std::string all = log_->everything();
    for (const char* secret : {"rt-", "at-", "code-", "code_verifier"}) EXPECT_EQ(all.find(secret), std::string::npos) << all;
  }

  fakes::FakeGoogle google_;
  fakes::TestBrowser browser_;
  std::shared_ptr<LoopbackWebSession> session_;
  std::shared_ptr<CurlOAuthHttp> http_;
  std::shared_ptr<fakes::MemoryStore> store_;
  std::shared_ptr<fakes::RecordingLog> log_;
};

TEST_F(OAuthClientTest, AGmailSignInEndToEnd) {
  auto c = client();
  const auto account = c.signIn(std::nullopt);
  ASSERT_TRUE(account.has_value()) << account.error().description();
  EXPECT_EQ(account->providerAccount, "person@example.com");
  EXPECT_EQ(account->username, "Person@Example.COM");
  EXPECT_EQ(account->loginName, "Person@Example.COM");
  EXPECT_EQ(account->displayName, std::nullopt);
  EXPECT_EQ(account->grantedScopes, std::vector<std::string>{fakes::FakeGoogle::kScope});
  const auto items = store_->items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items.begin()->first, "gmail:person@example.com");
  EXPECT_EQ(items.begin()->second.rfind("rt-", 0), 0u);

  browser_.settle();
  const auto visits = browser_.visits();
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].authorizeStatus, 302);
  EXPECT_EQ(visits[0].callbackStatus, 200);
  EXPECT_EQ(visits[0].callbackBody, kLoopbackAnswerPage);
  // The redirect the listener answered is the one in the authorize address and in the exchange.
  const auto query = queryItems(visits[0].authorizeUrl);
  const std::string redirect = query.at("redirect_uri");
  EXPECT_EQ(redirect.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(redirect.substr(redirect.size() - 15), "/oauth2redirect");
  EXPECT_FALSE(query.contains("login_hint"));
  const auto forms = google_.tokenForms();
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0].at("redirect_uri"), redirect);
  EXPECT_EQ(forms[0].at("grant_type"), "authorization_code");
  EXPECT_FALSE(forms[0].contains("client_secret"));
  EXPECT_EQ(forms[0].size(), 5u);
  // The listener is closed once the callback came.
  EXPECT_EQ(fakes::plainRequest(visits[0].location).status, 0);
  EXPECT_TRUE(log_->records().empty());
}

TEST_F(OAuthClientTest, SigningInAgainOffersTheAccountsAddressAsTheHint) {
  auto c = client();
  ASSERT_TRUE(c.signIn(std::nullopt, std::string("Person@Example.COM")).has_value());
  browser_.settle();
  const auto visits = browser_.visits();
  ASSERT_EQ(visits.size(), 1u);
  const auto query = queryItems(visits[0].authorizeUrl);
  EXPECT_EQ(query.at("login_hint"), "Person@Example.COM");
  EXPECT_EQ(query.at("prompt"), "select_account consent");
}

TEST_F(OAuthClientTest, EveryFailureOfTheSignIn) {
  using B = fakes::FakeGoogle::Behaviour;
  struct Case {
    const char* name;
    std::function<void(B&)> set;
    SignInError error;
    std::optional<std::string> log;
  };
  const auto body = [](int status, const char* text) { return std::optional(std::pair<int, std::string>{status, text}); };
  // Google's own refusal, in the sentence that says what to do.
  const auto refusedBy = [](const char* code, const char* description = "", const char* error = "") {
    return SignInError::refused(googleRefusalText({code, std::nullopt, description, error}));
  };
  const auto refusedAt = [](const char* code) {
    return std::optional<std::string>(std::string("sign-in: sign-in refused at the provider: ") + code + " <private>");
  };
  const Case cases[] = {
      {"callback access_denied", [](B& b) { b.callbackError = "access_denied"; }, SignInError::of(Kind::canceled),
       refusedAt("access_denied")},
      {"callback admin_policy_enforced", [](B& b) { b.callbackError = "admin_policy_enforced"; },
       SignInError::of(Kind::refused, kOrganizationRefusedText), refusedAt("admin_policy_enforced")},
      {"callback org_internal", [](B& b) { b.callbackError = "org_internal"; }, refusedBy("org_internal"),
       refusedAt("org_internal")},
      {"callback other error", [](B& b) { b.callbackError = "server_error"; }, refusedBy("server_error"),
       refusedAt("server_error")},
      {"callback error nobody knows", [](B& b) { b.callbackError = "some_new_refusal"; },
       refusedBy("other", "", "some_new_refusal"), refusedAt("other")},
      {"no code", [](B& b) { b.omitCode = true; }, SignInError::of(Kind::noCode), {}},
      {"exchange refused", [&](B& b) { b.exchangeAnswer = body(400, R"({"error":"invalid_grant"})"); },
       refusedBy("invalid_grant"), "sign-in: code exchange failed: 400 invalid_grant <private>"},
      {"exchange refused by policy", [&](B& b) { b.exchangeAnswer = body(400, R"({"error":"admin_policy_enforced"})"); },
       SignInError::of(Kind::refused, kOrganizationRefusedText),
       "sign-in: code exchange failed: 400 admin_policy_enforced <private>"},
      {"exchange refused with a code nobody knows",
       [&](B& b) { b.exchangeAnswer = body(400, R"({"error":"code=4/secret&code_verifier=v"})"); }, refusedBy("other"),
       "sign-in: code exchange failed: 400 other <private>"},
      {"exchange answer not a token", [&](B& b) { b.exchangeAnswer = body(200, R"({"token":"x"})"); },
       SignInError::of(Kind::badResponse), "sign-in: code exchange failed: 200 - <private>"},
      // The service's own state, not the client's set-up (RFC 6585 4: 429 asks to wait; a 5xx is
      // the server's failure): it was read as a client to check in the console.
      {"exchange answered 429", [&](B& b) { b.exchangeAnswer = body(429, R"({"error":"rate_limit_exceeded"})"); },
       SignInError::refused(serviceStateText(ProviderKind::gmail, TokenServiceState::throttled)),
       "sign-in: code exchange failed: 429 other <private>"},
      {"exchange answered 503", [&](B& b) { b.exchangeAnswer = body(503, "<html>Service Unavailable</html>"); },
       SignInError::refused(serviceStateText(ProviderKind::gmail, TokenServiceState::busy)),
       "sign-in: code exchange failed: 503 - <private>"},
      // A Desktop client without its secret, and with a wrong one, as Google answers them.
      {"exchange without the secret", [](B& b) { b.clientSecret = "GOCSPX-right"; },
       SignInError::refused(googleSecretMissing()), "sign-in: code exchange failed: 400 invalid_request <private>"},
      {"exchange with a wrong secret", [](B& b) { b.clientSecret = "GOCSPX-other"; },
       refusedBy("invalid_client", "Unauthorized"), "sign-in: code exchange failed: 401 invalid_client <private>"},
      {"profile: the Gmail API not enabled",
       [&](B& b) {
         b.profileAnswer = body(403, R"({"error":{"code":403,"errors":[{"domain":"usageLimits","reason":"accessNotConfigured"}],)"
                                     R"("status":"PERMISSION_DENIED","details":[{"reason":"SERVICE_DISABLED"}]}})");
       },
       SignInError::refused(*gmailProfileRefusalText(403, {"accessNotConfigured"}, "")),
       "sign-in: profile refused: 403 SERVICE_DISABLED"},
      {"profile: an account without Gmail",
       [&](B& b) {
         b.profileAnswer = body(400, R"({"error":{"code":400,"message":"Mail service not enabled",)"
                                     R"("errors":[{"reason":"failedPrecondition"}],"status":"FAILED_PRECONDITION"}})");
       },
       SignInError::refused(*gmailProfileRefusalText(400, {"failedPrecondition"}, "")),
       "sign-in: profile refused: 400 failedPrecondition"},
      {"required scope not granted", [](B& b) { b.grantedScope = "openid email"; },
       SignInError::of(Kind::accessMissing, kDefaultMissingAccessText), "sign-in: sign-in granted too little: openid email"},
      {"no refresh token", [](B& b) { b.issueRefreshToken = false; }, SignInError::of(Kind::noRefreshToken), {}},
      {"profile 403 for a missing scope",
       [&](B& b) {
         b.profileAnswer = body(403, R"({"error":{"code":403,"errors":[{"reason":"insufficientPermissions"}]}})");
       },
       SignInError::of(Kind::accessMissing, kDefaultMissingAccessText), "sign-in: profile refused for a missing scope"},
      {"profile 403 for another reason",
       [&](B& b) { b.profileAnswer = body(403, R"({"error":{"errors":[{"reason":"rateLimitExceeded"}]}})"); },
       SignInError::of(Kind::badResponse), "sign-in: profile not read: 403"},
      {"profile address without @", [](B& b) { b.profileAddress = "person.example.com"; },
       SignInError::of(Kind::badResponse), "sign-in: profile not read: 200"},
      {"profile empty object", [&](B& b) { b.profileAnswer = body(200, "{}"); }, SignInError::of(Kind::badResponse),
       "sign-in: profile not read: 200"},
      {"profile not JSON", [&](B& b) { b.profileAnswer = body(200, "<html>"); }, SignInError::of(Kind::badResponse),
       "sign-in: profile not read: 200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    google_.behaviour = {};
    c.set(google_.behaviour);
    log_ = std::make_shared<fakes::RecordingLog>();
    // The wrong secret case sends one; every other case sends none.
    const bool wrongSecret = google_.behaviour.clientSecret == "GOCSPX-other";
    const auto result = client(std::nullopt, 10s, wrongSecret ? "GOCSPX-wrong" : "").signIn(std::nullopt);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    const auto texts = log_->texts();
    if (c.log) {
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_EQ(texts[0], *c.log);
    } else {
      EXPECT_TRUE(texts.empty());
    }
    EXPECT_TRUE(store_->items().empty()) << "nothing is written before the profile is read";
    expectNoSecretsLogged();
  }
}

// A redirect that does not carry the attempt's state is not its answer: the listener answers it
// and waits on, so the attempt ends only by its time limit, with nothing exchanged or kept.
TEST_F(OAuthClientTest, ARedirectWithoutTheAttemptsStateIsIgnored) {
  using B = fakes::FakeGoogle::Behaviour;
  struct Case {
    const char* name;
    std::function<void(B&)> set;
  };
  const Case cases[] = {
      {"another state, with an error", [](B& b) { b.callbackError = "access_denied", b.wrongState = true; }},
      {"no state", [](B& b) { b.omitState = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    google_.behaviour = {};
    c.set(google_.behaviour);
    fakes::TestBrowser browser(google_.caFile());
    auto session = std::make_shared<LoopbackWebSession>([&](const std::string& url) { return browser.open(url); }, 1500ms);
    auto config = OAuthConfig::make(google_.config());
    ASSERT_TRUE(config.has_value());
    OAuthSignInClient signIn(ProviderKind::gmail, *config, {session, http_, store_, log_});
    const auto result = signIn.signIn(std::nullopt);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Kind::canceled);
    browser.settle();
    ASSERT_EQ(browser.visits().size(), 1u);
    EXPECT_EQ(browser.visits()[0].callbackStatus, 400);
    EXPECT_EQ(browser.visits()[0].callbackBody, kLoopbackOtherRequestPage);
    EXPECT_TRUE(google_.tokenForms().empty());
    EXPECT_TRUE(store_->items().empty());
  }
}

// A "No" on Google's consent page comes back as error=access_denied
// (https://developers.google.com/identity/protocols/oauth2/native-app, "Handle the OAuth 2.0
// server response"): the sign-in is cancelled, and the browser's page says so, as Microsoft's
// does (it said that Google's answer couldn't be used).
TEST_F(OAuthClientTest, ANoOnTheConsentPageIsSaidAsCancelled) {
  google_.behaviour.callbackError = "access_denied";
  const auto result = client().signIn(std::nullopt);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), SignInError::of(Kind::canceled));
  browser_.settle();
  ASSERT_EQ(browser_.visits().size(), 1u);
  EXPECT_EQ(browser_.visits().front().callbackBody, loopbackPage(std::string(kSignInCancelledText)));
}

TEST_F(OAuthClientTest, TheProvidersOwnTextAndTheFirstOfTwoCodes) {
  google_.behaviour.grantedScope = "openid";
  auto refused = client("Allow Gmail access.").signIn(std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), SignInError::of(Kind::accessMissing, "Allow Gmail access."));

  google_.behaviour = {};
  google_.behaviour.twoCodes = true;
  auto account = client().signIn(std::nullopt);
  ASSERT_TRUE(account.has_value()) << account.error().description();
  EXPECT_EQ(google_.tokenForms().back().at("code").rfind("code-", 0), 0u);
}

TEST_F(OAuthClientTest, PortFailuresPassThrough) {
  store_->failWrites = true;
  auto write = client().signIn(std::nullopt);
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().kind, Kind::store);

  browser_.refuse = true;
  auto browser = client().signIn(std::nullopt);
  ASSERT_FALSE(browser.has_value());
  EXPECT_EQ(browser.error(), SignInError::of(Kind::badResponse));
  browser_.refuse = false;

  // A token endpoint that is not there: the transport's error, unchanged.
  auto config = *OAuthConfig::make(google_.config());
  config.tokenUrl = "https://127.0.0.1:1/token";
  store_->failWrites = false;
  OAuthSignInClient unreachable(ProviderKind::gmail, config, {session_, http_, store_, log_});
  auto transport = unreachable.signIn(std::nullopt);
  ASSERT_FALSE(transport.has_value());
  EXPECT_EQ(transport.error().kind, Kind::transport);
}

TEST_F(OAuthClientTest, RevocationOutcomes) {
  using B = fakes::FakeGoogle::Behaviour;
  const std::string key = "gmail:person@example.com";
  struct Case {
    const char* name;
    std::function<void(B&)> set;
    AccessRevocation outcome;
  };
  const auto body = [](int status, std::string text) { return std::optional(std::pair<int, std::string>{status, text}); };
  const Case cases[] = {
      {"revoked", [](B&) {}, {true, {}}},
      {"200 whatever the body", [&](B& b) { b.revokeAnswer = body(200, "not json"); }, {true, {}}},
      {"refused with a code", [&](B& b) { b.revokeAnswer = body(400, R"({"error":"invalid_token"})"); },
       AccessRevocation::failed("refused_400_invalid_token")},
      {"code with a capital", [&](B& b) { b.revokeAnswer = body(400, R"({"error":"Invalid_token"})"); },
       AccessRevocation::failed("refused_400")},
      {"code with a digit", [&](B& b) { b.revokeAnswer = body(400, R"({"error":"invalid_token2"})"); },
       AccessRevocation::failed("refused_400")},
      {"code of 41 characters", [&](B& b) { b.revokeAnswer = body(400, R"({"error":")" + std::string(41, 'a') + "\"}"); },
       AccessRevocation::failed("refused_400")},
      {"code holding the token", [&](B& b) { b.revokeAnswer = body(400, R"({"error":"xx_secret_xx"})"); },
       AccessRevocation::failed("refused_400")},
      {"no code", [&](B& b) { b.revokeAnswer = body(503, ""); }, AccessRevocation::failed("refused_503")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    google_.behaviour = {};
    c.set(google_.behaviour);
    store_->put(key, "secret");
    log_ = std::make_shared<fakes::RecordingLog>();
    EXPECT_EQ(client().revokeAccess("person@example.com"), c.outcome);
    EXPECT_EQ(google_.revoked().back(), "secret");
    EXPECT_EQ(store_->get(key), "secret") << "revoking leaves the stored token";
    if (!c.outcome.revoked) {
      EXPECT_EQ(log_->texts(), std::vector<std::string>{"sign-in: access not removed at the provider: " + c.outcome.code});
    }
    EXPECT_EQ(log_->everything().find("secret"), std::string::npos);
  }
}

TEST_F(OAuthClientTest, RevocationWithoutARequest) {
  const std::string account = "person@example.com";
  EXPECT_EQ(client().revokeAccess(account), AccessRevocation::failed("no_refresh_token"));
  EXPECT_FALSE(client().canRevoke(account));
  store_->put("gmail:" + account, "secret");
  EXPECT_TRUE(client().canRevoke(account));
  store_->failReads = true;
  EXPECT_EQ(client().revokeAccess(account), AccessRevocation::failed("keychain_unreadable"));
  EXPECT_FALSE(client().canRevoke(account));
  store_->failReads = false;

  auto config = *OAuthConfig::make(google_.config());
  config.revokeUrl.reset();
  OAuthSignInClient noRevoke(ProviderKind::gmail, config, {session_, http_, store_, log_});
  EXPECT_FALSE(noRevoke.canRevoke(account));
  EXPECT_EQ(noRevoke.revokeAccess(account), AccessRevocation::failed("not_offered"));

  config = *OAuthConfig::make(google_.config());
  config.revokeUrl = "https://127.0.0.1:1/revoke";
  OAuthSignInClient unreachable(ProviderKind::gmail, config, {session_, http_, store_, log_});
  EXPECT_EQ(unreachable.revokeAccess(account), AccessRevocation::failed("request_failed"));
  EXPECT_TRUE(google_.revoked().empty());
}

TEST_F(OAuthClientTest, ASlowRevocationTimesOutAndItsRequestIsCancelled) {
  store_->put("gmail:person@example.com", "secret");
  google_.behaviour.revokeDelay = 2500ms;
  EXPECT_EQ(client(std::nullopt, 600ms).revokeAccess("person@example.com"), AccessRevocation::failed("timeout"));
  // Given up before the service answered (a loaded machine may not even have sent it yet).
  EXPECT_LE(google_.revoked().size(), 1u);
  EXPECT_EQ(google_.revokeAnswered.load(), 0);
  EXPECT_EQ(log_->texts(), std::vector<std::string>{"sign-in: access not removed at the provider: timeout"});
}

TEST_F(OAuthClientTest, ForgetDeletesTheStoredToken) {
  store_->put("gmail:person@example.com", "secret");
  store_->put("graph:person@example.com", "other");
  ASSERT_TRUE(client().forget("person@example.com").has_value());
  EXPECT_EQ(store_->get("gmail:person@example.com"), std::nullopt);
  EXPECT_EQ(store_->get("graph:person@example.com"), "other");
  EXPECT_TRUE(client().forget("person@example.com").has_value());
  store_->failRemoves = true;
  auto failed = client().forget("person@example.com");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, Kind::store);
}

// A provider without a client id: no browser opens, no request reaches the provider, and the
// coordinator says what is missing and where to read how to give it.
// A Google Desktop client: its secret goes in the code exchange and in every refresh as a form
// field, never in the authorize address or a log line.
TEST_F(OAuthClientTest, TheDesktopClientsSecretGoesInEveryTokenRequestAndNowhereElse) {
  const std::string secret = "GOCSPX-s3cr3t-value";
  google_.behaviour.clientSecret = secret;
  const auto account = client(std::nullopt, 10s, secret).signIn(std::nullopt);
  ASSERT_TRUE(account.has_value()) << account.error().description();
  const auto targets = google_.authorizeTargets();
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].find(secret), std::string::npos);
  EXPECT_EQ(targets[0].find("client_secret"), std::string::npos);

  auto config = OAuthConfig::make(google_.config());
  ASSERT_TRUE(config.has_value());
  config->clientSecret = secret;
  OAuthTokenProvider tokens(ProviderKind::gmail, *config, http_, store_, [] { return std::chrono::system_clock::now(); },
                            log_);
  TokenRequest request;
  request.provider = ProviderKind::gmail;
  request.account = 1;
  request.providerAccount = "person@example.com";
  request.scopes = {fakes::FakeGoogle::kScope};
  const auto token = tokens.accessToken(request);
  ASSERT_TRUE(token.has_value());
  const auto forms = google_.tokenForms();
  ASSERT_EQ(forms.size(), 2u);
  for (const auto& form : forms) EXPECT_EQ(form.at("client_secret"), secret) << form.at("grant_type");
  EXPECT_EQ(forms[1].at("grant_type"), "refresh_token");
  EXPECT_EQ(log_->everything().find(secret), std::string::npos);
}

// Without the secret a Desktop client needs, "Add Account" says where it goes and opens nothing.
TEST_F(OAuthClientTest, WithoutTheSecretNoBrowserOpensAndTheSentenceSaysWhereItGoes) {
  auto config = OAuthConfig::make(google_.config());
  ASSERT_TRUE(config.has_value());
  config->secretRequired = true;
  auto c = std::make_shared<OAuthSignInClient>(ProviderKind::gmail, *config,
                                               SignInPorts{session_, http_, store_, log_}, std::nullopt, 10s);
  SignInCoordinator coordinator(std::make_shared<fakes::NoAccounts>(), {c},
                                {SignInProvider{ProviderKind::gmail, "Gmail", "data use"}}, log_);
  const auto outcome = coordinator.signIn(ProviderKind::gmail);
  EXPECT_EQ(outcome.kind, SignInOutcome::Kind::failed);
  EXPECT_EQ(outcome.text, kGoogleSecretMissingText);
  EXPECT_TRUE(outcome.mendedBySignInConf);
  for (const char* part : {"client_secret", "[google]", "sign-in.conf", "\u201cConnecting a Gmail account\u201d"})
    EXPECT_NE(outcome.text.find(part), std::string::npos) << part;
  browser_.settle();
  EXPECT_TRUE(browser_.visits().empty());
  EXPECT_TRUE(google_.authorizeTargets().empty());
  EXPECT_EQ(google_.exchangeRequests(), 0);
}

TEST_F(OAuthClientTest, WithoutAClientIdNoBrowserOpensAndNothingIsSent) {
  auto config = OAuthConfig::make(google_.config());
  ASSERT_TRUE(config.has_value());
  config->clientId.clear();
  auto c = std::make_shared<OAuthSignInClient>(ProviderKind::gmail, *config,
                                               SignInPorts{session_, http_, store_, log_}, std::nullopt, 10s);
  const auto refused = c->signIn(std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Kind::notSetUp);

  SignInCoordinator coordinator(std::make_shared<fakes::NoAccounts>(), {c},
                                {SignInProvider{ProviderKind::gmail, "Gmail", "data use"}}, log_);
  const auto outcome = coordinator.signIn(ProviderKind::gmail);
  EXPECT_EQ(outcome.kind, SignInOutcome::Kind::failed);
  EXPECT_EQ(outcome.text, notSetUpText(ProviderKind::gmail));
  EXPECT_NE(outcome.text.find("\u201cConnecting a Gmail account\u201d"), std::string::npos);

  browser_.settle();
  EXPECT_TRUE(browser_.visits().empty());
  EXPECT_TRUE(google_.authorizeTargets().empty());
  EXPECT_EQ(google_.exchangeRequests(), 0);
  EXPECT_TRUE(store_->items().empty());
}

}  // namespace
}  // namespace velmorant::signin

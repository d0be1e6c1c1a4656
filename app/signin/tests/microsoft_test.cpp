#include "velmorant/signin/microsoft.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fakes.hpp"
#include "velmorant/signin/refusals.hpp"
#include "velmorant/signin/coordinator.hpp"
#include "velmorant/signin/loopback_web_session.hpp"
#include "velmorant/signin/pkce.hpp"

namespace velmorant::signin {
namespace {

using nlohmann::json;
using MK = MicrosoftClientError::Kind;

constexpr const char* kCapabilities = R"({"access_token":{"xms_cc":{"values":["CP1"]}}})";
constexpr const char* kConsentUrl = "https://login.example/common/adminconsent?client_id=ms-client-1";

std::string encodeChallenge(const std::string& text) {
  return base64Url({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

class MicrosoftTest : public ::testing::Test {
 protected:
  MicrosoftTest()
      : browser_(fake_.caFile()),
        session_(std::make_shared<LoopbackWebSession>([this](const std::string& url) { return browser_.open(url); })),
        http_(std::make_shared<CurlOAuthHttp>(net::Settings{fake_.caFile()})) {
    auto config = MicrosoftAppConfig::make(fake_.config());
    EXPECT_TRUE(config.has_value());
    auto made = MicrosoftIdentityClient::make(*config, {session_, http_, store_, log_}, [this] { return now_; });
    EXPECT_TRUE(made.has_value());
    identity_ = *made;
  }
  MicrosoftSignInClient client() { return MicrosoftSignInClient(identity_, fake_.config(), kConsentUrl); }
  std::string signInAccount() {
    auto account = client().signIn(std::nullopt);
    EXPECT_TRUE(account.has_value()) << account.error().description();
    return account ? account->providerAccount : std::string{};
  }
  TokenRequest request(const std::string& homeAccountId, bool force = false) {
    TokenRequest r;
    r.provider = ProviderKind::graph;
    r.providerAccount = homeAccountId;
    r.scopes = {"Mail.ReadWrite", "Mail.Send", "User.Read"};
    r.forceRefresh = force;
    return r;
  }

  fakes::FakeMicrosoft fake_;
  fakes::TestBrowser browser_;
  std::shared_ptr<LoopbackWebSession> session_;
  std::shared_ptr<CurlOAuthHttp> http_;
  std::shared_ptr<fakes::MemoryStore> store_ = std::make_shared<fakes::MemoryStore>();
  std::shared_ptr<fakes::RecordingLog> log_ = std::make_shared<fakes::RecordingLog>();
  WallTime now_ = WallTime(std::chrono::seconds(1'800'000'000));
  std::shared_ptr<MicrosoftIdentityClient> identity_;
};

TEST_F(MicrosoftTest, SignInReadsTheAccountFromTheIdToken) {
  auto account = client().signIn(std::nullopt);
  ASSERT_TRUE(account.has_value()) << account.error().description();
  EXPECT_EQ(*account, (SignedInAccount{"0000-oid.9999-tid", "Person@Contoso.Example", "Pat Person",
                                       {"Mail.ReadWrite", "Mail.Send", "User.Read"}, "Person@Contoso.Example"}));
  EXPECT_EQ(store_->get("graph:0000-oid.9999-tid").value_or("").rfind("mrt-", 0), 0u);
  const auto query = fake_.authorizeQueries().at(0);
  EXPECT_EQ(query.at("prompt"), "select_account");
  EXPECT_FALSE(query.contains("login_hint"));
  EXPECT_EQ(query.at("scope"), "Mail.ReadWrite Mail.Send User.Read offline_access openid profile");
  EXPECT_EQ(json::parse(query.at("claims")), json::parse(kCapabilities));
  const auto form = fake_.tokenForms().at(0);
  EXPECT_EQ(form.at("grant_type"), "authorization_code");
  EXPECT_EQ(form.at("redirect_uri"), query.at("redirect_uri"));
  EXPECT_EQ(json::parse(form.at("claims")), json::parse(kCapabilities));
  EXPECT_FALSE(form.contains("client_secret"));
}

TEST_F(MicrosoftTest, TheLoginNameIsTheIdTokensAndGoesBackAsTheHint) {
  fake_.behaviour.username = "m.rivera@contoso-corp.example";
  auto account = client().signIn(std::nullopt, std::string("m.rivera@contoso-corp.example"));
  ASSERT_TRUE(account.has_value()) << account.error().description();
  EXPECT_EQ(account->loginName, "m.rivera@contoso-corp.example");
  const auto query = fake_.authorizeQueries().at(0);
  EXPECT_EQ(query.at("login_hint"), "m.rivera@contoso-corp.example");
  // The hint changes nothing else: the user can still pick another account.
  EXPECT_EQ(query.at("prompt"), "select_account");
}

TEST_F(MicrosoftTest, PartialGrantsAndConsent) {
  using B = fakes::FakeMicrosoft::Behaviour;
  struct Case {
    const char* name;
    std::function<void(B&)> set;
    std::optional<std::vector<std::string>> granted;  // none: consent required
  };
  const auto answer = [](const char* body) { return std::optional(std::pair<int, std::string>{400, body}); };
  const Case cases[] = {
      {"mail access only", [](B& b) { b.grantedScope = "https://graph.example/Mail.ReadWrite User.Read"; },
       std::vector<std::string>{"https://graph.example/Mail.ReadWrite", "User.Read"}},
      {"no mail access", [](B& b) { b.grantedScope = "User.Read"; }, std::nullopt},
      {"consent_required", [&](B& b) { b.tokenAnswer = answer(R"({"error":"Consent_Required"})"); }, std::nullopt},
      {"consent as suberror", [&](B& b) { b.tokenAnswer = answer(R"({"error":"invalid_grant","suberror":"consent_required"})"); },
       std::nullopt},
      {"code 65001", [&](B& b) { b.tokenAnswer = answer(R"({"error":"invalid_grant","error_codes":[65001]})"); }, std::nullopt},
      {"code 90094", [&](B& b) { b.tokenAnswer = answer(R"({"error":"invalid_grant","error_codes":["AADSTS90094"]})"); },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.behaviour = {};
    c.set(fake_.behaviour);
    auto account = client().signIn(std::nullopt);
    if (c.granted) {
      ASSERT_TRUE(account.has_value()) << account.error().description();
      EXPECT_EQ(account->grantedScopes, *c.granted);
    } else {
      ASSERT_FALSE(account.has_value());
      EXPECT_EQ(account.error(), SignInError::of(SignInError::Kind::consentRequired, kConsentUrl));
    }
  }
}

TEST_F(MicrosoftTest, TheCoordinatorShowsTheCoresConsentAddress) {
  class NoAccounts final : public bindings::AccountsProtocol {
   public:
    std::expected<std::vector<AccountInfo>, CoreFailure> accounts() override { return std::vector<AccountInfo>{}; }
    std::expected<std::int64_t, CoreFailure> addAccount(ProviderKind, const SignedInAccount&, AccountColour) override { return 1; }
    std::expected<AccountColour, CoreFailure> nextAccountColour() override { return AccountColour::teal; }
    std::expected<std::optional<std::string>, CoreFailure> signInClaims(std::int64_t) override { return std::nullopt; }
    std::expected<bool, CoreFailure> signInMatches(std::int64_t, ProviderKind, const SignedInAccount&) override { return true; }
    std::expected<void, CoreFailure> signOut(std::int64_t) override { return {}; }
    std::expected<void, CoreFailure> removeAccount(std::int64_t, bool) override { return {}; }
  };
  fake_.behaviour.grantedScope = "User.Read";
  SignInCoordinator coordinator(std::make_shared<NoAccounts>(),
                                {std::make_shared<MicrosoftSignInClient>(identity_, fake_.config(), kConsentUrl)}, {});
  EXPECT_EQ(coordinator.signIn(ProviderKind::graph), (SignInOutcome{SignInOutcome::Kind::adminConsentRequired, 0, kConsentUrl}));
  fake_.behaviour = {};
  fake_.behaviour.callbackError = "access_denied";
  EXPECT_EQ(coordinator.signIn(ProviderKind::graph).kind, SignInOutcome::Kind::canceled);
  fake_.behaviour = {};
  fake_.behaviour.audience = "another-client";
  // An answer that cannot be used is not the connection's fault.
  EXPECT_EQ(coordinator.signIn(ProviderKind::graph).text, unfinishedText(ProviderKind::graph));
  EXPECT_TRUE(store_->items().empty());
}

// Entra's refusals end as the sentence of their AADSTS number, in the program and on the browser's
// page after the redirect; the log keeps the code and the number, the description privately.
TEST_F(MicrosoftTest, RefusalsSayWhatIsWrongInTheProgramAndInTheBrowser) {
  SignInCoordinator coordinator(std::make_shared<fakes::NoAccounts>(),
                                {std::make_shared<MicrosoftSignInClient>(identity_, fake_.config(), kConsentUrl)}, {});
  const RefusalText singleTenant = microsoftRefusalText({"invalid_request", 50194, ""});
  // Mended in sign-in.conf only (its tenant): the sheet is told so with the sentence.
  const SignInOutcome refused{SignInOutcome::Kind::failed, 0, singleTenant.sentence, true};
  fake_.behaviour = {};
  fake_.behaviour.tokenAnswer = std::pair<int, std::string>{
      400, R"({"error":"invalid_request","error_description":"AADSTS50194: Application 'x' is not configured as a )"
           R"(multi-tenant application.","error_codes":[50194]})"};
  const auto outcome = coordinator.signIn(ProviderKind::graph);
  EXPECT_EQ(outcome, refused);
  // The code and the number in the line, the description a private argument.
  EXPECT_EQ(log_->texts(), std::vector<std::string>{"tokens: token request refused: 400 invalid_request AADSTS50194 <private>"});

  // The same refusal on the redirect: the browser's page says it too.
  fake_.behaviour = {};
  fake_.behaviour.callbackError = "invalid_request";
  fake_.behaviour.callbackDescription = "AADSTS50194: Application 'x' is not configured as a multi-tenant application.";
  EXPECT_EQ(coordinator.signIn(ProviderKind::graph), refused);
  browser_.settle();
  const auto visits = browser_.visits();
  ASSERT_FALSE(visits.empty());
  EXPECT_EQ(visits.back().callbackBody, loopbackPage(singleTenant.sentence));
  EXPECT_EQ(visits.back().callbackBody.find("has your sign-in"), std::string::npos);
  EXPECT_TRUE(store_->items().empty());
}

TEST_F(MicrosoftTest, SilentRefreshRotationCacheAndForget) {
  const std::string home = signInAccount();
  MicrosoftTokenProvider provider(identity_, log_);
  const int before = fake_.tokenRequests();
  const std::string firstRefresh = *store_->get("graph:" + home);
  auto token = provider.accessToken(request(home));
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->expiresAtUnixMs, 1'800'003'599'000);
  const auto form = fake_.tokenForms().back();
  EXPECT_EQ(form.at("scope"), "Mail.ReadWrite Mail.Send User.Read offline_access");
  EXPECT_EQ(form.at("refresh_token"), firstRefresh);
  EXPECT_NE(*store_->get("graph:" + home), firstRefresh) << "rotated";
  // Cached per account and scopes, to 60 s before expiry; forceRefresh bypasses it.
  EXPECT_EQ(provider.accessToken(request(home)), token);
  EXPECT_EQ(fake_.tokenRequests(), before + 1);
  now_ += std::chrono::seconds(3599 - 60);
  ASSERT_TRUE(provider.accessToken(request(home)).has_value());
  EXPECT_EQ(fake_.tokenRequests(), before + 2);
  ASSERT_TRUE(provider.accessToken(request(home, true)).has_value());
  EXPECT_EQ(fake_.tokenRequests(), before + 3);

  ASSERT_TRUE(client().forget(home).has_value());
  EXPECT_EQ(store_->get("graph:" + home), std::nullopt);
  const auto gone = provider.accessToken(request(home));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), authFailure(AuthError::NotSignedIn{}));
  EXPECT_TRUE(client().forget(home).has_value()) << "forgetting an unknown account succeeds";
  EXPECT_FALSE(client().canRevoke(home));
  EXPECT_EQ(client().revokeAccess(home), AccessRevocation::failed("not_offered"));
}

TEST_F(MicrosoftTest, ClaimsChallengesAreDecodedAndMerged) {
  const std::string home = signInAccount();
  MicrosoftTokenProvider provider(identity_, log_);
  ASSERT_TRUE(provider.accessToken(request(home)).has_value());
  const std::string challenge = R"({"access_token":{"nbf":{"essential":true,"value":"1700000000"}}})";
  auto withClaims = request(home);
  withClaims.claims = "  " + encodeChallenge(challenge) + "\n";
  const int before = fake_.tokenRequests();
  ASSERT_TRUE(provider.accessToken(withClaims).has_value());
  EXPECT_EQ(fake_.tokenRequests(), before + 1) << "claims bypass the cache";
  EXPECT_EQ(json::parse(fake_.tokenForms().back().at("claims")),
            json::parse(R"({"access_token":{"nbf":{"essential":true,"value":"1700000000"},"xms_cc":{"values":["CP1"]}}})"));

  // Unreadable: no token can meet it, so the account asks for a sign-in (it read as the sign-in
  // service out of reach), before any request; the sign-in drops it.
  withClaims.claims = "abcde";
  const auto failed = provider.accessToken(withClaims);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), authFailure(AuthError::InteractionRequired{std::string(kMicrosoftNewSignInText)}));
  EXPECT_EQ(fake_.tokenRequests(), before + 1);
  ASSERT_TRUE(client().signIn(std::string("abcde")).has_value());
  EXPECT_EQ(json::parse(fake_.authorizeQueries().back().at("claims")), json::parse(kCapabilities));
  ASSERT_TRUE(client().signIn(encodeChallenge(challenge)).has_value());
  EXPECT_EQ(json::parse(fake_.authorizeQueries().back().at("claims"))["access_token"]["nbf"]["value"], "1700000000");
}

TEST_F(MicrosoftTest, TokenErrorsBecomeAuthErrors) {
  const std::string home = signInAccount();
  MicrosoftTokenProvider provider(identity_, log_);
  struct Case {
    const char* body;
    AuthFailure error;
  };
  const Case cases[] = {
      {R"({"error":"invalid_grant","error_codes":[70000]})", authFailure(AuthError::InteractionRequired{})},
      {R"({"error":"interaction_required"})", authFailure(AuthError::InteractionRequired{})},
      // https://learn.microsoft.com/en-us/entra/identity-platform/reference-error-codes: AADSTS65001
      // "Send an interactive authorization request for this user and resource". The user gives the
      // consent in the sign-in (a personal account has no administrator); AADSTS90094 is an
      // administrator's consent as such.
      {R"({"error":"invalid_grant","error_description":"AADSTS65001: The user or administrator has not consented )"
       R"(to use the application. Send an interactive authorization request for this user and resource.",)"
       R"("error_codes":[65001],"suberror":"consent_required"})",
       authFailure(AuthError::InteractionRequired{std::string(kMicrosoftConsentAgainText)})},
      {R"({"error":"invalid_grant","error_codes":[90094]})", authFailure(AuthError::ConsentRequired{std::nullopt})},
      // The service's own trouble: the sign-in service can't be reached.
      {R"({"error":"temporarily_unavailable"})", authFailure(AuthError::Unreachable{"sign-in service unavailable"})},
      // A client the directory does not know, or an app that is not a public client: said, with
      // its remedy, not retried as a passing failure
      // (https://learn.microsoft.com/en-us/entra/identity-platform/reference-error-codes).
      {R"({"error":"unauthorized_client","error_codes":[700016]})",
       authFailure(AuthError::Refused{microsoftRefusalText({"unauthorized_client", 700016, ""}).sentence})},
      {R"({"error":"invalid_client","error_codes":[7000218]})",
       authFailure(AuthError::Refused{microsoftRefusalText({"invalid_client", 7000218, ""}).sentence})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    fake_.behaviour.refreshAnswer = std::pair<int, std::string>{400, c.body};
    const auto token = provider.accessToken(request(home, true));
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error(), c.error);
  }
  EXPECT_EQ(log_->texts(), (std::vector<std::string>{"tokens: token request refused: 400 invalid_grant AADSTS70000 <private>",
                                                      "tokens: token request refused: 400 interaction_required AADSTS- <private>",
                                                      "tokens: token request refused: 400 invalid_grant AADSTS65001 <private>",
                                                      "tokens: token request refused: 400 invalid_grant AADSTS90094 <private>",
                                                      "tokens: token request refused: 400 temporarily_unavailable AADSTS- <private>",
                                                      "tokens: <private>",
                                                      "tokens: token request refused: 400 unauthorized_client AADSTS700016 <private>",
                                                      "tokens: <private>",
                                                      "tokens: token request refused: 400 invalid_client AADSTS7000218 <private>",
                                                      "tokens: <private>"}));
  EXPECT_EQ(log_->everything().find("mrt-"), std::string::npos);
}

// Entra's throttling answers 429 with "Retry-After: 60"
// (https://learn.microsoft.com/en-us/entra/msal/dotnet/advanced/client-and-server-throttling; a
// sign-in library then holds the same request back until then): the account's token requests
// wait for it, and one is sent after it. A 5xx is the sign-in service out of reach.
TEST_F(MicrosoftTest, ARequestToWaitIsWaitedForAndAskedOnceAfterIt) {
  const std::string home = signInAccount();
  MicrosoftTokenProvider provider(identity_, log_);
  fake_.behaviour.refreshAnswer = std::pair<int, std::string>{429, "Too Many Requests"};
  fake_.behaviour.retryAfter = "120";
  const int before = fake_.tokenRequests();
  const auto first = provider.accessToken(request(home, true));
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), authFailure(AuthError::Throttled{120'000}));
  const WallTime t0 = now_;
  fake_.behaviour = {};
  for (const auto at : {std::chrono::seconds(1), std::chrono::seconds(119)}) {
    now_ = t0 + at;
    const auto held = provider.accessToken(request(home, true));
    ASSERT_FALSE(held.has_value());
    EXPECT_EQ(held.error(), authFailure(AuthError::Throttled{static_cast<std::int64_t>(
                                std::chrono::milliseconds(std::chrono::seconds(120) - at).count())}));
  }
  EXPECT_EQ(fake_.tokenRequests(), before + 1);
  now_ = t0 + std::chrono::seconds(120);
  ASSERT_TRUE(provider.accessToken(request(home, true)).has_value());
  EXPECT_EQ(fake_.tokenRequests(), before + 2);

  fake_.behaviour.refreshAnswer = std::pair<int, std::string>{503, "<html>Service Unavailable</html>"};
  const auto busy = provider.accessToken(request(home, true));
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error(), authFailure(AuthError::Unreachable{"sign-in service unavailable"}));
}

TEST(ClaimsChallenge, Decoding) {
  const std::string doc = R"({"access_token":{"acrs":{"essential":true,"value":"c1"}}})";
  const std::string url = encodeChallenge(doc);
  std::string standard = url;
  for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (standard.size() % 4) standard += '=';
  struct Case {
    const char* name;
    std::string challenge;
    std::optional<std::string> decoded;
  };
  const Case cases[] = {
      {"base64url without padding", url, doc},
      {"standard with padding", standard, doc},
      {"spaces and a line break around it", " \t" + url + "\r\n", doc},
      {"not a JSON object", encodeChallenge("[1,2]"), std::nullopt},
      {"length 5 after trimming", " abcde ", std::nullopt},
      {"empty", "  ", std::nullopt},
      {"not base64", "{{{{", std::nullopt},
      {"not UTF-8", encodeChallenge("{\xff\xfe}"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeClaimsChallenge(c.challenge), c.decoded) << c.name;
  EXPECT_EQ(mergeClaims(std::nullopt, {}), std::nullopt);
}

TEST(MicrosoftIdentityClientMake, AnAuthorityThatIsNotHttpsIsRefused) {
  for (const char* authority : {"login.example/common", "http://login.example/common", ""}) {
    MicrosoftAppConfig config;
    config.authority = authority;
    const auto made = MicrosoftIdentityClient::make(config, {}, [] { return WallTime{}; });
    ASSERT_FALSE(made.has_value()) << authority;
    EXPECT_EQ(made.error(), MicrosoftClientError::other("bad authority"));
  }
  EXPECT_FALSE(MicrosoftAppConfig::make(std::nullopt).has_value());
  EXPECT_FALSE(MicrosoftAppConfig::make(SignInConfig{OAuthPkceConfig{}}).has_value());
}

// Without a client id neither the sign-in nor a refresh sends anything, and the coordinator
// names the README section that says how to give one.
TEST_F(MicrosoftTest, WithoutAClientIdNoBrowserOpensAndNothingIsSent) {
  auto config = MicrosoftAppConfig::make(fake_.config());
  ASSERT_TRUE(config.has_value());
  config->clientId.clear();
  auto made = MicrosoftIdentityClient::make(*config, {session_, http_, store_, log_}, [this] { return now_; });
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ((*made)->signIn({"Mail.ReadWrite"}, std::nullopt).error(), MicrosoftClientError::other("no client id"));
  store_->put(storeKey(ProviderKind::graph, "0000-oid.9999-tid"), "rt-ms");
  // A stored account whose client id sign-in.conf lost: said as what it is, naming where the id
  // goes (it read as the sign-in service out of reach).
  EXPECT_EQ((*made)->acquireTokenSilently("0000-oid.9999-tid", {"Mail.ReadWrite"}, std::nullopt, true).error(),
            MicrosoftClientError::refused(missingClientId(ProviderKind::graph)));
  MicrosoftTokenProvider provider(*made, log_);
  EXPECT_EQ(provider.accessToken(request("0000-oid.9999-tid", true)).error(),
            authFailure(AuthError::Refused{missingClientId(ProviderKind::graph).sentence}));

  auto unset = fake_.config();
  std::get<MicrosoftSignInConfig>(unset.value).clientId.clear();
  auto c = std::make_shared<MicrosoftSignInClient>(*made, unset, kConsentUrl);
  EXPECT_EQ(c->signIn(std::nullopt).error().kind, SignInError::Kind::notSetUp);
  SignInCoordinator coordinator(std::make_shared<fakes::NoAccounts>(), {c},
                                {SignInProvider{ProviderKind::graph, "Microsoft", "data use"}}, log_);
  const auto outcome = coordinator.signIn(ProviderKind::graph);
  EXPECT_EQ(outcome.kind, SignInOutcome::Kind::failed);
  EXPECT_NE(outcome.text.find("\u201cConnecting a Microsoft account\u201d"), std::string::npos);

  browser_.settle();
  EXPECT_TRUE(browser_.visits().empty());
  EXPECT_TRUE(fake_.authorizeQueries().empty());
  EXPECT_EQ(fake_.tokenRequests(), 0);
}

}  // namespace
}  // namespace velmorant::signin

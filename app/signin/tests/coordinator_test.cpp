#include "velmorant/signin/coordinator.hpp"

#include <gtest/gtest.h>

#include "support/fakes.hpp"
#include "velmorant/signin/refusals.hpp"
#include "velmorant/testing/temp_folder.hpp"

namespace velmorant::signin {
namespace {

using OK = SignInOutcome::Kind;
using RK = RemoveOutcome::Kind;
using EK = SignInError::Kind;

// The fields of an account the coordinator reads.
AccountInfo accountInfo(std::int64_t id, std::string email, std::optional<ProviderKind> kind,
                        std::optional<std::string> providerAccount) {
  AccountInfo a;
  a.id = id;
  a.email = std::move(email);
  a.providerKind = kind;
  a.providerAccount = std::move(providerAccount);
  return a;
}

CoreFailure coreError(CoreError error) { return CoreFailure(std::move(error)); }

// The core's seven calls over a list of accounts, with failures to order.
class FakeCore final : public bindings::AccountsProtocol {
 public:
  std::expected<std::vector<AccountInfo>, CoreFailure> accounts() override {
    calls.push_back("accounts");
    if (failAccountsAfter >= 0 && accountsReads++ >= failAccountsAfter)
      return std::unexpected(coreError({CoreError::Store{"read"}}));
    return list;
  }
  std::expected<std::int64_t, CoreFailure> addAccount(ProviderKind kind, const SignedInAccount& account,
                                                      AccountColour colour) override {
    calls.push_back("addAccount");
    if (failAdd) return std::unexpected(coreError({CoreError::InvalidArgument{"not granted"}}));
    added.push_back({kind, colour, account});
    for (auto& a : list) {
      if (a.providerKind == kind && (a.id == refreshes || a.providerAccount == account.providerAccount)) {
        a.providerAccount = account.providerAccount;
        return a.id;
      }
    }
    const std::int64_t id = nextId++;
    list.push_back(accountInfo(id, account.username, kind, account.providerAccount));
    return id;
  }
  std::expected<AccountColour, CoreFailure> nextAccountColour() override {
    calls.push_back("nextAccountColour");
    return AccountColour::plum;
  }
  std::expected<std::optional<std::string>, CoreFailure> signInClaims(std::int64_t) override {
    calls.push_back("signInClaims");
    if (failClaims) return std::unexpected(coreError({CoreError::Store{"read"}}));
    return claims;
  }
  std::expected<bool, CoreFailure> signInMatches(std::int64_t account, ProviderKind,
                                                 const SignedInAccount& signedIn) override {
    calls.push_back("signInMatches");
    for (const auto& a : list)
      if (a.id == account) return a.providerAccount == signedIn.providerAccount || matchAnyway;
    return false;
  }
  std::expected<void, CoreFailure> signOut(std::int64_t) override {
    calls.push_back("signOut");
    if (failSignOut) return std::unexpected(coreError({CoreError::NotFound{}}));
    return {};
  }
  std::expected<void, CoreFailure> removeAccount(std::int64_t, bool discardPending) override {
    calls.push_back(discardPending ? "removeAccount discard" : "removeAccount");
    if (unsynced && !discardPending) return std::unexpected(coreError({CoreError::UnsyncedChanges{unsynced}}));
    if (failRemove) return std::unexpected(coreError({CoreError::Store{"disk"}}));
    return {};
  }

  struct Added {
    ProviderKind kind;
    AccountColour colour;
    SignedInAccount account;
  };
  std::vector<AccountInfo> list;
  std::vector<std::string> calls;
  std::vector<Added> added;
  std::optional<std::string> claims;
  std::int64_t nextId = 100;
  std::int64_t refreshes = -1;  // addAccount refreshes this id when set
  int failAccountsAfter = -1;
  int accountsReads = 0;
  bool failAdd = false, failClaims = false, failSignOut = false, failRemove = false, matchAnyway = false;
  std::uint32_t unsynced = 0;
};

// A sign-in client that, like the real ones, stores the new credentials before it answers.
class FakeClient final : public SignInClient {
 public:
  FakeClient(ProviderKind kind, std::shared_ptr<fakes::MemoryStore> store) : kind_(kind), store_(std::move(store)) {}
  ProviderKind provider() const override { return kind_; }
  std::expected<SignedInAccount, SignInError> signIn(const std::optional<std::string>& claims,
                                                     const std::optional<std::string>& loginHint) override {
    seenClaims.push_back(claims);
    seenHints.push_back(loginHint);
    if (error) return std::unexpected(*error);
    store_->put(storeKey(kind_, next.providerAccount), "rt-" + next.providerAccount);
    return next;
  }
  std::expected<void, SignInError> forget(const std::string& providerAccount) override {
    forgotten.push_back(providerAccount);
    if (failForget) return std::unexpected(SignInError{EK::store, "locked", 7});
    (void)store_->remove(storeKey(kind_, providerAccount));
    return {};
  }
  bool canRevoke(const std::string&) override { return revocable; }
  AccessRevocation revokeAccess(const std::string& providerAccount) override {
    revokedFor.push_back(providerAccount);
    return revocation;
  }

  SignedInAccount next{"new@example.com", "New@Example.com", std::nullopt, {"mail"}};
  std::optional<SignInError> error;
  std::vector<std::optional<std::string>> seenClaims;
  std::vector<std::optional<std::string>> seenHints;
  std::vector<std::string> forgotten;
  std::vector<std::string> revokedFor;
  bool failForget = false;
  bool revocable = true;
  AccessRevocation revocation{true, {}};

 private:
  ProviderKind kind_;
  std::shared_ptr<fakes::MemoryStore> store_;
};

class CoordinatorTest : public ::testing::Test {
 protected:
  CoordinatorTest() {
    core_->list = {accountInfo(1, "a@example.com", ProviderKind::gmail, "a@example.com"),
                   accountInfo(2, "b@example.com", ProviderKind::gmail, "b@example.com"),
                   accountInfo(3, "local@example.com", std::nullopt, std::nullopt)};
    store_->put("gmail:a@example.com", "rt-a");
    store_->put("gmail:b@example.com", "rt-b");
  }
  SignInCoordinator coordinator() {
    return SignInCoordinator(core_, {gmail_}, {{ProviderKind::gmail, "Gmail", ""}}, log_);
  }
  const AccountInfo& account(std::int64_t id) {
    for (const auto& a : core_->list)
      if (a.id == id) return a;
    throw std::logic_error("no account");
  }

  std::shared_ptr<FakeCore> core_ = std::make_shared<FakeCore>();
  std::shared_ptr<fakes::MemoryStore> store_ = std::make_shared<fakes::MemoryStore>();
  std::shared_ptr<FakeClient> gmail_ = std::make_shared<FakeClient>(ProviderKind::gmail, store_);
  std::shared_ptr<fakes::RecordingLog> log_ = std::make_shared<fakes::RecordingLog>();
};

TEST_F(CoordinatorTest, ProvidersFollowTheCoresOrderOrTheClients) {
  auto graph = std::make_shared<FakeClient>(ProviderKind::graph, store_);
  auto secondGmail = std::make_shared<FakeClient>(ProviderKind::gmail, store_);
  const std::vector<SignInProvider> offered{{ProviderKind::fake, "Demo", ""}, {ProviderKind::graph, "Outlook", ""},
                                            {ProviderKind::gmail, "Gmail", ""}};
  SignInCoordinator ordered(core_, {gmail_, secondGmail, graph}, offered, log_);
  EXPECT_EQ(ordered.providers(), (std::vector<ProviderKind>{ProviderKind::graph, ProviderKind::gmail}));
  SignInCoordinator fallback(core_, {gmail_, secondGmail, graph}, {{ProviderKind::fake, "Demo", ""}}, log_);
  EXPECT_EQ(fallback.providers(), (std::vector<ProviderKind>{ProviderKind::gmail, ProviderKind::graph}));
  // The first client of a kind serves it.
  secondGmail->error = SignInError::of(EK::canceled);
  EXPECT_EQ(ordered.signIn(ProviderKind::gmail).kind, OK::signedIn);
  EXPECT_TRUE(secondGmail->seenClaims.empty());
}

TEST_F(CoordinatorTest, ANewAccount) {
  const auto outcome = coordinator().signIn(ProviderKind::gmail);
  EXPECT_EQ(outcome, (SignInOutcome{OK::signedIn, 100, {}}));
  ASSERT_EQ(core_->added.size(), 1u);
  EXPECT_EQ(core_->added[0].colour, AccountColour::plum);
  EXPECT_EQ(core_->added[0].account, gmail_->next);
  EXPECT_EQ(gmail_->seenClaims, std::vector<std::optional<std::string>>{std::nullopt});
  EXPECT_EQ(std::count(core_->calls.begin(), core_->calls.end(), "signInClaims"), 0);
  EXPECT_EQ(store_->get("gmail:new@example.com"), "rt-new@example.com");
  EXPECT_TRUE(gmail_->forgotten.empty());

  EXPECT_EQ(coordinator().signIn(ProviderKind::gmail, std::nullopt, AccountColour::green).kind, OK::signedIn);
  EXPECT_EQ(core_->added.back().colour, AccountColour::green);
}

TEST_F(CoordinatorTest, ClientErrorsBecomeOutcomes) {
  struct Case {
    SignInError error;
    SignInOutcome outcome;
    bool logged;
  };
  const Case cases[] = {
      {SignInError::of(EK::consentRequired, "https://consent.example/x"), {OK::adminConsentRequired, 0, "https://consent.example/x"}, false},
      {SignInError::of(EK::consentRequired, ""), {OK::adminConsentRequired, 0, ""}, false},
      {SignInError::of(EK::refused, "Not allowed."), {OK::failed, 0, "Not allowed."}, false},
      // Whether only sign-in.conf mends it goes with the refusal to the sheet.
      {SignInError::refused({"Edit the file.", true}), {OK::failed, 0, "Edit the file.", true}, false},
      {SignInError::of(EK::accessMissing, "Allow mail."), {OK::accessMissing, 0, "Allow mail."}, false},
      {SignInError::of(EK::canceled), {OK::canceled, 0, {}}, false},
      {SignInError::of(EK::transport, "timed out"), {OK::failed, 0, kSignInFailedText}, true},
      // Only a request without an answer is the connection's sentence.
      {SignInError::of(EK::stateMismatch), {OK::failed, 0, unfinishedText(ProviderKind::gmail)}, true},
      {SignInError::of(EK::microsoft, "unexpected error"), {OK::failed, 0, unfinishedText(ProviderKind::gmail)}, true},
      {SignInError::of(EK::badResponse), {OK::failed, 0, unfinishedText(ProviderKind::gmail)}, true},
      {SignInError::of(EK::noRefreshToken), {OK::failed, 0, unfinishedText(ProviderKind::gmail)}, true},
      // The provider let the user in, but no keyring took the sign-in: never the network's sentence.
      {fromStore({7, "The name org.freedesktop.secrets was not provided", StoreError::Kind::unavailable}),
       {OK::keyringUnavailable, 0, keyringText(false)}, true},
      {fromStore({5, "Cannot create an item in a locked collection", StoreError::Kind::locked}),
       {OK::keyringUnavailable, 0, keyringText(true)}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.description());
    gmail_->error = c.error;
    log_ = std::make_shared<fakes::RecordingLog>();
    EXPECT_EQ(coordinator().signIn(ProviderKind::gmail), c.outcome);
    const std::string logged =
        c.outcome.kind == OK::keyringUnavailable ? "sign-in: sign-in not kept: <private>" : "sign-in: sign-in failed: <private>";
    EXPECT_EQ(log_->texts(), c.logged ? std::vector<std::string>{logged} : std::vector<std::string>{});
    EXPECT_TRUE(core_->added.empty());
  }
  core_->calls.clear();
  EXPECT_EQ(coordinator().signIn(ProviderKind::graph), (SignInOutcome{OK::failed, 0, kSignInUnavailableText}));
  EXPECT_TRUE(core_->calls.empty());
}

TEST_F(CoordinatorTest, SigningInAgain) {
  core_->claims = "eyJhY2Nlc3NfdG9rZW4iOnt9fQ";
  gmail_->next = {"a@example.com", "A@example.com", std::nullopt, {"mail"}};
  EXPECT_EQ(coordinator().signIn(ProviderKind::gmail, 1), (SignInOutcome{OK::signedIn, 1, {}}));
  EXPECT_EQ(gmail_->seenClaims.back(), core_->claims);
  EXPECT_EQ(core_->added.size(), 1u);
  // A failed claims read signs in without claims.
  core_->failClaims = true;
  EXPECT_EQ(coordinator().signIn(ProviderKind::gmail, 1).kind, OK::signedIn);
  EXPECT_EQ(gmail_->seenClaims.back(), std::nullopt);

  for (const std::int64_t gone : {42, 3}) {  // removed meanwhile; no provider account
    EXPECT_EQ(coordinator().signIn(ProviderKind::gmail, gone), (SignInOutcome{OK::failed, 0, kRemovedMeanwhileText}));
  }
  EXPECT_EQ(core_->added.size(), 2u);
}

TEST_F(CoordinatorTest, SigningInAgainOffersTheAccountsLoginNameAsTheHint) {
  core_->list[1].loginName = "b.login@corp.example";
  struct Case {
    std::optional<std::int64_t> account;
    std::optional<std::string> hint;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},           // a new account: no hint
      {2, "b.login@corp.example"},            // its login name
      {1, "a@example.com"},                   // none stored: the address it signed in with
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.account.value_or(0));
    gmail_->next = {"x@example.com", "x@example.com", std::nullopt, {"mail"}};
    (void)coordinator().signIn(ProviderKind::gmail, k.account);
    ASSERT_FALSE(gmail_->seenHints.empty());
    EXPECT_EQ(gmail_->seenHints.back(), k.hint);
  }
}

TEST_F(CoordinatorTest, ASignInAgainAsAnotherMailboxLeavesNoNewItem) {
  gmail_->next = {"c@example.com", "C@Example.com", std::nullopt, {"mail"}};
  EXPECT_EQ(coordinator().signIn(ProviderKind::gmail, 1),
            (SignInOutcome{OK::failed, 0,
                           "You signed in as C@Example.com, not a@example.com. Sign in again with a@example.com, or "
                           "use Add account\u2026 to add C@Example.com."}));
  EXPECT_TRUE(core_->added.empty());
  EXPECT_EQ(store_->get("gmail:c@example.com"), std::nullopt);
  EXPECT_EQ(store_->get("gmail:a@example.com"), "rt-a");
  EXPECT_EQ(gmail_->forgotten, std::vector<std::string>{"c@example.com"});
}

TEST_F(CoordinatorTest, ASignInAgainLandingOnAnotherAccountKeepsThatAccountsItem) {
  gmail_->next = {"b@example.com", "b@example.com", std::nullopt, {"mail"}};
  EXPECT_EQ(coordinator().signIn(ProviderKind::gmail, 1).kind, OK::failed);
  EXPECT_EQ(store_->get("gmail:b@example.com"), "rt-b@example.com") << "b's token was only refreshed";
  EXPECT_TRUE(gmail_->forgotten.empty());
}

TEST_F(CoordinatorTest, UnusedCredentialsAreForgottenWhenTheCoreDoesNotTakeTheAccount) {
  struct Case {
    const char* name;
    std::function<void(FakeCore&)> set;
  };
  const Case cases[] = {
      {"account removed meanwhile", [](FakeCore&) {}},
      {"core refuses the account", [](FakeCore& c) { c.failAdd = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *core_ = FakeCore{};
    core_->list = {accountInfo(1, "a@example.com", ProviderKind::gmail, "a@example.com")};
    c.set(*core_);
    gmail_->forgotten.clear();
    const std::optional<std::int64_t> again = std::string(c.name) == "account removed meanwhile" ? std::optional<std::int64_t>(9) : std::nullopt;
    EXPECT_EQ(coordinator().signIn(ProviderKind::gmail, again).kind, OK::failed);
    EXPECT_EQ(store_->get("gmail:new@example.com"), std::nullopt);
    EXPECT_EQ(gmail_->forgotten, std::vector<std::string>{"new@example.com"});
  }
  // A failed forget is logged and changes nothing of the outcome.
  log_ = std::make_shared<fakes::RecordingLog>();
  gmail_->failForget = true;
  gmail_->next = {"c@example.com", "c@example.com", std::nullopt, {"mail"}};
  EXPECT_EQ(coordinator().signIn(ProviderKind::gmail, 1).text.rfind("You signed in as c@example.com", 0), 0u);
  EXPECT_EQ(log_->texts(), std::vector<std::string>{"sign-in: unused sign-in not forgotten: <private>"});
}

TEST_F(CoordinatorTest, AReplacedSignInIsForgottenUnlessStillUsed) {
  // Account 1 now signs in as a new provider account (the core matched it).
  core_->matchAnyway = true;
  core_->refreshes = 1;
  gmail_->next = {"a2@example.com", "a2@example.com", std::nullopt, {"mail"}};
  EXPECT_EQ(coordinator().signIn(ProviderKind::gmail, 1), (SignInOutcome{OK::signedIn, 1, {}}));
  EXPECT_EQ(gmail_->forgotten, std::vector<std::string>{"a@example.com"});
  EXPECT_EQ(store_->get("gmail:a@example.com"), std::nullopt);

  // Still used by another account of the kind: kept.
  core_->list.push_back(accountInfo(4, "alias@example.com", ProviderKind::gmail, "b@example.com"));
  core_->refreshes = 2;
  gmail_->next = {"b2@example.com", "b2@example.com", std::nullopt, {"mail"}};
  gmail_->forgotten.clear();
  EXPECT_EQ(coordinator().signIn(ProviderKind::gmail, 2).kind, OK::signedIn);
  EXPECT_TRUE(gmail_->forgotten.empty());

  // A failed forget is logged; the outcome is still signedIn.
  core_->refreshes = 4;
  gmail_->failForget = true;
  gmail_->next = {"b3@example.com", "b3@example.com", std::nullopt, {"mail"}};
  EXPECT_EQ(coordinator().signIn(ProviderKind::gmail, 4).kind, OK::signedIn);
  EXPECT_EQ(log_->texts(), std::vector<std::string>{"sign-in: old sign-in not forgotten: <private>"});
}

TEST_F(CoordinatorTest, SignOut) {
  ASSERT_TRUE(coordinator().signOut(account(1)).has_value());
  EXPECT_EQ(gmail_->forgotten, std::vector<std::string>{"a@example.com"});
  ASSERT_TRUE(coordinator().signOut(account(3)).has_value());
  EXPECT_EQ(gmail_->forgotten.size(), 1u);
  gmail_->failForget = true;
  auto forgetFailed = coordinator().signOut(account(2));
  ASSERT_FALSE(forgetFailed.has_value());
  EXPECT_TRUE(std::holds_alternative<SignInError>(forgetFailed.error()));
  core_->failSignOut = true;
  gmail_->forgotten.clear();
  auto coreFailed = coordinator().signOut(account(2));
  ASSERT_FALSE(coreFailed.has_value());
  EXPECT_TRUE(std::holds_alternative<CoreFailure>(coreFailed.error()));
  EXPECT_TRUE(gmail_->forgotten.empty());
}

TEST_F(CoordinatorTest, Removal) {
  struct Case {
    const char* name;
    std::int64_t account;
    bool revoke;
    AccessRevocation revocation;
    RemoveOutcome outcome;
    bool revokeAsked;
    bool forgotten;
  };
  const Case cases[] = {
      {"without revocation", 1, false, {true, {}}, {RK::removed, 0}, false, true},
      {"revoked", 1, true, {true, {}}, {RK::removed, 0}, true, true},
      {"revocation not offered", 1, true, AccessRevocation::failed("not_offered"), {RK::removedAccessKept, 0}, true, true},
      {"no provider account, revoke", 3, true, {true, {}}, {RK::removedAccessKept, 0}, false, false},
      {"no provider account", 3, false, {true, {}}, {RK::removed, 0}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gmail_->revocation = c.revocation;
    gmail_->revokedFor.clear();
    gmail_->forgotten.clear();
    const auto result = coordinator().remove(account(c.account), false, c.revoke);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, c.outcome);
    EXPECT_EQ(gmail_->revokedFor.size(), c.revokeAsked ? 1u : 0u);
    EXPECT_EQ(gmail_->forgotten.size(), c.forgotten ? 1u : 0u);
  }
  core_->unsynced = 3;
  gmail_->revokedFor.clear();
  gmail_->forgotten.clear();
  EXPECT_EQ(coordinator().remove(account(1), false, true), (RemoveOutcome{RK::unsyncedChanges, 3}));
  EXPECT_TRUE(gmail_->revokedFor.empty() && gmail_->forgotten.empty());
  EXPECT_EQ(coordinator().remove(account(1), true, false), (RemoveOutcome{RK::removed, 0}));
  core_->failRemove = true;
  EXPECT_FALSE(coordinator().remove(account(1), true, false).has_value());
  core_->failRemove = false;
  gmail_->failForget = true;
  const auto forgetFailed = coordinator().remove(account(1), true, false);
  ASSERT_FALSE(forgetFailed.has_value());
  EXPECT_TRUE(std::holds_alternative<SignInError>(forgetFailed.error()));
}

TEST_F(CoordinatorTest, CanRevoke) {
  EXPECT_TRUE(coordinator().canRevoke(account(1)));
  EXPECT_FALSE(coordinator().canRevoke(account(3)));
  gmail_->revocable = false;
  EXPECT_FALSE(coordinator().canRevoke(account(1)));
}

class FixedProvider final : public TokenProvider {
 public:
  TokenResult accessToken(TokenRequest request, std::stop_token) override {
    seen.push_back(request.providerAccount);
    return AccessToken{"tok-" + request.providerAccount, 5};
  }
  std::vector<std::string> seen;
};

TEST(RoutingTokenProvider, RoutesByKindAndNoRouteIsNotSignedIn) {
  auto gmail = std::make_shared<FixedProvider>();
  RoutingTokenProvider routing({{ProviderKind::gmail, gmail}});
  TokenRequest request;
  request.provider = ProviderKind::gmail;
  request.providerAccount = "a@example.com";
  EXPECT_EQ(routing.accessToken(request), (AccessToken{"tok-a@example.com", 5}));
  request.provider = ProviderKind::graph;
  const auto none = routing.accessToken(request);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), authFailure(AuthError::NotSignedIn{}));
  EXPECT_FALSE(RoutingTokenProvider({}).accessToken(request).has_value());
  EXPECT_EQ(gmail->seen.size(), 1u);
}

// The coordinator over the real core, in a fresh data folder: a new account is stored by the core,
// a sign-in again that lands on another mailbox is refused with the core's stored address, and a
// removal removes the account and forgets its credentials.
TEST(CoordinatorOverTheCore, AddsChecksAndRemovesAccountsInTheCore) {
  const velmorant::testing::TempFolder temp("velmorant-signin");
  const std::string folder = temp.path().string();
  const bindings::Core core(bindings::CoreConfig{folder}, nullptr, nullptr, nullptr, nullptr, nullptr);

  // The scopes the core requires of a Gmail sign-in.
  const auto config = bindings::signInConfig(ProviderKind::gmail);
  ASSERT_TRUE(config.has_value());
  const auto* pkce = std::get_if<OAuthPkceConfig>(&config->value);
  ASSERT_NE(pkce, nullptr);

  auto store = std::make_shared<fakes::MemoryStore>();
  auto gmail = std::make_shared<FakeClient>(ProviderKind::gmail, store);
  gmail->next = SignedInAccount{"person@example.com", "person@example.com", "Person", pkce->scopes};
  SignInCoordinator coordinator(core, {gmail});
  EXPECT_EQ(coordinator.providers(), std::vector<ProviderKind>{ProviderKind::gmail});

  const SignInOutcome added = coordinator.signIn(ProviderKind::gmail, std::nullopt, AccountColour::green);
  ASSERT_EQ(added.kind, OK::signedIn) << added.text;
  const auto listed = core.accounts();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  const AccountInfo stored = listed->front();
  EXPECT_EQ(stored.id, added.account);
  EXPECT_EQ(stored.email, "person@example.com");
  EXPECT_EQ(stored.providerKind, ProviderKind::gmail);
  EXPECT_EQ(stored.providerAccount, "person@example.com");
  EXPECT_EQ(stored.colour, AccountColour::green);
  EXPECT_TRUE(store->items().contains("gmail:person@example.com"));

  gmail->next = SignedInAccount{"other@example.com", "other@example.com", std::nullopt, pkce->scopes};
  const SignInOutcome again = coordinator.signIn(ProviderKind::gmail, stored.id);
  EXPECT_EQ(again, (SignInOutcome{OK::failed, 0,
                                  "You signed in as other@example.com, not person@example.com. Sign in again with "
                                  "person@example.com, or use Add account\u2026 to add other@example.com."}));
  EXPECT_FALSE(store->items().contains("gmail:other@example.com"));  // the unused sign-in is forgotten

  const auto removed = coordinator.remove(stored, false, false);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(*removed, (RemoveOutcome{RK::removed, 0}));
  const auto after = core.accounts();
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->empty());
  EXPECT_FALSE(store->items().contains("gmail:person@example.com"));

  // The core's own refusal reaches the caller as the core's error.
  const auto gone = coordinator.signOut(stored);
  ASSERT_FALSE(gone.has_value());
  ASSERT_TRUE(std::holds_alternative<CoreFailure>(gone.error()));
  EXPECT_TRUE(std::holds_alternative<CoreError>(std::get<CoreFailure>(gone.error())));
}

}  // namespace
}  // namespace velmorant::signin

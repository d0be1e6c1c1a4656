#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/core_fixture.hpp"
#include "support/eventually.hpp"
#include "velmorant/ffi/core.hpp"
#include "velmorant/store/accounts/account_reads.hpp"
#include "velmorant/store/accounts/account_writes.hpp"
#include "velmorant/store/changes/outbox.hpp"
#include "velmorant/store/demo/demo_mailbox.hpp"
#include "velmorant/sync/registry.hpp"
#include "velmorant/sync/service.hpp"

namespace velmorant {
namespace {

using core_testing::CoreFixture;
using core_testing::eventually;
using namespace std::chrono_literals;

class StatusRecorder final : public SyncObserver {
 public:
  void status_changed(const SyncStatus& status) override {
    std::lock_guard hold(lock_);
    statuses_.push_back(status);
  }
  void account_changed(std::int64_t) override {}
  void labels_changed(std::int64_t) override {}
  std::vector<SyncStatus> statuses() {
    std::lock_guard hold(lock_);
    return statuses_;
  }

 private:
  std::mutex lock_;
  std::vector<SyncStatus> statuses_;
};

class RefusingTokens final : public TokenProvider {
 public:
  Awaitable<std::expected<AccessToken, AuthError>> access_token(TokenRequest) override {
    co_return std::unexpected(AuthError{});
  }
};

class AccountsTest : public CoreFixture {
 protected:
  SyncEngine& engine() {
    auto built = core_->sync_engine();
    EXPECT_TRUE(built) << (built ? "" : built.error().message);
    return **built;
  }
  AccountRecord account(std::int64_t id) {
    auto row = read::account_by_id(*store().readers, id);
    EXPECT_TRUE(row && *row);
    return row && *row ? **row : AccountRecord{};
  }
  static std::string gmail_scope() { return lib::required_scopes(ProviderKind::gmail).at(0); }
};

TEST_F(AccountsTest, ASignInWithoutARequiredScopeIsRefusedBeforeTheStoreIsOpened) {
  const SignedInAccount lacking{"g-1", "ann@example.com", "Ann", {"openid", "email"}};
  auto added = core_->add_account(ProviderKind::gmail, lacking, AccountColour::blue);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().kind, CoreError::Kind::InvalidArgument);
  EXPECT_EQ(added.error().message, "the sign-in wasn't granted " + gmail_scope());
  // Nothing stored, nothing opened.
  EXPECT_FALSE(std::filesystem::exists(store::database_path(dir_.path() / "data")));
}

TEST_F(AccountsTest, KindsWithoutRequiredScopesAreNeverRefusedForScopes) {
  for (auto kind : {ProviderKind::graph, ProviderKind::fake}) {
    SCOPED_TRACE(lib::kind_word(kind));
    const SignedInAccount bare{"p-1", "bare@example.com", std::nullopt, {}};
    auto added = core_->add_account(kind, bare, AccountColour::teal);
    ASSERT_TRUE(added) << added.error().message;
  }
  EXPECT_EQ(count("SELECT count(*) FROM account"), 2);
}

TEST_F(AccountsTest, AddingAgainUpdatesTheStoredAccountAndKeepsWhatTheNewSignInLacks) {
  const SignedInAccount first{"ms-1", "Ann@Example.com", "Ann", {"Mail.ReadWrite", "Mail.Send"}};
  auto id = core_->add_account(ProviderKind::graph, first, AccountColour::plum);
  ASSERT_TRUE(id) << id.error().message;
  ASSERT_TRUE(core_->add_account(ProviderKind::graph, {"ms-2", "bob@example.com", std::nullopt, {}}, AccountColour::teal));
  ASSERT_TRUE(core_->sign_out(*id));
  EXPECT_TRUE(account(*id).signed_out);

  // Another case of the address, no display name, no scopes, another colour.
  const SignedInAccount again{"ms-1", "ann@example.com", std::nullopt, {}};
  auto second = core_->add_account(ProviderKind::graph, again, AccountColour::green);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, *id);
  const auto row = account(*id);
  EXPECT_EQ(row.colour, AccountColour::plum);
  EXPECT_EQ(row.position, 0u);
  EXPECT_EQ(row.display_name, "Ann");
  EXPECT_EQ(row.granted_scopes, (std::vector<std::string>{"Mail.ReadWrite", "Mail.Send"}));
  EXPECT_EQ(row.provider_account, "ms-1");
  EXPECT_FALSE(row.signed_out);
  EXPECT_EQ(count("SELECT count(*) FROM account"), 2);
}

TEST_F(AccountsTest, StartingADemoAccountThatRunsKeepsItsWorker) {
  auto id = core_->add_demo_account(2101, 0);
  ASSERT_TRUE(id) << id.error().message;
  auto first = lib::worker_for(engine(), *id);
  ASSERT_TRUE(first);
  auto again = core_->add_demo_account(2101, 0);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *id);
  ASSERT_TRUE(core_->start_sync());
  EXPECT_EQ(lib::worker_for(engine(), *id), first);
  EXPECT_FALSE(first->stop.load());
}

TEST_F(AccountsTest, RemovalRefusesQueuedChangesButNotFailedOnes) {
  auto id = core_->add_demo_account(2102, 20);
  ASSERT_TRUE(id) << id.error().message;
  ASSERT_TRUE(eventually([&] { return count("SELECT count(*) FROM thread") > 0; }));
  const auto thread = count("SELECT min(id) FROM thread");
  // The change is held back in the job that queues it, so the worker cannot send it first.
  auto queued = core_->write([&](WriteTx& tx) -> Status {
    auto token = outbox::change_threads(tx, {thread}, ThreadChange{ThreadChange::SetFlag{true}});
    if (!token) return std::unexpected(token.error());
    return tx.conn.exec("UPDATE pending_mutation SET not_before = 9000000000000");
  });
  ASSERT_TRUE(queued) << queued.error().message;

  auto removed = core_->remove_account(*id, false);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, CoreError::Kind::UnsyncedChanges);
  EXPECT_EQ(removed.error().count, 1u);
  auto worker = lib::worker_for(engine(), *id);
  ASSERT_TRUE(worker);
  EXPECT_FALSE(worker->stop.load());

  auto failed = core_->write([](WriteTx& tx) -> Status {
    return tx.conn.exec("UPDATE pending_mutation SET state = 'failed'");
  });
  ASSERT_TRUE(failed) << failed.error().message;
  ASSERT_TRUE(core_->remove_account(*id, false));
  EXPECT_TRUE(worker->stop.load());
  EXPECT_FALSE(lib::worker_for(engine(), *id));
  EXPECT_EQ(count("SELECT count(*) FROM account"), 0);
}

TEST_F(AccountsTest, ASignedOutAccountIsNotStartedAgainAndReadsSignedOut) {
  auto id = core_->add_demo_account(2103, 0);
  ASSERT_TRUE(id) << id.error().message;
  ASSERT_TRUE(core_->sign_out(*id));
  ASSERT_TRUE(core_->start_sync());
  EXPECT_FALSE(lib::worker_for(engine(), *id));
  auto status = core_->sync_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state.kind, SyncState::Kind::signedOut);
  auto claims = core_->sign_in_claims(*id);
  ASSERT_TRUE(claims);
  EXPECT_FALSE(*claims);
}

TEST_F(AccountsTest, ADemoAccountOfAnEarlierRunStaysWithoutAWorker) {
  auto earlier = core_->write([](WriteTx& tx) {
    NewAccount account;
    account.provider = "fake";
    account.email = "demo-77@earlier.invalid";
    account.granted_scopes = {"Mail.ReadWrite"};
    return ensure_account(tx, account);
  });
  ASSERT_TRUE(earlier) << earlier.error().message;
  ASSERT_TRUE(core_->start_sync());
  EXPECT_FALSE(lib::worker_for(engine(), *earlier));
  auto claims = core_->sign_in_claims(*earlier);
  ASSERT_TRUE(claims);
  EXPECT_FALSE(*claims);
}

// Counts from the application are bounded: a huge one is refused before any mailbox is made.
TEST_F(AccountsTest, HugeDemoCountsAreRefusedAndAddNoAccount) {
  for (const std::uint32_t count : {std::uint32_t{100'001}, std::uint32_t{0xFFFFFFFF}}) {
    auto refused = core_->add_demo_account(2105, count);
    ASSERT_FALSE(refused) << count;
    EXPECT_EQ(refused.error().kind, CoreError::Kind::InvalidArgument);
    EXPECT_EQ(refused.error().message, "a demo account has at most 100000 messages, not " + std::to_string(count));
  }
  auto seeded = core_->seed_demo_mailbox(store::kMaxDemoFillers + 1);
  ASSERT_FALSE(seeded);
  EXPECT_EQ(seeded.error().kind, CoreError::Kind::InvalidArgument);
  EXPECT_EQ(count("SELECT count(*) FROM account"), 0);
}

TEST_F(AccountsTest, SeedingTheDemoMailboxGivesItsAccountWithoutStartingAnything) {
  auto id = core_->seed_demo_mailbox(0);
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(count("SELECT id FROM account WHERE provider = 'demo'"), *id);
  ASSERT_TRUE(core_->start_sync());
  EXPECT_FALSE(lib::worker_for(engine(), *id));
}

TEST_F(AccountsTest, ASignInMatchesItsOwnAccountOnly) {
  auto gmail = core_->add_account(ProviderKind::gmail, {"", "Ann@Example.com", std::nullopt, {gmail_scope()}},
                                  AccountColour::teal);
  auto graph = core_->add_account(ProviderKind::graph, {"ms-7", "bob@example.com", std::nullopt, {}}, AccountColour::teal);
  auto bare = core_->add_account(ProviderKind::graph, {"", "cy@example.com", std::nullopt, {}}, AccountColour::teal);
  ASSERT_TRUE(gmail && graph && bare);
  struct Case {
    const char* name;
    std::int64_t account;
    ProviderKind kind;
    SignedInAccount signed_in;
    bool matches;
  };
  const Case cases[] = {
      {"gmail, address in another case", *gmail, ProviderKind::gmail, {"x", "ANN@example.COM", {}, {}}, true},
      {"gmail, another account asked about", *graph, ProviderKind::gmail, {"x", "ann@example.com", {}, {}}, false},
      {"gmail kind, graph address", *graph, ProviderKind::gmail, {"ms-7", "bob@example.com", {}, {}}, false},
      {"graph, same provider account", *graph, ProviderKind::graph, {"ms-7", "BOB@example.com", {}, {}}, true},
      {"graph, other provider account", *graph, ProviderKind::graph, {"ms-8", "bob@example.com", {}, {}}, false},
      {"graph, none stored", *bare, ProviderKind::graph, {"", "cy@example.com", {}, {}}, false},
      // The same directory identity under another address (a renamed login, or the mailbox's
      // address where an earlier build stored the login name) is the same account.
      {"graph, same identity, new address", *graph, ProviderKind::graph, {"ms-7", "dee@example.com", {}, {}}, true},
      {"graph account asked about with gmail's address", *graph, ProviderKind::graph,
       {"ms-9", "ann@example.com", {}, {}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto matches = core_->sign_in_matches(c.account, c.kind, c.signed_in);
    ASSERT_TRUE(matches) << matches.error().message;
    EXPECT_EQ(*matches, c.matches);
  }
}

// A Microsoft account an earlier build stored under its login name (the ID token's
// preferred_username) is the same account when it signs in again with its mailbox's address: it
// keeps its id and takes the address, so its own mail is recognised as its own.
TEST_F(AccountsTest, AnEarlierBuildsMicrosoftAccountTakesItsMailboxAddress) {
  auto before = core_->add_account(ProviderKind::graph, {"oid-1.tid-1", "m.example@contoso.onmicrosoft.example",
                                                         std::nullopt, {}},
                                   AccountColour::plum);
  ASSERT_TRUE(before);
  auto matches = core_->sign_in_matches(*before, ProviderKind::graph,
                                        {"oid-1.tid-1", "morgan@contoso.example", std::nullopt, {}});
  ASSERT_TRUE(matches);
  EXPECT_TRUE(*matches);
  auto after = core_->add_account(ProviderKind::graph, {"oid-1.tid-1", "morgan@contoso.example", std::nullopt, {}},
                                  AccountColour::teal);
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, *before);
  EXPECT_EQ(count("SELECT count(*) FROM account"), 1);
  auto accounts = core_->accounts();
  ASSERT_TRUE(accounts);
  ASSERT_EQ(accounts->size(), 1U);
  EXPECT_EQ(accounts->front().email, "morgan@contoso.example");
}

TEST_F(AccountsTest, AnInstalledObserverHearsTheStatusAndAClearedOneHearsNothingMore) {
  auto observer = std::make_shared<StatusRecorder>();
  ASSERT_TRUE(core_->set_sync_observer(observer));
  ASSERT_TRUE(eventually([&] { return !observer->statuses().empty(); }));
  EXPECT_EQ(observer->statuses().front().state.kind, SyncState::Kind::noAccount);

  ASSERT_TRUE(core_->set_sync_observer(nullptr));
  std::this_thread::sleep_for(300ms);  // a status round already under way may still finish
  const auto heard = observer->statuses().size();
  ASSERT_TRUE(core_->add_demo_account(2104, 0));
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(observer->statuses().size(), heard);
  EXPECT_TRUE(core_->set_body_observer(nullptr));
}

TEST_F(AccountsTest, TheTokenProviderPortIsNotConfiguredUnlessGiven) {
  auto missing = core_->ports().token_provider_port();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CoreError::Kind::NotConfigured);
  EXPECT_EQ(missing.error().message, "token_provider");

  auto tokens = std::make_shared<RefusingTokens>();
  auto core = Core::create({(dir_.path() / "other").string()}, clock_, nullptr, tokens);
  auto given = core->ports().token_provider_port();
  ASSERT_TRUE(given);
  EXPECT_EQ(given->get(), tokens.get());
}

TEST_F(AccountsTest, WithoutADataDirectoryEveryOperationIsNotConfigured) {
  auto core = Core::create({""});
  EXPECT_EQ(core->start_sync().error().kind, CoreError::Kind::NotConfigured);
  EXPECT_EQ(core->sync_status().error().kind, CoreError::Kind::NotConfigured);
  EXPECT_EQ(core->seed_demo_mailbox(0).error().kind, CoreError::Kind::NotConfigured);
  EXPECT_EQ(core->sign_in_matches(1, ProviderKind::gmail, {}).error().kind, CoreError::Kind::NotConfigured);
}

}  // namespace
}  // namespace velmorant

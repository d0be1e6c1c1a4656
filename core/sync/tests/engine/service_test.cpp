#include "velmorant/sync/service.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include <condition_variable>
#include <limits>
#include <mutex>

#include "support/engine_fixture.hpp"
#include "velmorant/store/changes/outbox.hpp"
#include "velmorant/sync/engine/feeds.hpp"
#include "velmorant/sync/engine/store_jobs.hpp"

namespace velmorant::engine::testing {
namespace {

using namespace std::chrono_literals;
using K = WorkerIssue::Kind;

class RecordingObserver final : public SyncObserver {
 public:
  void status_changed(const SyncStatus& status) override {
    std::lock_guard hold(lock_);
    statuses_.push_back(status);
  }
  void account_changed(std::int64_t id) override {
    std::lock_guard hold(lock_);
    accounts_.push_back(id);
  }
  void labels_changed(std::int64_t id) override {
    std::lock_guard hold(lock_);
    labels_.push_back(id);
  }
  std::vector<SyncStatus> statuses() {
    std::lock_guard hold(lock_);
    return statuses_;
  }
  std::vector<std::int64_t> accounts() {
    std::lock_guard hold(lock_);
    return accounts_;
  }

 private:
  std::mutex lock_;
  std::vector<SyncStatus> statuses_;
  std::vector<std::int64_t> accounts_;
  std::vector<std::int64_t> labels_;
};

using ServiceTest = EngineFixture;

TEST_F(ServiceTest, ADemoAccountListsEveryFolderAndEndsIdleWithTheProvidersCounts) {
  hold_catch_up();  // the first sync alone
  auto id = lib::add_demo_account(*engine_, 7, 400);
  ASSERT_TRUE(id) << id.error().message;
  wait_first_sync(*id);
  auto mailbox = fake::registered_mailbox(fmt::format("demo-7@{}", kDemoMailDomain));
  ASSERT_TRUE(mailbox);
  // Every folder with a role was switched on and listed in role order, inbox first.
  auto w = worker(*id);
  {
    PoisonGuard hold(w->status_lock);
    EXPECT_EQ(w->status.progress, (SyncProgress{6, 6}));
  }
  auto log = mailbox->operation_log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "folders");
  EXPECT_EQ(count("SELECT count(*) FROM sync_cursor WHERE scope LIKE 'folder:%:fast' AND cursor LIKE 'done|%'"), 6);
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM message WHERE account_id = {}", *id)),
            static_cast<std::int64_t>(fast_window_count(*mailbox)));
  EXPECT_TRUE(aggregate_problems().empty());
  const auto status = lib::sync_status(*engine_);
  EXPECT_EQ(status.state.kind, SyncState::Kind::idle);
  EXPECT_EQ(status.account, *id);
  EXPECT_EQ(status.provider_name, "Demo");
}

// Holds the writer inside the job that stores a folder's first listing cursor ("done"), the job
// of that listing's last page, until the test lets it commit: a SQL function on the writer's
// connection, called by a trigger of that connection, waits on the gate.
class ListingCommitGate {
 public:
  explicit ListingCommitGate(Store& store) : store_(store) {
    auto made = call_store_job(store_, false, [this](WriteTx& tx) -> Status {
      if (::sqlite3_create_function_v2(tx.conn.handle(), "hold_listing_commit", 0, SQLITE_UTF8, this, &ListingCommitGate::hold,
                                       nullptr, nullptr, nullptr) != SQLITE_OK) {
        return std::unexpected(CoreError::store("hold_listing_commit not made"));
      }
      for (const char* event : {"INSERT", "UPDATE"}) {
        auto made_trigger = tx.conn.execute(fmt::format(
            "CREATE TEMP TRIGGER hold_listing_{0} AFTER {0} ON main.sync_cursor"
            " WHEN NEW.scope LIKE 'folder:%:fast' AND NEW.cursor LIKE 'done|%'"
            " BEGIN SELECT hold_listing_commit(); END",
            event));
        if (!made_trigger) return made_trigger;
      }
      return {};
    });
    EXPECT_TRUE(made) << made.error().message;
  }
  ~ListingCommitGate() {
    release_all();
    (void)call_store_job(store_, false, [](WriteTx& tx) -> Status {
      (void)tx.conn.execute("DROP TRIGGER IF EXISTS temp.hold_listing_INSERT");
      (void)tx.conn.execute("DROP TRIGGER IF EXISTS temp.hold_listing_UPDATE");
      ::sqlite3_create_function_v2(tx.conn.handle(), "hold_listing_commit", 0, SQLITE_UTF8, nullptr, nullptr, nullptr,
                                   nullptr, nullptr);
      return {};
    });
  }
  // Waits until `n` listing jobs have reached the gate in all.
  [[nodiscard]] bool wait_held(int n) {
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(60), [&] { return held_ >= n; });
  }
  // Lets the oldest held job commit.
  void release_one() {
    {
      std::lock_guard hold(lock_);
      ++released_;
    }
    changed_.notify_all();
  }
  void release_all() {
    {
      std::lock_guard hold(lock_);
      released_ = std::numeric_limits<int>::max();
    }
    changed_.notify_all();
  }

 private:
  static void hold(sqlite3_context* context, int, sqlite3_value**) {
    auto* gate = static_cast<ListingCommitGate*>(::sqlite3_user_data(context));
    {
      std::unique_lock hold(gate->lock_);
      const int mine = ++gate->held_;
      gate->changed_.notify_all();
      gate->changed_.wait(hold, [&] { return gate->released_ >= mine; });
    }
    ::sqlite3_result_null(context);
  }

  Store& store_;
  std::mutex lock_;
  std::condition_variable changed_;
  int held_ = 0;
  int released_ = 0;
};

// The first sync is done, with its last progress step, only once the pass's last page has
// committed: each folder's last listing job is held on the writer before its commit, and while it
// is held the account is still syncing with that folder's step. The demo mailbox of 10 messages
// has 6 in the recent window, which the first sync lists, and 4 older ones, which the older-mail
// catch-up lists after it.
TEST_F(ServiceTest, TheFirstSyncIsDoneOnlyOnceItsLastPageHasCommitted) {
  hold_catch_up();
  ListingCommitGate gate(*store_);
  auto id = lib::add_demo_account(*engine_, 7, 10);
  ASSERT_TRUE(id) << id.error().message;
  auto mailbox = fake::registered_mailbox(fmt::format("demo-7@{}", kDemoMailDomain));
  ASSERT_TRUE(mailbox);
  auto w = worker(*id);
  ASSERT_TRUE(w);
  const auto stored = [&] { return count(fmt::format("SELECT count(*) FROM message WHERE account_id = {}", *id)); };
  for (std::uint32_t folder = 0; folder < 6; ++folder) {
    SCOPED_TRACE(fmt::format("folder {}", folder));
    ASSERT_TRUE(gate.wait_held(static_cast<int>(folder) + 1));
    {
      PoisonGuard hold(w->status_lock);
      EXPECT_FALSE(w->status.first_sync_done);
      EXPECT_EQ(w->status.progress, (SyncProgress{folder, 6}));
    }
    EXPECT_EQ(lib::sync_status(*engine_).state.kind, SyncState::Kind::syncing);
    gate.release_one();
  }
  wait_first_sync(*id);
  {
    PoisonGuard hold(w->status_lock);
    EXPECT_EQ(w->status.progress, (SyncProgress{6, 6}));
  }
  ASSERT_EQ(fast_window_count(*mailbox), 6u);
  ASSERT_EQ(message_count(*mailbox), 10u);
  EXPECT_EQ(stored(), 6);

  // The catch-up's own listings store cursors of their own: nothing is held from here on.
  gate.release_all();
  engine_->shared->signals->catch_up_held.store(false);
  w->wake_backfill.notify();
  EXPECT_TRUE(eventually([&] { return stored() == 10; })) << stored();
  EXPECT_TRUE(aggregate_problems().empty());
}

TEST_F(ServiceTest, AProviderSideChangeAppearsAfterAUserRefresh) {
  auto demo = start_demo(3, 120);
  wait_first_sync(demo.account);
  std::string moved;
  {
    auto locked = demo.mailbox->lock();
    for (const auto& [rid, m] : locked.state.messages()) {
      if (m.header.containers == std::vector<std::string>{"inbox"} &&
          m.header.date >= kNow - fake::kFastWindowMs) {
        moved = rid;
        break;
      }
    }
    ASSERT_FALSE(moved.empty());
    auto m = *locked.state.find(moved);
    m.header.containers = {"archive"};
    m.header.read = !m.header.read;
    locked.state.store(m);
  }
  lib::sync_now(*engine_, AppEvent::userRefresh);
  const auto sql = fmt::format(
      "SELECT count(*) FROM message m JOIN message_container mc ON mc.message_id = m.id"
      " JOIN container c ON c.id = mc.container_id WHERE m.remote_id = '{}' AND c.remote_id = 'archive'",
      moved);
  EXPECT_TRUE(eventually([&] { return count(sql) == 1; }));
  EXPECT_TRUE(aggregate_problems().empty());
}

TEST_F(ServiceTest, TheDemoSeedAddedTwiceIsOneAccount) {
  auto first = lib::add_demo_account(*engine_, 7, 0);
  auto second = lib::add_demo_account(*engine_, 7, 0);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(texts("SELECT email FROM account ORDER BY id"),
            (std::vector<std::string>{fmt::format("demo-7@{}", kDemoMailDomain)}));
}

// A demo account's mailbox is held by the engine that added the account, so that signing in
// again finds it, and by nothing once the account is removed or the engine released: adding and
// removing demo accounts for as long as a process runs leaves no mailboxes behind.
TEST_F(ServiceTest, ADemoMailboxLastsAsLongAsItsAccountInItsEngine) {
  const auto address = [](std::uint64_t seed) { return fmt::format("demo-{}@{}", seed, kDemoMailDomain); };
  std::vector<std::int64_t> ids;
  for (std::uint64_t seed : {201, 202, 203}) {
    auto id = lib::add_demo_account(*engine_, seed, 5);
    ASSERT_TRUE(id) << id.error().message;
    ids.push_back(*id);
    EXPECT_TRUE(fake::registered_mailbox(address(seed))) << seed;
  }

  ASSERT_TRUE(lib::remove_account(*engine_, ids[0], true));
  EXPECT_TRUE(eventually([&] { return fake::registered_mailbox(address(201)) == nullptr; }));

  // Signed out and in again: the account starts again on the mailbox the engine kept.
  ASSERT_TRUE(lib::sign_out_account(*engine_, ids[1]));
  EXPECT_FALSE(worker(ids[1]));
  {
    auto kept = fake::registered_mailbox(address(202));
    ASSERT_TRUE(kept);
    auto again = lib::add_account(*engine_, lib::demo_account_record(address(202), kept->capabilities()));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, ids[1]);
  }
  EXPECT_TRUE(worker(ids[1]));

  close();
  EXPECT_TRUE(eventually([&] {
    return fake::registered_mailbox(address(202)) == nullptr && fake::registered_mailbox(address(203)) == nullptr;
  }));
}

TEST_F(ServiceTest, StartingAgainWithTheSameScopesKeepsTheWorkerAndWithOtherScopesReplacesIt) {
  auto demo = start_demo(5, 0);
  auto first = worker(demo.account);
  ASSERT_TRUE(first);
  auto record = read::account_by_id(*store_->readers, demo.account);
  ASSERT_TRUE(record && *record);
  ASSERT_TRUE(lib::start_account(*engine_, **record, demo.provider));
  EXPECT_EQ(worker(demo.account), first);
  EXPECT_FALSE(first->stop.load());

  auto changed = **record;
  changed.granted_scopes = {"Mail.ReadWrite"};
  ASSERT_TRUE(lib::start_account(*engine_, changed, demo.provider));
  auto second = worker(demo.account);
  EXPECT_NE(second, first);
  EXPECT_TRUE(first->stop.load());
  EXPECT_TRUE(second->can_write.has_value());
  EXPECT_FALSE(second->can_send.has_value());
}

TEST_F(ServiceTest, RemovalRefusesQueuedChangesAndKeepsSyncing) {
  auto demo = start_demo(9, 60);
  wait_first_sync(demo.account);
  auto threads = texts(
      fmt::format("SELECT id FROM thread WHERE account_id = {} AND flagged = 0 ORDER BY id LIMIT 3", demo.account));
  ASSERT_EQ(threads.size(), 3u);
  for (const auto& t : threads) {
    auto queued = engine::call_store_job(*store_, false, [&](WriteTx& tx) -> Status {
      auto token = outbox::change_threads(tx, {std::stoll(t)}, ThreadChange{ThreadChange::SetFlag{true}});
      if (!token) return std::unexpected(token.error());
      return {};
    });
    ASSERT_TRUE(queued) << queued.error().message;
  }
  auto removed = lib::remove_account(*engine_, demo.account, false);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, CoreError::Kind::UnsyncedChanges);
  EXPECT_EQ(removed.error().count, 3u);
  ASSERT_TRUE(worker(demo.account));
  EXPECT_FALSE(worker(demo.account)->stop.load());

  auto w = worker(demo.account);
  ASSERT_TRUE(lib::remove_account(*engine_, demo.account, true));
  EXPECT_TRUE(w->stop.load());
  EXPECT_FALSE(worker(demo.account));
  EXPECT_EQ(count("SELECT count(*) FROM account"), 0);
}

TEST_F(ServiceTest, LifecycleEvents) {
  hold_catch_up();  // a catch-up pass that succeeds would clear the offline issue
  auto demo = start_demo(4, 0);
  wait_first_sync(demo.account);
  // A request still in flight from the first sync may succeed after the event and clear the
  // issue again (a success is proof of a network): the event is given until it holds.
  EXPECT_TRUE(eventually([&] {
    lib::sync_now(*engine_, AppEvent::networkDown);
    return current_issue(*worker(demo.account)) == WorkerIssue::of(K::offline) &&
           lib::sync_status(*engine_).state.kind == SyncState::Kind::offline;
  }));
  lib::sync_now(*engine_, AppEvent::networkUp);
  EXPECT_EQ(current_issue(*worker(demo.account)), std::nullopt);

  lib::sync_now(*engine_, AppEvent::background);
  EXPECT_TRUE(engine_->shared->signals->is_relaxed());
  EXPECT_EQ(current_issue(*worker(demo.account)), std::nullopt);
  lib::sync_now(*engine_, AppEvent::foreground);
  EXPECT_FALSE(engine_->shared->signals->is_relaxed());
}

TEST_F(ServiceTest, AnObserverHearsOneStatusSoonAndChangedAccountsOnceEach) {
  engine_->shared->signals->mark_account_changed(41);
  engine_->shared->signals->mark_account_changed(41);
  engine_->shared->signals->mark_account_changed(40);
  // Let the status task take those wake-ups while no observer is set, so that the only one the
  // observer can hear is the one setting it stores.
  ASSERT_TRUE(eventually([&] { return !engine_->shared->signals->status_wake.has_stored(); }));
  std::this_thread::sleep_for(50ms);
  auto observer = std::make_shared<RecordingObserver>();
  lib::set_sync_observer(*engine_, observer);
  // The status comes first, the changed accounts right after it, from the same wake-up.
  ASSERT_TRUE(eventually([&] { return observer->statuses().size() == 1 && observer->accounts().size() >= 2; }));
  EXPECT_EQ(observer->statuses()[0].state.kind, SyncState::Kind::noAccount);
  EXPECT_EQ(observer->statuses()[0].provider_name, "Microsoft");
  EXPECT_EQ(observer->accounts(), (std::vector<std::int64_t>{40, 41}));
  std::this_thread::sleep_for(600ms);  // nothing changed: no further call
  EXPECT_EQ(observer->statuses().size(), 1u);
}

// An observer that holds the engine's last reference and lets it go while it is being told.
class LastHolder final : public SyncObserver {
 public:
  explicit LastHolder(std::shared_ptr<SyncEngine> engine) : engine_(std::move(engine)) {}
  void status_changed(const SyncStatus&) override {
    std::shared_ptr<SyncEngine> last;
    {
      std::lock_guard hold(lock_);
      last = std::move(engine_);
    }
  }
  void account_changed(std::int64_t) override {}
  void labels_changed(std::int64_t) override {}

 private:
  std::mutex lock_;
  std::shared_ptr<SyncEngine> engine_;
};

TEST_F(ServiceTest, TheLastReferenceLetGoOnTheEnginesOwnThreadShutsItDownElsewhere) {
  std::shared_ptr<SyncEngine> engine = std::move(engine_);
  const std::weak_ptr<EngineSignals> signals = engine->shared->signals;
  const std::weak_ptr<EngineShared> shared = engine->shared;
  auto holder = std::make_shared<LastHolder>(engine);
  lib::set_sync_observer(*engine, holder);
  holder.reset();
  engine.reset();
  // The status task keeps running after the observer returns; the runtime goes once it ends,
  // and with it the tasks' frames and what they hold.
  EXPECT_TRUE(eventually([&] { return shared.expired() && signals.expired(); }));
}

TEST_F(ServiceTest, AnObserverHearsAtMostOneStatusPerQuarterSecond) {
  auto observer = std::make_shared<RecordingObserver>();
  lib::set_sync_observer(*engine_, observer);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) {
    engine_->shared->signals->status_wake.notify();
    std::this_thread::sleep_for(5ms);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  const auto most = static_cast<std::size_t>(took / 250ms) + 2;
  EXPECT_LE(observer->statuses().size(), most);
  EXPECT_GE(observer->statuses().size(), 2u);
}

TEST_F(ServiceTest, ReleasingTheEngineEndsEveryTaskEvenWithAProviderCallThatNeverAnswers) {
  auto demo = start_demo(6, 30);
  demo.provider->hang_next("folders");
  std::weak_ptr<AccountWorker> w = worker(demo.account);
  ASSERT_TRUE(eventually([&] { return demo.provider->calls_of("folders") == 1; }));
  engine_.reset();
  EXPECT_TRUE(w.expired());
}

TEST_F(ServiceTest, AnAccountFromAnEarlierRunReadsNotConfiguredAndStartingAllStillSucceeds) {
  auto done = engine::call_store_job(*store_, false, [](WriteTx& tx) {
    NewAccount account;
    account.provider = "fake";
    account.email = "demo-99@earlier.invalid";
    account.granted_scopes = {"Mail.ReadWrite"};
    return ensure_account(tx, account);
  });
  ASSERT_TRUE(done);
  ASSERT_TRUE(lib::start_all_accounts(*engine_));
  EXPECT_FALSE(worker(*done));
  const auto status = lib::sync_status(*engine_);
  ASSERT_EQ(status.accounts.size(), 1u);
  EXPECT_EQ(status.accounts[0].state.kind, SyncState::Kind::notConfigured);
}

TEST_F(ServiceTest, SigningOutStopsTheWorkerAndReadsSignedOut) {
  auto demo = start_demo(8, 0);
  auto w = worker(demo.account);
  ASSERT_TRUE(lib::sign_out_account(*engine_, demo.account));
  EXPECT_TRUE(w->stop.load());
  EXPECT_FALSE(worker(demo.account));
  EXPECT_FALSE(lib::account_can_write(*engine_, demo.account));
  EXPECT_EQ(lib::sync_status(*engine_).state.kind, SyncState::Kind::signedOut);
}

}  // namespace
}  // namespace velmorant::engine::testing

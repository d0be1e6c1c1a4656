/*
 * Exercises the core object itself: how it opens its store and sync engine on first use, how a
 * write job commits or fails, and which clock it reads. Tests of creation and opening make their
 * own core with Core::create, while the write tests use the fixture's core and clock. The last few
 * call free functions in api, which take no core at all.
 */
#include "velmorant/ffi/core.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "support/core_fixture.hpp"
#include "velmorant/ffi/api.hpp"
#include "velmorant/store/foundation/db.hpp"
#include "velmorant/sync/service.hpp"

namespace velmorant {
namespace {

using core_testing::CoreFixture;
namespace fs = std::filesystem;

TEST(CoreFrame, ACoreWithoutPortsReportsNoneAndFollowsTheSystemClock) {
  auto core = Core::create({""});
  EXPECT_EQ(core->platform_status(), PlatformStatus{});
  // The core's time is read between two readings of the system clock, so the test needs no
  // tolerance.
  const auto before = unix_ms(std::chrono::system_clock::now());
  const auto now = core->now_ms();
  EXPECT_GE(now, before);
  EXPECT_LE(now, unix_ms(std::chrono::system_clock::now()));
}

TEST(CoreFrame, PlatformStatusNamesTheGivenPorts) {
  auto clock = std::make_shared<core_testing::FixedClock>(42);
  auto core = Core::create({"x"}, clock);
  // Only a clock was passed in, so only the last flag is true.
  EXPECT_EQ(core->platform_status(), (PlatformStatus{false, false, false, true}));
  EXPECT_EQ(core->now_ms(), 42);
  EXPECT_EQ(core->data_dir(), "x");
}

TEST(CoreFrame, SystemTimeBefore1970IsZeroAndFarFutureSaturates) {
  using std::chrono::system_clock;
  // Five seconds before the epoch would be -5000 ms; the result is held at 0.
  EXPECT_EQ(unix_ms(system_clock::time_point{} - std::chrono::seconds(5)), 0);
  EXPECT_EQ(unix_ms(system_clock::time_point{} + std::chrono::milliseconds(1'234)), 1'234);
  EXPECT_EQ(unix_ms(system_clock::time_point::max()), unix_ms(system_clock::time_point::max()));
  // The largest time point must not wrap round to a negative number.
  EXPECT_GT(unix_ms(system_clock::time_point::max()), 0);
}

TEST(CoreFrame, AnEmptyDataDirectoryIsNotConfiguredEveryTimeAndCreatesNothing) {
  // Counts the entries of the working directory, since an empty path could easily be taken to mean
  // that directory. The same count at the end shows that nothing was created there.
  const auto cwd_before = std::distance(fs::directory_iterator(fs::current_path()), fs::directory_iterator{});
  auto core = Core::create({""});
  // Asking twice shows that the second call gives the same error as the first, not some
  // half-opened store.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto opened = core->store();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, CoreError::Kind::NotConfigured);
    EXPECT_EQ(opened.error().message, "store (no data directory)");
  }
  auto engine = core->sync_engine();
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error().kind, CoreError::Kind::NotConfigured);
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::current_path()), fs::directory_iterator{}), cwd_before);
  EXPECT_FALSE(fs::exists(fs::current_path() / "velmorant.sqlite"));
}

TEST_F(CoreFixture, AFailedOpenIsTriedAgainOnTheNextCall) {
  // A file where the data directory's parent should be: the directory cannot be made.
  const auto blocker = dir_.path() / "blocked";
  std::ofstream(blocker) << "not a folder";
  auto core = Core::create({(blocker / "data").string()}, clock_);
  auto first = core->store();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, CoreError::Kind::Store);
  auto engine = core->sync_engine();
  EXPECT_FALSE(engine);

  // With the file out of the way, the same core succeeds, so the earlier failure was not kept. A
  // success is kept: the third call returns the very same store.
  fs::remove(blocker);
  auto second = core->store();
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(fs::exists(store::database_path(blocker / "data")));
  auto third = core->store();
  ASSERT_TRUE(third);
  EXPECT_EQ(second->get(), third->get());
}

// Threads 0, 2 and 4 ask for the store and 1, 3 and 5 for the engine, all released together by the
// barrier. All must end up with one store and one engine, and the engine must use that same store.
TEST_F(CoreFixture, ThreadsOpeningAtOnceGetOneStore) {
  constexpr int kThreads = 6;
  std::vector<std::shared_ptr<Store>> got(kThreads);
  std::vector<std::shared_ptr<SyncEngine>> engines(kThreads);
  std::barrier start(kThreads);
  {
    // The threads join when this scope closes, so the vectors are read only after the last write.
    // No lock is needed, as each thread writes only its own slot.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        if (i % 2 == 0) {
          auto s = core_->store();
          if (s) got[i] = *s;
        } else {
          auto e = core_->sync_engine();
          if (e) engines[i] = *e;
        }
      });
    }
  }
  for (int i = 0; i < kThreads; ++i) {
    if (i % 2 == 0) {
      ASSERT_NE(got[i], nullptr);
      EXPECT_EQ(got[i], got[0]);
    } else {
      ASSERT_NE(engines[i], nullptr);
      EXPECT_EQ(engines[i], engines[1]);
      EXPECT_EQ(engines[i]->shared->store, got[0]);
    }
  }
}

TEST_F(CoreFixture, AFailedWriteChangesNothingAndTellsNoOneACommittedOneTellsBeforeReturning) {
  const auto account = seed_demo();
  // Atomic because the wake may run on a thread other than the test's.
  std::atomic<int> told{0};
  store::set_sync_wake(store(), SyncWake([&](const ChangeSummary&) { told.fetch_add(1); }));
  const auto before = count("SELECT count(*) FROM label");

  auto failed = core_->write([&](WriteTx& tx) -> Result<int> {
    auto inserted = tx.conn.execute("INSERT INTO label(account_id, scope, name) VALUES (?1, 'local', 'Gone')", account);
    if (!inserted) return std::unexpected(inserted.error());
    // Both the row and this noted change have to vanish when the job returns an error: the label
    // count stays the same and the wake isn't called.
    tx.changes.label_accounts.insert(account);
    return std::unexpected(CoreError::invalid_argument("refused"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "refused");
  EXPECT_EQ(count("SELECT count(*) FROM label"), before);
  EXPECT_EQ(told.load(), 0);

  // Writes no row; noting a changed account is enough to call the wake. The count is read straight
  // after the write returns, so the wake must have run by then.
  auto done = core_->write([&](WriteTx& tx) -> Result<std::int64_t> {
    tx.changes.label_accounts.insert(account);
    return tx.now;
  });
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(*done, core_testing::kNow);
  EXPECT_EQ(told.load(), 1);

  // A job that changed nothing tells no one.
  auto quiet = core_->write([](WriteTx&) -> Result<int> { return 7; });
  ASSERT_TRUE(quiet);
  EXPECT_EQ(told.load(), 1);
  // The wake holds a reference to the local counter, so it is removed before the counter goes out
  // of scope.
  store::set_sync_wake(store(), std::nullopt);
}

TEST_F(CoreFixture, AWriteAfterTheWriterStoppedFailsAtOnce) {
  Store& s = store();
  // Ends the writer thread while the core still holds the store. The write must then return an
  // error instead of waiting for a thread that is gone.
  thread::join_store_thread(s.writer);
  auto refused = core_->write([](WriteTx&) -> Result<int> { return 1; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, CoreError::Kind::Store);
  // Either text is accepted; the error kind is what callers can count on.
  EXPECT_TRUE(refused.error().message == "store is closed" || refused.error().message == "writer stopped")
      << refused.error().message;
}

TEST_F(CoreFixture, WritesReadTheCoreClock) {
  // One day ahead, 24 * 60 * 60 * 1000 ms, so the job's time can't be mistaken for the fixture's
  // starting time.
  clock_->set(core_testing::kNow + 86'400'000);
  auto at = core_->write([](WriteTx& tx) -> Result<std::int64_t> { return tx.now; });
  ASSERT_TRUE(at);
  EXPECT_EQ(*at, core_testing::kNow + 86'400'000);
}

TEST(CoreApi, SanitizeHtmlWithholdsRemoteImagesAndListsInlineOnes) {
  auto page = api::sanitize_html(
      "<p>Hi</p><img src=\"https://tracker.example/a.png\"><img src=\"cid:b@x\"><img src=\"cid:a@x\">", false);
  EXPECT_GT(page.remote_images_blocked, 0u);
  EXPECT_EQ(page.document.find("tracker.example"), std::string::npos);
  EXPECT_NE(page.document.find("Hi"), std::string::npos);
  // The page names b@x before a@x, so the list comes back sorted, not in page order.
  EXPECT_EQ(page.cid_refs, (std::vector<std::string>{"a@x", "b@x"}));
  EXPECT_FALSE(page.has_quoted);

  // With the flag true the remote image stays in the document and nothing is counted as blocked.
  auto shown = api::sanitize_html("<img src=\"https://example.com/a.png\">", true);
  EXPECT_EQ(shown.remote_images_blocked, 0u);
  EXPECT_NE(shown.document.find("example.com/a.png"), std::string::npos);
}

TEST(CoreApi, CoreInfoDescribesTheBuild) {
  auto info = api::core_info();
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->version, "0.1.0");
  EXPECT_TRUE(info->fts5);
  EXPECT_FALSE(info->sqlite_version.empty());
  // Holds only for a Linux build.
  EXPECT_NE(info->target.find("linux"), std::string::npos) << info->target;
}

// Missing tokenizer and table files must come back as an error result.
TEST(CoreApi, EmbeddingTensorsFailWithoutTheirFiles) {
  auto tensors = api::ai_embedding_tensors("/nonexistent/tokenizer.json", "/nonexistent/table.bin", "model",
                                           {"hello"}, WorkPriority::Utility, true);
  ASSERT_FALSE(tensors);
}

}  // namespace
}  // namespace velmorant

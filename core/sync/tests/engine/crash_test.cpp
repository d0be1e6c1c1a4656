// Killing the engine with SIGKILL during the first sync, then starting it again on the same store
// and the same demo mailbox: the sync resumes from the last committed cursor and nothing is lost
// or stored twice. The engine runs in a child process (this test program again, running only the
// child test below); the parent follows the child's provider calls through the scripted
// provider's log file and kills it at a drawn point, also between the writer jobs of one page.
//
// Each trial starts from an empty store and kills the child three times before the check;
// VELMORANT_ENGINE_CRASH_TRIALS sets the number of trials (scripts/engine_crash.sh runs many).
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <random>

#include "support/crash_child.hpp"
#include "support/engine_fixture.hpp"
#include "velmorant/sync/engine/feeds.hpp"

namespace velmorant::engine::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kSeed = 21;
constexpr std::uint32_t kCount = 5'000;
constexpr const char* kDirVariable = "VELMORANT_ENGINE_CRASH_DIR";
constexpr const char* kAddress = "crash@demo.velmorant.invalid";

std::size_t lines_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// The child: syncs the demo mailbox into the store of the given folder until it is killed.
TEST(EngineCrashChild, SyncsUntilKilled) {
  const char* dir = std::getenv(kDirVariable);
  if (dir == nullptr) GTEST_SKIP() << "runs only as the crash test's child";
  auto clock = std::make_shared<fake::testing::FixedClock>(kNow);
  auto store = store::open(dir, [clock] { return clock->now_ms(); });
  ASSERT_TRUE(store) << store.error().message;
  auto engine = lib::new_engine(*store, EnginePorts{clock, nullptr, nullptr});
  ASSERT_TRUE(engine);
  auto mailbox = fake::seeded_mailbox(kSeed, kCount, clock);
  fake::register_mailbox(kAddress, mailbox);
  auto provider = std::make_shared<ScriptedProvider>(std::make_shared<fake::FakeProvider>(mailbox),
                                                     std::filesystem::path(dir) / "calls.log");
  auto id = lib::add_demo_account_with_provider(**engine, lib::demo_account_record(kAddress, mailbox->capabilities()),
                                                provider);
  ASSERT_TRUE(id);
  // Small writer jobs, so that kills land between the jobs of one page. A child that gets to the
  // end of the first sync before it is killed ends by itself.
  auto w = lib::worker_for(**engine, *id);
  for (;;) {
    w->apply_budget.store(4);
    {
      PoisonGuard hold(w->status_lock);
      if (w->status.first_sync_done) ::_exit(0);
    }
    std::this_thread::sleep_for(1ms);
  }
}

using EngineCrash = EngineFixture;

TEST_F(EngineCrash, KilledDuringTheFirstSyncResumesWithNothingLostOrStoredTwice) {
  const int trials = crash_trials();
  std::mt19937 draw(static_cast<unsigned>(::getpid()));
  const auto log = dir_ / "calls.log";
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE(fmt::format("trial {}", trial));
    close();  // the child holds the store while it runs
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    for (int kill = 0; kill < 3; ++kill) {
      const std::size_t before = lines_of(log);
      // Killed after a drawn number of provider calls of this run, a drawn moment later; a child
      // that finished the first sync first has ended by itself.
      const std::size_t calls = 1 + draw() % 6;
      const auto delay = std::chrono::microseconds(draw() % 20'000);
      const ChildRun run = run_child("EngineCrashChild.SyncsUntilKilled", {{kDirVariable, dir_.string()}},
                                     [&] { return lines_of(log) >= before + calls; }, delay);
      if (run.ended) EXPECT_TRUE(run.succeeded) << "the child failed";
      ASSERT_TRUE(run.reached) << "the child made no provider calls";
    }

    // The same store and the same mailbox again, in this process, to the end of the first sync.
    open();
    auto mailbox = fake::seeded_mailbox(kSeed, kCount, clock_);
    fake::register_mailbox(kAddress, mailbox);
    ASSERT_TRUE(lib::start_all_accounts(*engine_));
    const auto account = count("SELECT id FROM account");
    wait_first_sync(account);
    EXPECT_EQ(count(fmt::format("SELECT count(*) FROM message WHERE account_id = {}", account)),
              static_cast<std::int64_t>(fast_window_count(*mailbox)));
    EXPECT_EQ(aggregate_problems(), std::vector<std::string>{});
    EXPECT_EQ(count("SELECT count(*) FROM sync_cursor WHERE scope LIKE 'folder:%:fast' AND cursor LIKE 'done|%'"), 6);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace velmorant::engine::testing

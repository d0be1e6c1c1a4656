// Killing the engine with SIGKILL while it saves and sends drafts, then starting it again on the
// same store: no draft goes out twice, every draft the provider sent is a sent message in the
// store, and nothing is left held, sending or in flight. The engine runs in a child process (this
// test program again, running only the child test below) whose provider keeps its drafts in a
// journal file; the parent kills the child a drawn moment after a drawn number of the journal's
// lines (each one a save, send or deletion the provider took), three times, and lets a fourth
// child finish every send before it checks the store against the journal.
//
// VELMORANT_ENGINE_CRASH_TRIALS sets the number of trials (scripts/engine_crash.sh runs many).
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <random>

#include "support/crash_child.hpp"
#include "support/engine_fixture.hpp"
#include "support/send_ledger.hpp"
#include "velmorant/store/drafts/draft_edit.hpp"
#include "velmorant/store/drafts/draft_open.hpp"
#include "velmorant/store/drafts/draft_send.hpp"
#include "velmorant/store/reads/pooled_reads.hpp"
#include "velmorant/sync/engine/store_jobs.hpp"
#include "velmorant/sync/fake_provider.hpp"

namespace velmorant::engine::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kSeed = 23;
constexpr std::uint32_t kCount = 200;
constexpr int kDrafts = 6;
constexpr int kKills = 3;
// Each run's clock starts an hour after the last one's start (well inside the day after which a
// held send is withdrawn at start-up) and runs 200 times as fast as real time.
constexpr std::int64_t kRunStartMs = 3'600'000;
constexpr std::int64_t kClockStepMs = 200;
constexpr const char* kDirVariable = "VELMORANT_ENGINE_SEND_CRASH_DIR";
constexpr const char* kRunVariable = "VELMORANT_ENGINE_SEND_CRASH_RUN";
constexpr const char* kAddress = "send-crash@demo.velmorant.invalid";

std::int64_t stored_count(Store& store, const std::string& sql) {
  auto n = read::query_count(*store.readers, sql);
  return n ? static_cast<std::int64_t>(*n) : -1;
}

// Queues `kDrafts` sends of new drafts in one job, once the account's Drafts and Sent folders are
// stored.
Status queue_sends(Store& store, std::int64_t account) {
  const bool folders = eventually([&] {
    return stored_count(store, "SELECT count(*) FROM container WHERE role IN ('drafts', 'sent')") == 2;
  }, 60s);
  if (!folders) return std::unexpected(CoreError::not_configured("Drafts and Sent folders"));
  // No send is due before every draft is queued: the saves wait for the clock, which stands
  // still until the child's loop starts; the sends are queued in one job.
  std::vector<std::int64_t> ids;
  auto opened = call_store_job(store, false, [&](WriteTx& tx) -> Status {
    for (int i = 0; i < kDrafts; ++i) {
      auto made = drafts::open_draft(tx, ComposeSpec::new_message(account));
      if (!made) return std::unexpected(made.error());
      ids.push_back(*made);
    }
    return {};
  });
  if (!opened) return opened;
  const auto edit = [](int i) {
    ComposeEdit e;
    e.to = {Address{std::nullopt, fmt::format("friend{}@example.org", i)}};
    e.subject = fmt::format("Crash send {}", i);
    return e;
  };
  auto saved = call_store_job(store, false, [&](WriteTx& tx) -> Status {
    for (int i = 0; i < kDrafts; ++i) {
      if (auto ok = drafts::save_edit(tx, ids[i], edit(i)); !ok) return ok;
    }
    return {};
  });
  if (!saved) return saved;
  auto queued = call_store_job(store, false, [&](WriteTx& tx) -> Status {
    for (int i = 0; i < kDrafts; ++i) {
      auto token = drafts::queue_send(tx, ids[i], edit(i), false, 10'000);
      if (!token) return std::unexpected(token.error());
    }
    return {};
  });
  if (!queued) return queued;
  return {};
}

// The child: queues the sends (first run only) and runs the engine until every send is settled,
// unless it is killed first.
TEST(EngineSendCrashChild, SendsUntilKilled) {
  const char* dir = std::getenv(kDirVariable);
  if (dir == nullptr) GTEST_SKIP() << "runs only as the send crash test's child";
  const char* run_text = std::getenv(kRunVariable);
  const int run = run_text ? std::atoi(run_text) : 0;
  auto clock = std::make_shared<fake::testing::FixedClock>(kNow + run * kRunStartMs);
  auto store = store::open(dir, [clock] { return clock->now_ms(); });
  ASSERT_TRUE(store) << store.error().message;
  auto engine = lib::new_engine(*store, EnginePorts{clock, nullptr, nullptr});
  ASSERT_TRUE(engine);
  auto mailbox = fake::seeded_mailbox(kSeed, kCount, clock);
  fake::register_mailbox(kAddress, mailbox);
  auto provider = std::make_shared<SendLedger>(std::make_shared<fake::FakeProvider>(mailbox),
                                               std::filesystem::path(dir) / "sends.log");
  auto id = lib::add_demo_account_with_provider(**engine, lib::demo_account_record(kAddress, mailbox->capabilities()),
                                                provider);
  ASSERT_TRUE(id);
  if (run == 0) {
    auto queued = queue_sends(**store, *id);
    ASSERT_TRUE(queued) << static_cast<int>(queued.error().kind) << " " << queued.error().message;
  }
  auto w = lib::worker_for(**engine, *id);
  for (int tick = 0;; ++tick) {
    clock->set(clock->now_ms() + kClockStepMs);
    w->wake_drafts.notify();
    if (tick % 20 == 0) {
      const auto unsettled = stored_count(**store, "SELECT count(*) FROM draft WHERE state IN ('held', 'sending')") +
                             stored_count(**store,
                                          "SELECT count(*) FROM pending_mutation WHERE kind LIKE 'draft%'"
                                          " AND state IN ('queued', 'inflight')");
      if (unsettled == 0) ::_exit(0);
    }
    std::this_thread::sleep_for(1ms);
  }
}

using EngineSendCrash = EngineFixture;

TEST_F(EngineSendCrash, KilledWhileSendingSendsNoDraftTwice) {
  const int trials = crash_trials();
  std::mt19937 draw(static_cast<unsigned>(::getpid()));
  const auto ledger = dir_ / "sends.log";
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE(fmt::format("trial {}", trial));
    close();  // the child holds the store while it runs
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    for (int run = 0; run <= kKills; ++run) {
      const std::size_t before = read_ledger(ledger).lines;
      // Killed a drawn moment after a drawn number of the provider's draft records of this run;
      // the last run, and any run that settled everything first, ends by itself.
      const std::size_t records = 1 + draw() % 4;
      const auto delay = std::chrono::microseconds(draw() % 5'000);
      const ChildRun child = run_child(
          "EngineSendCrashChild.SendsUntilKilled", {{kDirVariable, dir_.string()}, {kRunVariable, std::to_string(run)}},
          [&] { return run < kKills && read_ledger(ledger).lines >= before + records; }, delay);
      if (child.ended) {
        EXPECT_TRUE(child.succeeded) << "the child failed in run " << run;
      }
      ASSERT_TRUE(child.reached) << "run " << run << " neither reached the provider nor ended";
    }

    open();
    const LedgerState sent = read_ledger(ledger);
    // No draft went out twice, and every queued draft went out.
    for (const auto& [draft, times] : sent.sends) EXPECT_EQ(times, 1) << draft << " was sent " << times << " times";
    EXPECT_EQ(sent.sends.size(), static_cast<std::size_t>(kDrafts));
    // Each send is the store's sent message, confirmed: an ordinary message under the provider's
    // id, no draft left for it.
    for (const auto& [draft, _] : sent.sends) {
      EXPECT_EQ(count(fmt::format("SELECT count(*) FROM message WHERE remote_id = '{}' AND is_draft = 0"
                                  " AND NOT EXISTS (SELECT 1 FROM draft d WHERE d.message_id = message.id)",
                                  draft)),
                1)
          << draft;
    }
    // Nothing held, sending or failed; nothing queued or in flight.
    EXPECT_EQ(count("SELECT count(*) FROM draft"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM pending_mutation WHERE kind LIKE 'draft%' AND state IN ('queued', 'inflight')"),
              0);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace velmorant::engine::testing

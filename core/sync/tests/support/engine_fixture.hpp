// A sync engine over a fresh store in a temporary folder, with a fixed clock, a recording error
// log and helpers to start demo accounts behind a scripted provider and to wait for the engine.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_support.hpp"
#include "support/fake_fixture.hpp"
#include "support/scripted_provider.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/sync/fake_mailbox.hpp"
#include "velmorant/sync/service.hpp"

namespace velmorant::engine::testing {

inline constexpr std::int64_t kNow = 1'750'000'000'000;

// Polls `done` every few milliseconds for at most `limit`; whether it came true.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Opens the store and the engine (again, after `close`).
  void open();
  void close();

  struct Demo {
    std::int64_t account = 0;
    std::shared_ptr<fake::Mailbox> mailbox;
    std::shared_ptr<ScriptedProvider> provider;
  };
  // A seeded demo mailbox behind a scripted provider, added and started.
  Demo start_demo(std::uint64_t seed, std::uint32_t count,
                  std::optional<AccountCapabilities> capabilities = std::nullopt);
  // A demo mailbox from `mailbox` behind a scripted provider, added and started.
  Demo start_mailbox(std::shared_ptr<fake::Mailbox> mailbox, std::string address);

  // Rests the catch-up backfill of every account from now on (for tests of the other tasks).
  void hold_catch_up();
  WorkerRef worker(std::int64_t account);
  bool first_sync_done(std::int64_t account);
  // Waits until the account's first sync is done and the loop rests.
  void wait_first_sync(std::int64_t account);

  std::int64_t count(const std::string& sql);
  std::vector<std::string> texts(const std::string& sql);
  // The demo messages a fast listing covers (the last 90 days of the clock).
  static std::size_t fast_window_count(fake::Mailbox& mailbox);
  static std::size_t message_count(fake::Mailbox& mailbox);
  // Disagreements between the stored aggregates and the rows they count; empty when consistent.
  std::vector<std::string> aggregate_problems();

  std::filesystem::path dir_;
  std::shared_ptr<fake::testing::FixedClock> clock_ = std::make_shared<fake::testing::FixedClock>(kNow);
  std::shared_ptr<RecordingLog> log_ = std::make_shared<RecordingLog>();
  std::shared_ptr<Store> store_;
  std::unique_ptr<SyncEngine> engine_;
};

}  // namespace velmorant::engine::testing

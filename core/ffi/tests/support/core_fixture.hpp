// A core object over a fresh data directory with a fixed clock and a recording error log.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "support/runtime_support.hpp"
#include "velmorant/core/ports.hpp"
#include "velmorant/ffi/core.hpp"

namespace velmorant::core_testing {

inline constexpr std::int64_t kNow = 1'750'000'000'000;

class FixedClock final : public WallClock {
 public:
  explicit FixedClock(std::int64_t at) : at_(at) {}
  std::int64_t now_ms() const override { return at_.load(); }
  void set(std::int64_t at) { at_.store(at); }
  void advance(std::int64_t by) { at_.fetch_add(by); }

 private:
  std::atomic<std::int64_t> at_;
};

class RecordingErrorLog final : public ErrorLog {
 public:
  void report(const ErrorReport& report) override {
    std::lock_guard lock(lock_);
    reports_.push_back(report);
  }
  std::vector<ErrorReport> reports() {
    std::lock_guard lock(lock_);
    return reports_;
  }

 private:
  std::mutex lock_;
  std::vector<ErrorReport> reports_;
};

class CoreFixture : public ::testing::Test {
 protected:
  CoreFixture();

  // The store, opened through the core (fails the test when it cannot be).
  Store& store();
  // The demo mailbox written straight into the store (no sync): its account id.
  std::int64_t seed_demo(std::uint32_t filler = 0);
  // One integer read on a connection of the test's own.
  std::int64_t count(const std::string& sql);
  // One text read the same way ("" for NULL or no row).
  std::string text(const std::string& sql);

  runtime_testing::TempDir dir_;
  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>(kNow);
  std::shared_ptr<RecordingErrorLog> log_ = std::make_shared<RecordingErrorLog>();
  std::shared_ptr<Core> core_;
};

}  // namespace velmorant::core_testing

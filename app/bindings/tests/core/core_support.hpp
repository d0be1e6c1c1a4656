#pragma once

// What the tests against the real core library share: a data folder of the test's own, the
// application's implementations of the ports the core is made with, and a wait for something a
// core thread does.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "velmorant/bindings/converters.hpp"
#include "velmorant/bindings/interface.hpp"

namespace velmorant::bindings::core_testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class DataFolder {
 public:
  DataFolder();
  DataFolder(const DataFolder&) = delete;
  DataFolder& operator=(const DataFolder&) = delete;
  ~DataFolder();
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline constexpr std::int64_t kNow = 1'750'000'000'000;

class FixedClock final : public WallClock {
 public:
  std::int64_t nowMs() override {
    calls.fetch_add(1);
    return kNow;
  }
  std::atomic<int> calls{0};
};

class RecordingErrorLog final : public ErrorLog {
 public:
  void report(ErrorReport report) override {
    std::lock_guard lock(mutex_);
    reports_.push_back(std::move(report));
  }

 private:
  std::mutex mutex_;
  std::vector<ErrorReport> reports_;
};

// Waits up to `limit` for `done` to hold, checking every few milliseconds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));

// The declared error of a failure, or nothing when the failure is the binding layer's own.
template <class Declared>
const Declared* declared(const Error<Declared>& failure) {
  return std::get_if<Declared>(&failure);
}

}  // namespace velmorant::bindings::core_testing

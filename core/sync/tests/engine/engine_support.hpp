// Helpers for engine tests: a runtime, running a coroutine to its end from the test's thread,
// and recording ports.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "velmorant/core/ports.hpp"
#include "velmorant/sync/engine/runtime.hpp"

namespace velmorant::engine::testing {

// Runs `make()` as a task on the runtime and waits (at most a minute) for its result.
template <class T, class Make>
T run_on(Runtime& rt, Make make) {
  auto done = std::make_shared<std::promise<T>>();
  auto answer = done->get_future();
  rt.spawn([done, make]() mutable -> Awaitable<void> { done->set_value(co_await make()); });
  if (answer.wait_for(std::chrono::minutes(1)) != std::future_status::ready) throw std::runtime_error("task hung");
  return answer.get();
}

class RecordingLog final : public ErrorLog {
 public:
  void report(const ErrorReport& report) override {
    std::lock_guard hold(lock_);
    reports_.push_back(report);
  }
  std::vector<ErrorReport> reports() const {
    std::lock_guard hold(lock_);
    return reports_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<ErrorReport> reports_;
};

}  // namespace velmorant::engine::testing

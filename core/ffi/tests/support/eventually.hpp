// Waiting in tests for something another thread does (a sync worker, the status loop).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace velmorant::core_testing {

// Polls `done` every 10 ms until it holds or `limit` has passed; whether it came true.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace velmorant::core_testing

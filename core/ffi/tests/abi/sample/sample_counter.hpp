// The sample definition's object.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "velmorant/ffi/interface/callbacks.hpp"
#include "velmorant/ffi/interface/records.hpp"

namespace velmorant {

class Counter {
 public:
  Counter(std::int64_t start, std::shared_ptr<abi::WallClock> clock) : value(start), clock(std::move(clock)) {
    ++alive;
  }
  ~Counter() { --alive; }
  Counter(const Counter&) = delete;
  Counter& operator=(const Counter&) = delete;

  std::int64_t value;
  std::shared_ptr<abi::WallClock> clock;

  static inline std::atomic<int> alive = 0;
  static inline std::atomic<int> body_runs = 0;
  static inline std::optional<Completer<std::expected<std::shared_ptr<Counter>, CoreError>>> pending_later;
};

}  // namespace velmorant

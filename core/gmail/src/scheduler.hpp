// Pacing of one account's Gmail requests: a budget of quota units per rolling 60 s per class,
// in-flight limits, more urgent classes first, and pauses the service asks for.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

#include <boost/asio/steady_timer.hpp>

#include "velmorant/core/async.hpp"
#include "velmorant/core/provider.hpp"

namespace velmorant::gmail {

// The monotonic clock the scheduler reads; tests drive their own.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  [[nodiscard]] virtual std::chrono::steady_clock::time_point now() const = 0;
};
[[nodiscard]] std::shared_ptr<MonotonicClock> steady_monotonic_clock();

class Scheduler;

// One granted request; giving it back (on every path) frees its in-flight slot.
class SchedulerPermit {
 public:
  SchedulerPermit() = default;
  explicit SchedulerPermit(std::shared_ptr<Scheduler> owner) : owner_(std::move(owner)) {}
  SchedulerPermit(SchedulerPermit&& other) noexcept : owner_(std::move(other.owner_)) {}
  SchedulerPermit& operator=(SchedulerPermit&& other) noexcept;
  ~SchedulerPermit() { release(); }
  void release();

 private:
  std::shared_ptr<Scheduler> owner_;
};

class Scheduler : public std::enable_shared_from_this<Scheduler> {
 public:
  static constexpr std::array<std::uint32_t, 6> kBudget{0, 5700, 5700, 4845, 3990, 2850};
  static constexpr std::array<std::uint32_t, 6> kInFlight{0, 4, 4, 3, 3, 3};

  // Google's per-user quota, of which kBudget shares out 95% among the classes.
  static constexpr std::uint32_t kStandardUnitsPerMinute = 6000;

  // `units_per_minute`: the account's quota in units per rolling 60 s, shared out among the
  // classes in kBudget's proportions; 0 keeps Google's.
  explicit Scheduler(std::shared_ptr<MonotonicClock> clock, std::uint32_t units_per_minute = 0)
      : clock_(std::move(clock)), units_per_minute_(units_per_minute) {}

  // The units `cls` (1..5) may spend in a rolling 60 s.
  [[nodiscard]] std::uint32_t budget(RequestClass cls) const;

  // Waits as long as needed; a class outside 1..5 counts as 5.
  Awaitable<SchedulerPermit> acquire(RequestClass cls, std::uint32_t units);
  void pause(std::chrono::nanoseconds delay);
  void release();
  // Makes every waiter decide again (also what tests call after moving their clock).
  void wake_all();

  struct Decision {
    enum class Kind : std::uint8_t { Grant, Wait, WaitUntil } kind = Kind::Wait;
    std::chrono::steady_clock::time_point until{};
  };
  // The decision for a request of `cls` costing `cost` at `now` (granting updates the state).
  Decision decide(RequestClass cls, std::uint32_t cost, std::chrono::steady_clock::time_point now);

  struct Counters {
    std::uint32_t in_flight = 0;
    std::array<std::uint32_t, 6> waiting{};
    std::uint64_t window_total = 0;
    bool paused = false;
  };
  [[nodiscard]] Counters counters() const;

 private:
  friend struct SchedulerWait;
  void wake_locked();

  std::shared_ptr<MonotonicClock> clock_;
  std::uint32_t units_per_minute_ = 0;
  mutable std::mutex mutex_;
  std::uint32_t in_flight_ = 0;
  std::array<std::uint32_t, 6> waiting_{};
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::uint32_t>> window_;
  std::uint64_t window_total_ = 0;
  std::optional<std::chrono::steady_clock::time_point> paused_until_;
  std::unordered_set<boost::asio::steady_timer*> waiters_;
};

}  // namespace velmorant::gmail

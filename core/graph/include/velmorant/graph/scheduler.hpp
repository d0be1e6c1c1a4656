// Pacing of one account's Graph calls: at most 4 calls in flight (3 for the background classes 3
// to 5, which always leave a slot to classes 1 and 2), a budget of calls per 600-second window
// per class, urgent classes ahead of less urgent ones, and a pause that holds every call back
// when the service asks the account to wait.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "velmorant/core/async.hpp"
#include "velmorant/graph/settings.hpp"

namespace velmorant::graph {

class Scheduler : public std::enable_shared_from_this<Scheduler> {
 public:
  using time_point = MonotonicClock::time_point;
  static constexpr std::chrono::seconds kWindow{600};

  struct State {
    std::deque<time_point> recent;  // one entry per call sent in about the last window
    std::optional<time_point> paused_until;
    std::uint64_t in_flight = 0;
    std::array<std::uint64_t, 5> waiting{};
  };

  struct Decision {
    enum class Kind : std::uint8_t { Go, Blocked, WaitUntil };
    Kind kind = Kind::Go;
    time_point until{};
  };

  // Released exactly once, when its holder lets go of it.
  class Permit {
   public:
    Permit() = default;
    Permit(std::shared_ptr<Scheduler> owner, std::uint64_t count) : owner_(std::move(owner)), count_(count) {}
    Permit(Permit&& other) noexcept : owner_(std::move(other.owner_)), count_(other.count_) {}
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }
    void release();
    [[nodiscard]] std::uint64_t count() const { return count_; }

   private:
    std::shared_ptr<Scheduler> owner_;
    std::uint64_t count_ = 0;
  };

  static std::shared_ptr<Scheduler> make(std::shared_ptr<MonotonicClock> clock);

  // Waits for a permit of min(weight, the class's limit) counts; `weight` (0 counts as 1) calls
  // join the window. A class outside 1 to 5 counts as the nearest valid one.
  Awaitable<Permit> acquire(std::uint8_t cls, std::uint64_t weight);
  // Holds every call back for `delay`; an earlier deadline never shortens a pause already set.
  void pause(std::chrono::nanoseconds delay);

  [[nodiscard]] State snapshot() const;
  [[nodiscard]] const std::shared_ptr<MonotonicClock>& clock() const { return clock_; }

  // The decision for one acquisition, with its bookkeeping on Go (public for tests).
  static Decision decide(State& state, std::uint8_t cls, std::uint64_t permits, std::uint64_t weight, time_point now);
  static std::uint64_t limit(std::uint8_t cls) { return cls <= 2 ? 4 : 3; }
  static std::uint64_t budget(std::uint8_t cls);
  static std::uint8_t valid_class(std::uint8_t cls) { return cls < 1 ? 1 : cls > 5 ? 5 : cls; }

 private:
  explicit Scheduler(std::shared_ptr<MonotonicClock> clock) : clock_(std::move(clock)) {}
  void release(std::uint64_t count);
  void abandon(std::uint8_t cls);

  std::shared_ptr<MonotonicClock> clock_;
  mutable std::mutex mutex_;
  State state_;
};

}  // namespace velmorant::graph

// Delayed and repeated work on the main thread behind one seam, so that views with timers (the
// toast's countdown and automatic hide, a pane's refresh, the composer's autosave, upload checks
// and suggestion delays, the send outcome watch) run at the real pace in the program and at once
// in tests. A timer is cancelled when its handle is destroyed: a view that owns the handle
// of its own timer can never be called after it is gone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace velmorant::shell {

// A scheduled piece of work; destroying it cancels what has not run yet.
class Timer {
 public:
  virtual ~Timer() = default;
};

class TimerSource {
 public:
  virtual ~TimerSource() = default;
  // Runs `work` once, `delay` from now.
  [[nodiscard]] virtual std::unique_ptr<Timer> once(std::chrono::milliseconds delay, std::function<void()> work) = 0;
  // Runs `work` every `interval` until the handle is destroyed.
  [[nodiscard]] virtual std::unique_ptr<Timer> repeating(std::chrono::milliseconds interval,
                                                         std::function<void()> work) = 0;
  // The time on this source's clock: only differences between two readings mean anything.
  [[nodiscard]] virtual std::chrono::milliseconds now() const = 0;

  // Qt timers of the calling (main) thread's event loop.
  [[nodiscard]] static std::shared_ptr<TimerSource> system();
};

// Time that moves only when a test says so. Work runs in the order it falls due; work scheduled
// while advancing runs within the same advance when it falls due before its end.
class ManualTimers final : public TimerSource {
 public:
  ManualTimers();
  ~ManualTimers() override;

  std::unique_ptr<Timer> once(std::chrono::milliseconds delay, std::function<void()> work) override;
  std::unique_ptr<Timer> repeating(std::chrono::milliseconds interval, std::function<void()> work) override;

  void advance(std::chrono::milliseconds by);
  [[nodiscard]] std::chrono::milliseconds now() const override { return now_; }
  // How many timers are scheduled.
  [[nodiscard]] std::size_t pending() const;

 private:
  struct Entry {
    std::chrono::milliseconds due;
    std::chrono::milliseconds interval;  // zero: once
    std::function<void()> work;
  };
  class Handle;

  std::unique_ptr<Timer> add(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                             std::function<void()> work);

  std::chrono::milliseconds now_{0};
  std::uint64_t next_ = 1;
  std::shared_ptr<std::map<std::uint64_t, Entry>> entries_;
};

}  // namespace velmorant::shell

// The composer's timers behind one seam: the application runs them on Qt's timers, tests advance
// a manual clock so holds and debounces take no real time.
#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace velmorant::shell {

class ComposeClock {
 public:
  virtual ~ComposeClock() = default;
  // Runs `task` on the main thread after `ms`, unless `context` is gone by then.
  virtual void after(int ms, QObject* context, std::function<void()> task) = 0;
  // Milliseconds since some fixed start.
  [[nodiscard]] virtual std::int64_t nowMs() const = 0;
};

std::shared_ptr<ComposeClock> qtComposeClock();

// A clock that moves only when told: `advance` runs what falls due, in time order.
class ManualComposeClock final : public ComposeClock {
 public:
  void after(int ms, QObject* context, std::function<void()> task) override;
  [[nodiscard]] std::int64_t nowMs() const override { return now_; }
  void advance(int ms);
  [[nodiscard]] std::size_t pending() const { return tasks_.size(); }

 private:
  struct Task {
    std::int64_t due;
    std::uint64_t order;
    QPointer<QObject> context;
    std::function<void()> run;
  };
  std::int64_t now_ = 0;
  std::uint64_t next_ = 0;
  std::vector<Task> tasks_;
};

}  // namespace velmorant::shell

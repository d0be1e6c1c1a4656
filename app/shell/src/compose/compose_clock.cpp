#include "velmorant/shell/compose/compose_clock.hpp"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace velmorant::shell {
namespace {

class QtComposeClock final : public ComposeClock {
 public:
  QtComposeClock() { started_.start(); }
  void after(int ms, QObject* context, std::function<void()> task) override {
    QTimer::singleShot(ms, context, std::move(task));
  }
  std::int64_t nowMs() const override { return started_.elapsed(); }

 private:
  QElapsedTimer started_;
};

}  // namespace

std::shared_ptr<ComposeClock> qtComposeClock() {
  static const std::shared_ptr<ComposeClock> clock = std::make_shared<QtComposeClock>();
  return clock;
}

void ManualComposeClock::after(int ms, QObject* context, std::function<void()> task) {
  tasks_.push_back(Task{now_ + std::max(ms, 0), next_++, context, std::move(task)});
}

void ManualComposeClock::advance(int ms) {
  const std::int64_t until = now_ + ms;
  for (;;) {
    auto due = std::min_element(tasks_.begin(), tasks_.end(), [](const Task& a, const Task& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    if (due == tasks_.end() || due->due > until) break;
    Task task = std::move(*due);
    tasks_.erase(due);
    now_ = std::max(now_, task.due);
    if (task.context) task.run();
  }
  now_ = until;
}

}  // namespace velmorant::shell

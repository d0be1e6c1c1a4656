#include "velmorant/shell/session/timer_source.hpp"

#include <QTimer>

#include <algorithm>

#include <utility>

namespace velmorant::shell {
namespace {

class QtTimer final : public Timer {
 public:
  QtTimer(std::chrono::milliseconds interval, bool single, std::function<void()> work) : timer_(new QTimer) {
    timer_->setSingleShot(single);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, timer_, std::move(work));
    timer_->start(interval);
  }
  ~QtTimer() override {
    // The handle may be dropped from inside its own timeout: the timer object goes once the
    // event loop is back.
    timer_->stop();
    timer_->disconnect();
    timer_->deleteLater();
  }
  QtTimer(const QtTimer&) = delete;
  QtTimer& operator=(const QtTimer&) = delete;

 private:
  QTimer* timer_;
};

class QtTimers final : public TimerSource {
 public:
  std::unique_ptr<Timer> once(std::chrono::milliseconds delay, std::function<void()> work) override {
    return std::make_unique<QtTimer>(delay, true, std::move(work));
  }
  std::unique_ptr<Timer> repeating(std::chrono::milliseconds interval, std::function<void()> work) override {
    return std::make_unique<QtTimer>(interval, false, std::move(work));
  }
  std::chrono::milliseconds now() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
  }
};

}  // namespace

std::shared_ptr<TimerSource> TimerSource::system() { return std::make_shared<QtTimers>(); }

class ManualTimers::Handle final : public Timer {
 public:
  Handle(std::weak_ptr<std::map<std::uint64_t, Entry>> entries, std::uint64_t id)
      : entries_(std::move(entries)), id_(id) {}
  ~Handle() override {
    if (auto entries = entries_.lock()) entries->erase(id_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

 private:
  std::weak_ptr<std::map<std::uint64_t, Entry>> entries_;
  std::uint64_t id_;
};

ManualTimers::ManualTimers() : entries_(std::make_shared<std::map<std::uint64_t, Entry>>()) {}
ManualTimers::~ManualTimers() = default;

std::unique_ptr<Timer> ManualTimers::once(std::chrono::milliseconds delay, std::function<void()> work) {
  return add(delay, std::chrono::milliseconds(0), std::move(work));
}

std::unique_ptr<Timer> ManualTimers::repeating(std::chrono::milliseconds interval, std::function<void()> work) {
  // A zero interval would never let time move on.
  return add(interval, std::max(interval, std::chrono::milliseconds(1)), std::move(work));
}

std::unique_ptr<Timer> ManualTimers::add(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                                         std::function<void()> work) {
  const std::uint64_t id = next_++;
  entries_->emplace(id, Entry{now_ + std::max(delay, std::chrono::milliseconds(0)), interval, std::move(work)});
  return std::make_unique<Handle>(entries_, id);
}

std::size_t ManualTimers::pending() const { return entries_->size(); }

void ManualTimers::advance(std::chrono::milliseconds by) {
  const auto end = now_ + by;
  for (;;) {
    // The earliest due entry; ties in the order they were scheduled.
    auto next = entries_->end();
    for (auto it = entries_->begin(); it != entries_->end(); ++it) {
      if (it->second.due <= end && (next == entries_->end() || it->second.due < next->second.due)) next = it;
    }
    if (next == entries_->end()) break;
    const std::uint64_t id = next->first;
    now_ = next->second.due;
    // The work may cancel its own timer (erasing the entry): run a copy.
    const std::function<void()> work = next->second.work;
    if (next->second.interval.count() > 0) {
      next->second.due += next->second.interval;
    } else {
      next->second.due = std::chrono::milliseconds::max();  // spent; the handle erases it
    }
    work();
    if (auto it = entries_->find(id); it != entries_->end() && it->second.due == std::chrono::milliseconds::max()) {
      entries_->erase(it);
    }
  }
  now_ = end;
}

}  // namespace velmorant::shell

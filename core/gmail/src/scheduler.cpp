#include "scheduler.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmorant::gmail {
namespace {

using Clock = std::chrono::steady_clock;

class SteadyClock final : public MonotonicClock {
 public:
  Clock::time_point now() const override { return Clock::now(); }
};

RequestClass clamp_class(RequestClass cls) { return cls < 1 ? 1 : cls > 5 ? 5 : cls; }

}  // namespace

std::shared_ptr<MonotonicClock> steady_monotonic_clock() { return std::make_shared<SteadyClock>(); }

SchedulerPermit& SchedulerPermit::operator=(SchedulerPermit&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::move(other.owner_);
  }
  return *this;
}

void SchedulerPermit::release() {
  if (owner_) {
    owner_->release();
    owner_.reset();
  }
}

// Waits on the waiter's own timer; started under the scheduler's lock, which it then gives back,
// so that a wake-up between the decision and the wait is never lost.
struct SchedulerWait {
  std::mutex* mutex;
  boost::asio::steady_timer* timer;
  template <class Handler>
  void operator()(Handler&& handler) const {
    timer->async_wait(std::forward<Handler>(handler));
    mutex->unlock();
  }
};

std::uint32_t Scheduler::budget(RequestClass cls) const {
  cls = clamp_class(cls);
  if (units_per_minute_ == 0) return kBudget[cls];
  const std::uint64_t shared = std::uint64_t{kBudget[cls]} * units_per_minute_ / kStandardUnitsPerMinute;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(shared, 1, UINT32_MAX));
}

Scheduler::Decision Scheduler::decide(RequestClass cls, std::uint32_t cost, Clock::time_point now) {
  cls = clamp_class(cls);
  if (paused_until_) {
    if (now < *paused_until_) return {Decision::Kind::WaitUntil, *paused_until_};
    paused_until_.reset();
  }
  for (RequestClass c = 1; c < cls; ++c) {
    if (waiting_[c] != 0) return {Decision::Kind::Wait, {}};
  }
  if (in_flight_ + 1 > kInFlight[cls]) return {Decision::Kind::Wait, {}};
  while (!window_.empty() && std::chrono::duration_cast<std::chrono::seconds>(now - window_.front().first).count() >= 60) {
    window_total_ -= window_.front().second;
    window_.pop_front();
  }
  if (window_total_ + cost <= budget(cls) || window_.empty()) {
    if (waiting_[cls] > 0) --waiting_[cls];
    ++in_flight_;
    window_.emplace_back(now, cost);
    window_total_ += cost;
    return {Decision::Kind::Grant, {}};
  }
  return {Decision::Kind::WaitUntil, window_.front().first + std::chrono::seconds(60)};
}

Awaitable<SchedulerPermit> Scheduler::acquire(RequestClass cls, std::uint32_t units) {
  cls = clamp_class(cls);
  const std::uint32_t cost = std::min(std::max<std::uint32_t>(units, 1), budget(cls));
  auto self = shared_from_this();
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(executor);
  {
    std::lock_guard lock(mutex_);
    ++waiting_[cls];
  }
  // Whatever ends this frame before the grant (the call being dropped) takes the request back.
  struct Guard {
    Scheduler* s;
    boost::asio::steady_timer* timer;
    RequestClass cls;
    bool granted = false;
    ~Guard() {
      std::lock_guard lock(s->mutex_);
      s->waiters_.erase(timer);
      if (!granted) {
        if (s->waiting_[cls] > 0) --s->waiting_[cls];
        s->wake_locked();
      }
    }
  } guard{this, &timer, cls};

  while (true) {
    mutex_.lock();
    waiters_.insert(&timer);
    const Decision d = decide(cls, cost, clock_->now());
    if (d.kind == Decision::Kind::Grant) {
      waiters_.erase(&timer);
      guard.granted = true;
      wake_locked();
      mutex_.unlock();
      co_return SchedulerPermit(self);
    }
    if (d.kind == Decision::Kind::WaitUntil) {
      timer.expires_after(d.until - clock_->now());
    } else {
      timer.expires_at(Clock::time_point::max());
    }
    boost::system::error_code ec;
    auto token = boost::asio::redirect_error(boost::asio::use_awaitable, ec);
    co_await boost::asio::async_initiate<decltype(token), void(boost::system::error_code)>(
        SchedulerWait{&mutex_, &timer}, token);
  }
}

void Scheduler::wake_locked() {
  for (auto* t : waiters_) t->expires_at(Clock::time_point::min());
}

void Scheduler::wake_all() {
  std::lock_guard lock(mutex_);
  wake_locked();
}

void Scheduler::release() {
  std::lock_guard lock(mutex_);
  if (in_flight_ > 0) --in_flight_;
  wake_locked();
}

void Scheduler::pause(std::chrono::nanoseconds delay) {
  std::lock_guard lock(mutex_);
  const auto until = clock_->now() + std::chrono::duration_cast<Clock::duration>(delay);
  if (!paused_until_ || until > *paused_until_) paused_until_ = until;
  wake_locked();
}

Scheduler::Counters Scheduler::counters() const {
  std::lock_guard lock(mutex_);
  return {in_flight_, waiting_, window_total_, paused_until_.has_value()};
}

}  // namespace velmorant::gmail

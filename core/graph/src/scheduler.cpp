#include "velmorant/graph/scheduler.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmorant::graph {
namespace asio = boost::asio;

namespace {

// How often a blocked acquisition looks again. Every release and grant could let it through;
// looking again on a short timer keeps wake-ups from being lost between threads without a timer
// that other threads touch.
constexpr std::chrono::milliseconds kBlockedRecheck{10};

}  // namespace

Scheduler::Permit& Scheduler::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::move(other.owner_);
    count_ = other.count_;
  }
  return *this;
}

void Scheduler::Permit::release() {
  if (owner_) {
    owner_->release(count_);
    owner_.reset();
  }
}

std::shared_ptr<Scheduler> Scheduler::make(std::shared_ptr<MonotonicClock> clock) {
  if (!clock) clock = steady_clock();
  return std::shared_ptr<Scheduler>(new Scheduler(std::move(clock)));
}

std::uint64_t Scheduler::budget(std::uint8_t cls) {
  switch (cls) {
    case 1:
    case 2: return 10000;
    case 3: return 8000;
    case 4: return 6000;
    default: return 4000;
  }
}

Scheduler::Decision Scheduler::decide(State& s, std::uint8_t cls, std::uint64_t permits, std::uint64_t w,
                                      time_point now) {
  if (s.paused_until) {
    if (now < *s.paused_until) return {Decision::Kind::WaitUntil, *s.paused_until};
    s.paused_until.reset();
  }
  for (std::uint8_t more_urgent = 1; more_urgent < cls; ++more_urgent) {
    if (s.waiting[more_urgent - 1] > 0) return {Decision::Kind::Blocked, {}};
  }
  if (s.in_flight + permits > limit(cls)) return {Decision::Kind::Blocked, {}};
  while (!s.recent.empty() && now - s.recent.front() >= kWindow) s.recent.pop_front();
  if (!s.recent.empty() && s.recent.size() + w > budget(cls)) {
    return {Decision::Kind::WaitUntil, s.recent.front() + kWindow};
  }
  if (s.waiting[cls - 1] > 0) --s.waiting[cls - 1];
  s.in_flight += permits;
  s.recent.insert(s.recent.end(), w, now);
  return {Decision::Kind::Go, {}};
}

Awaitable<Scheduler::Permit> Scheduler::acquire(std::uint8_t cls_in, std::uint64_t weight) {
  const std::uint8_t cls = valid_class(cls_in);
  const std::uint64_t w = std::max<std::uint64_t>(weight, 1);
  const std::uint64_t permits = std::min(w, limit(cls));
  {
    std::lock_guard lock(mutex_);
    ++state_.waiting[cls - 1];
  }
  // Until the permit is granted, dropping this acquisition takes its waiting count back.
  struct Registration {
    Scheduler* owner;
    std::uint8_t cls;
    bool granted = false;
    ~Registration() {
      if (!granted) owner->abandon(cls);
    }
  } registration{this, cls};

  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  for (;;) {
    const time_point now = clock_->now();
    Decision d;
    {
      std::lock_guard lock(mutex_);
      d = decide(state_, cls, permits, w, now);
    }
    if (d.kind == Decision::Kind::Go) {
      registration.granted = true;
      co_return Permit(shared_from_this(), permits);
    }
    std::chrono::nanoseconds wait = kBlockedRecheck;
    if (d.kind == Decision::Kind::WaitUntil) wait = clock_->wait_for(d.until - now);
    timer.expires_after(wait);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

void Scheduler::pause(std::chrono::nanoseconds delay) {
  const time_point until = clock_->now() + delay;
  std::lock_guard lock(mutex_);
  if (!state_.paused_until || until > *state_.paused_until) state_.paused_until = until;
}

Scheduler::State Scheduler::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void Scheduler::release(std::uint64_t count) {
  std::lock_guard lock(mutex_);
  state_.in_flight = state_.in_flight >= count ? state_.in_flight - count : 0;
}

void Scheduler::abandon(std::uint8_t cls) {
  std::lock_guard lock(mutex_);
  if (state_.waiting[cls - 1] > 0) --state_.waiting[cls - 1];
}

}  // namespace velmorant::graph

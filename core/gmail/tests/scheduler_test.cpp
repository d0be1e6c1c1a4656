// The account's pacing on an injected clock: budgets per class, in-flight limits, the order of
// classes, pauses, and the counters given back by a request dropped while it waits.
#include "scheduler.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace velmorant::gmail {
namespace {

using namespace std::chrono_literals;
using Decision = Scheduler::Decision;

class TestClock final : public MonotonicClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return now_; }
  void advance(std::chrono::seconds s) { now_ += s; }

 private:
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
};

TEST(GmailScheduler, BudgetsInFlightLimitsAndClassOrder) {
  auto clock = std::make_shared<TestClock>();
  auto s = std::make_shared<Scheduler>(clock);
  const auto t0 = clock->now();
  // Class 5 spends its 2850 units, then waits for the oldest entry to turn 60 s old.
  EXPECT_EQ(s->decide(5, 2850, t0).kind, Decision::Kind::Grant);
  s->release();
  const Decision full = s->decide(5, 1, t0 + 1s);
  EXPECT_EQ(full.kind, Decision::Kind::WaitUntil);
  EXPECT_EQ(full.until, t0 + 60s);
  // Class 1 still has room in the same window.
  EXPECT_EQ(s->decide(1, 100, t0 + 1s).kind, Decision::Kind::Grant);
  s->release();
  EXPECT_EQ(s->decide(5, 1, t0 + 60s).kind, Decision::Kind::Grant);
  s->release();
  // Three in flight stop class 3, not class 2; four stop class 1.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(s->decide(1, 1, t0 + 61s).kind, Decision::Kind::Grant);
  EXPECT_EQ(s->decide(3, 1, t0 + 61s).kind, Decision::Kind::Wait);
  EXPECT_EQ(s->decide(2, 1, t0 + 61s).kind, Decision::Kind::Grant);
  EXPECT_EQ(s->decide(1, 1, t0 + 61s).kind, Decision::Kind::Wait);
  for (int i = 0; i < 4; ++i) s->release();
  // A pause holds back every class until it ends.
  s->pause(5s);
  const Decision paused = s->decide(1, 1, clock->now());
  EXPECT_EQ(paused.kind, Decision::Kind::WaitUntil);
  EXPECT_EQ(paused.until, clock->now() + 5s);
  clock->advance(5s);
  EXPECT_EQ(s->decide(1, 1, clock->now()).kind, Decision::Kind::Grant);
  s->release();
}

// A quota of the deployment's is shared out among the classes as Google's is: ten times the
// units, ten times each class's budget.
TEST(GmailScheduler, AQuotaOfTheDeploymentsScalesEveryClassesBudget) {
  auto clock = std::make_shared<TestClock>();
  auto s = std::make_shared<Scheduler>(clock, 60000);
  EXPECT_EQ(s->budget(1), 57000U);
  EXPECT_EQ(s->budget(5), 28500U);
  EXPECT_EQ(std::make_shared<Scheduler>(clock)->budget(5), 2850U);
  EXPECT_EQ(std::make_shared<Scheduler>(clock, 1)->budget(5), 1U);  // never none
  const auto t0 = clock->now();
  EXPECT_EQ(s->decide(5, 28000, t0).kind, Decision::Kind::Grant);
  s->release();
  EXPECT_EQ(s->decide(5, 500, t0).kind, Decision::Kind::Grant);
  s->release();
  EXPECT_EQ(s->decide(5, 1, t0).kind, Decision::Kind::WaitUntil);
}

TEST(GmailScheduler, AWaitingUrgentClassHoldsBackTheOthersAndADroppedWaitGivesItsCountBack) {
  auto clock = std::make_shared<TestClock>();
  auto s = std::make_shared<Scheduler>(clock);
  std::vector<SchedulerPermit> held;
  {
    boost::asio::io_context io;
    for (int i = 0; i < 4; ++i) {
      boost::asio::co_spawn(io, [&]() -> Awaitable<void> { held.push_back(co_await s->acquire(1, 1)); },
                            boost::asio::detached);
    }
    bool granted = false;
    boost::asio::co_spawn(io, [&]() -> Awaitable<void> {
      auto p = co_await s->acquire(1, 1);
      granted = true;
    }, boost::asio::detached);
    io.run_for(50ms);
    EXPECT_EQ(held.size(), 4u);
    EXPECT_FALSE(granted);
    EXPECT_EQ(s->counters().waiting[1], 1u);
    // While class 1 waits, class 4 is not admitted even with budget to spare.
    EXPECT_EQ(s->decide(4, 1, clock->now()).kind, Decision::Kind::Wait);
    // The context goes away with the waiting call in it.
  }
  EXPECT_EQ(s->counters().waiting[1], 0u);
  EXPECT_EQ(s->counters().in_flight, 4u);
  held.clear();
  EXPECT_EQ(s->counters().in_flight, 0u);
}

}  // namespace
}  // namespace velmorant::gmail

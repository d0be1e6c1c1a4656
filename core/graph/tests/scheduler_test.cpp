#include <gtest/gtest.h>

#include "support/graph_fixture.hpp"
#include "velmorant/graph/scheduler.hpp"

namespace velmorant::graph {
namespace {

using namespace std::chrono_literals;
using Kind = Scheduler::Decision::Kind;
const Scheduler::time_point t0 = std::chrono::steady_clock::time_point(1000h);

TEST(GraphScheduler, WeightsPermitsAndClassLimits) {
  Scheduler::State s;
  s.waiting[0] = 1;
  EXPECT_EQ(Scheduler::decide(s, 1, 1, 1, t0).kind, Kind::Go);
  EXPECT_EQ(s.recent.size(), 1U);
  EXPECT_EQ(s.waiting[0], 0U);

  Scheduler::State big;
  EXPECT_EQ(Scheduler::decide(big, 1, 4, 25, t0).kind, Kind::Go);
  EXPECT_EQ(big.in_flight, 4U);
  EXPECT_EQ(big.recent.size(), 25U);

  Scheduler::State three;
  three.in_flight = 3;
  for (std::uint8_t cls : {1, 2}) {
    Scheduler::State copy = three;
    EXPECT_EQ(Scheduler::decide(copy, cls, 1, 1, t0).kind, Kind::Go) << int(cls);
  }
  for (std::uint8_t cls : {3, 4, 5}) {
    Scheduler::State copy = three;
    EXPECT_EQ(Scheduler::decide(copy, cls, 1, 1, t0).kind, Kind::Blocked) << int(cls);
  }
  Scheduler::State urgent;
  urgent.waiting[0] = 1;
  EXPECT_EQ(Scheduler::decide(urgent, 2, 1, 1, t0).kind, Kind::Blocked);
  EXPECT_EQ(Scheduler::decide(urgent, 1, 1, 1, t0).kind, Kind::Go);
}

TEST(GraphScheduler, TheSixHundredSecondWindow) {
  Scheduler::State full;
  full.recent.assign(10000, t0);
  const auto wait = Scheduler::decide(full, 1, 1, 1, t0 + 10s);
  EXPECT_EQ(wait.kind, Kind::WaitUntil);
  EXPECT_EQ(wait.until, t0 + 600s);
  EXPECT_EQ(Scheduler::decide(full, 1, 1, 1, t0 + 600s).kind, Kind::Go);
  EXPECT_EQ(full.recent.size(), 1U);

  Scheduler::State four;
  four.recent.assign(4000, t0);
  Scheduler::State copy = four;
  EXPECT_EQ(Scheduler::decide(copy, 5, 1, 1, t0).kind, Kind::WaitUntil);
  EXPECT_EQ(Scheduler::decide(four, 4, 1, 1, t0).kind, Kind::Go);

  Scheduler::State empty;
  EXPECT_EQ(Scheduler::decide(empty, 5, 3, 20000, t0).kind, Kind::Go);
}

TEST(GraphScheduler, PausesOnlyGrowAndClearOnceOver) {
  auto clock = std::make_shared<testing::TestClock>();
  auto s = Scheduler::make(clock);
  s->pause(10s);
  const auto first = *s->snapshot().paused_until;
  s->pause(5s);
  EXPECT_EQ(*s->snapshot().paused_until, first);
  s->pause(20s);
  EXPECT_GT(*s->snapshot().paused_until, first);

  Scheduler::State paused;
  paused.paused_until = t0 + 5s;
  EXPECT_EQ(Scheduler::decide(paused, 1, 1, 1, t0).kind, Kind::WaitUntil);
  EXPECT_EQ(Scheduler::decide(paused, 1, 1, 1, t0 + 5s).kind, Kind::Go);
  EXPECT_FALSE(paused.paused_until.has_value());
}

TEST(GraphScheduler, PermitsComeBackAndAPausedAcquisitionWaitsItOut) {
  auto clock = std::make_shared<testing::TestClock>();
  auto s = Scheduler::make(clock);
  s->pause(7s);
  auto permit = contract::run(s->acquire(1, 25));
  EXPECT_EQ(permit.count(), 4U);
  EXPECT_EQ(s->snapshot().in_flight, 4U);
  EXPECT_EQ(clock->waits(), std::vector<std::chrono::nanoseconds>{7s});
  permit.release();
  permit.release();
  const auto after = s->snapshot();
  EXPECT_EQ(after.in_flight, 0U);
  EXPECT_EQ(after.waiting, (std::array<std::uint64_t, 5>{}));
  EXPECT_EQ(after.recent.size(), 25U);
}

}  // namespace
}  // namespace velmorant::graph

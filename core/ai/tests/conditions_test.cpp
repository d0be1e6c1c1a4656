/*
 * Checks how AiConditions turns power, heat, screen and user activity into a decision for each
 * lane, and when a download is allowed. Each test builds a fresh object, sets its state through
 * the replace, exchange and set methods, then asks decide or may_download. The table test covers
 * the state alone, and the idle test adds the time since the last activity. The remaining tests
 * fix the starting state and the download rule.
 */
#include "velmorant/ai/conditions.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

using D = LaneDecision;

// The expected decisions are indexed by lane number, so their order in a row matters.
struct DecideCase {
  const char* name;
  PowerState power;
  bool on_screen;
  D expected[kLaneCount];
};

// The fields stand in the order on AC, Low Power Mode, memory pressure, heat.
constexpr PowerState kAc{true, false, false, Thermal::nominal};
constexpr PowerState kBattery{false, false, false, Thermal::nominal};

const DecideCase kDecide[] = {
    {"ac", kAc, true, {D::full(), D::full(), D::full(), D::full(), D::full()}},
    {"battery", kBattery, true, {D::full(), D::view_only(), D::blocked(), D::blocked(), D::full()}},
    {"off_screen_ac", kAc, false, {D::blocked(), D::blocked(), D::blocked(), D::blocked(), D::full()}},
    {"off_screen_battery", kBattery, false, {D::blocked(), D::blocked(), D::blocked(), D::blocked(), D::full()}},
    {"thermal_fair_ac", {true, false, false, Thermal::fair}, true,
     {D::full(), D::full(), D::blocked(), D::blocked(), D::full()}},
    {"thermal_serious", {true, false, false, Thermal::serious}, true,
     {D::blocked(), D::blocked(), D::blocked(), D::blocked(), D::blocked()}},
    {"thermal_critical_battery", {false, false, false, Thermal::critical}, true,
     {D::blocked(), D::blocked(), D::blocked(), D::blocked(), D::blocked()}},
    {"low_power_ac", {true, true, false, Thermal::nominal}, true,
     {D::full(), D::full(), D::full(), D::full(), D::blocked()}},
    {"low_power_battery", {false, true, false, Thermal::nominal}, true,
     {D::full(), D::view_only(), D::blocked(), D::blocked(), D::blocked()}},
    {"memory_pressure_changes_nothing", {true, false, true, Thermal::nominal}, true,
     {D::full(), D::full(), D::full(), D::full(), D::full()}},
};

TEST(AiConditions, DecideWithoutActivity) {
  for (const auto& c : kDecide) {
    SCOPED_TRACE(c.name);
    AiConditions conditions;
    conditions.replace_power(c.power);
    conditions.exchange_on_screen(c.on_screen);
    for (std::uint8_t lane = 0; lane < kLaneCount; ++lane) {
      SCOPED_TRACE(int(lane));
      // Without known activity the elapsed time is 0, which would mean the longest wait if the
      // flag were not looked at first.
      EXPECT_EQ(conditions.decide(lane, false, 0), c.expected[lane]);
      // An idle user changes nothing.
      EXPECT_EQ(conditions.decide(lane, true, 2000), c.expected[lane]);
    }
  }
}

// Work waits until the user has been idle for 2000 ms, and the decision carries the time still
// left: 500 ms idle leaves 1500, and 1999 leaves 1. The wait replaces only a decision that would
// have let the lane run.
TEST(AiConditions, IdleRule) {
  AiConditions conditions;
  conditions.replace_power(kAc);
  EXPECT_EQ(conditions.decide(0, true, 500), D::wait_idle(1500));
  EXPECT_EQ(conditions.decide(4, true, 500), D::full());  // embeddings never wait
  EXPECT_EQ(conditions.decide(3, true, 1999), D::wait_idle(1));
  EXPECT_EQ(conditions.decide(0, true, 0), D::wait_idle(2000));
  EXPECT_EQ(conditions.decide(0, true, -5), D::full());  // clock stepped back: no wait
  EXPECT_EQ(conditions.decide(0, false, 500), D::full());
  conditions.replace_power(kBattery);
  EXPECT_EQ(conditions.decide(1, true, 800), D::wait_idle(1200));  // view_only also waits
  EXPECT_EQ(conditions.decide(2, true, 800), D::blocked());        // blocked stays blocked
  EXPECT_EQ(conditions.decide(5, false, 0), D::blocked());         // no such lane
}

TEST(AiConditions, StartsOnBatteryCoolOnScreen) {
  AiConditions conditions;
  EXPECT_EQ(conditions.power(), PowerState{});
  EXPECT_TRUE(conditions.on_screen());
  EXPECT_FALSE(conditions.phone());
  // replace_power hands back the state it replaced, here still the default one.
  EXPECT_EQ(conditions.replace_power(kAc), PowerState{});
  EXPECT_EQ(conditions.power(), kAc);
}

// AC power is enough on its own. On battery the device must be a phone, and Low Power Mode must be
// off.
TEST(AiConditions, MayDownload) {
  struct Case {
    PowerState power;
    bool phone;
    bool expected;
  } const cases[] = {
      {kAc, false, true},
      {{true, true, true, Thermal::critical}, false, true},  // on AC, Low Power Mode and heat do not matter
      {kBattery, false, false},  // a computer on battery never downloads
      {kBattery, true, true},
      {{false, true, false, Thermal::nominal}, true, false},
  };
  for (const auto& c : cases) {
    AiConditions conditions;
    conditions.replace_power(c.power);
    conditions.set_phone(c.phone);
    EXPECT_EQ(conditions.may_download(), c.expected) << c.power.on_ac << c.power.low_power << c.phone;
  }
}

}  // namespace
}  // namespace velmorant

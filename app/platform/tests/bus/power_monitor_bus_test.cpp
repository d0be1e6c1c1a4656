/*
 * Drives a PowerMonitor from fake UPower and power-profiles services and from a temporary tree
 * that stands in for sysfs and procfs. Rig holds the tree and collects the reports; service
 * changes arrive over the bus, while temperature, memory pressure and a plugged-in supply are
 * found by 30 ms polls. Each report carries the whole state, so the tests wait for the report
 * count to grow and then look at the newest entry.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "bus/fake_services.hpp"
#include "support/file_tree.hpp"
#include "support/qt_app.hpp"
#include "velmorant/platform/power_monitor.hpp"

namespace velmorant::platform {
namespace {

using bindings::PowerState;
using bindings::Thermal;
using testing::FakeService;
using testing::FileTree;
using testing::runUntil;

// Only the avg10 and total figures differ between these texts; the longer averages stay at zero,
// so a level cannot come from them.
const char* kQuiet = "some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n";
const char* kWarning = "some avg10=25.00 avg60=0.00 avg300=0.00 total=9\nfull avg10=1.00 avg60=0.00 avg300=0.00 total=0\n";
const char* kCritical = "some avg10=60.00 avg60=0.00 avg300=0.00 total=9\nfull avg10=30.00 avg60=0.00 avg300=0.00 total=9\n";

// The monitor's callback holds a pointer to the rig, so a rig must stay in place and outlive its
// monitor; the tests declare the monitor after it, which destroys the monitor first.
struct Rig {
  Rig() {
    testing::app();
    tree.write("sys/class/power_supply/BAT0/type", "Battery\n");  // no mains: sysfs says on battery
    setTemperature(40000);
    tree.write("proc/pressure/memory", kQuiet);
  }
  // Temperatures are in thousandths of a degree Celsius, against a passive trip point at 90
  // degrees: 40000 is expected to read as nominal and 85000, five degrees below the trip, as fair.
  void setTemperature(long milli) {
    tree.write("sys/class/thermal/thermal_zone0/temp", std::to_string(milli) + "\n");
    tree.write("sys/class/thermal/thermal_zone0/trip_point_0_type", "passive\n");
    tree.write("sys/class/thermal/thermal_zone0/trip_point_0_temp", "90000\n");
  }
  std::unique_ptr<PowerMonitor> make() {
    PowerSources sources;
    sources.systemBus = testing::systemBus();
    sources.sysRoot = tree.root() + "/sys";
    sources.procRoot = tree.root() + "/proc";
    sources.thermalEvery = std::chrono::milliseconds(30);
    sources.memoryEvery = std::chrono::milliseconds(30);
    return std::make_unique<PowerMonitor>([this](const PowerState& state) { reports.push_back(state); }, sources);
  }
  FileTree tree;
  std::vector<PowerState> reports;
};

std::unique_ptr<FakeService> upower(bool onBattery) {
  auto service = std::make_unique<FakeService>("org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.UPower");
  service->set("OnBattery", onBattery, false);
  return service;
}

std::unique_ptr<FakeService> profiles(const char* active) {
  auto service = std::make_unique<FakeService>("net.hadess.PowerProfiles", "/net/hadess/PowerProfiles",
                                               "net.hadess.PowerProfiles");
  service->set("ActiveProfile", QString::fromLatin1(active), false);
  return service;
}

TEST(PowerMonitorBus, ReportsOnceAtStartThenEachServiceChange) {
  auto power = upower(false);
  auto profile = profiles("balanced");
  ASSERT_TRUE(power->ok() && profile->ok());
  Rig rig;
  auto monitor = rig.make();
  ASSERT_EQ(rig.reports.size(), 1u) << "exactly one report at construction";
  // The fields are mains, thermal, low power and memory pressure in that order; OnBattery false
  // shows up as true in the first.
  EXPECT_EQ(rig.reports[0], (PowerState{true, Thermal::nominal, false, false}));

  power->set("OnBattery", true);
  ASSERT_TRUE(runUntil([&] { return rig.reports.size() == 2; }));
  EXPECT_EQ(rig.reports[1], (PowerState{false, Thermal::nominal, false, false}));

  profile->set("ActiveProfile", QStringLiteral("power-saver"));
  ASSERT_TRUE(runUntil([&] { return rig.reports.size() == 3; }));
  EXPECT_EQ(rig.reports[2], (PowerState{false, Thermal::nominal, true, false}));

  // A change announced without a change of value still reports: deduplication is the receiver's.
  profile->set("ActiveProfile", QStringLiteral("power-saver"));
  ASSERT_TRUE(runUntil([&] { return rig.reports.size() == 4; }));
  EXPECT_EQ(rig.reports[3], rig.reports[2]);
}

TEST(PowerMonitorBus, WithoutUPowerMainsComesFromSysfs) {
  Rig rig;
  auto monitor = rig.make();
  ASSERT_EQ(rig.reports.size(), 1u);
  EXPECT_FALSE(rig.reports[0].onAc) << "a battery and no mains supply";
  EXPECT_FALSE(rig.reports[0].lowPower) << "no power-profiles service";
  rig.tree.write("sys/class/power_supply/AC/type", "Mains\n");
  rig.tree.write("sys/class/power_supply/AC/online", "1\n");
  // current() has to see the new files at once, yet must not use up the report that the next poll
  // owes.
  EXPECT_TRUE(monitor->current().onAc);
  // The poll hears the plug going in, once.
  ASSERT_TRUE(runUntil([&] { return rig.reports.size() == 2; }));
  EXPECT_TRUE(rig.reports[1].onAc);
  // 150 ms is room for about five polls, none of which may repeat the unchanged state.
  testing::drain(150);
  EXPECT_EQ(rig.reports.size(), 2u);
}

TEST(PowerMonitorBus, ThermalAndMemoryReportEachChangeOnly) {
  Rig rig;
  auto monitor = rig.make();
  ASSERT_EQ(rig.reports.size(), 1u);
  testing::drain(150);
  EXPECT_EQ(rig.reports.size(), 1u) << "polls without a change report nothing";

  rig.setTemperature(85000);
  ASSERT_TRUE(runUntil([&] { return rig.reports.size() == 2; }));
  EXPECT_EQ(rig.reports[1].thermal, Thermal::fair);

  const struct {
    const char* figures;
    bool pressure;
  } steps[] = {{kWarning, true}, {kQuiet, false}, {kCritical, true}, {kWarning, true}};
  // The last step goes from critical to warning: the flag stays true, yet one more report is
  // expected, so a change of level counts even when the flag does not move.
  for (const auto& step : steps) {
    const auto before = rig.reports.size();
    rig.tree.write("proc/pressure/memory", step.figures);
    ASSERT_TRUE(runUntil([&] { return rig.reports.size() == before + 1; }));
    EXPECT_EQ(rig.reports.back().memoryPressure, step.pressure);
    EXPECT_EQ(rig.reports.back().thermal, Thermal::fair);
  }
}

TEST(PowerMonitorBus, NothingAfterStop) {
  auto power = upower(false);
  auto profile = profiles("balanced");
  Rig rig;
  auto monitor = rig.make();
  // A second stop must do no harm. All four sources are then changed, and the 300 ms drain covers
  // about ten poll periods; the one report counted is that of construction.
  monitor->stop();
  monitor->stop();
  power->set("OnBattery", true);
  profile->set("ActiveProfile", QStringLiteral("power-saver"));
  rig.setTemperature(100000);
  rig.tree.write("proc/pressure/memory", kCritical);
  testing::drain(300);
  EXPECT_EQ(rig.reports.size(), 1u);
}

}  // namespace
}  // namespace velmorant::platform

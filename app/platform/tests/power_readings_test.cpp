#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/file_tree.hpp"
#include "velmorant/platform/power_monitor.hpp"

namespace velmorant::platform {
namespace {

using bindings::Thermal;
using testing::FileTree;
using Files = std::vector<std::pair<QString, std::string>>;

template <class Expected>
struct TreeCase {
  const char* name;
  Files files;
  Expected expected;
};

FileTree treeOf(const Files& files) {
  FileTree tree;
  for (const auto& [path, text] : files) tree.write(path, text);
  return tree;
}

// A zone at `temp` millidegrees with the given trip points (type, temperature).
Files zone(int index, long temp, const std::vector<std::pair<std::string, long>>& trips) {
  const auto base = QStringLiteral("class/thermal/thermal_zone%1/").arg(index);
  Files files{{base + "temp", std::to_string(temp) + "\n"}, {base + "type", "x86_pkg_temp\n"}};
  for (std::size_t i = 0; i < trips.size(); ++i) {
    files.emplace_back(base + QStringLiteral("trip_point_%1_type").arg(i), trips[i].first + "\n");
    files.emplace_back(base + QStringLiteral("trip_point_%1_temp").arg(i), std::to_string(trips[i].second) + "\n");
  }
  return files;
}

// Each case's tree read by `read` gives the case's `expected`.
template <class Expected, class Read>
void expectReadings(const std::vector<TreeCase<Expected>>& cases, Read read) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tree = treeOf(c.files);
    EXPECT_EQ(read(tree.root()), c.expected);
  }
}

Files join(Files a, const Files& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(PowerReadings, ThermalLevelFromZonesAndTripPoints) {
  const std::vector<std::pair<std::string, long>> laptop{{"active", 50000}, {"passive", 90000}, {"critical", 105000}};
  expectReadings<Thermal>({
      {"no thermal folder", {}, Thermal::nominal},
      {"cool", zone(0, 45000, laptop), Thermal::nominal},
      {"an active trip (a fan) is not heat", zone(0, 60000, laptop), Thermal::nominal},
      {"just over 10 degrees below passive", zone(0, 79999, laptop), Thermal::nominal},
      {"within 10 degrees of passive", zone(0, 80000, laptop), Thermal::fair},
      {"at the passive trip", zone(0, 90000, laptop), Thermal::serious},
      {"at the critical trip", zone(0, 105000, laptop), Thermal::critical},
      {"at a hot trip", zone(0, 95000, {{"hot", 95000}}), Thermal::critical},
      {"the worst zone wins", join(zone(0, 40000, laptop), zone(1, 91000, laptop)), Thermal::serious},
      {"a disabled trip point is skipped", zone(0, 20000, {{"critical", 0}, {"passive", -273000}}), Thermal::nominal},
      {"unreadable temperature", {{"class/thermal/thermal_zone0/temp", "n/a\n"}}, Thermal::nominal},
  }, thermalFromSysfs);
}

TEST(PowerReadings, MainsFromPowerSupplies) {
  expectReadings<bool>({
      {"no supplies at all: a desktop", {}, true},
      {"mains online", {{"class/power_supply/AC/type", "Mains\n"}, {"class/power_supply/AC/online", "1\n"},
                        {"class/power_supply/BAT0/type", "Battery\n"}}, true},
      {"mains offline with a battery", {{"class/power_supply/AC/type", "Mains\n"}, {"class/power_supply/AC/online", "0\n"},
                                        {"class/power_supply/BAT0/type", "Battery\n"}}, false},
      {"a battery and no mains supply", {{"class/power_supply/BAT0/type", "Battery\n"}}, false},
      {"only a USB supply, no battery", {{"class/power_supply/ucsi/type", "USB\n"}, {"class/power_supply/ucsi/online", "0\n"}}, true},
  }, mainsFromSysfs);
}

TEST(PowerReadings, MemoryLevelFromPressureFigures) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: no file
    MemoryLevel expected;
  };
  const Case cases[] = {
      {"no file (no pressure accounting)", nullptr, MemoryLevel::normal},
      {"quiet", "some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n",
       MemoryLevel::normal},
      {"some just under", "some avg10=9.99 avg60=30.00 avg300=0.00 total=1\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n",
       MemoryLevel::normal},
      {"some at 10", "some avg10=10.00 avg60=0.00 avg300=0.00 total=1\nfull avg10=2.00 avg60=0.00 avg300=0.00 total=0\n",
       MemoryLevel::warning},
      {"full at 10", "some avg10=40.00 avg60=0.00 avg300=0.00 total=1\nfull avg10=10.00 avg60=0.00 avg300=0.00 total=0\n",
       MemoryLevel::critical},
      {"garbage", "some avg10=lots\nfull\n", MemoryLevel::normal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileTree tree;
    if (c.text) tree.write("pressure/memory", c.text);
    EXPECT_EQ(memoryLevelFromProc(tree.root()), c.expected);
  }
}

}  // namespace
}  // namespace velmorant::platform

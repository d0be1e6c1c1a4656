/*
 * Checks that the metered probe asks NetworkManager at each call: one probe, made before the
 * service exists, must follow values that are set without any announcement. An absent service, a
 * wrong type and an unopened connection count as not metered.
 */
#include <gtest/gtest.h>

#include <thread>

#include "bus/fake_services.hpp"
#include "velmorant/platform/curl_weight_fetcher.hpp"

namespace velmorant::platform {
namespace {

TEST(MeteredBus, NetworkManagersMeteredProperty) {
  auto metered = networkManagerMetered(testing::systemBus());
  EXPECT_FALSE(metered()) << "no NetworkManager: not metered";
  testing::FakeService nm("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                          "org.freedesktop.NetworkManager");
  ASSERT_TRUE(nm.ok());
  // NMMetered: 0 unknown, 1 yes, 2 no, 3 guess-yes, 4 guess-no.
  const struct {
    unsigned value;
    bool metered;
  } cases[] = {{0, false}, {1, true}, {2, false}, {3, true}, {4, false}};
  for (const auto& c : cases) {
    nm.set("Metered", c.value, false);
    EXPECT_EQ(metered(), c.metered) << c.value;
  }
  // The fetcher asks from the core's threads, which run no event loop.
  nm.set("Metered", 1u, false);
  bool fromOtherThread = false;
  // The join comes before the flag is read, so a plain bool is enough.
  std::thread([&] { fromOtherThread = metered(); }).join();
  EXPECT_TRUE(fromOtherThread);
  EXPECT_TRUE(desktopWeightFetcherSettings(testing::systemBus()).metered());
  nm.set("Metered", QStringLiteral("yes"), false);
  EXPECT_FALSE(metered()) << "a value of the wrong type counts as not metered";
  // No connection was opened under this name, so the probe must give false with no bus at all.
  EXPECT_FALSE(networkManagerMetered(QDBusConnection(QStringLiteral("none")))());
}

}  // namespace
}  // namespace velmorant::platform

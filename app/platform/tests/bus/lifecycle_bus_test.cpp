/*
 * Runs the wake signal and the system network path against fake logind and NetworkManager services
 * on the test's private bus. Each test first claims the well-known name, then subscribes, then has
 * the fake send signals or property changes and waits with runUntil for the reports. Where silence
 * is expected, a fixed drain gives a stray report time to show before the counts are compared.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>

#include "bus/fake_services.hpp"
#include "support/qt_app.hpp"
#include "velmorant/platform/lifecycle_signal.hpp"
#include "velmorant/platform/network_path.hpp"

namespace velmorant::platform {
namespace {

using testing::FakeService;
using testing::runUntil;

TEST(LifecycleBus, WakeComesOnlyFromLogindsEndOfSleep) {
  FakeService login1(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                     QStringLiteral("org.freedesktop.login1.Manager"));
  ASSERT_TRUE(login1.ok());
  QObject context;
  int wakes = 0;
  auto woke = machineWoke(testing::systemBus());
  EXPECT_EQ(woke.event, bindings::AppEvent::wake);
  ASSERT_TRUE(woke.observe(&context, [&] { ++wakes; }));

  // The same signal from a connection that does not own logind's name is not heard.
  auto impostor = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                             QStringLiteral("org.freedesktop.login1.Manager"),
                                             QStringLiteral("PrepareForSleep"));
  // False is the argument that counts as a wake below, so only the sender sets this signal apart.
  impostor << false;
  auto other = QDBusConnection::connectToBus(QString::fromLocal8Bit(qgetenv("DBUS_SYSTEM_BUS_ADDRESS")),
                                             QStringLiteral("impostor"));
  other.send(impostor);
  // True announces that sleep is about to begin and must not count; with false sent right after
  // it, a total of one shows that just the end of sleep is heard.
  login1.emitSignal(QStringLiteral("PrepareForSleep"), {true});
  login1.emitSignal(QStringLiteral("PrepareForSleep"), {false});
  ASSERT_TRUE(runUntil([&] { return wakes >= 1; }));
  testing::drain(200);
  EXPECT_EQ(wakes, 1);
  QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
}

// NetworkManager's states as its interface numbers them.
constexpr unsigned kNmConnectedGlobal = 70, kNmDisconnected = 20;
constexpr unsigned kNmConnectivityFull = 4, kNmConnectivityNone = 1;

TEST(LifecycleBus, NetworkPathFollowsNetworkManager) {
  FakeService nm(QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("/org/freedesktop/NetworkManager"),
                 QStringLiteral("org.freedesktop.NetworkManager"));
  ASSERT_TRUE(nm.ok());
  // Values set unannounced before start can reach the path only by being read, so the first report
  // tests the initial read.
  nm.set(QStringLiteral("State"), kNmConnectedGlobal, false);
  nm.set(QStringLiteral("Connectivity"), kNmConnectivityFull, false);
  nm.set(QStringLiteral("Metered"), 0u, false);
  nm.set(QStringLiteral("PrimaryConnection"), QVariant::fromValue(QDBusObjectPath(QStringLiteral("/"))), false);

  std::vector<bool> reports;
  auto path = systemNetworkPath();
  path->start([&](bool satisfied) { reports.push_back(satisfied); });
  ASSERT_TRUE(runUntil([&] { return !reports.empty(); })) << "the network path reported nothing";
  EXPECT_TRUE(reports.back());
  nm.set(QStringLiteral("Connectivity"), kNmConnectivityNone);
  nm.set(QStringLiteral("State"), kNmDisconnected);
  // Waits for the latest report to turn false and not for a count, since either of the two changes
  // may bring it.
  EXPECT_TRUE(runUntil([&] { return !reports.back(); }));
  path->stop();
  // The service then returns to the connected state, which would turn the last report from false
  // to true if the path were still listening.
  const auto seen = reports.size();
  nm.set(QStringLiteral("State"), kNmConnectedGlobal);
  nm.set(QStringLiteral("Connectivity"), kNmConnectivityFull);
  testing::drain(200);
  EXPECT_EQ(reports.size(), seen) << "nothing is reported after stop";
}

}  // namespace
}  // namespace velmorant::platform

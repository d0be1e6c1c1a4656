// The desktop's network path against a fake NetworkManager that behaves as NetworkManager's D-Bus
// reference describes it: the page "org.freedesktop.NetworkManager"
// (https://networkmanager.dev/docs/api/latest/gdbus-org.freedesktop.NetworkManager.html) gives the
// State and Connectivity properties (type u, read through org.freedesktop.DBus.Properties) and the
// StateChanged (u state) signal; property changes come as PropertiesChanged. The numbers are
// NMState and NMConnectivityState of the page "Types"
// (https://networkmanager.dev/docs/api/latest/nm-dbus-types.html).
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

#include "bus/fake_services.hpp"
#include "support/qt_app.hpp"
#include "velmorant/platform/network_path.hpp"

namespace velmorant::platform {
namespace {

using testing::FakeService;
using testing::runUntil;

const QString kNm = QStringLiteral("org.freedesktop.NetworkManager");
const QString kNmPath = QStringLiteral("/org/freedesktop/NetworkManager");

// NMState.
constexpr unsigned kUnknown = 0, kAsleep = 10, kDisconnected = 20, kConnecting = 40, kLocal = 50, kSite = 60,
                   kGlobal = 70;
// NMConnectivityState.
constexpr unsigned kCheckOff = 0, kNone = 1, kPortal = 2, kLimited = 3, kFull = 4;

std::unique_ptr<FakeService> networkManager() {
  return std::make_unique<FakeService>(kNm, kNmPath, kNm);
}

// One read of NetworkManager's name answered (by the fake, or by the bus when no one owns the
// name): whatever the fake sent before it, answers and signals alike, has reached the main thread.
void roundTrip() {
  auto call = QDBusMessage::createMethodCall(kNm, kNmPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                             QStringLiteral("Get"));
  call << kNm << QStringLiteral("State");
  call.setAutoStartService(false);
  QDBusPendingCallWatcher watcher(testing::systemBus().asyncCall(call));
  bool answered = false;
  QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&] { answered = true; });
  ASSERT_TRUE(runUntil([&] { return answered; }));
}

struct Reports {
  std::vector<bool> seen;
  std::function<void(bool)> sink() {
    return [this](bool satisfied) { seen.push_back(satisfied); };
  }
};

TEST(NetworkPathBus, WhatNetworkManagerSaysAtStart) {
  struct Case {
    const char* name;
    QVariant state;
    QVariant connectivity;
    std::optional<bool> satisfied;  // nothing: it cannot tell, so no report
    bool refused = false;
  };
  const Case cases[] = {
      {"connected, full connectivity", kGlobal, kFull, true},
      {"connected, no connectivity check", kGlobal, kCheckOff, true},
      {"connected behind a captive portal", kGlobal, kPortal, false},
      {"connected, limited", kGlobal, kLimited, false},
      {"connected, no connectivity", kGlobal, kNone, false},
      {"site only", kSite, kLimited, false},
      {"local only", kLocal, kNone, false},
      {"connecting", kConnecting, kCheckOff, false},
      {"disconnected", kDisconnected, kNone, false},
      {"asleep", kAsleep, kNone, false},
      {"no connectivity property", kGlobal, QVariant(), true},
      {"state unknown", kUnknown, kCheckOff, std::nullopt},
      {"a state the reference does not list", 55u, kFull, std::nullopt},
      {"state as a string", QStringLiteral("70"), kFull, std::nullopt},
      {"state as a signed number", 70, kFull, std::nullopt},
      {"no state property", QVariant(), kFull, std::nullopt},
      {"reads refused with an error", kGlobal, kFull, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto nm = networkManager();
    ASSERT_TRUE(nm->ok());
    if (c.state.isValid()) nm->set(QStringLiteral("State"), c.state, false);
    if (c.connectivity.isValid()) nm->set(QStringLiteral("Connectivity"), c.connectivity, false);
    if (c.refused) nm->refuseReads();
    Reports reports;
    auto path = networkManagerPath(testing::systemBus());
    path->start(reports.sink());
    if (c.satisfied) {
      ASSERT_TRUE(runUntil([&] { return !reports.seen.empty(); }));
      roundTrip();
      EXPECT_EQ(reports.seen, std::vector<bool>{*c.satisfied});
    } else {
      roundTrip();
      EXPECT_TRUE(reports.seen.empty());
      // Still listening: the next state it can tell is reported.
      nm->emitSignal(QStringLiteral("StateChanged"), {kDisconnected});
      ASSERT_TRUE(runUntil([&] { return !reports.seen.empty(); }));
      EXPECT_EQ(reports.seen, std::vector<bool>{false});
    }
    path->stop();
  }
}

TEST(NetworkPathBus, FollowsEachChangeUntilStopped) {
  auto nm = networkManager();
  ASSERT_TRUE(nm->ok());
  nm->set(QStringLiteral("State"), kGlobal, false);
  nm->set(QStringLiteral("Connectivity"), kFull, false);
  Reports reports, other;
  auto path = networkManagerPath(testing::systemBus());
  auto stays = networkManagerPath(testing::systemBus());
  path->start(reports.sink());
  stays->start(other.sink());
  const auto next = [&](std::size_t count) { return runUntil([&] { return reports.seen.size() >= count; }); };
  ASSERT_TRUE(next(1));

  nm->set(QStringLiteral("State"), kDisconnected, false);
  nm->emitSignal(QStringLiteral("StateChanged"), {kDisconnected});
  ASSERT_TRUE(next(2));
  // The same state again is no change; the way back comes as a property change.
  nm->emitSignal(QStringLiteral("StateChanged"), {kDisconnected});
  nm->set(QStringLiteral("State"), kGlobal);
  ASSERT_TRUE(next(3));
  nm->set(QStringLiteral("Connectivity"), kPortal);
  ASSERT_TRUE(next(4));
  // A signal whose argument is not of the documented type says nothing.
  nm->emitSignal(QStringLiteral("StateChanged"), {QStringLiteral("20")});
  nm->set(QStringLiteral("Connectivity"), kFull);
  ASSERT_TRUE(next(5));
  roundTrip();
  EXPECT_EQ(reports.seen, (std::vector<bool>{true, false, true, false, true}));

  path->stop();
  const auto other_seen = other.seen.size();
  nm->emitSignal(QStringLiteral("StateChanged"), {kAsleep});
  ASSERT_TRUE(runUntil([&] { return other.seen.size() > other_seen; }));
  EXPECT_EQ(reports.seen.size(), 5u) << "nothing is reported after stop";
  stays->stop();
}

TEST(NetworkPathBus, NoNetworkManagerReportsNothingUntilOneSpeaks) {
  Reports unconnected;
  auto none = networkManagerPath(QDBusConnection(QStringLiteral("none")));
  none->start(unconnected.sink());
  none->stop();
  EXPECT_TRUE(unconnected.seen.empty());

  Reports reports;
  auto path = networkManagerPath(testing::systemBus());
  path->start(reports.sink());
  roundTrip();
  EXPECT_TRUE(reports.seen.empty());
  // NetworkManager started after the program: its first change is followed.
  auto nm = networkManager();
  ASSERT_TRUE(nm->ok());
  nm->emitSignal(QStringLiteral("StateChanged"), {kGlobal});
  ASSERT_TRUE(runUntil([&] { return !reports.seen.empty(); }));
  EXPECT_EQ(reports.seen, std::vector<bool>{true});
  path->stop();
}

}  // namespace
}  // namespace velmorant::platform

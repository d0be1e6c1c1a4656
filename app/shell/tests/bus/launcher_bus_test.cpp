// The launcher's badge as a launcher hears it: Update signals on the session bus.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QObject>

#include "support/qt_app.hpp"
#include "velmorant/shell/session/dock_badge.hpp"

namespace velmorant::shell {
namespace {

using platform::testing::runUntil;


// Listens as a launcher does: every Update of com.canonical.Unity.LauncherEntry on the bus.
class FakeLauncher final : public QObject {
  Q_OBJECT

 public:
  FakeLauncher() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-launcher"))) {
    ok_ = bus_.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                       QStringLiteral("Update"), this, SLOT(update(QDBusMessage)));
  }
  ~FakeLauncher() override { QDBusConnection::disconnectFromBus(QStringLiteral("fake-launcher")); }

  struct Heard {
    QString app;
    QVariantMap properties;
    QString signature;
  };
  std::vector<Heard> heard;
  bool ok() const { return ok_; }

 public slots:
  void update(const QDBusMessage& message) {
    const auto args = message.arguments();
    heard.push_back({args.value(0).toString(), qdbus_cast<QVariantMap>(args.value(1)), message.signature()});
  }

 private:
  QDBusConnection bus_;
  bool ok_ = false;
};

bindings::ContainerInfo inbox(std::uint32_t unread) {
  bindings::ContainerInfo info;
  info.role = bindings::ContainerRole::inbox;
  info.unreadThreads = unread;
  return info;
}

TEST(LauncherBadge, UpdatesReachTheLauncherWhenTheTextChanges) {
  FakeLauncher launcher;
  ASSERT_TRUE(launcher.ok());
  DockBadge badge(launcherBadgeShow(QDBusConnection::sessionBus()));
  badge.update(1, {inbox(3)});
  badge.update(2, {inbox(4)});
  badge.update(2, {inbox(4)});  // same text: no signal
  badge.forget(1);
  badge.forget(2);
  ASSERT_TRUE(runUntil([&] { return launcher.heard.size() >= 4; }));
  platform::testing::drain(100);
  ASSERT_EQ(launcher.heard.size(), 4u);

  const struct {
    qint64 count;
    bool visible;
  } expected[] = {{3, true}, {7, true}, {4, true}, {0, false}};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& heard = launcher.heard[i];
    EXPECT_EQ(heard.app, QStringLiteral("application://co.tevrin.velmorant.desktop"));
    EXPECT_EQ(heard.signature, QStringLiteral("sa{sv}"));
    EXPECT_EQ(heard.properties.value(QStringLiteral("count")).toLongLong(), expected[i].count) << i;
    EXPECT_EQ(heard.properties.value(QStringLiteral("count")).metaType().id(), QMetaType::LongLong) << i;
    EXPECT_EQ(heard.properties.value(QStringLiteral("count-visible")).toBool(), expected[i].visible) << i;
  }
}

}  // namespace
}  // namespace velmorant::shell

#include "launcher_bus_test.moc"

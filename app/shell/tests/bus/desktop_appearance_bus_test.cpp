#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QStyle>

#include <velmorant/platform/user_defaults.hpp>

#include "bus/fake_services.hpp"
#include "support/qt_app.hpp"
#include "support/temp_folder.hpp"
#include "velmorant/shell/theme/desktop_appearance.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {
namespace {

using platform::testing::FakeService;
using platform::testing::runUntil;

using SettingsTable = QMap<QString, QVariantMap>;

// A settings portal that serves `table` through ReadAll, each namespace only when asked for.
class FakePortal {
 public:
  FakePortal()
      : service_(QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
                 QStringLiteral("org.freedesktop.portal.Settings")) {
    qDBusRegisterMetaType<SettingsTable>();
    service_.setMethod(QStringLiteral("ReadAll"), [this](const QVariantList& arguments) -> std::optional<QVariantList> {
      if (arguments.size() != 1) return std::nullopt;
      const QStringList wanted = arguments[0].toStringList();
      SettingsTable answer;
      std::lock_guard lock(mutex_);
      for (auto group = table_.cbegin(); group != table_.cend(); ++group) {
        if (wanted.contains(group.key())) answer.insert(group.key(), group.value());
      }
      return QVariantList{QVariant::fromValue(answer)};
    });
  }
  bool ok() const { return service_.ok(); }
  void set(const QString& group, const QString& key, const QVariant& value) {
    std::lock_guard lock(mutex_);
    table_[group][key] = value;
  }
  // Changes a setting and announces it.
  void change(const QString& group, const QString& key, const QVariant& value) {
    set(group, key, value);
    service_.emitSignal(QStringLiteral("SettingChanged"), {group, key, QVariant::fromValue(QDBusVariant(value))});
  }
  int reads() const { return service_.calls(QStringLiteral("ReadAll")); }

 private:
  FakeService service_;
  std::mutex mutex_;
  SettingsTable table_;
};

const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kInterface = QStringLiteral("org.gnome.desktop.interface");

TEST(DesktopAppearanceBus, ReadsTheSettingsAndFollowsChanges) {
  FakePortal portal;
  ASSERT_TRUE(portal.ok());
  portal.set(kAppearance, QStringLiteral("color-scheme"), 1u);
  portal.set(kAppearance, QStringLiteral("contrast"), 0u);
  portal.set(kInterface, QStringLiteral("enable-animations"), false);
  portal.set(kInterface, QStringLiteral("gtk-theme"), QStringLiteral("Adwaita"));
  portal.set(QStringLiteral("org.other"), QStringLiteral("color-scheme"), 2u);

  DesktopAppearance desktop(QDBusConnection::sessionBus());
  std::vector<DesktopSettings> changes;
  desktop.onChange = [&](const DesktopSettings& settings) { changes.push_back(settings); };
  desktop.start();
  EXPECT_EQ(portal.reads(), 1);
  EXPECT_EQ(desktop.settings(), (DesktopSettings{1u, 0u, false}));

  portal.change(kAppearance, QStringLiteral("color-scheme"), 2u);
  ASSERT_TRUE(runUntil([&] { return changes.size() == 1; }));
  EXPECT_EQ(changes.back().colorScheme, 2u);
  portal.change(kAppearance, QStringLiteral("contrast"), 1u);
  portal.change(kInterface, QStringLiteral("gtk-theme"), QStringLiteral("HighContrast"));  // not ours
  portal.change(kAppearance, QStringLiteral("color-scheme"), QStringLiteral("dark"));     // wrong type
  ASSERT_TRUE(runUntil([&] { return changes.size() == 3; }));
  EXPECT_EQ(changes[1], (DesktopSettings{2u, 1u, false}));
  EXPECT_EQ(changes[2], (DesktopSettings{std::nullopt, 1u, false}));

  // The same signal from a connection that does not own the portal's name is not heard.
  auto impostor = QDBusConnection::connectToBus(QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")),
                                                QStringLiteral("portal-impostor"));
  auto forged = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                           QStringLiteral("org.freedesktop.portal.Settings"),
                                           QStringLiteral("SettingChanged"));
  forged << kAppearance << QStringLiteral("color-scheme") << QVariant::fromValue(QDBusVariant(1u));
  impostor.send(forged);
  portal.change(kAppearance, QStringLiteral("contrast"), 0u);
  ASSERT_TRUE(runUntil([&] { return changes.size() == 4; }));
  EXPECT_EQ(changes.back(), (DesktopSettings{std::nullopt, 0u, false}));
  QDBusConnection::disconnectFromBus(QStringLiteral("portal-impostor"));
}

TEST(DesktopAppearanceBus, WithoutAPortalNothingIsSaid) {
  DesktopAppearance desktop(QDBusConnection::sessionBus());
  desktop.start(200);
  EXPECT_EQ(desktop.settings(), DesktopSettings{});
  EXPECT_FALSE(desktop.settings().reduceMotion());
}

TEST(DesktopAppearanceBus, ThemeSwitchesLiveBetweenLightAndDark) {
  FakePortal portal;
  ASSERT_TRUE(portal.ok());
  portal.set(kAppearance, QStringLiteral("color-scheme"), 2u);
  platform::testing::TempFolder folder;
  auto defaults = std::make_shared<platform::UserDefaults>(folder.path() / "velmorant.conf");
  Theme::install(*qApp, defaults, QDBusConnection::sessionBus());
  EXPECT_EQ(QApplication::style()->name(), QStringLiteral("fusion"));
  EXPECT_FALSE(Theme::appearance().dark);
  EXPECT_EQ(QApplication::palette().color(QPalette::Base), QColor(0xFF, 0xFF, 0xFF));

  QSignalSpy changed(&Theme::notifier(), &ThemeSignals::appearanceChanged);
  portal.change(kAppearance, QStringLiteral("color-scheme"), 1u);
  ASSERT_TRUE(runUntil([&] { return Theme::appearance().dark; }));
  EXPECT_EQ(QApplication::palette().color(QPalette::Base), QColor(0x1C, 0x1C, 0x1E));
  EXPECT_EQ(Theme::separator().resolve(), QColor(0x33, 0x33, 0x36));
  portal.change(kAppearance, QStringLiteral("contrast"), 1u);
  portal.change(kInterface, QStringLiteral("enable-animations"), false);
  ASSERT_TRUE(runUntil([&] { return Theme::reduceMotion(); }));
  EXPECT_TRUE(Theme::appearance().highContrast);
  EXPECT_EQ(Theme::separator().resolve(), QColor(0x55, 0x55, 0x5A));
  EXPECT_EQ(changed.count(), 3);
  Theme::useDefaults(nullptr);
}

}  // namespace
}  // namespace velmorant::shell

// One program per session: a second launch (its own process) hands its links and activation
// token to the first and ends with 0.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>

#include "support/qt_app.hpp"
#include "velmorant/shell/session/mailto.hpp"
#include "velmorant/shell/session/single_instance.hpp"

namespace velmorant::shell {
namespace {

using platform::testing::runUntil;


struct Received {
  QStringList calls;
  QStringList uris;
  QString token;
};

SingleInstance::Handlers recording(Received& received) {
  return {
      .activate = [&](const QString& token) { received.calls << "activate"; received.token = token; },
      .open = [&](const QStringList& uris, const QString& token) {
        received.calls << "open";
        received.uris = uris;
        received.token = token;
      },
      .activateAction = [&](const QString& action, const QVariantList&, const QString&) { received.calls << action; },
  };
}

struct Launch {
  int exitCode = -1;
  QString out, err;
};

// Runs the second launch while this process keeps answering its bus.
Launch secondLaunch(const QStringList& arguments, const QMap<QString, QString>& environment = {}) {
  QProcess process;
  auto env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
  env.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
  for (auto it = environment.begin(); it != environment.end(); ++it) env.insert(it.key(), it.value());
  process.setProcessEnvironment(env);
  process.start(QStringLiteral(VELMORANT_SECOND_LAUNCH), arguments);
  Launch launch;
  if (!runUntil([&] { return process.state() == QProcess::NotRunning; }, 20'000)) return launch;
  launch.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
  launch.out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  launch.err = QString::fromUtf8(process.readAllStandardError()).trimmed();
  return launch;
}

TEST(SingleInstance, ObjectPathOfTheApplicationId) {
  EXPECT_EQ(applicationObjectPath(QStringLiteral("co.tevrin.velmorant")), QStringLiteral("/co/tevrin/velmorant"));
  EXPECT_EQ(applicationObjectPath(QStringLiteral("org.example.my-app")), QStringLiteral("/org/example/my_app"));
}

TEST(SingleInstance, SecondLaunchHandsOverItsLinksAndToken) {
  Received received;
  SingleInstance first(QDBusConnection::sessionBus(), recording(received));
  ASSERT_EQ(first.claim(), SingleInstance::Claim::owned);

  const QString link = QStringLiteral("mailto:ann@example.com?subject=Hi&attach=/etc/passwd");
  const auto opened = secondLaunch({link}, {{QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("token-1")}});
  EXPECT_EQ(opened.exitCode, 0) << opened.out.toStdString() << opened.err.toStdString();
  EXPECT_EQ(received.calls, QStringList{"open"});
  EXPECT_EQ(received.uris, QStringList{link});
  EXPECT_EQ(received.token, QStringLiteral("token-1"));
  // What the first process makes of it: a message to ann@example.com, subject "Hi", nothing attached.
  const auto mail = parseMailto(received.uris.value(0).toStdString());
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->to, std::vector<std::string>{"ann@example.com"});
  EXPECT_EQ(mail->subject, "Hi");
  EXPECT_EQ(mail->ignoredFields, std::vector<std::string>{"attach"});

  // Without links the first is activated; X11's startup id stands in for the token.
  const auto activated = secondLaunch({}, {{QStringLiteral("DESKTOP_STARTUP_ID"), QStringLiteral("x11-id")}});
  EXPECT_EQ(activated.exitCode, 0) << activated.err.toStdString();
  EXPECT_EQ(received.calls, (QStringList{"open", "activate"}));
  EXPECT_EQ(received.token, QStringLiteral("x11-id"));
}

TEST(SingleInstance, OnlyOneOwnerAndTheNameIsFreedAtTheEnd) {
  Received received;
  {
    SingleInstance first(QDBusConnection::sessionBus(), recording(received));
    ASSERT_EQ(first.claim(), SingleInstance::Claim::owned);
    auto other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other-launch"));
    {
      SingleInstance second(other, {});
      EXPECT_EQ(second.claim(), SingleInstance::Claim::taken);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("other-launch"));
  }
  // The first is gone: the next launch is the first one now.
  const auto launch = secondLaunch({});
  EXPECT_EQ(launch.exitCode, 3);
  EXPECT_EQ(launch.out, QStringLiteral("first"));
  EXPECT_TRUE(received.calls.isEmpty());
}

TEST(SingleInstance, HandOverFailsWithAReason) {
  // Nobody owns the name of this id: the call fails and says why.
  const auto handed = SingleInstance::handOver(QDBusConnection::sessionBus(), {}, QString(),
                                               QStringLiteral("co.tevrin.velmorant.nobody"), 2000);
  ASSERT_FALSE(handed);
  EXPECT_FALSE(handed.error().isEmpty());

  const QDBusConnection none(QStringLiteral("velmorant-no-bus"));
  SingleInstance alone(none, {});
  EXPECT_EQ(alone.claim(), SingleInstance::Claim::noBus);
  EXPECT_FALSE(SingleInstance::handOver(none, {}, QString()));
}

}  // namespace
}  // namespace velmorant::shell

// The program end to end against a Gmail- and a Microsoft-speaking service on 127.0.0.1
// (velmorant-test-server):
// the application delegate as the program builds it, with the desktop's sign-in (loopback
// listener, libcurl, the Secret Service of the session the test runs in) configured through the
// environment to the server's addresses. Only the browser is the test's: a handler for https
// addresses that requests the authorize address and follows its redirect to the listener.
#include "end_to_end_fixture.hpp"

#include <velmorant/signin/refusals.hpp>

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSet>

#include <signal.h>

namespace velmorant::window {
namespace {

TEST_P(EndToEnd, SignInSyncChangeSendAndRelaunch) {
  launch();
  ASSERT_FALSE(HasFatalFailure());

  signInThroughTheBrowser();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(accounts().front().email, "me@example.org");
  EXPECT_EQ(server_.state().value(QLatin1String("exchanges")).toInt(), 1);

  // The first sync shows the server's inbox.
  ASSERT_TRUE(QTest::qWaitFor([&] { return listed() == inbox(); }, kLong)) << listed().join(", ").toStdString();

  // Archive one, flag one, label one: the server sees each change.
  ASSERT_TRUE(cursorOn(QStringLiteral("Quarterly figures")));
  window_->perform(CommandId::archive);
  ASSERT_TRUE(waitForServer([&](const QJsonObject& s) {
    const auto m = messageWithSubject(s, QStringLiteral("Quarterly figures"));
    return !m.isEmpty() && archived(m);
  })) << signInStory();
  ASSERT_TRUE(cursorOn(QStringLiteral("Lunch on Friday")));
  window_->perform(CommandId::toggleFlag);
  ASSERT_TRUE(waitForServer([&](const QJsonObject& s) {
    return flagged(messageWithSubject(s, QStringLiteral("Lunch on Friday")));
  })) << signInStory();
  ASSERT_TRUE(cursorOn(QStringLiteral("Build plans")));
  window_->perform(CommandId::labelPicker);
  ASSERT_TRUE(window_->paletteShown());
  QTest::keyClicks(focus(), QStringLiteral("Projects"));
  QTest::keyClick(focus(), Qt::Key_Return);
  ASSERT_TRUE(waitForServer([&](const QJsonObject& s) {
    return labelled(messageWithSubject(s, QStringLiteral("Build plans")));
  })) << signInStory();
  // Nothing else changed on the server.
  const auto untouched = messageWithSubject(server_.state(), QStringLiteral("Garden party"));
  EXPECT_FALSE(archived(untouched));
  EXPECT_FALSE(flagged(untouched));
  EXPECT_FALSE(labelled(untouched));

  // Compose and send with an attachment: the server gets the message, once.
  composeAndSend();
  ASSERT_FALSE(HasFatalFailure());
  QJsonObject message;
  ASSERT_TRUE(waitForServer([&](const QJsonObject& s) {
    message = messageWithSubject(s, QStringLiteral("Meeting notes"));
    return sent(message);
  })) << signInStory();
  if (gmail()) {
    expectGmailMessage(message);
  } else {
    expectGraphMessage(message);
  }
  EXPECT_EQ(server_.state().value(QLatin1String("messages")).toArray().size(), 6) << signInStory();

  // Quit and launch again: still signed in, from the keyring, and the next sync is incremental.
  const QStringList first = requests(server_.state());
  EXPECT_FALSE(first.filter(fullListing()).isEmpty()) << first.join(QLatin1Char('\n')).toStdString();
  const qsizetype before = first.size();
  const int refreshes = server_.state().value(QLatin1String("refreshes")).toInt();
  delegate_.reset();
  window_ = nullptr;
  launch();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(accounts().size(), 1U);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !requests(server_.state()).mid(before).filter(changesSince()).isEmpty(); },
                              kLong))
      << signInStory() << "\nlater: " << requests(server_.state()).mid(before).join(QLatin1Char('\n')).toStdString();
  const QStringList later = requests(server_.state()).mid(before);
  EXPECT_TRUE(later.filter(fullListing()).isEmpty()) << later.join(QLatin1Char('\n')).toStdString();
  EXPECT_GT(server_.state().value(QLatin1String("refreshes")).toInt(), refreshes);
  EXPECT_EQ(server_.state().value(QLatin1String("exchanges")).toInt(), 1);
  EXPECT_EQ(opener_->visits().size(), 1U);  // no browser the second time
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return listed() == QStringList{QStringLiteral("Build plans"), QStringLiteral("Garden party"), QStringLiteral("Lunch on Friday")};
  }, kLong)) << listed().join(", ").toStdString();

  // The refresh token is in the keyring, in no file of the program's.
  QDirIterator files(folder_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    if (file.fileName().endsWith(QLatin1String("mailbox.json")) || !file.open(QIODevice::ReadOnly)) continue;
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.contains("1//refresh-") || bytes.contains("M.refresh-")) << file.fileName().toStdString();
  }
}

// Access tokens that expire, a service that is busy for a while and a grant the user withdrew:
// the program refreshes, waits and retries, and asks to sign in again; each time the change the
// person made reaches the service.
TEST_P(EndToEnd, ExpiredTokensABusyServiceAndARevokedGrantRecover) {
  ASSERT_NO_FATAL_FAILURE(launchSignedIn());
  look("inbox");

  // Every access token expires: the next call is refused, the program refreshes and goes on.
  const int refreshes = server_.state().value(QLatin1String("refreshes")).toInt();
  ASSERT_EQ(server_.command("expire"), "expired");
  ASSERT_TRUE(cursorOn(QStringLiteral("Lunch on Friday")));
  window_->perform(CommandId::toggleFlag);
  ASSERT_TRUE(waitForServer([&](const QJsonObject& s) {
    return flagged(messageWithSubject(s, QStringLiteral("Lunch on Friday")));
  })) << signInStory();
  EXPECT_GT(server_.state().value(QLatin1String("refreshes")).toInt(), refreshes);

  // The service is busy (429, then 503 twice) for the next calls: the change still arrives.
  const QByteArray calls = gmail() ? "/users/me/" : "/me/";
  ASSERT_EQ(server_.command("fail " + calls + " 429"), "scripted");
  ASSERT_EQ(server_.command("fail " + calls + " 503 2"), "scripted");
  ASSERT_TRUE(cursorOn(QStringLiteral("Quarterly figures")));
  window_->perform(CommandId::archive);
  ASSERT_TRUE(waitForServer([&](const QJsonObject& s) {
    return archived(messageWithSubject(s, QStringLiteral("Quarterly figures")));
  })) << signInStory();
  EXPECT_FALSE(window_->signInBanner()->isVisible());

  // The service asks for a longer wait (429 from Gmail, 503 from Graph, the last answer asking for
  // 31 s): the status bar says so and when the next try is due; a change made meanwhile is held,
  // and once the wait is over it reaches the service and the line clears.
  const QByteArray feed = gmail() ? "/history" : "/me/mailFolders/inbox/messages/delta";
  const QByteArray busy = gmail() ? " 429 " : " 503 ";
  ASSERT_EQ(server_.command("fail " + feed + busy + "4 1"), "scripted");
  ASSERT_EQ(server_.command("fail " + feed + busy + "1 31"), "scripted");
  window_->perform(CommandId::refresh);
  const auto waiting = [&] {
    return window_->status()->stateLabel()->text().contains(QStringLiteral(" asked us to slow down · retrying at "));
  };
  ASSERT_TRUE(QTest::qWaitFor(waiting, kLong))
      << window_->status()->stateLabel()->text().toStdString() << "\n" << signInStory();
  EXPECT_TRUE(window_->status()->stateLabel()->text().startsWith(gmail() ? QStringLiteral("Gmail")
                                                                           : QStringLiteral("Microsoft")))
      << window_->status()->stateLabel()->text().toStdString();
  EXPECT_FALSE(window_->signInBanner()->isVisible());
  look("waiting");
  ASSERT_TRUE(cursorOn(QStringLiteral("Garden party")));
  window_->perform(CommandId::toggleFlag);
  ASSERT_TRUE(waitForServer([&](const QJsonObject& s) {
    return flagged(messageWithSubject(s, QStringLiteral("Garden party")));
  })) << signInStory();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !waiting(); }, kLong))
      << window_->status()->stateLabel()->text().toStdString();
  ASSERT_EQ(server_.command("heal"), "healed");

  // The grant is withdrawn: the banner asks to sign in again, and signing in sends the change.
  ASSERT_EQ(server_.command("revoke"), "revoked");
  ASSERT_TRUE(cursorOn(QStringLiteral("Build plans")));
  window_->perform(CommandId::toggleFlag);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->signInBanner()->isVisible(); }, kLong)) << signInStory();
  EXPECT_FALSE(flagged(messageWithSubject(server_.state(), QStringLiteral("Build plans"))));
  look("sign-in-banner");
  QTest::mouseClick(window_->signInBanner()->button(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return opener_->visits().size() == 2 && !delegate_->signingIn(); }, kLong))
      << signInStory();
  ASSERT_TRUE(waitForServer([&](const QJsonObject& s) {
    return flagged(messageWithSubject(s, QStringLiteral("Build plans")));
  })) << signInStory();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->signInBanner()->isVisible(); }, kLong));
  EXPECT_EQ(server_.state().value(QLatin1String("exchanges")).toInt(), 2);
  EXPECT_EQ(accounts().size(), 1U);
}

// The registered client stops taking the program's token requests after the sign-in (Google: its
// secret rotated, refused with 401 invalid_client; Microsoft: public client flows turned off,
// AADSTS7000218): once the access token expires, the account says what is wrong and where it is
// mended, and stays so, instead of "Syncing" while every refresh is refused.
TEST_P(EndToEnd, AClientTheServiceNoLongerTakesSaysWhatToMend) {
  ASSERT_NO_FATAL_FAILURE(launchSignedIn());

  ASSERT_EQ(server_.command("rotate"), "rotated");
  ASSERT_EQ(server_.command("expire"), "expired");
  const int refreshes = server_.state().value(QLatin1String("refreshes")).toInt();
  window_->perform(CommandId::refresh);
  const QString line = gmail() ? QStringLiteral("Google refused Velmorant's client secret")
                               : QStringLiteral("Microsoft treats this app as one that needs a client secret");
  const QString remedy = gmail() ? QStringLiteral("client_secret under [google] in sign-in.conf, then restart Velmorant")
                                 : QStringLiteral("allow public client flows");
  auto* bar = window_->status();
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->stateLabel()->text().contains(line); }, kLong))
      << statusText().toStdString() << "\n" << signInStory();
  EXPECT_TRUE(bar->toolTip().contains(remedy)) << bar->toolTip().toStdString();
  EXPECT_GT(server_.state().value(QLatin1String("refreshes")).toInt(), refreshes);
  look("client-refused");
  // The state stays while nothing is mended: no "Syncing", and no refresh after refresh.
  const int refused = server_.state().value(QLatin1String("refreshes")).toInt();
  QTest::qWait(5000);
  EXPECT_TRUE(bar->stateLabel()->text().contains(line)) << statusText().toStdString();
  EXPECT_FALSE(statusText().contains(QStringLiteral("Syncing"))) << statusText().toStdString();
  EXPECT_LE(server_.state().value(QLatin1String("refreshes")).toInt(), refused + 4);
  EXPECT_EQ(accounts().size(), 1U);
}

// Trying again with the refresh key (Ctrl+Shift+N) on an account whose client the service refused:
// until the service's answer comes back (held here, as on a slow network), the status bar says the
// account is trying, never that it is synced; then the refusal is said again.
TEST_P(EndToEnd, TryingAgainAfterARefusedClientSaysItIsTrying) {
  ASSERT_NO_FATAL_FAILURE(launchSignedIn());
  ASSERT_EQ(server_.command("rotate"), "rotated");
  ASSERT_EQ(server_.command("expire"), "expired");
  window_->perform(CommandId::refresh);
  const QString line = gmail() ? QStringLiteral("Google refused Velmorant's client secret")
                               : QStringLiteral("Microsoft treats this app as one that needs a client secret");
  auto* bar = window_->status();
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->stateLabel()->text().contains(line); }, kLong))
      << statusText().toStdString() << "\n" << signInStory();

  // Token requests still under way when the refusal was said (on a busy machine) are answered
  // first: the refresh counted below is the one the key asks for.
  const auto refreshCount = [&] { return server_.state().value(QLatin1String("refreshes")).toInt(); };
  for (int quiet = 0, seen = refreshCount(); quiet < 10;) {
    QTest::qWait(200);
    const int now = refreshCount();
    quiet = now == seen ? quiet + 1 : 0;
    seen = now;
  }
  ASSERT_EQ(server_.command("token hold"), "token hold");
  const int refreshes = refreshCount();
  window_->activateWindow();
  QTest::keyClick(focus(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return refreshCount() > refreshes; }, kLong)) << statusText().toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->stateLabel()->text() == QStringLiteral("Syncing\u2026"); }, kLong))
      << statusText().toStdString() << "\n" << signInStory();
  EXPECT_FALSE(statusText().contains(QStringLiteral("Synced"))) << statusText().toStdString();
  look("trying-again");
  ASSERT_EQ(server_.command("token normal"), "token normal");
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->stateLabel()->text().contains(line); }, kLong))
      << statusText().toStdString() << "\n" << signInStory();
}

// A token service that answers 503, or that nothing of can be reached, while the desktop's network
// is up: the account goes on trying as after any passing failure, and the status bar says that the
// sign-in service can't be reached, not "Syncing" or synced; once the service answers again the
// line goes by itself.
TEST_P(EndToEnd, ASignInServiceThatCannotBeReachedIsSaidWhileItIsTriedAgain) {
  ASSERT_NO_FATAL_FAILURE(launchSignedIn());
  auto* bar = window_->status();
  const QString line = QStringLiteral("The sign-in service can't be reached");
  for (const QByteArray how : {QByteArray("busy"), QByteArray("close")}) {
    SCOPED_TRACE(how.toStdString());
    ASSERT_EQ(server_.command("token " + how), "token " + how);
    ASSERT_EQ(server_.command("expire"), "expired");
    const int refreshes = server_.state().value(QLatin1String("refreshes")).toInt();
    window_->perform(CommandId::refresh);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->stateLabel()->text().contains(line); }, kLong))
        << statusText().toStdString() << "\n" << signInStory();
    EXPECT_FALSE(statusText().contains(QStringLiteral("Syncing"))) << statusText().toStdString();
    EXPECT_FALSE(statusText().contains(QStringLiteral("Synced"))) << statusText().toStdString();
    EXPECT_FALSE(window_->signInBanner()->isVisible());
    // Tried again by itself, and still said.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return server_.state().value(QLatin1String("refreshes")).toInt() > refreshes + 1; }, kLong))
        << statusText().toStdString();
    EXPECT_TRUE(bar->stateLabel()->text().contains(line)) << statusText().toStdString();
    if (how == "busy") look("sign-in-unreachable");
    ASSERT_EQ(server_.command("token normal"), "token normal");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar->stateLabel()->text().contains(line); }, kLong))
        << statusText().toStdString();
  }
  EXPECT_EQ(accounts().size(), 1U);
}

// The token service answers 429 with a Retry-After of 35 s (https://www.rfc-editor.org/rfc/rfc6585#section-4):
// the account waits for it, says that the sign-in service asked it to wait (not that it can't be
// reached), and asks once after the wait (three refreshes went out within a Retry-After of 120 s).
TEST_P(EndToEnd, ASignInServiceThatAsksToWaitIsWaitedForAndAskedOnceAfter) {
  ASSERT_NO_FATAL_FAILURE(launchSignedIn());
  auto* bar = window_->status();
  const auto refreshes = [&] { return server_.state().value(QLatin1String("refreshes")).toInt(); };
  ASSERT_EQ(server_.command("token throttle 35"), "token throttle 35");
  ASSERT_EQ(server_.command("expire"), "expired");
  const int before = refreshes();
  window_->perform(CommandId::refresh);
  const QString line = (gmail() ? QStringLiteral("Google's") : QStringLiteral("Microsoft's")) +
                       QStringLiteral(" sign-in service asked us to slow down · retrying at ");
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->stateLabel()->text().startsWith(line); }, kLong))
      << statusText().toStdString() << "\n" << signInStory();
  EXPECT_FALSE(statusText().contains(QStringLiteral("can't be reached"))) << statusText().toStdString();
  EXPECT_FALSE(window_->signInBanner()->isVisible());
  look("sign-in-throttled");
  // The service answers again; nothing more is asked until the wait is over, and once after it.
  ASSERT_EQ(server_.command("token normal"), "token normal");
  EXPECT_EQ(refreshes(), before + 1) << statusText().toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !bar->stateLabel()->text().startsWith(line); }, kLong))
      << statusText().toStdString();
  ASSERT_TRUE(cursorOn(QStringLiteral("Garden party")));
  window_->perform(CommandId::toggleFlag);
  ASSERT_TRUE(waitForServer([&](const QJsonObject& s) {
    return flagged(messageWithSubject(s, QStringLiteral("Garden party")));
  })) << signInStory();
  EXPECT_EQ(refreshes(), before + 2);
}

// A sign-in service that can't be reached from the first sync on (its code exchange answered, each
// refresh 503): the list says so and that Velmorant keeps trying, not that it tries again when
// Try Again is clicked; once the service answers, the mail comes by itself.
TEST_P(EndToEnd, AFirstSyncWhoseSignInServiceCannotBeReachedSaysItKeepsTrying) {
  launch();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(server_.command("token busy refresh"), "token busy refresh");
  signInThroughTheBrowser();
  ASSERT_FALSE(HasFatalFailure());
  auto* bar = window_->status();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return bar->stateLabel()->text().contains(QStringLiteral("The sign-in service can't be reached")); }, kLong))
      << statusText().toStdString() << "\n" << signInStory();
  auto* empty = window_->list()->emptyView();
  ASSERT_TRUE(QTest::qWaitFor([&] { return empty->isVisible(); }, kLong));
  EXPECT_EQ(empty->title()->text(), QStringLiteral("This mailbox can't be reached"));
  EXPECT_TRUE(empty->body()->text().contains(QStringLiteral("Velmorant keeps trying"))) << empty->body()->text().toStdString();
  EXPECT_FALSE(empty->body()->text().contains(QStringLiteral("when you click Try Again")))
      << empty->body()->text().toStdString();
  look("sign-in-unreachable-first-sync");
  ASSERT_EQ(server_.command("token normal"), "token normal");
  ASSERT_TRUE(QTest::qWaitFor([&] { return listed() == inbox(); }, kLong)) << statusText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Services, EndToEnd, ::testing::Values(Kind::gmail, Kind::microsoft), kindName);

// A refresh refused in a way a new sign-in mends, with the reason said: the banner's Sign In
// Again and the status bar's click sign in again, and the account syncs again.
//   Google: the account's sign-in was made with another client of the project than the one
//   sign-in.conf names now (client_id changed after it), and each refresh is refused 401
//   unauthorized_client (public reports against Google's client libraries,
//   github.com/googleapis/google-api-dotnet-client/issues/2802); not "create a client of type
//   Desktop app" and a retry.
//   Microsoft: consent is asked for again (AADSTS65001, consent_required: "Send an interactive
//   authorization request for this user and resource",
//   https://learn.microsoft.com/en-us/entra/identity-platform/reference-error-codes), which the
//   user gives in the sign-in; not that the account waits for an IT admin.
class SignInAgainEndToEnd : public EndToEnd {};

TEST_P(SignInAgainEndToEnd, ARefreshThatASignInMendsAsksToSignInAgain) {
  struct Case {
    QByteArray command;
    QString reason;
    std::vector<QString> notSaid;
  };
  const Case c = gmail() ? Case{"token reclient", QString::fromUtf8(signin::kGoogleRefreshOtherClientText),
                                {QStringLiteral("Desktop app"), QStringLiteral("try again")}}
                         : Case{"token consent", QString::fromUtf8(signin::kMicrosoftConsentAgainText),
                                {QStringLiteral("IT admin"), QStringLiteral("try again")}};
  ASSERT_NO_FATAL_FAILURE(launchSignedIn());
  ASSERT_EQ(server_.command(c.command), c.command);
  ASSERT_EQ(server_.command("expire"), "expired");
  window_->perform(CommandId::refresh);
  auto* bar = window_->status();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->signInBanner()->isVisible(); }, kLong))
      << statusText().toStdString() << "\n" << signInStory();
  EXPECT_TRUE(bar->stateLabel()->text().contains(c.reason)) << statusText().toStdString();
  EXPECT_TRUE(bar->detailLabel()->text().contains(QStringLiteral("sign in again"))) << statusText().toStdString();
  for (const QString& words : c.notSaid) EXPECT_FALSE(statusText().contains(words)) << statusText().toStdString();
  EXPECT_EQ(window_->signInBanner()->button()->text(), QStringLiteral("Sign In Again"));
  look(gmail() ? "signed-in-with-another-client" : "consent-asked-again");
  // Google: the client now configured takes the new sign-in; Microsoft: the sign-in gives the
  // consent (the service answers normally from then on).
  if (gmail()) ASSERT_EQ(server_.command("token normal"), "token normal");
  QTest::mouseClick(window_->signInBanner()->button(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return opener_->visits().size() == 2 && !delegate_->signingIn(); }, kLong))
      << signInStory();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->signInBanner()->isVisible(); }, kLong)) << statusText().toStdString();
  EXPECT_FALSE(bar->stateLabel()->text().contains(c.reason)) << statusText().toStdString();
  EXPECT_EQ(accounts().size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Services, SignInAgainEndToEnd, ::testing::Values(Kind::gmail, Kind::microsoft), kindName);

// The program itself (the velmorant executable, a process of its own) killed with SIGKILL in the
// middle of a first sync of 2,000 messages, and started again: the store ends holding what the
// server holds, and a message whose sending was queued before the kill reaches the server once.
// The account is signed in by the in-process flow first (the refresh token goes to the session's
// keyring, where the program finds it).
class KilledFirstSync : public EndToEnd {
 protected:
  static constexpr int kGenerated = 2000;

  // Messages of the last ten days, a minute apart: all of them within the first sync's reach. The
  // Graph service sends them fifty to a feed page (Gmail's listing pages are its own).
  std::string generated() const override {
    const qint64 first = QDateTime::currentMSecsSinceEpoch() - qint64{10} * 24 * 3600 * 1000;
    return R"(, "generate": {"count": )" + std::to_string(kGenerated) + R"(, "date": )" + std::to_string(first) +
           R"(}, "page_size": 50)";
  }

  void TearDown() override {
    stopProgram();
    EndToEnd::TearDown();
  }

  // The generated messages the server has handed out so far (Gmail: read by id, alone or inside
  // batches; Graph: in feed pages or reads).
  QSet<QString> served() {
    QSet<QString> out;
    static const QRegularExpression generatedId(QStringLiteral("^g\\d+$"));
    for (const auto& id : server_.state().value(QLatin1String("served")).toArray())
      if (generatedId.match(id.toString()).hasMatch()) out.insert(id.toString());
    return out;
  }

  // The pace of the first launches' sync. The Gmail service is met at Google's own quota, which
  // the program keeps to; the Graph service, which the program meets at its own speed, answers
  // each page of its message feed `ms` late instead: slowly while the window signs in and
  // queues the message (however long that takes on a busy machine, most of the mailbox is left),
  // faster for the program that is killed (it is killed once it has been served two pages more).
  // The launch after the kill goes at the loopback service's own speed.
  void pace(int ms) {
    if (gmail()) {
      if (ms == 0) {
        std::filesystem::create_directories(root_ + "/config/velmorant");
        std::ofstream(root_ + "/config/velmorant/sign-in.conf") << "[google]\nquota_units_per_minute = 1000000\n";
      }
      return;
    }
    ASSERT_EQ(server_.command("pace /me/mailFolders/inbox/messages/delta " + QByteArray::number(ms)), "paced");
  }

  // Starts the velmorant program on the test's folders, pointed at the server.
  void startProgram() {
    ASSERT_TRUE(QTest::qWaitFor([&] { return storeReleased(); }, kLong)) << "the store is still held";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : std::map<std::string, std::string>{{"XDG_DATA_HOME", root_ + "/data"},
                                                                        {"XDG_CONFIG_HOME", root_ + "/config"},
                                                                        {"XDG_CACHE_HOME", root_ + "/cache"},
                                                                        {"HOME", root_},
                                                                        {"VELMORANT_DEMO_MAILBOX", "0"}})
      environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    for (const auto& [name, value] : server_.signInEnvironment(gmail()))
      environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    program_ = std::make_unique<QProcess>();
    program_->setProcessEnvironment(environment);
    program_->setProcessChannelMode(QProcess::MergedChannels);
    program_->setStandardOutputFile(QString::fromStdString(root_ + "/program-" + std::to_string(++launches_) + ".log"));
    program_->start(QStringLiteral(VELMORANT_PROGRAM), {});
    ASSERT_TRUE(program_->waitForStarted(kLong));
  }

  // SIGKILL: no chance to finish a write or to say goodbye.
  void killProgram() {
    if (!program_ || program_->state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(program_->processId()), SIGKILL);
    program_->waitForFinished(kLong);
  }
  void stopProgram() { killProgram(); program_.reset(); }

  // The program's output so far, for a failure's message.
  std::string programLog() const {
    std::ifstream in(root_ + "/program-" + std::to_string(launches_) + ".log");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
  }

  // The subjects of the server's inbox, sorted.
  QStringList serverInbox() {
    QStringList out;
    for (const auto& m : server_.state().value(QLatin1String("messages")).toArray()) {
      const QJsonObject message = m.toObject();
      const bool inInbox = gmail() ? hasLabel(message, QStringLiteral("INBOX"))
                                   : message.value(QLatin1String("folder")).toString() == "inbox";
      if (inInbox) out << message.value(QLatin1String("subject")).toString();
    }
    out.sort();
    return out;
  }

  std::unique_ptr<QProcess> program_;
  int launches_ = 0;
};

TEST_P(KilledFirstSync, TheStoreEndsEqualToTheServerAndTheQueuedMessageIsSentOnce) {
  // Only the sending step is refused: the draft's uploads and reads go through.
  const QByteArray send = gmail() ? "POST /drafts/send" : "POST */send";
  pace(1500);
  ASSERT_FALSE(HasFatalFailure());
  launch();
  ASSERT_FALSE(HasFatalFailure());
  signInThroughTheBrowser();
  ASSERT_FALSE(HasFatalFailure());

  // Once the first messages show (the account's folders are known by then, its drafts folder
  // among them), a message written and sent while the service refuses to send it: it waits in the
  // outbox.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->list()->model() && window_->list()->model()->count() > 0; },
                              kLong))
      << signInStory();
  ASSERT_EQ(server_.command("fail " + send + " 503 1000"), "scripted");
  composeAndSend();
  ASSERT_FALSE(HasFatalFailure());
  const QRegularExpression sending(gmail() ? QStringLiteral("^POST /gmail/v1/users/me/drafts/send")
                                           : QStringLiteral("^POST /me/messages/[^/]+/send"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !requests(server_.state()).filter(sending).isEmpty(); }, kLong))
      << signInStory();
  delegate_.reset();
  window_ = nullptr;
  ASSERT_EQ(server_.command("heal"), "healed");

  // The program, its first sync still paced: killed once it has been served a hundred more
  // messages.
  const qsizetype before = served().size();
  EXPECT_LT(before, kGenerated) << "the first sync ended before the program was started";
  pace(300);
  ASSERT_FALSE(HasFatalFailure());
  startProgram();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return served().size() >= before + 100 || program_->state() == QProcess::NotRunning; }, kLong * 3))
      << programLog() << signInStory();
  ASSERT_EQ(program_->state(), QProcess::Running) << programLog();
  killProgram();
  EXPECT_LT(served().size(), kGenerated) << "the first sync ended before the kill";

  // Started again at the service's own speed: every message is read, and the queued message goes
  // out (asked about first, as its earlier attempt was not answered with success).
  pace(0);
  ASSERT_FALSE(HasFatalFailure());
  startProgram();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return served().size() == kGenerated && sent(messageWithSubject(server_.state(), QStringLiteral("Meeting notes")));
      },
      kLong * 8))
      << programLog() << "\nserved: " << served().size() << "\n" << signInStory();
  killProgram();

  // The store, read by the window of a later launch: every message of the server's inbox.
  launch();
  ASSERT_FALSE(HasFatalFailure());
  const QStringList expected = serverInbox();
  ASSERT_EQ(expected.size(), kGenerated + 4);
  ASSERT_TRUE(QTest::qWaitFor([&] { return listed() == expected; }, kLong))
      << listed().size() << " listed of " << expected.size();

  // The message went out once, whole.
  int copies = 0;
  for (const auto& m : server_.state().value(QLatin1String("messages")).toArray())
    if (m.toObject().value(QLatin1String("subject")).toString() == QLatin1String("Meeting notes")) {
      ++copies;
      EXPECT_TRUE(sent(m.toObject()));
      if (gmail()) {
        expectGmailMessage(m.toObject());
      } else {
        expectGraphMessage(m.toObject());
      }
    }
  EXPECT_EQ(copies, 1) << signInStory();

  // And the store holds it once, among the sent mail.
  window_->perform(CommandId::goSent);
  ASSERT_TRUE(QTest::qWaitFor([&] { return listed() == QStringList{QStringLiteral("Meeting notes")}; }, kLong))
      << listed().join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Services, KilledFirstSync, ::testing::Values(Kind::gmail, Kind::microsoft), kindName);

}  // namespace
}  // namespace velmorant::window

// Work whose answer was lost is settled by evidence, never by a guess, against the loopback
// services as the real ones behave: a Graph send carried out a while after its answer was lost is
// not sent a second time while its draft still waits in Drafts, and a Gmail draft made although
// its answer was lost is not made a second time while Gmail's search has not indexed it yet.
#include "end_to_end_fixture.hpp"

#include <gtest/gtest.h>

#include <QTimer>

namespace velmorant::window {
namespace {

class UnconfirmedEndToEnd : public EndToEnd {
 protected:
  // Records every status that says something could not be sent, from now until the watch ends.
  void watchStatus() {
    watch_ = std::make_unique<QTimer>();
    QObject::connect(watch_.get(), &QTimer::timeout, [this] {
      const QString text = statusText();
      if (text.contains(QStringLiteral("couldn't be sent")) || text.contains(QStringLiteral("may not have been sent"))) {
        complaints_ << text;
      }
    });
    watch_->start(20);
  }

  void TearDown() override {
    watch_.reset();
    EndToEnd::TearDown();
  }

  // The messages titled "Meeting notes" on the server: sent copies and drafts.
  struct Copies {
    int sent = 0;
    int drafts = 0;
  };
  Copies copies(const QJsonObject& state) const {
    Copies out;
    for (const auto& m : state.value(QLatin1String("messages")).toArray()) {
      const QJsonObject message = m.toObject();
      if (message.value(QLatin1String("subject")).toString() != QStringLiteral("Meeting notes")) continue;
      (sent(message) ? out.sent : out.drafts) += 1;
    }
    return out;
  }

  void signedInWithTheInboxListed() {
    launch();
    ASSERT_FALSE(HasFatalFailure());
    signInThroughTheBrowser();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed() == inbox(); }, kLong)) << listed().join(", ").toStdString();
  }

  // Composes and sends the message while the status is watched; once one sent copy is on the
  // server and the outbox has settled, gives the requests the send made and the server's state.
  QStringList sendAndSettle(QJsonObject& state) {
    watchStatus();
    const qsizetype before = requests(server_.state()).size();
    composeAndSend();
    if (HasFatalFailure()) return {};
    EXPECT_TRUE(QTest::qWaitFor([&] { return copies(server_.state()).sent == 1; }, 2 * kLong)) << signInStory();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          const auto status = delegate_->core()->syncStatus();
          return status && status->outboxPending == 0;
        },
        2 * kLong))
        << statusText().toStdString();
    QTest::qWait(1000);
    state = server_.state();
    return requests(state).mid(before);
  }

  std::unique_ptr<QTimer> watch_;
  QStringList complaints_;
};

// https://learn.microsoft.com/en-us/graph/outlook-things-to-know-about-send-mail: Graph saves the
// copy to Sent Items after its 202, at a time it does not give. Here the send is carried out 45 s
// after its answer was lost: the program's first check (30 s on) finds the draft still in Drafts
// and waits instead of sending again; a later check finds the copy.
TEST_P(UnconfirmedEndToEnd, ASendCarriedOutLateGoesOutOnce) {
  signedInWithTheInboxListed();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(server_.command("late send 45000"), "late");
  ASSERT_EQ(server_.command("lose POST */send 504"), "scripted");
  // The draft waits in Drafts past the first check, then the copy comes and the program finds it.
  QJsonObject state;
  const QStringList asked = sendAndSettle(state);
  ASSERT_FALSE(HasFatalFailure());
  const QStringList sends = asked.filter(QRegularExpression(QStringLiteral("^POST /me/messages/[^/?]+/send$")));
  EXPECT_EQ(sends.size(), 1) << sends.join(QLatin1Char('\n')).toStdString();
  // The draft was looked at while it waited, and was not taken for unsent.
  EXPECT_FALSE(asked.filter(QRegularExpression(QStringLiteral("\\$select=isDraft"))).isEmpty());
  EXPECT_EQ(copies(state).sent, 1);
  EXPECT_EQ(copies(state).drafts, 0);
  EXPECT_TRUE(complaints_.isEmpty()) << complaints_.join(QLatin1Char('\n')).toStdString();
  window_->perform(CommandId::goSent);
  ASSERT_TRUE(QTest::qWaitFor([&] { return listed().count(QStringLiteral("Meeting notes")) == 1; }, kLong))
      << listed().join(", ").toStdString();
  look("sent-late");
}

INSTANTIATE_TEST_SUITE_P(Services, UnconfirmedEndToEnd, ::testing::Values(Kind::microsoft), kindName);

// A send whose outcome stays unknown past the bound is given up, and the user is told the truth:
// it may not have been sent, with the way to check and to send it again, and the status bar
// counts it as such, not as a change that couldn't be sent. The program is given a bound of 20 s
// for its test service (the environment's test setting) instead of its own eight minutes.
// Microsoft: the send is carried out an hour after its answer was lost
// (https://learn.microsoft.com/en-us/graph/outlook-things-to-know-about-send-mail), so its copy
// never comes while the test runs and the draft waits in Drafts. Gmail: drafts.send is answered
// 504 without sending (https://developers.google.com/gmail/api/guides/handle-errors), and the
// draft stays in Drafts for less than the quiet time after which it would be sent again.
class GivenUpEndToEnd : public UnconfirmedEndToEnd {
 protected:
  void startWithAShortBound() {
    auto environment = server_.signInEnvironment(gmail());
    environment["VELMORANT_TEST_UNCONFIRMED_SEND_SECONDS"] = "20";
    startProgram(environment, [this](QMessageBox& alert) -> QAbstractButton* {
      alerts_.push_back(alert.text().toStdString() + " " + alert.informativeText().toStdString());
      return nullptr;
    });
  }
  void signedInWithAShortBound() {
    startWithAShortBound();
    ASSERT_FALSE(HasFatalFailure());
    signInThroughTheBrowser();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed() == inbox(); }, kLong)) << listed().join(", ").toStdString();
  }

  // The send of "Meeting notes" is given up unconfirmed (as in the test above) and the status
  // bar says so. Microsoft: the send is carried out `late_ms` after its answer was lost.
  void givenUp(int late_ms = 3600000) {
    signedInWithAShortBound();
    ASSERT_FALSE(HasFatalFailure());
    if (gmail()) {
      ASSERT_EQ(server_.command("fail POST /drafts/send 504"), "scripted");
    } else {
      ASSERT_EQ(server_.command("late send " + QByteArray::number(late_ms)), "late");
      ASSERT_EQ(server_.command("lose POST */send 504"), "scripted");
    }
    composeAndSend();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(QTest::qWaitFor([&] { return warned(); }, 3 * kLong)) << statusText().toStdString();
    ASSERT_EQ(copies(server_.state()).sent, 0);
  }

  // The status bar tells of a send that may not have gone, and the account's count (which
  // Settings ▸ Accounts shows) has it.
  bool warned() const {
    const auto status = delegate_->core()->syncStatus();
    return statusText().contains(QStringLiteral("may not have been sent")) && status && !status->accounts.empty() &&
           status->accounts.front().outboxUnconfirmed == 1;
  }
  // Neither the status bar nor the account tells of one.
  bool settled() const {
    const auto status = delegate_->core()->syncStatus();
    return !statusText().contains(QStringLiteral("may not have been sent")) && status && status->outboxUnconfirmed == 0 &&
           !status->accounts.empty() && status->accounts.front().outboxUnconfirmed == 0 && status->outboxPending == 0;
  }

  // The draft of "Meeting notes", opened from Drafts in its composer.
  void openTheDraft() {
    window_->perform(CommandId::goDrafts);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed().contains(QStringLiteral("Meeting notes")); }, kLong))
        << listed().join(", ").toStdString();
    ASSERT_TRUE(cursorOn(QStringLiteral("Meeting notes")));
    window_->perform(CommandId::openThread);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->composeFlow()->composer() != nullptr; }, kLong))
        << window_->toast()->text().toStdString();
  }

  // Quits and launches again: the warning stays away, in the status bar and the account, while
  // the account syncs.
  void relaunchedStillSettled(const std::string& picture) {
    delegate_.reset();
    window_ = nullptr;
    startWithAShortBound();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(accounts().size(), 1U);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed() == inbox() && caughtUp(); }, kLong)) << statusText().toStdString();
    QTest::qWait(2000);
    EXPECT_TRUE(settled()) << statusText().toStdString();
    look(picture);
  }
};


TEST_P(GivenUpEndToEnd, ASendNeverConfirmedIsGivenUpAndTheStatusSaysItMayNotHaveBeenSent) {
  signedInWithAShortBound();
  ASSERT_FALSE(HasFatalFailure());
  if (gmail()) {
    ASSERT_EQ(server_.command("fail POST /drafts/send 504"), "scripted");
  } else {
    ASSERT_EQ(server_.command("late send 3600000"), "late");
    ASSERT_EQ(server_.command("lose POST */send 504"), "scripted");
  }
  // Every notice and status bar text from the send on.
  QStringList toasts;
  QStringList statuses;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const QString toast = window_->toast()->isVisible() ? window_->toast()->text() : QString();
    if (!toast.isEmpty() && !toasts.contains(toast)) toasts << toast;
    const QString status = statusText();
    if (!statuses.contains(status)) statuses << status;
  });
  watch.start(20);
  const qsizetype before = requests(server_.state()).size();
  composeAndSend();
  ASSERT_FALSE(HasFatalFailure());
  const QString toldTheUser = QStringLiteral(
      "This message may not have been sent. If it isn't in Sent, open it in Drafts and send it again.");
  EXPECT_TRUE(QTest::qWaitFor([&] { return toasts.contains(toldTheUser); }, 3 * kLong)) << toasts.join('\n').toStdString();
  EXPECT_TRUE(QTest::qWaitFor([&] { return statusText().contains(QStringLiteral("1 message may not have been sent")); },
                              kLong))
      << statuses.join('\n').toStdString();
  // Nothing counted it as a change that failed, at any time.
  EXPECT_TRUE(statuses.filter(QStringLiteral("couldn't be sent")).isEmpty()) << statuses.join('\n').toStdString();
  const auto status = delegate_->core()->syncStatus();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->outboxFailed, 0U);
  EXPECT_EQ(status->outboxUnconfirmed, 1U);
  EXPECT_EQ(status->outboxPending, 0U);
  // Sent once, never again on a guess; no copy, and the draft still in Drafts for the user.
  const QJsonObject state = server_.state();
  const QStringList sends = requests(state).mid(before).filter(QRegularExpression(
      gmail() ? QStringLiteral("^POST /gmail/v1/users/me/drafts/send") : QStringLiteral("^POST /me/messages/[^/?]+/send$")));
  EXPECT_EQ(sends.size(), 1) << sends.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(copies(state).sent, 0);
  EXPECT_EQ(copies(state).drafts, 1);
  // Looked at once the notice has faded out on its own (half faded, its text is half seen).
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window_->toast()->isVisible(); }, kLong));
  look("send-given-up");
}

// Following the warning's own advice: the draft opened from Drafts and sent again arrives in
// Sent, Drafts empties, and the warning ends, also after a relaunch.
TEST_P(GivenUpEndToEnd, TheWarningEndsWhenTheDraftIsSentAgain) {
  givenUp();
  ASSERT_FALSE(HasFatalFailure());
  server_.command("heal");
  if (!gmail()) ASSERT_EQ(server_.command("late send 0"), "late");
  openTheDraft();
  ASSERT_FALSE(HasFatalFailure());
  QTest::mouseClick(window_->composeFlow()->composer()->sendButton(), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return copies(server_.state()).sent == 1; }, 2 * kLong)) << signInStory();
  EXPECT_TRUE(QTest::qWaitFor([&] { return settled(); }, 2 * kLong)) << statusText().toStdString();
  EXPECT_EQ(copies(server_.state()).drafts, 0);
  window_->perform(CommandId::goDrafts);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !listed().contains(QStringLiteral("Meeting notes")); }, kLong));
  relaunchedStillSettled("sent-again-relaunched");
}

// The draft discarded: nothing is left to send, and the warning ends, also after a relaunch.
TEST_P(GivenUpEndToEnd, TheWarningEndsWhenTheDraftIsDiscarded) {
  givenUp();
  ASSERT_FALSE(HasFatalFailure());
  openTheDraft();
  ASSERT_FALSE(HasFatalFailure());
  window_->perform(CommandId::discardDraft);
  EXPECT_TRUE(QTest::qWaitFor([&] { return window_->composeFlow()->composer() == nullptr; }, kLong));
  EXPECT_TRUE(QTest::qWaitFor([&] { return settled(); }, kLong)) << statusText().toStdString();
  EXPECT_TRUE(waitForServer([&](const QJsonObject& s) { return copies(s).drafts == 0; })) << signInStory();
  EXPECT_EQ(copies(server_.state()).sent, 0);
  relaunchedStillSettled("discarded-relaunched");
}

INSTANTIATE_TEST_SUITE_P(Services, GivenUpEndToEnd, ::testing::Values(Kind::gmail, Kind::microsoft), kindName);

// The first send went out, but the program could not learn so before the 20 s bound and gave it
// up; the sync then brings its copy into Sent. Once the copy is stored the message's fate is known:
// the draft becomes the sent message, Drafts holds nothing of it, Sent holds it once, and the
// warning ends, also after a relaunch. Microsoft: the send is carried out 45 s after its answer
// was lost (https://learn.microsoft.com/en-us/graph/outlook-things-to-know-about-send-mail gives no
// time for a send's steps after its 202), and its copy in Sent Items has an id of its own. Gmail:
// drafts.send is carried out and its answer lost; the draft and its message are gone and the sent
// message is a new one (https://developers.google.com/gmail/api/guides/drafts), which Gmail's
// search has not indexed yet, so the checks find nothing; the history then tells of it.
class FoundLaterEndToEnd : public GivenUpEndToEnd {
 protected:
  // The rows titled "Meeting notes" in the folder `go` opens, once the list shows `expected` of
  // them (or the wait is over).
  qsizetype rowsIn(CommandId go, qsizetype expected) {
    window_->perform(go);
    QTest::qWaitFor([&] { return listed().count(QStringLiteral("Meeting notes")) == expected; }, kLong);
    return listed().count(QStringLiteral("Meeting notes"));
  }
};

TEST_P(FoundLaterEndToEnd, TheFirstSendFoundInSentAfterTheGiveUpIsTheSentMessage) {
  signedInWithAShortBound();
  ASSERT_FALSE(HasFatalFailure());
  if (gmail()) {
    ASSERT_EQ(server_.command("late search 3600000"), "late");
    ASSERT_EQ(server_.command("lose POST /drafts/send 504"), "scripted");
    // The history's reads fail until the send is given up (Backend Error,
    // https://developers.google.com/gmail/api/guides/handle-errors), so the sync learns of it after.
    ASSERT_EQ(server_.command("fail GET /history 503 1000"), "scripted");
  } else {
    ASSERT_EQ(server_.command("late send 45000"), "late");
    ASSERT_EQ(server_.command("lose POST */send 504"), "scripted");
  }
  composeAndSend();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(QTest::qWaitFor([&] { return warned(); }, 3 * kLong)) << statusText().toStdString();
  ASSERT_EQ(server_.command("heal"), "healed");
  EXPECT_TRUE(QTest::qWaitFor([&] { return copies(server_.state()).sent == 1; }, 2 * kLong)) << signInStory();
  window_->perform(CommandId::refresh);
  EXPECT_TRUE(QTest::qWaitFor([&] { return settled(); }, 2 * kLong)) << statusText().toStdString();
  EXPECT_EQ(rowsIn(CommandId::goDrafts, 0), 0) << listed().join(", ").toStdString();
  EXPECT_EQ(rowsIn(CommandId::goSent, 1), 1) << listed().join(", ").toStdString();
  relaunchedStillSettled("found-later-relaunched");
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(rowsIn(CommandId::goDrafts, 0), 0) << listed().join(", ").toStdString();
  EXPECT_EQ(rowsIn(CommandId::goSent, 1), 1) << listed().join(", ").toStdString();
  // Sent once, on the server too, and nothing of it left in its drafts.
  const QJsonObject state = server_.state();
  EXPECT_EQ(copies(state).sent, 1);
  EXPECT_EQ(copies(state).drafts, 0);
  EXPECT_EQ(requests(state).filter(QRegularExpression(gmail() ? QStringLiteral("^POST /gmail/v1/users/me/drafts/send")
                                                              : QStringLiteral("^POST /me/messages/[^/?]+/send$")))
                .size(),
            1);
}

INSTANTIATE_TEST_SUITE_P(Services, FoundLaterEndToEnd, ::testing::Values(Kind::gmail, Kind::microsoft), kindName);

// https://developers.google.com/gmail/api/reference/rest/v1/users.drafts/list: "q" is the Gmail
// search box's query, whose index may not hold a draft made a moment ago. The draft's creation is
// carried out and its answer lost while the search lags two minutes: the program finds the draft
// all the same, makes no second one, and sends the one it made.
class UnindexedEndToEnd : public UnconfirmedEndToEnd {};

TEST_P(UnindexedEndToEnd, ADraftMadeWithItsAnswerLostIsMadeOnceBeforeTheSearchHasIt) {
  signedInWithTheInboxListed();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(server_.command("late search 120000"), "late");
  ASSERT_EQ(server_.command("lose POST /users/me/drafts 503"), "scripted");
  QJsonObject state;
  const QStringList asked = sendAndSettle(state);
  ASSERT_FALSE(HasFatalFailure());
  // One draft made (the creation the answer was lost for), none left behind.
  const QStringList made =
      asked.filter(QRegularExpression(QStringLiteral("^POST /gmail/v1/users/me/drafts(\\?|$)")));
  EXPECT_EQ(made.size(), 1) << made.join(QLatin1Char('\n')).toStdString();
  // The newest drafts were listed before the creation and again after its answer was lost.
  EXPECT_GE(asked.filter(QRegularExpression(QStringLiteral("^GET /gmail/v1/users/me/drafts\\?maxResults=20"))).size(), 2);
  EXPECT_EQ(copies(state).sent, 1);
  EXPECT_EQ(copies(state).drafts, 0);
  EXPECT_TRUE(complaints_.isEmpty()) << complaints_.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Services, UnindexedEndToEnd, ::testing::Values(Kind::gmail), kindName);

}  // namespace
}  // namespace velmorant::window

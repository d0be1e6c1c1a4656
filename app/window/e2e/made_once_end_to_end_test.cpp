// A draft creation or a send whose connection closes after the service carried it out and before
// any byte of its answer, on a connection kept alive by the sync's earlier requests, as a proxy or
// a network losing the connection does: a kept draft is there once, on the service and here; a sent
// message goes out once and leaves no draft behind; the status never says anything failed.
#include "end_to_end_fixture.hpp"

#include <gtest/gtest.h>

namespace velmorant::window {
namespace {

class MadeOnceEndToEnd : public EndToEnd {
 protected:
  // The request that creates a draft, and the one that sends it, as the server logs them.
  QRegularExpression creation() const {
    return QRegularExpression(gmail() ? QStringLiteral("^POST /gmail/v1/users/me/drafts$")
                                      : QStringLiteral("^POST /me/messages$"));
  }
  QRegularExpression sending() const {
    return QRegularExpression(gmail() ? QStringLiteral("^POST /gmail/v1/users/me/drafts/send$")
                                      : QStringLiteral("^POST /me/messages/[^/?]+/send$"));
  }
  // The commands that lose the next creation's or send's answer that way.
  QByteArray loseCreation() const {
    return gmail() ? "lose POST /users/me/drafts close" : "lose POST /me/messages close";
  }
  QByteArray loseSend() const { return gmail() ? "lose POST /drafts/send close" : "lose POST */send close"; }

  bool isDraft(const QJsonObject& m) const {
    return gmail() ? hasLabel(m, QStringLiteral("DRAFT")) : m.value(QLatin1String("draft")).toBool();
  }
  // The drafts and the sent copies titled `subject` on the server.
  int onServer(const QJsonObject& state, const QString& subject, bool drafts) const {
    int n = 0;
    for (const auto& m : state.value(QLatin1String("messages")).toArray()) {
      const QJsonObject message = m.toObject();
      if (message.value(QLatin1String("subject")).toString() != subject) continue;
      n += (drafts ? isDraft(message) : sent(message)) ? 1 : 0;
    }
    return n;
  }
  qsizetype matching(const QStringList& log, const QRegularExpression& pattern) const { return log.filter(pattern).size(); }

  // Nothing left to do in the outbox.
  bool settled() {
    const auto status = delegate_->core()->syncStatus();
    return status && status->outboxPending == 0;
  }

  // The rows titled `subject` in the folder `go` opens, once the outbox has settled.
  qsizetype rowsIn(CommandId go, const QString& subject, qsizetype expected) {
    window_->perform(go);
    QTest::qWaitFor([&] { return settled() && listed().count(subject) == expected; }, kLong);
    const qsizetype rows = listed().count(subject);
    window_->perform(CommandId::goInbox);
    return rows;
  }

  // Writes "Kept draft" to ann@example.org and closes the composer with Escape, which keeps it.
  void composeAndKeep() {
    composeToAnn(QStringLiteral("Kept draft"), QStringLiteral("Words to keep."));
    if (HasFatalFailure()) return;
    QTest::keyClick(window_->composeFlow()->composer()->editor(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->composeFlow()->composer() == nullptr; }, kLong));
  }
};

TEST_P(MadeOnceEndToEnd, ACreationOrASendWhoseConnectionClosesBeforeItsAnswerMakesOneDraftOrOneSentCopy) {
  ASSERT_NO_FATAL_FAILURE(launchSignedIn());
  watchStatus();

  // A kept draft whose creation's answer never came: one draft there and one here.
  const QString kept = QStringLiteral("Kept draft");
  ASSERT_EQ(server_.command(loseCreation()), "scripted");
  qsizetype before = requests(server_.state()).size();
  composeAndKeep();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(waitForServer([&](const QJsonObject& s) { return onServer(s, kept, true) >= 1; })) << signInStory();
  EXPECT_EQ(rowsIn(CommandId::goDrafts, kept, 1), 1) << statusText().toStdString();
  QTest::qWait(1000);
  QJsonObject state = server_.state();
  EXPECT_EQ(onServer(state, kept, true), 1) << signInStory();
  EXPECT_EQ(matching(requests(state).mid(before), creation()), 1) << requests(state).mid(before).join('\n').toStdString();

  // A sent message whose draft's creation lost its answer, then one whose send lost its answer:
  // each goes out once, and no draft of it stays.
  const QString subject = QStringLiteral("Meeting notes");
  int round = 0;
  for (const QByteArray& lose : {loseCreation(), loseSend()}) {
    SCOPED_TRACE(lose.toStdString());
    ++round;
    ASSERT_EQ(server_.command(lose), "scripted");
    before = requests(server_.state()).size();
    composeAndSend();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForServer([&](const QJsonObject& s) { return onServer(s, subject, false) == round; }))
        << signInStory();
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); }, kLong)) << statusText().toStdString();
    QTest::qWait(1000);
    state = server_.state();
    const QStringList log = requests(state).mid(before);
    EXPECT_EQ(onServer(state, subject, false), round) << signInStory();
    EXPECT_EQ(onServer(state, subject, true), 0) << signInStory();
    EXPECT_EQ(matching(log, creation()), 1) << log.join('\n').toStdString();
    EXPECT_EQ(matching(log, sending()), 1) << log.join('\n').toStdString();
    EXPECT_EQ(rowsIn(CommandId::goSent, subject, round), round) << statusText().toStdString();
    EXPECT_EQ(rowsIn(CommandId::goDrafts, subject, 0), 0) << statusText().toStdString();
  }
  // The kept draft is still there once, and the status said nothing failed.
  EXPECT_EQ(onServer(server_.state(), kept, true), 1);
  EXPECT_EQ(rowsIn(CommandId::goDrafts, kept, 1), 1);
  EXPECT_TRUE(complaints_.isEmpty()) << complaints_.join(QLatin1Char('\n')).toStdString();
  EXPECT_FALSE(statusText().contains(QStringLiteral("couldn't"))) << statusText().toStdString();
  window_->perform(CommandId::goDrafts);
  QTest::qWait(500);
  look("made-once-drafts");
}

INSTANTIATE_TEST_SUITE_P(Services, MadeOnceEndToEnd, ::testing::Values(Kind::gmail, Kind::microsoft), kindName);

}  // namespace
}  // namespace velmorant::window

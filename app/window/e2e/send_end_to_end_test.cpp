// Sending and the first sync against the loopback Microsoft service as the real one behaves: a
// send that went out although its answer was lost (504, or the connection closed in the middle of
// the answer) reaches the recipient once, the status never says it could not be sent, and the
// Sent row shows its body; a first sync of a few thousand messages, fifty to a feed page, ends
// with every body stored and the status saying so.
#include "end_to_end_fixture.hpp"

#include <gtest/gtest.h>

#include <set>

namespace velmorant::window {
namespace {

// The Microsoft service only: these are Graph's behaviours.
class SendEndToEnd : public EndToEnd {
 protected:
  // The sent copies of "Meeting notes" on the server, and the last of them.
  int sentCopies(const QJsonObject& state, QJsonObject* last = nullptr) const {
    int copies = 0;
    for (const auto& m : state.value(QLatin1String("messages")).toArray()) {
      const QJsonObject message = m.toObject();
      if (message.value(QLatin1String("subject")).toString() != QStringLiteral("Meeting notes")) continue;
      if (!sent(message)) return -1;  // a draft left, or not yet sent
      ++copies;
      if (last) *last = message;
    }
    return copies;
  }
};

// Graph takes a send with 202 and carries it out afterwards; the answer may be lost on its way
// (https://learn.microsoft.com/en-us/graph/api/message-send, and 504 Gateway Timeout in
// https://learn.microsoft.com/en-us/graph/errors). Whatever the program hears, the message goes
// out once and the sent message is the copy in Sent Items.
TEST_P(SendEndToEnd, ASendAnsweredAfterItWentOutReachesTheRecipientOnce) {
  int round = 0;
  for (const QByteArray ending : {QByteArray("504"), QByteArray("drop")}) {
    SCOPED_TRACE(ending.toStdString());
    ++round;
    if (ending == "drop") {
      // A second message, in the same session: the first one's copy stays.
      ASSERT_EQ(server_.command("lose POST */send drop"), "scripted");
    } else {
      launch();
      ASSERT_FALSE(HasFatalFailure());
      signInThroughTheBrowser();
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_TRUE(QTest::qWaitFor([&] { return listed() == inbox(); }, kLong)) << listed().join(", ").toStdString();
      ASSERT_EQ(server_.command("lose POST */send 504"), "scripted");
      watchStatus();
    }
    const qsizetype before = requests(server_.state()).size();
    composeAndSend();
    ASSERT_FALSE(HasFatalFailure());

    // The recipient gets it: one copy in Sent Items, with its recipient, body and file.
    QJsonObject message;
    ASSERT_TRUE(waitForServer([&](const QJsonObject& s) { return sentCopies(s, &message) == round; })) << signInStory();
    expectGraphMessage(message);
    // Sent once: no later request sends it again, and nothing of it is left in Drafts.
    QTest::qWait(1000);
    const QJsonObject state = server_.state();
    const QStringList sends =
        requests(state).mid(before).filter(QRegularExpression(QStringLiteral("^POST /me/messages/[^/?]+/send$")));
    EXPECT_EQ(sends.size(), 1) << sends.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(sentCopies(state), round) << signInStory();

    // The Sent row is the copy, with its body.
    // The sent message is the copy: one row for each, once the outbox has settled.
    window_->perform(CommandId::goSent);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          const auto status = delegate_->core()->syncStatus();
          return status && status->outboxPending == 0 && listed().count(QStringLiteral("Meeting notes")) == round;
        },
        kLong))
        << listed().join(", ").toStdString() << " | " << statusText().toStdString();
    std::optional<std::string> body;
    ASSERT_TRUE(waitForValue(body, [&] { return storedBody(QStringLiteral("Meeting notes")); }))
        << statusText().toStdString();
    EXPECT_NE(body->find("Here are the notes."), std::string::npos) << *body;
    ASSERT_TRUE(cursorOn(QStringLiteral("Meeting notes")));
    window_->perform(CommandId::openThread);
    QTest::qWait(500);
    look(std::string("sent-after-lost-answer-") + ending.toStdString());
    window_->perform(CommandId::back);
    window_->perform(CommandId::goInbox);
  }
  EXPECT_TRUE(complaints_.isEmpty()) << complaints_.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Services, SendEndToEnd, ::testing::Values(Kind::microsoft), kindName);

// Gmail keeps a sent message as the message it was given and reads it into its parts as received
// mail (https://developers.google.com/gmail/api/reference/rest/v1/users.messages: the Message and
// MessagePart resources). A reply quoting a picture, sent with a file, is found by another
// computer signing in to the account: its Sent row shows the body, and its file and its picture
// are fetched from Gmail as any other message's.
class SentCopyEndToEnd : public EndToEnd {
 protected:
  static constexpr const char* kPicture = "iVBORw0KGgpwaWN0dXJlIG9mIHRoZSBnYXJkZW4=";  // PNG signature, then words
  std::string mailbox() const override {
    std::string box = EndToEnd::mailbox();
    // One message more, at the end of the messages.
    box.insert(box.rfind(']'), std::string(R"(,
        {"id": "m6", "threadId": "t6", "labels": ["INBOX"], "date": 1700002400000, "subject": "Garden photos",
         "from": "Eve Evans <eve@example.org>", "html": "<p>Our garden:</p><p><img src=\"cid:garden@example.org\"></p>",
         "attachments": [{"name": "garden.png", "contentType": "image/png", "bytes": ")") +
                   kPicture + R"(", "inline": true, "contentId": "garden@example.org"}]})");
    return box;
  }

  // The message titled `subject` in one of the threads the list shows, as the store has it now.
  std::optional<bindings::MessageHeader> messageTitled(const QString& subject) {
    const auto& model = window_->list()->model();
    for (std::int64_t i = 0; model && i < model->count(); ++i) {
      const auto row = model->row(i);
      if (!row) continue;
      const auto thread = delegate_->core()->thread(row->threadId);
      if (!thread) continue;
      for (const auto& message : thread->messages)
        if (QString::fromStdString(message.subject) == subject) return message;
    }
    return std::nullopt;
  }

  // The bytes of an attachment, downloaded from the service when it is not here yet.
  std::optional<std::string> downloaded(std::int64_t attachment) {
    auto path = delegate_->core()->attachmentPath(attachment);
    if (!path || !*path) {
      (void)delegate_->core()->downloadAttachment(attachment);
      return std::nullopt;
    }
    std::ifstream in(**path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_P(SentCopyEndToEnd, AReplyWithAFileAndAPictureShowsInSentOnAnotherComputer) {
  // The program launched and signed in, its first sync showing the message with the picture.
  const auto signInUntilTheMessageShows = [&] {
    launch();
    ASSERT_FALSE(HasFatalFailure());
    signInThroughTheBrowser();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed().contains(QStringLiteral("Garden photos")); }, kLong))
        << listed().join(", ").toStdString();
  };
  signInUntilTheMessageShows();
  ASSERT_FALSE(HasFatalFailure());
  // The reply quotes the message, its picture with it, and carries a file.
  ASSERT_TRUE(cursorOn(QStringLiteral("Garden photos")));
  window_->perform(CommandId::openThread);
  ASSERT_TRUE(QTest::qWaitFor([&] { return storedBody(QStringLiteral("Garden photos")).has_value(); }, kLong));
  window_->perform(CommandId::reply);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->composeFlow()->composer() != nullptr; }, kLong))
      << window_->toast()->text().toStdString();
  auto* composer = window_->composeFlow()->composer();
  composer->editor()->setFocus();
  QTest::keyClicks(composer->editor(), QStringLiteral("Here is the plan."));
  const QString file = folder_.filePath(QStringLiteral("plan.txt"));
  std::ofstream(file.toStdString()) << "The plan for the garden.\n";
  composer->attach({QUrl::fromLocalFile(file)});
  ASSERT_TRUE(QTest::qWaitFor([&] { return composer->detail().attachments.size() == 1; }, kLong));
  QTest::mouseClick(composer->sendButton(), Qt::LeftButton);
  ASSERT_TRUE(waitForServer([&](const QJsonObject& s) {
    const auto m = messageWithSubject(s, QStringLiteral("Re: Garden photos"));
    return !m.isEmpty() && sent(m);
  })) << signInStory();

  // Another computer: fresh folders, the same account signed in through the browser again.
  delegate_.reset();
  window_ = nullptr;
  QCoreApplication::processEvents();
  root_ = folder_.filePath(QStringLiteral("second")).toStdString();
  opener_->settle();
  opener_ = std::make_unique<BrowserOpener>(server_.ready("ca_file"));
  QDesktopServices::setUrlHandler(QStringLiteral("https"), opener_.get(), "open");
  signInUntilTheMessageShows();
  ASSERT_FALSE(HasFatalFailure());
  window_->perform(CommandId::goSent);
  const QString subject = QStringLiteral("Re: Garden photos");
  std::optional<bindings::MessageHeader> reply;
  ASSERT_TRUE(waitForValue(reply, [&] { return messageTitled(subject); }))
      << listed().join(", ").toStdString();
  // The body, from Gmail's payload: the words written and the quote with its picture.
  std::optional<std::string> body;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        reply = messageTitled(subject);
        if (!reply || reply->bodyState != bindings::BodyState::cached) return false;
        const auto read = delegate_->core()->messageBody(reply->id, false, false);
        const auto* ready = read ? std::get_if<bindings::BodyResult::Ready>(&read->value) : nullptr;
        if (ready) body = ready->body.document;
        return body.has_value();
      },
      kLong))
      << statusText().toStdString();
  EXPECT_NE(body->find("Here is the plan."), std::string::npos) << *body;
  EXPECT_NE(body->find("Our garden:"), std::string::npos) << *body;
  // The file and the picture, each fetched by its attachment id.
  std::map<std::string, bindings::AttachmentInfo> files;
  for (const auto& a : reply->attachments) files[a.name] = a;
  ASSERT_EQ(files.size(), 2U);
  ASSERT_TRUE(files.contains("plan.txt") && files.contains("garden.png"));
  EXPECT_FALSE(files["plan.txt"].inline_);
  EXPECT_TRUE(files["garden.png"].inline_);
  const std::map<std::string, std::string> expected{
      {"plan.txt", "The plan for the garden.\n"},
      {"garden.png", QByteArray::fromBase64(kPicture).toStdString()}};
  for (const auto& [name, bytes] : expected) {
    std::optional<std::string> got;
    ASSERT_TRUE(waitForValue(got, [&] { return downloaded(files[name].id); }))
        << name;
    EXPECT_EQ(*got, bytes) << name;
  }
  const QString row = listed().isEmpty() ? subject : listed().front();
  ASSERT_TRUE(cursorOn(row));
  window_->perform(CommandId::openThread);
  QTest::qWait(500);
  look("sent-copy-on-another-computer");
}

INSTANTIATE_TEST_SUITE_P(Services, SentCopyEndToEnd, ::testing::Values(Kind::gmail), kindName);

// A new user's first sync of a mailbox of a few thousand messages, sent fifty to a feed page as
// the service may: every body the program fetches by itself arrives, and the status ends saying
// nothing is left to download.
class FirstSyncEndToEnd : public SendEndToEnd {
 protected:
  static constexpr int kGenerated = 3020;
  std::string generated() const override {
    return R"(, "generate": {"count": )" + std::to_string(kGenerated) + R"(}, "page_size": 50)";
  }

  // The generated messages whose bodies the program has asked for.
  std::set<QString> bodiesAsked() {
    std::set<QString> out;
    static const QRegularExpression body(QStringLiteral("^GET /me/messages/(g\\d+)\\?\\$select=body"));
    for (const QString& r : requests(server_.state())) {
      const auto match = body.match(r);
      if (match.hasMatch()) out.insert(match.captured(1));
    }
    return out;
  }
};

TEST_P(FirstSyncEndToEnd, EndsWithEveryBodyStoredAndTheStatusSayingSo) {
  launch();
  ASSERT_FALSE(HasFatalFailure());
  signInThroughTheBrowser();
  ASSERT_FALSE(HasFatalFailure());
  // Every Inbox body is asked for, and the catch-up ends; at worst a few minutes on a busy machine.
  const int wait = 8 * kLong;
  ASSERT_TRUE(QTest::qWaitFor([&] { return bodiesAsked().size() >= static_cast<std::size_t>(kGenerated); }, wait))
      << bodiesAsked().size() << " bodies asked; status: " << statusText().toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return caughtUp(); }, wait)) << statusText().toStdString();
  // The status bar follows: nothing left to download.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !statusText().contains(QStringLiteral("left")); }, kLong))
      << statusText().toStdString();
  // The oldest messages, the last the catch-up reaches, show their bodies from the store.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->list()->model() && window_->list()->model()->count() > 0; }, kLong));
  const QString oldest = QStringLiteral("Generated message 1");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        auto& model = window_->list()->model();
        return model && model->count() >= kGenerated + 4;
      },
      kLong))
      << window_->list()->model()->count();
  std::optional<std::string> body;
  ASSERT_TRUE(waitForValue(body, [&] { return storedBody(oldest); }))
      << "no stored body for " << oldest.toStdString();
  EXPECT_NE(body->find("Body of generated message 1."), std::string::npos);
  look("first-sync-done");
}

INSTANTIATE_TEST_SUITE_P(Services, FirstSyncEndToEnd, ::testing::Values(Kind::microsoft), kindName);

}  // namespace
}  // namespace velmorant::window

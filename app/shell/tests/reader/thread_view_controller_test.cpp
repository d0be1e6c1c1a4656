// The reader without rendering: which message is current, the body-state texts, replies and
// drafts, the dock. Bodies in web views are tested in web/.
#include "velmorant/shell/reader/thread_view_controller.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QTest>

#include "reader/support/threads.hpp"
#include "support/qt_app.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::reader {
namespace {

using testing::Message;
using testing::thread;

// Gives each test its own reader, so callbacks, docked views and the current message don't carry
// over. The theme and the application palette are global and do carry over; a test that changes
// them has to put them back.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::app();
    reader_ = std::make_unique<ThreadViewController>(CommandRegistry::fromCore());
    // Sizes expected below rest on this one: the points sampled after a switch to dark, and a dock
    // of 300, which stays under 0.55 * 700 = 385.
    reader_->resize(900, 700);
  }
  std::unique_ptr<ThreadViewController> reader_;
};

// One reader goes through all the cases, so each show() has to replace the index left by the one
// before. The fixture numbers messages from 900101: 900102 is the second message, index 1.
TEST_F(ReaderTest, TheCurrentMessageOfAThread) {
  const Message draft{.draft = true};
  struct Case {
    const char* what;
    std::vector<Message> messages;
    std::optional<std::int64_t> asked;
    long long current;
  };
  const std::vector<Case> cases = {
      {"newest not a draft", {{}, {}, {}}, std::nullopt, 2},
      {"newest is a draft: the newest non-draft", {{}, {}, draft}, std::nullopt, 1},
      {"drafts only: the last draft", {draft, draft}, std::nullopt, 1},
      {"asked for a message of the thread", {{}, {}, {}}, 900102, 1},
      {"asked for a message not in it: the default", {{}, {}, draft}, 555, 1},
      {"asked for a draft of the thread", {{}, draft}, 900102, 1},
  };
  for (const auto& c : cases) {
    reader_->show(thread(c.messages), c.asked);
    EXPECT_EQ(reader_->currentIndex(), c.current) << c.what;
  }
  // An empty thread renders nothing and answers nothing.
  reader_->show(thread({}));
  EXPECT_EQ(reader_->currentIndex(), 0);
  EXPECT_FALSE(reader_->replyTarget());
  EXPECT_TRUE(reader_->currentAttachments().empty());
}

// A thread with nothing to show after another thread leaves nothing of the other behind: no rows,
// no files, no reply, no body; a note says why the pane is empty.
TEST_F(ReaderTest, AThreadWithoutMessagesShowsNothingOfTheThreadBefore) {
  // The reader's own show(), which takes a thread, hides QWidget's, hence the qualified call. The
  // reader has to be on screen because isVisible() is false for any child of a hidden window.
  reader_->QWidget::show();
  auto shown = testing::plainThread(3);
  bindings::AttachmentInfo file;
  file.id = 7;
  file.name = "plan.pdf";
  file.size = 1000;
  shown.messages.back().attachments = {file};
  reader_->show(shown);
  ASSERT_FALSE(reader_->headerRows().empty());
  ASSERT_FALSE(reader_->currentAttachments().empty());
  ASSERT_TRUE(reader_->replyBar()->isVisible());

  auto empty = thread({}, 901);
  empty.subject = "Just sent";
  reader_->show(empty);
  EXPECT_EQ(reader_->subject()->text(), QStringLiteral("Just sent"));
  EXPECT_TRUE(reader_->headerRows().empty());
  EXPECT_FALSE(reader_->messages()->isVisible());
  EXPECT_TRUE(reader_->currentAttachments().empty());
  EXPECT_FALSE(reader_->attachments()->isVisible());
  EXPECT_FALSE(reader_->replyBar()->isVisible());
  EXPECT_FALSE(reader_->bodyHost()->isVisible());
  EXPECT_TRUE(reader_->pendingNote()->isVisible());
  EXPECT_FALSE(reader_->pendingNote()->text().isEmpty());
  EXPECT_FALSE(reader_->replyTarget());

  // The next thread with messages shows them again, and its reply.
  reader_->show(shown);
  EXPECT_FALSE(reader_->headerRows().empty());
  EXPECT_TRUE(reader_->replyBar()->isVisible());
}

// A switch of appearance while a thread is shown repaints the whole reader in the new colours: the
// column under the header, not only the header.
TEST_F(ReaderTest, ALiveSwitchToDarkRepaintsTheColumn) {
  // Starts from light whatever an earlier test left, so that the pass with dark = true is a real
  // change made while the reader is on screen.
  Theme::setAppearance({false, false}, false);
  QApplication::setPalette(Theme::palette({false, false}));
  reader_->show(testing::plainThread(3));
  reader_->QWidget::show();
  for (const bool dark : {false, true}) {
    Theme::setAppearance({dark, false}, false);
    QApplication::setPalette(Theme::palette({dark, false}));
    QCoreApplication::processEvents();
    const QImage shot = reader_->grab().toImage();
    const QColor expected = Theme::surfaceList().resolve();
    // Below the last row, beside the column: only the reader's own surface shows there.
    for (const QPoint at : {QPoint(10, 600), QPoint(450, 650), QPoint(890, 500)}) {
      const QColor seen = shot.pixelColor(at);
      EXPECT_LT(std::abs(seen.lightness() - expected.lightness()), 16)
          << (dark ? "dark " : "light ") << at.x() << "," << at.y() << " is " << seen.name().toStdString()
          << ", not " << expected.name().toStdString();
    }
  }
  // Theme and palette are shared by the whole process, so the tests after this one would otherwise
  // run in dark.
  Theme::setAppearance({false, false}, false);
  QApplication::setPalette(Theme::palette({false, false}));
}

// With four messages the valid indices are 0 to 3: -1 becomes 0 and 4 becomes 3. A caller can thus
// step one past either end without a check of its own.
TEST_F(ReaderTest, IndicesAreClampedNeverRejected) {
  reader_->show(testing::plainThread(4));
  reader_->renderCurrent(-1);
  EXPECT_EQ(reader_->currentIndex(), 0);
  reader_->renderCurrent(4);
  EXPECT_EQ(reader_->currentIndex(), 3);
  reader_->renderCurrent(1);
  EXPECT_EQ(reader_->currentIndex(), 1);
}

TEST_F(ReaderTest, BodyStatesShowTheirTextAndReportIt) {
  std::optional<bindings::BodyResult> body;
  // The callback reads the local variable by reference, so assigning body changes what the reader
  // is told at its next render.
  reader_->bodyFor = [&](std::int64_t) { return body; };
  int shown = 0;
  reader_->onBodyShown = [&] { ++shown; };
  reader_->QWidget::show();
  struct Case {
    std::optional<bindings::BodyResult> body;
    const char* text;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "Downloading message…"},
      {testing::pending(), "Downloading message…"},
      {testing::unavailable(bindings::BodyUnavailable::offline),
       "This message isn't on this computer yet. It downloads when you're back online."},
      {testing::unavailable(bindings::BodyUnavailable::notFound), "This message is no longer on the server."},
      {testing::unavailable(bindings::BodyUnavailable::failed),
       "This message couldn't be downloaded. Open it again to retry."},
  };
  reader_->show(testing::plainThread(2));
  for (const auto& c : cases) {
    body = c.body;
    const int before = shown;
    // The index is the same each time: rendering the current message again has to ask bodyFor
    // anew, which is also how a body that has arrived replaces the note.
    reader_->renderCurrent(1);
    EXPECT_EQ(reader_->pendingNote()->text(), c.text);
    EXPECT_TRUE(reader_->pendingNote()->isVisible()) << c.text;
    EXPECT_FALSE(reader_->bodyHost()->isVisible());
    EXPECT_FALSE(reader_->imagesBar()->isVisible());
    // A note counts as an outcome: each render that ends in one reports exactly once, even while
    // the message is still downloading.
    EXPECT_EQ(shown, before + 1) << c.text;
  }
  // A ready body without a pool: the note goes, nothing renders, nothing is reported.
  body = testing::ready("<p>hi</p>", 3);
  const int before = shown;
  reader_->renderCurrent(1);
  // loadPool is not set in this test, so there is no view to put the body in: current() stays null
  // and onBodyShown stays silent, since neither a body nor a text was shown.
  EXPECT_FALSE(reader_->pendingNote()->isVisible());
  EXPECT_EQ(reader_->current(), nullptr);
  EXPECT_EQ(shown, before);
}

// The pool is loaded lazily: nothing asks for it until a ready body has to be drawn, and the
// answer, here a failure, is kept for later messages.
TEST_F(ReaderTest, AReadyBodyAsksForThePoolOnceAndSaysWhyItCannotBeShown) {
  reader_->bodyFor = [](std::int64_t) { return testing::ready("<p>hi</p>"); };
  int shown = 0;
  reader_->onBodyShown = [&] { ++shown; };
  int asked = 0;
  reader_->loadPool = [&]() -> std::expected<render::MailViewPool*, QString> {
    ++asked;
    return std::unexpected(QStringLiteral("The mail viewer's module is missing (/nowhere/velmorant-mail-web.so)."));
  };
  reader_->QWidget::show();
  reader_->show(testing::plainThread(2));
  EXPECT_EQ(asked, 0);  // asked once the thread is drawn
  EXPECT_EQ(shown, 0);
  // show() returns before the load is asked for; the request comes from the event loop, which
  // qWaitFor runs until the condition holds or its time is up.
  ASSERT_TRUE(QTest::qWaitFor([&] { return asked > 0; }));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(reader_->pendingNote()->text(),
            "This message can't be shown: The mail viewer's module is missing (/nowhere/velmorant-mail-web.so).");
  EXPECT_TRUE(reader_->pendingNote()->isVisible());
  EXPECT_FALSE(reader_->bodyHost()->isVisible());
  EXPECT_EQ(reader_->current(), nullptr);
  EXPECT_EQ(shown, 1);  // the reader is done with this body
  // Another message: the failure is told again without a second load.
  reader_->renderCurrent(0);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(reader_->pendingNote()->isVisible());
  EXPECT_EQ(shown, 2);
}

// The target and the recipient are separate answers. The target is the message that is replied to;
// the recipient is the name shown for it, which for the user's own mail comes from its To list and
// not from its sender.
TEST_F(ReaderTest, RepliesGoToTheRightMessageAndPerson) {
  // Mail from the user: their own address is skipped in the To list, which leaves Bob's.
  const Message mine{.from = "me@example.com", .name = "Me Myself", .to = {"me@example.com", "bob@example.com"}};
  // The sender differs from the To address only in its capitals and still counts as the user.
  // Nobody else is left to name, so the recipient reads "Me".
  const Message toSelf{.from = "Me@Example.com", .name = "", .to = {"me@example.com"}};
  const Message draft{.draft = true};

  reader_->show(thread({{}, mine}));
  EXPECT_EQ(reader_->replyTarget()->id, 900102);
  EXPECT_EQ(reader_->replyRecipient(), "bob@example.com");
  EXPECT_FALSE(reader_->currentDraft());

  reader_->show(thread({{}, toSelf}));
  EXPECT_EQ(reader_->replyRecipient(), "Me");

  // A name of nothing but spaces counts as no name, and the address takes its place.
  reader_->show(thread({{}, {.from = "cy@example.com", .name = "  "}}));
  EXPECT_EQ(reader_->replyRecipient(), "cy@example.com");

  // A draft is current: replies go to the latest message that is not one.
  reader_->show(thread({{}, {.from = "dan@example.com", .name = "Dan"}, draft}), 900103);
  EXPECT_EQ(reader_->currentDraft()->id, 900103);
  EXPECT_EQ(reader_->replyTarget()->id, 900102);
  EXPECT_EQ(reader_->replyRecipient(), "Dan");

  reader_->show(thread({draft, draft}));
  // With drafts alone there is nothing to answer, so the target is empty and the recipient is an
  // empty string; a caller has to test the target before it reads its id.
  EXPECT_FALSE(reader_->replyTarget());
  EXPECT_EQ(reader_->replyRecipient(), "");
  reader_->clear();
  EXPECT_FALSE(reader_->replyTarget());
  EXPECT_FALSE(reader_->currentDraft());
}

// Discarding from the thread throws away the current message when it is a draft, else the
// thread's latest draft: the reader opens on the thread's mail, with the reply being written
// below it.
TEST_F(ReaderTest, TheDraftToDiscardIsTheCurrentOneElseTheLatest) {
  const Message draft{.draft = true};
  // Ids 900101 to 900104 are mail, draft, draft, mail. With the first one current the later draft,
  // 900103, is taken; with 900102 current that draft wins although 900103 is newer.
  reader_->show(thread({{}, draft, draft, {}}), 900101);
  EXPECT_FALSE(reader_->currentDraft());
  ASSERT_TRUE(reader_->draftToDiscard());
  EXPECT_EQ(reader_->draftToDiscard()->id, 900103);
  reader_->show(thread({{}, draft, draft, {}}), 900102);
  EXPECT_EQ(reader_->draftToDiscard()->id, 900102);
  reader_->show(thread({{}, {}}));
  EXPECT_FALSE(reader_->draftToDiscard());
  reader_->clear();
  EXPECT_FALSE(reader_->draftToDiscard());
}

TEST_F(ReaderTest, CurrentAttachmentsLeaveOutInlineOnes) {
  auto detail = testing::plainThread(1);
  bindings::AttachmentInfo file;
  file.id = 1;
  file.name = "a.pdf";
  bindings::AttachmentInfo logo = file;
  logo.id = 2;
  logo.inline_ = true;
  detail.messages[0].attachments = {file, logo};
  reader_->show(detail);
  ASSERT_EQ(reader_->currentAttachments().size(), 1u);
  EXPECT_EQ(reader_->currentAttachments()[0].id, 1);
}

// The dock borrows its view: dock() makes the view a child of dockHost(), and undock() or the next
// dock() takes it out again without deleting it. The heights are read straight after each call,
// with no events handled in between, so the calls have to lay the reader out themselves.
TEST_F(ReaderTest, DockingReplacesAndUndockingRestores) {
  reader_->QWidget::show();
  auto* first = new QLabel("first");
  reader_->dock(first);
  EXPECT_TRUE(reader_->isDocked());
  EXPECT_TRUE(reader_->dockHost()->isDocked());
  EXPECT_EQ(first->parentWidget(), reader_->dockHost());
  EXPECT_EQ(reader_->dockHost()->height(), 300);
  const int scrollWithDock = reader_->scroll()->height();

  QPointer<QLabel> second = new QLabel("second");
  reader_->dock(second);
  EXPECT_EQ(first->parentWidget(), nullptr);  // taken out, not destroyed: the composer owns it
  EXPECT_EQ(second->parentWidget(), reader_->dockHost());
  delete first;

  reader_->undock();
  EXPECT_FALSE(reader_->isDocked());
  EXPECT_FALSE(reader_->dockHost()->isDocked());
  EXPECT_EQ(reader_->dockHost()->height(), 0);
  EXPECT_GT(reader_->scroll()->height(), scrollWithDock);
  // Undocking without a docked view still leaves the reply area in place.
  reader_->undock();
  EXPECT_EQ(reader_->dockHost()->height(), 0);
  delete second.data();

  // A small reader bounds the dock at 0.55 of its height.
  reader_->resize(900, 400);
  auto* third = new QLabel("third");
  reader_->dock(third);
  // 0.55 * 400 = 220, less than the 300 a tall reader gives, so the smaller of the two is used.
  EXPECT_EQ(reader_->dockHost()->height(), 220);
  reader_->undock();
  delete third;
}

// The thread's labels come to the meta line after the thread is shown (the window sets them then):
// the header makes room for them at once and the column starts below it. It kept its height
// without them until the next resize, the meta line cut and the column a pixel off.
TEST_F(ReaderTest, TheHeaderMakesRoomForLabelsThatComeAfterTheThread) {
  reader_->QWidget::show();
  reader_->show(testing::plainThread(1));
  QCoreApplication::processEvents();
  // The height without labels is the measure: a chip 8 pixels taller than it cannot fit unless the
  // line grows.
  const int before = reader_->meta()->height();
  // As the window fills the holder.
  QWidget* holder = reader_->meta()->labelChips();
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* chips = new QWidget;
  chips->setFixedSize(60, before + 8);
  layout->addWidget(chips);
  holder->setVisible(true);
  QCoreApplication::processEvents();
  EXPECT_EQ(reader_->meta()->height(), reader_->meta()->sizeHint().height());
  EXPECT_GE(reader_->meta()->height(), before + 8);
  // Mapped to the reader's coordinates, to compare with the scroll area's y(); the column starts
  // 12 pixels below the line's bottom edge.
  const int metaBottom = reader_->meta()->mapTo(reader_.get(), QPoint(0, reader_->meta()->height())).y();
  EXPECT_EQ(reader_->scroll()->y(), metaBottom + 12);
}

// The last message, which is also the current one, sets the direction: with the right-to-left
// message last the subject turns, with it first the subject does not.
TEST_F(ReaderTest, AnArabicThreadSetsItsSubjectRightToLeft) {
  reader_->show(thread({{}, {.rtl = true}}));
  EXPECT_TRUE(reader_->subject()->alignment().testFlag(Qt::AlignRight));
  // In a right-to-left widget Qt swaps left and right alignment unless AlignAbsolute is set, so
  // without this flag AlignRight would put the subject at the left.
  EXPECT_TRUE(reader_->subject()->alignment().testFlag(Qt::AlignAbsolute));
  EXPECT_EQ(reader_->subject()->layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(reader_->subject()->font().pointSize(), Theme::scaled(22));
  EXPECT_EQ(reader_->accessibleName(), "Thread: Plans for the week");
  reader_->show(thread({{.rtl = true}, {}}));
  EXPECT_FALSE(reader_->subject()->alignment().testFlag(Qt::AlignRight));
  EXPECT_EQ(reader_->subject()->font().pointSize(), Theme::scaled(21));
}

}  // namespace
}  // namespace velmorant::shell::reader

namespace velmorant::shell::reader {
namespace {

// The reader is not put on screen here, so isVisible() would be false for its children whatever
// their state; isHidden() tells whether the widget itself was hidden.
TEST_F(ReaderTest, ShowFillsTheMetaLineSummaryAndReplyBar) {
  const Message draft{.draft = true};
  auto detail = thread({{.from = "ann@example.com", .name = "Ann"}, {.from = "bob@example.com", .name = "Bob"},
                        {.from = "ann@example.com", .name = "Ann"}, draft});
  // The flag belongs to the second message while the third is current, so the line speaks for the
  // thread and not for the message being read.
  detail.messages[1].flagged = true;
  detail.summary = "Ann wants to move the launch.";
  detail.summaryRtl = false;
  std::vector<bindings::CommandId> summaryCommands;
  std::vector<bindings::CommandId> commands;
  // Commands of the summary card arrive through a callback of their own; those of the reply bar
  // and of bar() share onCommand and arrive in the order they were given.
  reader_->onSummaryCommand = [&](bindings::CommandId id) { summaryCommands.push_back(id); };
  reader_->onCommand = [&](bindings::CommandId id) { commands.push_back(id); };
  reader_->show(detail);
  EXPECT_EQ(reader_->meta()->accessibleName(), "Decide. Ann, Bob. 3 messages");  // drafts left out
  EXPECT_FALSE(reader_->meta()->flag()->isHidden());
  EXPECT_FALSE(reader_->summaryCard()->isHidden());
  EXPECT_EQ(reader_->summaryCard()->text()->text(), "Ann wants to move the launch.");
  EXPECT_EQ(reader_->replyBar()->recipient(), "Ann");
  reader_->summaryCard()->hideButton()->click();
  reader_->replyBar()->onReply();
  reader_->bar()->perform(bindings::CommandId::archive);
  EXPECT_EQ(summaryCommands, std::vector<bindings::CommandId>{bindings::CommandId::hideSummary});
  EXPECT_EQ(commands, (std::vector<bindings::CommandId>{bindings::CommandId::reply, bindings::CommandId::archive}));

  detail.summary.reset();
  detail.messages[1].flagged = false;
  reader_->show(detail);
  EXPECT_TRUE(reader_->summaryCard()->isHidden());
  EXPECT_TRUE(reader_->meta()->flag()->isHidden());
}

// A refresh of the thread shown follows its summary: hidden or reported, the card goes; one made
// meanwhile appears.
TEST_F(ReaderTest, ARefreshFollowsTheSummary) {
  auto detail = testing::plainThread(2);
  detail.summary = "Ann wants to move the launch.";
  reader_->show(detail);
  ASSERT_TRUE(reader_->shownSummary().has_value());
  detail.summary.reset();
  reader_->refresh(detail);
  EXPECT_FALSE(reader_->shownSummary().has_value());
  EXPECT_TRUE(reader_->summaryCard()->isHidden());
  detail.summary = "Ann moved the launch.";
  reader_->refresh(detail);
  EXPECT_EQ(reader_->shownSummary(), QStringLiteral("Ann moved the launch."));
  EXPECT_FALSE(reader_->summaryCard()->isHidden());
  EXPECT_EQ(reader_->summaryCard()->text()->text(), "Ann moved the launch.");
}

TEST_F(ReaderTest, TheAttachmentStripFollowsTheCurrentMessageAndItsStates) {
  auto detail = testing::plainThread(2);
  bindings::AttachmentInfo file;
  file.id = 11;
  file.name = "a.pdf";
  file.size = 1000;
  file.state = bindings::AttachmentState{bindings::AttachmentState::Remote{}};
  bindings::AttachmentInfo logo = file;
  logo.id = 12;
  logo.inline_ = true;
  detail.messages[1].attachments = {file, logo};
  // A state kept under the file's id takes precedence over the one in the file itself: file 11
  // says Remote, but its chip shows the download.
  reader_->attachmentStates[11] = models::AttachmentChipModel::State::downloading();
  std::vector<std::int64_t> previews;
  reader_->onAttachmentPreview = [&](std::int64_t id) { previews.push_back(id); };
  reader_->show(detail);
  ASSERT_EQ(reader_->attachments()->models().size(), 1u);
  EXPECT_EQ(reader_->attachments()->models()[0].state, models::AttachmentChipModel::State::downloading());
  EXPECT_FALSE(reader_->attachments()->isHidden());
  reader_->attachments()->chips()[0]->onClick();
  EXPECT_EQ(previews, std::vector<std::int64_t>{11});
  reader_->renderCurrent(0);  // no attachments there
  EXPECT_TRUE(reader_->attachments()->isHidden());
}

// The ids come in the order of headerRows(), so a comparison checks the order of the rows as well
// as which messages have one.
std::vector<std::int64_t> rowIds(const ThreadViewController& reader) {
  std::vector<std::int64_t> ids;
  for (const MessageHeaderRow* row : reader.headerRows()) ids.push_back(row->messageId());
  return ids;
}

// The long threads here show seven rows: the current message and the newest six of the others, in
// index order. Of 20 messages with 900110 current, the others end with 900115 to 900120, so 20 - 7
// = 13 are hidden. Of eight with the first current, 900103 to 900108 fill the six places and
// 900102 is the one hidden.
TEST_F(ReaderTest, HeaderRowsAroundTheCurrentMessage) {
  struct Case {
    const char* what;
    std::size_t count;
    long long current;
    const char* earlier;  // none when nothing is hidden
    std::vector<std::int64_t> rows;
  };
  const std::vector<Case> cases = {
      {"one message", 1, 0, nullptr, {900101}},
      {"three, the middle one", 3, 1, nullptr, {900101, 900102, 900103}},
      {"eight, the last current", 8, 7, "1 earlier messages \u00B7 P to go back",
       {900102, 900103, 900104, 900105, 900106, 900107, 900108}},
      {"eight, the first current: message 2 hidden", 8, 0, "1 earlier messages \u00B7 P to go back",
       {900101, 900103, 900104, 900105, 900106, 900107, 900108}},
      {"twenty, the tenth current", 20, 9, "13 earlier messages \u00B7 P to go back",
       {900115, 900116, 900117, 900118, 900119, 900120, 900110}},
  };
  for (const Case& c : cases) {
    reader_->show(testing::plainThread(c.count));
    reader_->renderCurrent(c.current);
    if (c.earlier == nullptr) {
      EXPECT_EQ(reader_->earlierLabel(), nullptr) << c.what;
    } else {
      ASSERT_NE(reader_->earlierLabel(), nullptr) << c.what;
      EXPECT_EQ(reader_->earlierLabel()->text(), QString::fromUtf8(c.earlier)) << c.what;
    }
    auto expected = c.rows;
    if (c.count == 20) std::sort(expected.begin(), expected.end());  // the current one in index order
    EXPECT_EQ(rowIds(*reader_), expected) << c.what;
    int currentRows = 0;
    for (const MessageHeaderRow* row : reader_->headerRows()) {
      if (row->isCurrent()) {
        ++currentRows;
        EXPECT_EQ(row->messageId(), reader_->detail()->messages[static_cast<std::size_t>(c.current)].id) << c.what;
      }
    }
    EXPECT_EQ(currentRows, 1) << c.what;
    EXPECT_FALSE(reader_->messages()->isHidden()) << c.what;
  }
}

// The rows of messages after the current one (a reply sent into the open thread, a draft being
// written or kept) come below the current message's files and body: between its header and them
// they read as the new message's.
TEST_F(ReaderTest, MessagesAfterTheCurrentOneComeBelowItsFilesAndBody) {
  const Message draft{.draft = true};
  struct Case {
    const char* what;
    bindings::ThreadDetail detail;
    std::optional<long long> current;  // none: the thread's default
  };
  bindings::AttachmentInfo file;
  file.id = 7;
  file.name = "plan.pdf";
  file.size = 1000;
  auto withFile = [&](bindings::ThreadDetail detail, std::size_t message) {
    detail.messages[message].attachments = {file};
    return detail;
  };
  const std::vector<Case> cases = {
      {"a draft after the newest message", withFile(thread({{}, {}, draft}), 1), std::nullopt},
      {"a reply sent after the message read", withFile(testing::plainThread(3), 1), 1},
      {"the first message read", testing::plainThread(4), 0},
  };
  reader_->QWidget::show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reader_->show(c.detail);
    if (c.current) reader_->renderCurrent(*c.current);
    QCoreApplication::processEvents();
    const long long current = reader_->currentIndex();
    QWidget* column = reader_->column();
    // y() counts from the parent, and rows and parts need not share one; mapped to the column they
    // have a common origin.
    const auto top = [column](const QWidget* widget) { return widget->mapTo(column, QPoint()).y(); };
    // The current message's parts: its files, the images bar, the note or the body.
    int partsTop = INT_MAX;
    int partsBottom = 0;
    for (QWidget* part : {static_cast<QWidget*>(reader_->attachments()), static_cast<QWidget*>(reader_->imagesBar()),
                          static_cast<QWidget*>(reader_->pendingNote()), reader_->bodyHost()}) {
      // A hidden widget can keep an old geometry that the layout no longer updates, so it would
      // spoil the range.
      if (part->isHidden()) continue;
      partsTop = std::min(partsTop, top(part));
      partsBottom = std::max(partsBottom, top(part) + part->height());
    }
    // With no part on screen partsTop would stay INT_MAX, and the check on the rows above would
    // pass without proving anything.
    ASSERT_GT(partsBottom, 0);
    int later = 0;
    for (const MessageHeaderRow* row : reader_->headerRows()) {
      const auto& messages = reader_->detail()->messages;
      const long long index = std::find_if(messages.begin(), messages.end(),
                                           [&](const auto& m) { return m.id == row->messageId(); }) -
                              messages.begin();
      if (index > current) {
        ++later;
        EXPECT_GE(top(row), partsBottom) << "message " << index << " of " << messages.size();
      } else {
        EXPECT_LE(top(row) + row->height(), partsTop) << "message " << index << " of " << messages.size();
      }
    }
    // Every later message has a row here, as these threads are too short to hide any: three
    // messages with the second current leave 3 - 1 - 1 = 1.
    EXPECT_EQ(later, static_cast<int>(reader_->detail()->messages.size()) - 1 - current);
    EXPECT_EQ(reader_->laterMessages()->isVisible(), later > 0);
  }
}

TEST_F(ReaderTest, ClickingARowMakesItsMessageCurrent) {
  reader_->QWidget::show();
  reader_->show(testing::plainThread(4));
  ASSERT_EQ(reader_->currentIndex(), 3);
  MessageHeaderRow* first = reader_->headerRows().front();
  ASSERT_FALSE(first->isCurrent());
  // The change comes with the press, without a release. The pressed row is replaced while its own
  // event handler is still running, so it may only be deleted later; first must not be used after
  // the deferred deletions have run.
  QTest::mousePress(first, Qt::LeftButton, {}, QPoint(10, 10));  // the row is replaced meanwhile
  EXPECT_EQ(reader_->currentIndex(), 0);
  ASSERT_EQ(reader_->headerRows().size(), 4u);
  EXPECT_TRUE(reader_->headerRows().front()->isCurrent());
  // Runs the deletions that deleteLater() put off, which processEvents() does not do. The rows now
  // in use have to survive it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The current row's accessible press renders it again without moving.
  reader_->headerRows().front()->performAccessiblePress();
  EXPECT_EQ(reader_->currentIndex(), 0);
}

TEST_F(ReaderTest, DraftRowsDiscardThroughTheReader) {
  const Message draft{.draft = true};
  std::vector<std::pair<bindings::CommandId, std::int64_t>> sent;
  // Neither the row nor the reader discards anything here: they pass on the command and the
  // message's id. The id matters because a thread can hold several drafts and the row clicked need
  // not be the current message; here the mail at index 0 is current.
  reader_->onDraftCommand = [&](bindings::CommandId id, std::int64_t message) { sent.emplace_back(id, message); };
  reader_->show(thread({{}, draft}));
  ASSERT_EQ(reader_->headerRows().size(), 2u);
  MessageHeaderRow* row = reader_->headerRows()[1];
  ASSERT_NE(row->discardButton(), nullptr);
  EXPECT_EQ(row->senderText(), "Draft");
  const auto keys = CommandRegistry::fromCore().keys(bindings::CommandId::discardDraft);
  EXPECT_EQ(row->discardButton()->toolTip(), discardDraftHelp(keys));
  row->discardButton()->click();
  EXPECT_EQ(sent, (std::vector<std::pair<bindings::CommandId, std::int64_t>>{
                      {bindings::CommandId::discardDraft, 900102}}));
  EXPECT_EQ(reader_->headerRows()[0]->discardButton(), nullptr);
}

TEST_F(ReaderTest, RefreshRebuildsRowsOnlyWhenDraftsChange) {
  auto detail = testing::plainThread(3);
  reader_->show(detail);
  // Keeps the pointers themselves, so equality below means the very same row widgets and not new
  // ones that look alike.
  const auto before = reader_->headerRows();
  detail.messages[0].flagged = true;
  reader_->refresh(detail);
  EXPECT_EQ(reader_->headerRows(), before);
  // Becoming a draft changes the sender text and takes the message out of the count, from 3 to 2,
  // so both the rows and the meta line have to follow.
  detail.messages[2].isDraft = true;
  reader_->refresh(detail);
  EXPECT_NE(reader_->headerRows(), before);
  EXPECT_EQ(reader_->headerRows()[2]->senderText(), "Draft");
  EXPECT_EQ(reader_->meta()->accessibleName(), "Decide. Ann. 2 messages");
}

// Each row takes the direction of its own message, unlike the subject, which for this same thread
// does not turn.
TEST_F(ReaderTest, RowsOfRightToLeftMailAreMirrored) {
  reader_->show(thread({{.rtl = true}, {}}));
  ASSERT_EQ(reader_->headerRows().size(), 2u);
  EXPECT_EQ(reader_->headerRows()[0]->layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(reader_->headerRows()[1]->layoutDirection(), Qt::LeftToRight);
}

TEST_F(ReaderTest, DockingHidesTheReplyBar) {
  reader_->QWidget::show();
  reader_->show(testing::plainThread(1));
  EXPECT_FALSE(reader_->replyBar()->isHidden());
  auto* composer = new QWidget;
  reader_->dock(composer);
  EXPECT_TRUE(reader_->replyBar()->isHidden());
  reader_->undock();
  EXPECT_FALSE(reader_->replyBar()->isHidden());
  delete composer;
  // Undocking keeps the dock's own border with it, so it goes with the reader (no view left over
  // to answer the next appearance change).
  QPointer<QWidget> border = reader_->dockHost()->findChild<QWidget*>("dockBorder", Qt::FindDirectChildrenOnly);
  ASSERT_FALSE(border.isNull());
  // Destroying the reader destroys its children, and the QPointer turns null only if the border
  // was among them.
  reader_.reset();
  EXPECT_TRUE(border.isNull());
}

}  // namespace
}  // namespace velmorant::shell::reader

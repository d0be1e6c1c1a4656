// A thread reads top to bottom as one page, at every size from the smallest window up, light and
// dark (and, run again with QT_SCALE_FACTOR=2, at twice the pixels): the body is as tall as its
// text, the next message's row comes right after its last line, the wheel and the keys over the
// body move the reader (the body was a one-screen box that scrolled on its own, with the rows after
// it a screen further down), and a reply sent or a draft kept into the open thread is in view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QDir>
#include <QKeySequence>
#include <QElapsedTimer>
#include <QImage>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <velmorant/render/mail_view.hpp>
#include <velmorant/shell/compose/compose_flow.hpp>
#include <velmorant/shell/compose/composer.hpp>
#include <velmorant/shell/reader/attachment_strip.hpp>
#include <velmorant/shell/reader/message_header_row.hpp>
#include <velmorant/shell/reader/thread_view_controller.hpp>

#include <velmorant/window/attachment_preview.hpp>
#include <velmorant/window/attachment_system.hpp>

#include "velmorant/build_paths.h"
#include "demo_window.hpp"
#include "screen_check.hpp"

namespace velmorant::window {
namespace {

using bindings::CommandId;

constexpr int kColumnSpacing = 12;  // between the parts of the reader's column
constexpr int kColumnBottom = 16;   // below its last part

const QSize kSizes[] = {QSize(720, 480), QSize(1180, 760), QSize(1600, 1000)};

class ThreadPage : public DemoWindow {
 protected:
  ThreadPage() { withBodies_ = true; }

  void TearDown() override {
    screen::showAppearance(false);
    DemoWindow::TearDown();
  }

  shell::reader::ThreadViewController* pane() const { return window_->threadPane(); }
  QWidget* clip() const { return pane()->scroll()->viewport(); }
  QScrollBar* column() const { return pane()->scroll()->verticalScrollBar(); }
  // The body's web view (the mail engine module's, loaded at run time: seen as a widget).
  QWidget* web() const { return pane()->current() != nullptr ? pane()->current()->widget() : nullptr; }
  int topInClip(const QWidget* widget) const { return widget->mapTo(clip(), QPoint()).y(); }
  int topInColumn(const QWidget* widget) const { return widget->mapTo(pane()->column(), QPoint()).y(); }

  double pageScrollY() const {
    std::optional<double> y;
    pane()->current()->scrollY([&](double value) { y = value; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return y.has_value(); }));
    return y.value_or(-1) * pane()->current()->zoomFactor();
  }

  void place(QSize size, bool dark) {
    screen::showAppearance(dark);
    window_->resize(size);
    // At the screen's corner: the pictures grab the window where the screen shows it, and a part
    // past the screen's edge would be black.
    window_->move(0, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->size() == size; })) << window_->width() << "x" << window_->height();
    where_ = std::to_string(size.width()) + "x" + std::to_string(size.height()) + (dark ? "-dark" : "-light") + "-x" +
             std::to_string(static_cast<int>(window_->devicePixelRatioF()));
  }

  // Opens the first thread of the inbox from the list, as a person does.
  void openFirstThread() {
    if (window_->isThreadOpen()) window_->perform(CommandId::back);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->isThreadOpen(); }));
    list_->table()->setFocus();
    list_->moveCursor(0);
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->isThreadOpen() && pane()->detail().has_value(); }));
    ASSERT_EQ(pane()->detail()->subject.rfind("Contract redlines", 0), 0u) << pane()->detail()->subject;
  }

  // Waits until the current body is drawn at its page's height.
  void waitForBody() {
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          auto* mail = pane()->current();
          return mail != nullptr && !mail->isRendering() && mail->contentHeight().has_value() &&
                 pane()->bodyHeight() == static_cast<int>(std::ceil(*mail->contentHeight())) && web() != nullptr &&
                 web()->isVisible();
        },
        20000))
        << where_;
    // The engine paints on its own schedule, in software here, and at twice the pixels it took up
    // to 0.6 s after the page told its height (the pictures showed a flat box): wait for the text.
    QElapsedTimer waited;
    waited.start();
    bool painted = false;
    while (!(painted = bodyPainted()) && waited.elapsed() < 30000) QTest::qWait(250);
    EXPECT_TRUE(painted) << where_ << ": the body was not painted";
    QTest::qWait(100);
  }

  // The part of the body's view that the reader shows, as the screen shows it, holds text: more
  // than a few colours (its edges are smoothed). Not yet painted, it is one or two flat colours.
  bool bodyPainted() const {
    const QRect shown = QRect(web()->mapTo(window_, QPoint()), web()->size()) & QRect(clip()->mapTo(window_, QPoint()), clip()->size());
    if (shown.isEmpty()) return true;
    const QImage image = window_->screen()
                             ->grabWindow(window_->winId(), shown.x(), shown.y(), shown.width(), shown.height())
                             .toImage();
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
      for (int x = 0; x < image.width(); x += 3)
        if (colours.insert(image.pixel(x, y)).second && colours.size() > 4) return true;
    return false;
  }

  // The window as the screen shows it (the body's pixels are the engine's), kept with the other
  // window pictures.
  void picture(const std::string& what) {
    QCoreApplication::processEvents();
    QDir().mkpath(QStringLiteral(VELMORANT_SCREENSHOTS));
    const QString file = QStringLiteral(VELMORANT_SCREENSHOTS "/thread-page-") + QString::fromStdString(what + "-" + where_) +
                         QStringLiteral(".png");
    EXPECT_TRUE(window_->screen()->grabWindow(window_->winId()).save(file)) << file.toStdString();
  }

  // The body is as tall as its page and its view lies inside it, scrolled where it lies; the part
  // after the body follows it after the column's spacing, and nothing but the column's margin
  // follows the last part.
  void expectOnePage() {
    auto* host = pane()->bodyHost();
    EXPECT_EQ(host->height(), static_cast<int>(std::ceil(*pane()->current()->contentHeight()))) << where_;
    EXPECT_LE(web()->height(), 2 * clip()->height()) << where_;
    EXPECT_GE(web()->y(), 0) << where_;
    EXPECT_LE(web()->y() + web()->height(), host->height()) << where_;
    // The page is scrolled on its own schedule.
    double y = -1;
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs((y = pageScrollY()) - web()->y()) < 1; }, 5000))
        << where_ << ": the page is at " << y << ", its view at " << web()->y();
    const int bodyEnd = topInColumn(host) + host->height();
    QWidget* after = pane()->laterMessages();
    if (after->isVisible()) {
      EXPECT_EQ(topInColumn(after) - bodyEnd, kColumnSpacing) << where_ << ": the next row is not right after the body";
      EXPECT_EQ(pane()->column()->height() - (topInColumn(after) + after->height()), kColumnBottom) << where_;
    } else {
      EXPECT_EQ(pane()->column()->height() - bodyEnd, kColumnBottom) << where_ << ": a blank follows the body";
    }
  }

  void wheelOverBody(int steps) {
    QWidget* surface = web()->focusProxy();
    ASSERT_NE(surface, nullptr);
    // A point of the view that the column shows.
    const int visibleTop = std::max(0, -web()->mapTo(clip(), QPoint()).y());
    const QPointF at(40, visibleTop + 10);
    for (int i = 0; i < steps; ++i) {
      QWheelEvent down(at, surface->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(surface, &down);
    }
    QCoreApplication::processEvents();
  }

  // A key pressed in the body, through the application's filters as the window sees it. (Sent to
  // the body's surface itself: a key the page keeps goes on to the engine's own window, whose
  // items the sanitizer's type check cannot see through.)
  void pressInBody(Qt::Key code) {
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
    QCoreApplication::sendEvent(web()->focusProxy(), &press);
    QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier);
    QCoreApplication::sendEvent(web()->focusProxy(), &release);
  }

  // The rows shown and where they lie, for a failure's message.
  std::string rowsSeen(std::int64_t message) const {
    std::string seen = " (looking for " + std::to_string(message) + "; rows";
    for (auto* row : pane()->headerRows())
      seen += " " + std::to_string(row->messageId()) + "@" + std::to_string(topInClip(row)) + (row->isVisible() ? "" : " hidden");
    return seen + " in a view " + std::to_string(clip()->height()) + " high)";
  }

  // The row of `message` lies wholly in the reader's view.
  bool rowInView(std::int64_t message) const {
    for (auto* row : pane()->headerRows()) {
      if (row->messageId() != message || !row->isVisible()) continue;
      const int top = topInClip(row);
      return top >= 0 && top + row->height() <= clip()->height();
    }
    return false;
  }

  std::string where_;
};

// The first thread opened shows its body right under its files, as tall as its text; the wheel
// over it moves the reader, not the page; an earlier message reached with P or a click has the
// next message's row right after its last line; Page Down and End in the body reach the end.
TEST_F(ThreadPage, ThePageReadsTopToBottomAtEverySize) {
  for (const QSize size : kSizes) {
    for (const bool dark : {false, true}) {
      ASSERT_NO_FATAL_FAILURE(place(size, dark));
      ASSERT_NO_FATAL_FAILURE(openFirstThread());
      ASSERT_NO_FATAL_FAILURE(waitForBody());
      const auto& messages = pane()->detail()->messages;
      ASSERT_EQ(messages.size(), 3u);
      ASSERT_EQ(pane()->currentIndex(), 2);

      // Opened: the body comes right after the files and some of it is in view.
      auto* host = pane()->bodyHost();
      QWidget* files = pane()->attachments();
      ASSERT_TRUE(files->isVisible()) << where_;
      picture("open");
      EXPECT_EQ(topInColumn(host) - (topInColumn(files) + files->height()), kColumnSpacing) << where_;
      EXPECT_LE(topInClip(host) + 2 * QFontMetrics(pane()->font()).lineSpacing(), clip()->height())
          << where_ << ": no line of the body in view";
      EXPECT_GT(topInClip(files) + files->height(), 0) << where_ << ": the files are out of view";
      ASSERT_NO_FATAL_FAILURE(expectOnePage());

      // The wheel over the body moves the reader (where there is more to show), not the page.
      if (column()->maximum() > 0) {
        ASSERT_NO_FATAL_FAILURE(wheelOverBody(3));
        EXPECT_GT(column()->value(), 0) << where_ << ": the wheel over the body did not move the reader";
        ASSERT_NO_FATAL_FAILURE(expectOnePage());
        column()->setValue(0);
      }

      // P: the message before, with the last one's row right after its body.
      key("p");
      ASSERT_TRUE(QTest::qWaitFor([&] { return pane()->currentIndex() == 1; })) << where_;
      ASSERT_NO_FATAL_FAILURE(waitForBody());
      ASSERT_TRUE(pane()->laterMessages()->isVisible()) << where_;
      ASSERT_NO_FATAL_FAILURE(expectOnePage());
      picture("previous");

      // A click on the first message's row: the second's row right after its body.
      shell::reader::MessageHeaderRow* first = nullptr;
      for (auto* row : pane()->headerRows())
        if (row->messageId() == messages[0].id) first = row;
      ASSERT_NE(first, nullptr);
      pane()->scroll()->ensureWidgetVisible(first);
      QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(first->width() / 2, first->height() / 2));
      ASSERT_TRUE(QTest::qWaitFor([&] { return pane()->currentIndex() == 0; })) << where_;
      ASSERT_NO_FATAL_FAILURE(waitForBody());
      ASSERT_NO_FATAL_FAILURE(expectOnePage());

      // Page Down from the body reaches the end of the thread: the last row shows.
      web()->focusProxy()->setFocus();
      ASSERT_TRUE(QTest::qWaitFor([&] { return web()->focusProxy()->hasFocus(); })) << where_;
      for (int i = 0; i < 40 && column()->value() < column()->maximum(); ++i) pressInBody(Qt::Key_PageDown);
      EXPECT_EQ(column()->value(), column()->maximum()) << where_;
      EXPECT_TRUE(rowInView(messages[2].id)) << where_ << ": Page Down did not reach the last row";
      ASSERT_NO_FATAL_FAILURE(expectOnePage());
      picture("end");
      pressInBody(Qt::Key_Home);
      EXPECT_EQ(column()->value(), 0) << where_;
    }
  }
}

// The reader's keys move it at once, however the thread or its message came on screen: Page Down,
// Down, End and Home, pressed as a person presses them (to the window, through its own key
// handling), move the reader, and Space stays the files' preview. The keys did nothing until a Tab
// or two had taken the keyboard into the reader (End not even then, after a click on a row).
TEST_F(ThreadPage, TheReadersKeysMoveItHoweverItCameOnScreen) {
  const auto clickRow = [&](QWidget* row) {
    pane()->scroll()->ensureWidgetVisible(row);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, row->height() / 2));
  };
  const auto rowOf = [&](std::int64_t message) -> shell::reader::MessageHeaderRow* {
    for (auto* row : pane()->headerRows())
      if (row->messageId() == message) return row;
    return nullptr;
  };
  struct Case {
    const char* name;
    std::function<void()> reach;  // brings the thread or a message of it on screen as a person does
  };
  const std::vector<Case> cases{
      {"Return on its row in the list", [&] { ASSERT_NO_FATAL_FAILURE(openFirstThread()); }},
      {"a click on its row in the list",
       [&] {
         if (window_->isThreadOpen()) window_->perform(CommandId::back);
         ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->isThreadOpen(); }));
         auto* table = list_->table();
         const QRect row = table->visualRect(table->model()->index(0, 0));
         QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, row.center());
         ASSERT_TRUE(QTest::qWaitFor([&] { return window_->isThreadOpen() && pane()->detail().has_value(); }));
       }},
      {"p from its last message",
       [&] {
         ASSERT_NO_FATAL_FAILURE(openFirstThread());
         ASSERT_NO_FATAL_FAILURE(waitForBody());
         key("p");
         ASSERT_TRUE(QTest::qWaitFor([&] { return pane()->currentIndex() == 1; }));
       }},
      {"n from its first message",
       [&] {
         ASSERT_NO_FATAL_FAILURE(openFirstThread());
         ASSERT_NO_FATAL_FAILURE(waitForBody());
         key("p");
         key("p");
         ASSERT_TRUE(QTest::qWaitFor([&] { return pane()->currentIndex() == 0; }));
         ASSERT_NO_FATAL_FAILURE(waitForBody());
         key("n");
         ASSERT_TRUE(QTest::qWaitFor([&] { return pane()->currentIndex() == 1; }));
       }},
      {"a click on a message's row",
       [&] {
         ASSERT_NO_FATAL_FAILURE(openFirstThread());
         ASSERT_NO_FATAL_FAILURE(waitForBody());
         auto* row = rowOf(pane()->detail()->messages[0].id);
         ASSERT_NE(row, nullptr);
         clickRow(row);
         ASSERT_TRUE(QTest::qWaitFor([&] { return pane()->currentIndex() == 0; }));
       }},
      {"a reply closed with Escape",
       [&] {
         ASSERT_NO_FATAL_FAILURE(openFirstThread());
         ASSERT_NO_FATAL_FAILURE(waitForBody());
         key("r");
         auto* flow = window_->composeFlow();
         ASSERT_TRUE(QTest::qWaitFor([&] { return flow->composer() != nullptr && flow->composer()->editor()->hasFocus(); }));
         key(Qt::Key_Escape);
         ASSERT_TRUE(QTest::qWaitFor([&] { return flow->composer() == nullptr; }));
       }},
      {"the palette closed with Escape",
       [&] {
         ASSERT_NO_FATAL_FAILURE(openFirstThread());
         key("k", Qt::ControlModifier);
         ASSERT_TRUE(window_->paletteShown());
         key(Qt::Key_Escape);
         ASSERT_FALSE(window_->paletteShown());
       }},
  };
  struct Press {
    Qt::Key key;
    std::function<int(int before)> expected;  // where the reader is to be after the key
  };
  const std::vector<Press> presses{
      {Qt::Key_PageDown, [&](int before) { return std::min(before + column()->pageStep(), column()->maximum()); }},
      {Qt::Key_Down, [&](int before) { return std::min(before + column()->singleStep(), column()->maximum()); }},
      {Qt::Key_End, [&](int) { return column()->maximum(); }},
      {Qt::Key_Up, [&](int before) { return std::max(before - column()->singleStep(), 0); }},
      {Qt::Key_PageUp, [&](int before) { return std::max(before - column()->pageStep(), 0); }},
      {Qt::Key_Home, [&](int) { return 0; }},
  };
  // Read to the end with the keys alone, light and dark at each size (before Space leaves its toast).
  for (const QSize size : kSizes) {
    for (const bool dark : {false, true}) {
      ASSERT_NO_FATAL_FAILURE(place(size, dark));
      ASSERT_NO_FATAL_FAILURE(openFirstThread());
      ASSERT_NO_FATAL_FAILURE(waitForBody());
      const int opened = column()->value();  // a low reader starts lower, at the body's first lines
      key(Qt::Key_PageDown);
      EXPECT_EQ(column()->value(), std::min(opened + column()->pageStep(), column()->maximum())) << where_;
      ASSERT_NO_FATAL_FAILURE(expectOnePage());
      picture("keys-page-down");
      key(Qt::Key_End);
      EXPECT_EQ(column()->value(), column()->maximum()) << where_;
      ASSERT_NO_FATAL_FAILURE(expectOnePage());
      picture("keys-end");
    }
  }

  ASSERT_NO_FATAL_FAILURE(place(kSizes[0], false));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(c.reach());
    ASSERT_NO_FATAL_FAILURE(waitForBody());
    ASSERT_GT(column()->maximum(), column()->pageStep()) << "the thread fits the reader: its keys move nothing";
    column()->setValue(0);
    for (const Press& press : presses) {
      const int before = column()->value();
      key(press.key);
      EXPECT_EQ(column()->value(), press.expected(before))
          << QKeySequence(press.key).toString().toStdString() << " from " << before << ", the keyboard on "
          << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    }
    // Space previews the message's files, wherever the keyboard is in the reader.
    key(Qt::Key_Space);
    EXPECT_EQ(column()->value(), 0) << "Space moved the reader";
    auto* files = window_->attachmentSystem();
    if (files != nullptr) files->closePreview();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  }
}

// A docked composer that closes leaving nothing in the thread leaves the reader where it was: a blank
// reply closed with Escape, a reply thrown away, a forward closed with Escape, each written from a
// message above one of the user's own. The reader was scrolled to a row below the body (the user's
// message, a draft about to go).
TEST_F(ThreadPage, AComposerThatLeftNothingLeavesTheReaderWhereItWas) {
  struct Case {
    const char* name;
    const char* command;
    std::function<void()> close;  // closes the composer as a person does
  };
  const auto escape = [&] { key(Qt::Key_Escape); };
  const std::vector<Case> cases{
      {"a blank reply closed with Escape", "r", escape},
      {"a reply thrown away", "r",
       [&] {
         QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Not this time"));
         key(Qt::Key_Delete, Qt::ControlModifier | Qt::ShiftModifier);
       }},
      {"a forward closed with Escape", "f", escape},
  };
  // In the small window the message read fills the reader; in the larger ones the composer, once
  // docked, shows the rows below it, and its close left the column there.
  for (const QSize size : kSizes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_NO_FATAL_FAILURE(place(size, true));
      ASSERT_NO_FATAL_FAILURE(openFirstThread());
      ASSERT_NO_FATAL_FAILURE(waitForBody());
      // The first message, above the user's reply to it.
      key("p");
      ASSERT_NO_FATAL_FAILURE(waitForBody());
      key("p");
      ASSERT_TRUE(QTest::qWaitFor([&] { return pane()->currentIndex() == 0; }));
      ASSERT_NO_FATAL_FAILURE(waitForBody());
      ASSERT_TRUE(pane()->laterMessages()->isVisible());
      const long long current = pane()->currentIndex();
      const auto messages = pane()->detail()->messages.size();
      const int before = column()->value();
      key(c.command);
      auto* flow = window_->composeFlow();
      ASSERT_TRUE(QTest::qWaitFor([&] {
        return flow->composer() != nullptr && flow->composer()->isAncestorOf(QApplication::focusWidget());
      }));
      ASSERT_NO_FATAL_FAILURE(c.close());
      ASSERT_TRUE(QTest::qWaitFor([&] { return flow->composer() == nullptr; }));
      // The thread as it was (the draft gone), its body drawn again.
      ASSERT_TRUE(QTest::qWaitFor([&] { return pane()->detail()->messages.size() == messages; }));
      ASSERT_EQ(pane()->currentIndex(), current);
      ASSERT_NO_FATAL_FAILURE(waitForBody());
      const int maximum = column()->maximum();
      EXPECT_EQ(column()->value(), std::min(before, maximum))
          << where_ << ": the reader moved from " << before << " (it goes to " << maximum << ")";
      picture(std::string("composer-left-nothing-") + c.command);
    }
  }
}

// In the dark, no white box flashes where the body is about to be: the frames of the reader, grabbed
// one after another for half a second after each change of thread or of message (some 150 of
// them), show no patch of white. The engine showed a white box where a body's page had not drawn
// yet, for a few frames a plain picture misses.
TEST_F(ThreadPage, NoWhiteBoxFlashesWhereTheBodyIsAboutToBeInTheDark) {
  ASSERT_NO_FATAL_FAILURE(place(kSizes[1], true));
  ASSERT_NO_FATAL_FAILURE(openFirstThread());
  ASSERT_NO_FATAL_FAILURE(waitForBody());
  // The share of the reader's visible part that is near white in one frame, as the screen shows it.
  const auto whiteShare = [&] {
    const QRect area(clip()->mapTo(window_, QPoint()), clip()->size());
    const QImage frame =
        window_->screen()->grabWindow(window_->winId(), area.x(), area.y(), area.width(), area.height()).toImage();
    long long white = 0;
    long long all = 0;
    for (int y = 0; y < frame.height(); y += 4) {
      for (int x = 0; x < frame.width(); x += 4, ++all) {
        const QRgb c = frame.pixel(x, y);
        if (qRed(c) > 225 && qGreen(c) > 225 && qBlue(c) > 225) ++white;
      }
    }
    return all > 0 ? static_cast<double>(white) / static_cast<double>(all) : 0.0;
  };
  struct Case {
    const char* name;
    std::function<void()> change;  // a change of thread or message, as a person makes it
  };
  const std::vector<Case> cases{
      {"j", [&] { key("j"); }},
      {"k", [&] { key("k"); }},
      {"p", [&] { key("p"); }},
      {"n", [&] { key("n"); }},
      {"Escape, then Return",
       [&] {
         key(Qt::Key_Escape);
         ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->isThreadOpen(); }));
         key(Qt::Key_Return);
       }},
  };
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " (round " + std::to_string(round + 1) + ")");
      QTest::qWait(300);
      ASSERT_NO_FATAL_FAILURE(c.change());
      double worst = 0;
      QElapsedTimer sampled;
      sampled.start();
      int frames = 0;
      while (sampled.elapsed() < 500) {
        worst = std::max(worst, whiteShare());
        ++frames;
        QCoreApplication::processEvents();
      }
      EXPECT_LT(worst, 0.05) << "a frame of the reader was " << std::lround(worst * 100) << "% white (" << frames
                             << " frames)";
      ASSERT_TRUE(window_->isThreadOpen());
    }
  }
}

// A reply sent into the open thread, or a draft of one kept, has its row in view when the
// composer closes: it was a screen below the body, and the wheel over the body never got there.
TEST_F(ThreadPage, AReplySentOrADraftKeptIsInView) {
  bool dark = false;
  for (const QSize size : kSizes) {
    for (const bool send : {false, true}) {
      SCOPED_TRACE(send ? "sent" : "kept as a draft");
      ASSERT_NO_FATAL_FAILURE(relaunch());
      ASSERT_NO_FATAL_FAILURE(place(size, dark));
      dark = !dark;
      ASSERT_NO_FATAL_FAILURE(openFirstThread());
      ASSERT_NO_FATAL_FAILURE(waitForBody());
      key("r");
      auto* flow = window_->composeFlow();
      ASSERT_TRUE(QTest::qWaitFor([&] { return flow->composer() != nullptr && flow->composer()->editor()->hasFocus(); }));
      QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Thursday works for me"));
      const std::int64_t reply = flow->composer()->detail().message;
      key(send ? Qt::Key_Return : Qt::Key_Escape, send ? Qt::ControlModifier : Qt::NoModifier);
      ASSERT_TRUE(QTest::qWaitFor([&] { return flow->composer() == nullptr; }));
      EXPECT_TRUE(QTest::qWaitFor([&] { return rowInView(reply); }, 10000))
          << where_ << ": the reply's row is not in view" << rowsSeen(reply);
      ASSERT_NO_FATAL_FAILURE(waitForBody());
      EXPECT_TRUE(QTest::qWaitFor([&] { return rowInView(reply); }, 5000))
          << where_ << ": the reply's row left the view once the body was drawn"
                                    << rowsSeen(reply);
      ASSERT_NO_FATAL_FAILURE(expectOnePage());
      picture(send ? "reply-sent" : "draft-kept");
    }
  }
}

}  // namespace
}  // namespace velmorant::window

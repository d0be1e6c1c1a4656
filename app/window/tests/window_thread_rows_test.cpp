// Where a message added to the open thread shows: a reply sent, or the draft of one being written
// or kept, comes after the message read, below its files and body (it sat between that message's
// header and them, which then read as the new message's).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QScrollArea>
#include <QTest>

#include <algorithm>
#include <climits>

#include <velmorant/shell/compose/compose_flow.hpp>
#include <velmorant/shell/compose/composer.hpp>
#include <velmorant/shell/reader/attachment_strip.hpp>
#include <velmorant/shell/reader/blocked_images_bar.hpp>
#include <velmorant/shell/reader/message_header_row.hpp>
#include <velmorant/shell/reader/thread_view_controller.hpp>

#include "velmorant/build_paths.h"
#include "demo_window.hpp"

namespace velmorant::window {
namespace {

class ThreadRows : public DemoWindow {
 protected:
  void type(const QString& text) { QTest::keyClicks(QApplication::focusWidget(), text); }
  shell::ComposerViewController* composer() const { return window_->composeFlow()->composer(); }

  // The window as drawn with the row of `message` scrolled into the reader's view, kept with the
  // other window pictures.
  void save(std::int64_t message, const QString& name) {
    auto* pane = window_->threadPane();
    for (auto* row : pane->headerRows())
      if (row->messageId() == message) pane->scroll()->ensureWidgetVisible(row, 0, 40);
    QTest::qWait(200);
    QDir().mkpath(QStringLiteral(VELMORANT_SCREENSHOTS));
    const QString file = QStringLiteral(VELMORANT_SCREENSHOTS "/") + name + QStringLiteral(".png");
    EXPECT_TRUE(window_->grab().save(file)) << file.toStdString();
  }

  // Checks that the row of `message` comes below every part of the current message (its files,
  // the images bar, the note or the body) and the current message's row above them.
  void expectBelowTheCurrentMessage(std::int64_t message) {
    auto* pane = window_->threadPane();
    QWidget* column = pane->column();
    const auto top = [column](const QWidget* widget) { return widget->mapTo(column, QPoint()).y(); };
    int partsTop = INT_MAX;
    int partsBottom = 0;
    for (QWidget* part : {static_cast<QWidget*>(pane->attachments()), static_cast<QWidget*>(pane->imagesBar()),
                          static_cast<QWidget*>(pane->pendingNote()), pane->bodyHost()}) {
      if (part->isHidden()) continue;
      partsTop = std::min(partsTop, top(part));
      partsBottom = std::max(partsBottom, top(part) + part->height());
    }
    ASSERT_GT(partsBottom, 0) << "the current message shows nothing";
    const auto& rows = pane->headerRows();
    const auto added = std::find_if(rows.begin(), rows.end(), [&](const auto* row) { return row->messageId() == message; });
    const auto current = std::find_if(rows.begin(), rows.end(), [](const auto* row) { return row->isCurrent(); });
    ASSERT_NE(added, rows.end());
    ASSERT_NE(current, rows.end());
    EXPECT_FALSE((*added)->isCurrent());
    EXPECT_GE(top(*added), partsBottom) << "the added message's row is inside the message read";
    EXPECT_LE(top(*current) + (*current)->height(), partsTop);
  }
};

TEST_F(ThreadRows, AReplySentOrDraftedComesBelowTheMessageRead) {
  for (const bool send : {false, true}) {
    SCOPED_TRACE(send ? "sent" : "kept as a draft");
    if (send) ASSERT_NO_FATAL_FAILURE(relaunch());
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->isThreadOpen() && window_->threadPane()->detail().has_value(); }));
    key("r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return composer() != nullptr && composer()->editor()->hasFocus(); }));
    type(QStringLiteral("Thursday works for me"));
    const std::int64_t reply = composer()->detail().message;
    key(send ? Qt::Key_Return : Qt::Key_Escape, send ? Qt::ControlModifier : Qt::NoModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return composer() == nullptr; }));
    const auto shows = [&] {
      for (const auto* row : window_->threadPane()->headerRows())
        if (row->messageId() == reply) return true;
      return false;
    };
    ASSERT_TRUE(QTest::qWaitFor(shows)) << "the open thread does not show the reply";
    QCoreApplication::processEvents();
    ASSERT_NO_FATAL_FAILURE(expectBelowTheCurrentMessage(reply));
    save(reply, send ? QStringLiteral("thread-reply-sent") : QStringLiteral("thread-reply-draft"));
    if (send) continue;
    // Opened again, the thread reads its mail and the draft still comes after it.
    ASSERT_NO_FATAL_FAILURE(openThreadAgain());
    ASSERT_TRUE(QTest::qWaitFor(shows));
    QCoreApplication::processEvents();
    ASSERT_NO_FATAL_FAILURE(expectBelowTheCurrentMessage(reply));
  }
}

}  // namespace
}  // namespace velmorant::window

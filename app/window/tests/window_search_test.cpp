// Search as a person types it into the toolbar's field of the real window on the demo mailbox.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <algorithm>

#include <velmorant/models/search_controller.hpp>
#include <velmorant/shell/compose/compose_flow.hpp>
#include <velmorant/shell/compose/composer.hpp>
#include <velmorant/shell/compose/compose_text_view.hpp>
#include <velmorant/shell/list/list_table_view.hpp>
#include <velmorant/shell/reader/thread_view_controller.hpp>
#include <velmorant/shell/list/list_view_controller.hpp>
#include <velmorant/window/main_toolbar.hpp>

#include "demo_window.hpp"

namespace velmorant::window {
namespace {

using bindings::CommandId;

class WindowSearch : public DemoWindow {
 protected:
  // Whether the shown search has its results for what the field holds, in the list.
  bool settled() {
    return QTest::qWaitFor([&] {
      timers_->advance(std::chrono::milliseconds(50));
      const auto* search = window_->search();
      if (!search || search->isPending() || !search->reading() || !list_->model()) return false;
      return list_->model() == search->model() && list_->model()->count() == search->reading()->total;
    });
  }
  QWidget* focus() const { return QApplication::focusWidget() ? QApplication::focusWidget() : window_; }
  shell::ComposerViewController* composer() const { return window_->composeFlow()->composer(); }
  // The threads the list shows.
  std::vector<std::int64_t> listed() const {
    std::vector<std::int64_t> out;
    for (long long index = 0; index < list_->model()->count(); ++index)
      if (auto row = list_->model()->row(index)) out.push_back(row->threadId);
    return out;
  }
};

// Each letter typed refines the one search: the cursor starts on the first result of what is typed
// now, whichever thread it was on before (it kept its thread, so after "last week", Return, Return
// opened the fourth result).
TEST_F(WindowSearch, ARefinedQueryStartsOnItsFirstResult) {
  window_->perform(CommandId::search);
  auto* field = window_->mainToolbar()->searchField();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }));
  for (const QChar letter : QStringLiteral("last week")) {
    QTest::keyClicks(field, QString(letter));
    ASSERT_TRUE(settled()) << field->text().toStdString();
    if (list_->model()->count() == 0) continue;  // a single letter finds nothing
    EXPECT_EQ(list_->cursor(), 0) << field->text().toStdString();
  }
  ASSERT_GT(list_->model()->count(), 0);
  QTest::keyClick(field, Qt::Key_Return);  // done typing: to the results
  ASSERT_TRUE(QTest::qWaitFor([&] { return list_->table()->hasFocus(); }));
  ASSERT_TRUE(settled());
  const std::int64_t first = list_->model()->row(0)->threadId;
  EXPECT_EQ(list_->cursor(), 0);
  QTest::keyClick(list_->table(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->isThreadOpen(); }));
  EXPECT_EQ(window_->openThreadId(), first);

  // A refinement after the cursor was moved starts on the first result again.
  window_->perform(CommandId::back);
  ASSERT_FALSE(window_->isThreadOpen());
  list_->table()->setFocus();
  QTest::keyClick(list_->table(), 'j');
  ASSERT_EQ(list_->cursor(), 1);
  window_->perform(CommandId::search);
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }));
  QTest::keyClick(field, Qt::Key_End);
  QTest::keyClick(field, Qt::Key_Backspace);
  ASSERT_TRUE(settled());
  EXPECT_EQ(list_->cursor(), 0);
}

// A reply sent from the window is found by its words once it is stored: "lazy dog" found no thread,
// and "quick brown fox" fell back to mail with any of its words, although the reply sent into
// "Quick question" holds all three (the demo keeps its sends, so the reply stays held).
TEST_F(WindowSearch, ASentReplyIsFoundByItsWords) {
  long long at = -1;
  for (long long index = 0; index < list_->model()->count() && at < 0; ++index)
    if (auto row = list_->model()->row(index); row && row->subject == "Quick question") at = index;
  ASSERT_GE(at, 0) << "the demo has no \"Quick question\"";
  const std::int64_t thread = list_->model()->row(at)->threadId;
  for (long long step = list_->cursor(); step < at; ++step) QTest::keyClick(focus(), 'j');
  ASSERT_EQ(list_->cursorThread(), thread);
  QTest::keyClick(focus(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->isThreadOpen() && window_->openThread() == thread; }));
  QTest::keyClick(focus(), 'r');
  ASSERT_TRUE(QTest::qWaitFor([&] { return composer() != nullptr && composer()->editor()->hasFocus(); }));
  const std::int64_t reply = composer()->detail().message;
  QTest::keyClicks(focus(), QStringLiteral("The quick brown fox jumps over the lazy dog."));
  QTest::keyClick(focus(), Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return composer() == nullptr; }));
  // Stored: the open thread shows the reply, no longer as a draft being written.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    const auto& detail = window_->threadPane()->detail();
    return detail && std::any_of(detail->messages.begin(), detail->messages.end(),
                                 [&](const auto& m) { return m.id == reply && !m.isDraft; });
  })) << "the open thread does not show the reply";

  QTest::keyClick(focus(), Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->isThreadOpen(); }));
  QTest::keyClick(focus(), '/');
  auto* field = window_->mainToolbar()->searchField();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }));
  QTest::keyClicks(field, QStringLiteral("lazy dog"));
  ASSERT_TRUE(settled());
  EXPECT_EQ(listed(), std::vector<std::int64_t>{thread});

  QTest::keyClick(field, 'a', Qt::ControlModifier);
  QTest::keyClicks(field, QStringLiteral("quick brown fox"));
  ASSERT_TRUE(settled());
  EXPECT_EQ(field->text(), QStringLiteral("quick brown fox"));
  EXPECT_FALSE(window_->search()->reading()->relaxed) << "no mail has every word";
  EXPECT_EQ(listed(), std::vector<std::int64_t>{thread});
}

}  // namespace
}  // namespace velmorant::window

// Search as a person types it into the toolbar's field of the real window on the demo mailbox.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <velmorant/models/search_controller.hpp>
#include <velmorant/shell/list/list_table_view.hpp>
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

}  // namespace
}  // namespace velmorant::window

// Window commands sent the way a person sends them, through the real window on the demo mailbox:
// each by its key when it has one, else by its menu item, and checked by what it changes.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <functional>
#include <string>

#include <velmorant/shell/commands/main_menu.hpp>
#include <velmorant/shell/links/readme_link.hpp>
#include <velmorant/shell/palette/palette_view.hpp>
#include <velmorant/shell/palette/toast_view.hpp>
#include <velmorant/shell/reader/thread_view_controller.hpp>
#include <velmorant/shell/settings/settings_window.hpp>
#include <velmorant/shell/sidebar/sidebar_view_controller.hpp>
#include <velmorant/shell/theme/theme.hpp>
#include <velmorant/window/main_toolbar.hpp>

#include "demo_window.hpp"

namespace velmorant::window {
namespace {

using bindings::CommandId;

class WindowCommands : public DemoWindow {
 protected:
  // Back to the inbox's list with nothing open, nothing checked, the cursor on the first row.
  void reset() {
    if (!window_->isActiveWindow()) {
      window_->activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    }
    if (window_->paletteShown()) window_->closePalette();
    if (window_->isThreadOpen()) window_->closeThread();
    const auto* split = window_->source().split();
    if (!split || !split->isAll()) window_->perform(CommandId::goInbox);
    ASSERT_TRUE(waitForRows(*window_));
    list_->setChecked({});
    list_->moveCursor(0);
    list_->table()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list_->table()->hasFocus(); }));
  }

  // Chooses the command's item in the menu bar, as a click on it does (the menu is told it is
  // about to show first, which settles its items' enabled state).
  void chooseFromMenu(CommandId command) {
    QAction* found = nullptr;
    for (auto* action : window_->menuBar()->findChildren<QAction*>()) {
      auto position = shell::MainMenu::commandPosition(*action);
      if (!position) continue;
      const auto* info = window_->registry().commandAt(*position);
      if (info && info->id == command) found = action;
    }
    ASSERT_NE(found, nullptr) << "no menu item";
    for (auto* menu : window_->menuBar()->findChildren<QMenu*>())
      if (menu->actions().contains(found)) emit menu->aboutToShow();
    ASSERT_TRUE(found->isEnabled()) << found->text().toStdString() << " is disabled";
    found->trigger();
  }

  // Opens the first thread in the list for which `wanted` holds, by Return on its row.
  bool openThreadWhere(const std::function<bool()>& wanted) {
    auto* pane = window_->threadPane();
    for (int row = 0; row < list_->model()->count(); ++row) {
      if (window_->isThreadOpen()) window_->closeThread();
      list_->moveCursor(row);
      list_->table()->setFocus();
      key(Qt::Key_Return);
      if (!QTest::qWaitFor([&] { return window_->isThreadOpen() && pane->detail().has_value(); })) continue;
      if (wanted()) return true;
    }
    return false;
  }

  std::int64_t threadAt(int row) { return list_->model()->row(row)->threadId; }

  // The item of the menu bar's `menu` titled `title`.
  QAction* menuItem(const QString& menu, const QString& title) {
    for (auto* top : window_->menuBar()->actions()) {
      if (top->text() != menu || !top->menu()) continue;
      for (auto* action : top->menu()->actions())
        if (action->text() == title) return action;
    }
    return nullptr;
  }
  // The item as its menu shows it now (the menu is told it is about to show).
  QAction* shownItem(const QString& menu, const QString& title) {
    QAction* item = menuItem(menu, title);
    if (!item) return nullptr;
    for (auto* top : window_->menuBar()->actions())
      if (top->text() == menu && top->menu()) emit top->menu()->aboutToShow();
    return item;
  }
  // The text of the toast when one is up, else empty.
  QString toastShown() {
    auto* toast = window_->toast();
    return toast->isVisible() ? toast->text() : QString();
  }
  void hideToast() { window_->toast()->hide(); }
};

TEST_F(WindowCommands, EachCommandThroughTheWindowDoesItsWork) {
  auto* pane = window_->threadPane();
  struct Case {
    CommandId command;
    std::function<void()> run;  // arrange, send and check
  };
  const std::vector<Case> cases{
      {CommandId::select,
       [&] {
         const auto first = threadAt(0);
         key("x");
         EXPECT_TRUE(list_->checked().contains(first));
         EXPECT_EQ(list_->cursor(), 1);
         key("x");
         EXPECT_EQ(list_->checked().size(), 2u);
       }},
      {CommandId::selectAll,
       [&] {
         key("a", Qt::ControlModifier);
         EXPECT_TRUE(list_->allVisibleChecked());
         EXPECT_GT(list_->checked().size(), 1u);
       }},
      {CommandId::selectAllInView,
       [&] {
         key("a", Qt::ControlModifier | Qt::ShiftModifier);
         EXPECT_TRUE(QTest::qWaitFor([&] { return list_->allChecked(); }));
         EXPECT_EQ(static_cast<long long>(list_->checked().size()), list_->model()->count());
       }},
      {CommandId::extendSelectionDown,
       [&] {
         key("J", Qt::ShiftModifier);
         EXPECT_EQ(list_->checked(), (std::unordered_set<std::int64_t>{threadAt(0), threadAt(1)}));
         EXPECT_EQ(list_->cursor(), 1);
       }},
      {CommandId::extendSelectionUp,
       [&] {
         list_->moveCursor(2);
         key("K", Qt::ShiftModifier);
         EXPECT_EQ(list_->checked(), (std::unordered_set<std::int64_t>{threadAt(2), threadAt(1)}));
         EXPECT_EQ(list_->cursor(), 1);
       }},
      {CommandId::nextPane,
       [&] {
         key(Qt::Key_F6);
         EXPECT_TRUE(window_->sidebar()->table()->hasFocus());
         key(Qt::Key_F6);
         EXPECT_TRUE(list_->table()->hasFocus());
       }},
      {CommandId::nextMessage,
       [&] {
         ASSERT_TRUE(openThreadWhere([&] { return pane->detail()->messages.size() >= 2; }));
         pane->renderCurrent(0);
         key("n");
         EXPECT_EQ(pane->currentIndex(), 1);
       }},
      {CommandId::loadImages,
       [&] {
         ASSERT_TRUE(openThreadWhere([] { return true; }));
         const auto thread = pane->detail()->id;
         key("i");
         EXPECT_TRUE(pane->imagesThreads().contains(thread));
       }},
      {CommandId::alwaysLoadImages,
       [&] {
         ASSERT_TRUE(openThreadWhere([] { return true; }));
         chooseFromMenu(CommandId::alwaysLoadImages);
         EXPECT_TRUE(window_->toast()->text().startsWith(QStringLiteral("Images from ")))
             << window_->toast()->text().toStdString();
         EXPECT_TRUE(window_->toast()->text().endsWith(QStringLiteral(" will always display.")));
       }},
      {CommandId::hideSummary,
       [&] {
         ASSERT_TRUE(openThreadWhere([&] { return pane->shownSummary().has_value(); }));
         const auto thread = pane->detail()->id;
         key("I", Qt::ShiftModifier);
         EXPECT_EQ(pane->detail()->id, thread);
         EXPECT_TRUE(QTest::qWaitFor([&] { return !pane->shownSummary().has_value(); }, 30000));
         EXPECT_FALSE(pane->summaryCard()->isVisible());
       }},
      {CommandId::reportSummary,
       [&] {
         ASSERT_TRUE(openThreadWhere([&] { return pane->shownSummary().has_value(); }));
         chooseFromMenu(CommandId::reportSummary);
         EXPECT_EQ(window_->toast()->text(),
                   QStringLiteral("Thanks. The summary is hidden and your report stays on this computer."));
         EXPECT_TRUE(QTest::qWaitFor([&] { return !pane->shownSummary().has_value(); }, 30000));
         EXPECT_FALSE(pane->summaryCard()->isVisible());
       }},
      {CommandId::toggleDensity,
       [&] {
         const auto lines = [&] { return delegate_->defaults()->integer(shell::Theme::rowLinesKey).value_or(-1); };
         chooseFromMenu(CommandId::toggleDensity);
         const auto first = lines();
         EXPECT_TRUE(first == 0 || first == 1) << first;
         chooseFromMenu(CommandId::toggleDensity);
         EXPECT_EQ(lines(), 1 - first);
         chooseFromMenu(CommandId::toggleDensity);
         EXPECT_EQ(lines(), first);
       }},
      {CommandId::moveToFolder,
       [&] {
         const auto count = list_->model()->count();
         const auto thread = threadAt(0);
         key("v");
         ASSERT_TRUE(window_->paletteShown());
         auto* palette = window_->paletteView();
         ASSERT_NE(palette->picker(), nullptr);
         QTest::keyClicks(palette->field(), QStringLiteral("Archive"));
         key(Qt::Key_Return);
         EXPECT_FALSE(window_->paletteShown());
         ASSERT_TRUE(QTest::qWaitFor([&] { return list_->model()->count() == count - 1; })) << list_->model()->count();
         ASSERT_FALSE(window_->undoStack().empty());
         EXPECT_EQ(window_->undoStack().back().threads, std::vector<std::int64_t>{thread});
       }},
      {CommandId::goDrafts,
       [&] {
         key("g");
         key("d");
         ASSERT_NE(window_->source().container(), nullptr);
         EXPECT_EQ(window_->source().container()->role, bindings::ContainerRole::drafts);
       }},
      {CommandId::showMainWindow,
       [&] {
         window_->close();
         ASSERT_FALSE(window_->isVisible());
         chooseFromMenu(CommandId::showMainWindow);
         EXPECT_TRUE(window_->isVisible());
         EXPECT_TRUE(QTest::qWaitForWindowActive(window_));
       }},
  };
  for (const auto& c : cases) {
    const auto* info = window_->registry().info(c.command);
    ASSERT_NE(info, nullptr);
    SCOPED_TRACE(info->title);
    ASSERT_NO_FATAL_FAILURE(reset());
    c.run();
  }
}

// From the whole inbox Tab goes to the first split, Act (it went to Decide, skipping Act), the next
// Tab to Decide; Shift+Tab from the whole inbox goes to the last, Unsure.
TEST_F(WindowCommands, TabFromTheWholeInboxGoesToActAndShiftTabToUnsure) {
  using bindings::Triage;
  const auto shows = [&](std::optional<Triage> triage) {
    return QTest::qWaitFor([&] {
      const auto* split = window_->source().split();
      return split != nullptr && split->triage() == triage;
    });
  };
  ASSERT_NO_FATAL_FAILURE(reset());
  ASSERT_TRUE(shows(std::nullopt));
  key(Qt::Key_Tab);
  EXPECT_TRUE(shows(Triage::act)) << window_->shownTitleText().toStdString();
  key(Qt::Key_Tab);
  EXPECT_TRUE(shows(Triage::decide)) << window_->shownTitleText().toStdString();
  ASSERT_NO_FATAL_FAILURE(reset());
  key(Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_TRUE(shows(Triage::unsure)) << window_->shownTitleText().toStdString();
}

// A whole split archived, then the archive undone: the rows come back with the cursor on the first
// of them (it went to the last, so the next Return opened the split's oldest thread).
TEST_F(WindowCommands, AnUndoneArchiveOfAWholeSplitPutsTheCursorOnTheFirstRow) {
  key(Qt::Key_Tab);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->source().split() && !window_->source().split()->isAll(); }));
  ASSERT_TRUE(waitForRows(*window_));
  const std::int64_t rows = list_->model()->count();
  const std::int64_t first = threadAt(0);
  key("a", Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list_->allChecked(); }));
  key("e");
  ASSERT_TRUE(QTest::qWaitFor([&] { return list_->model()->count() == 0; }));
  key("z");
  ASSERT_TRUE(QTest::qWaitFor([&] { return list_->model()->count() == rows; }));
  EXPECT_EQ(list_->cursor(), 0);
  EXPECT_EQ(threadAt(list_->cursor()), first);
}

// `e`, then `z`: the thread comes back with the cursor on it, in the list and in the reader, so
// that a second `e` archives it again (the cursor stayed on the row after it, and the second
// archive took another thread).
TEST_F(WindowCommands, AnUndoneArchivePutsTheCursorOnTheThreadThatCameBack) {
  for (const bool inReader : {false, true}) {
    SCOPED_TRACE(inReader ? "in the reader" : "in the list");
    ASSERT_NO_FATAL_FAILURE(reset());
    const std::int64_t rows = list_->model()->count();
    ASSERT_GT(rows, 4);
    list_->moveCursor(2);
    const std::int64_t archived = threadAt(2);
    const std::int64_t next = threadAt(3);
    if (inReader) {
      key(Qt::Key_Return);
      ASSERT_TRUE(QTest::qWaitFor([&] { return window_->openThread() == archived; }));
    }
    key("e");
    ASSERT_TRUE(QTest::qWaitFor([&] { return list_->model()->count() == rows - 1; }));
    ASSERT_EQ(list_->cursorThread(), next);
    if (inReader) ASSERT_TRUE(QTest::qWaitFor([&] { return window_->openThread() == next; }));
    key("z");
    ASSERT_TRUE(QTest::qWaitFor([&] { return list_->model()->count() == rows; }));
    EXPECT_EQ(list_->cursor(), 2);
    EXPECT_EQ(list_->cursorThread(), archived);
    if (inReader) EXPECT_TRUE(QTest::qWaitFor([&] { return window_->openThread() == archived; }));
    key("e");
    ASSERT_TRUE(QTest::qWaitFor([&] { return list_->model()->count() == rows - 1; }));
    ASSERT_FALSE(window_->undoStack().empty());
    EXPECT_EQ(window_->undoStack().back().threads, std::vector<std::int64_t>{archived});
    key("z");
    ASSERT_TRUE(QTest::qWaitFor([&] { return list_->model()->count() == rows; }));
  }
}

// Edit's Undo and Redo are enabled exactly when there is something to undo or redo, in the window's
// history or, with the keyboard in a text field, in the field's own; their keys do nothing while
// the item would be disabled ("Nothing to undo" came up with nothing done).
TEST_F(WindowCommands, UndoAndRedoAreEnabledOnlyWithSomethingToUndoOrRedo) {
  ASSERT_NO_FATAL_FAILURE(reset());
  ASSERT_TRUE(window_->undoStack().empty());
  QAction* undo = shownItem("Edit", "Undo");
  ASSERT_NE(undo, nullptr);
  QAction* redo = menuItem("Edit", "Redo");
  ASSERT_NE(redo, nullptr);
  EXPECT_FALSE(undo->isEnabled());
  EXPECT_FALSE(redo->isEnabled());
  hideToast();
  key("z", Qt::ControlModifier);
  key("z", Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(toastShown(), QString());

  const auto count = list_->model()->count();
  key("e");
  ASSERT_TRUE(QTest::qWaitFor([&] { return list_->model()->count() == count - 1; }));
  EXPECT_TRUE(shownItem("Edit", "Undo")->isEnabled());
  EXPECT_FALSE(redo->isEnabled());

  shownItem("Edit", "Undo")->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return list_->model()->count() == count; }));
  EXPECT_FALSE(shownItem("Edit", "Undo")->isEnabled());
  EXPECT_TRUE(redo->isEnabled());

  key("z", Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list_->model()->count() == count - 1; }));
  EXPECT_TRUE(shownItem("Edit", "Undo")->isEnabled());
  EXPECT_FALSE(redo->isEnabled());
  key("z", Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list_->model()->count() == count; }));

  // In the search field the items follow the field's typing, whatever the window holds.
  key("z", Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list_->model()->count() == count - 1; }));
  auto* field = window_->mainToolbar()->searchField();
  field->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));
  EXPECT_FALSE(shownItem("Edit", "Undo")->isEnabled());
  QTest::keyClicks(field, QStringLiteral("q"));
  EXPECT_TRUE(shownItem("Edit", "Undo")->isEnabled());
  EXPECT_FALSE(redo->isEnabled());
  window_->endSearch(true);
}

// A menu item's shortcut is settled as its key is pressed: Send, enabled when its menu was last
// opened while writing, no longer sends from an open thread once the message is gone ("Nothing is
// being written" answered the key).
TEST_F(WindowCommands, AShortcutRunsOnlyWhatItsMenuItemWouldRunNow) {
  ASSERT_NO_FATAL_FAILURE(reset());
  key("c");
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->composeFlow()->composer() != nullptr; }));
  EXPECT_TRUE(shownItem("Message", "Send")->isEnabled());
  window_->composeFlow()->discardComposer();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->composeFlow()->composer() == nullptr; }));
  ASSERT_NO_FATAL_FAILURE(reset());
  ASSERT_TRUE(openThreadWhere([] { return true; }));
  window_->threadPane()->setFocus();
  hideToast();
  key(Qt::Key_Return, Qt::ControlModifier);
  key(Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(toastShown(), QString());
  EXPECT_FALSE(menuItem("Message", "Send")->isEnabled());
  EXPECT_TRUE(window_->isThreadOpen());
}

// Escape and Ctrl+W close the settings window, on each pane, and the keyboard goes back to the
// mail window's widget that had it (under a display without a window manager, as here, nothing
// else would hand it back).
TEST_F(WindowCommands, EscapeAndCtrlWCloseSettings) {
  for (const QKeyCombination keys : {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::ControlModifier, Qt::Key_W)}) {
    SCOPED_TRACE(QKeySequence(keys).toString().toStdString());
    for (const auto pane : {shell::SettingsWindow::Pane::general, shell::SettingsWindow::Pane::labels}) {
      ASSERT_NO_FATAL_FAILURE(reset());
      window_->activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
      QWidget* before = QApplication::focusWidget();
      ASSERT_NE(before, nullptr);
      key(",", Qt::ControlModifier);
      auto* settings = delegate_->settings();
      ASSERT_NE(settings, nullptr);
      ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
      settings->selectTab(pane);
      QWidget* focus = QApplication::focusWidget();
      ASSERT_NE(focus, nullptr);
      ASSERT_EQ(focus->window(), settings);
      QTest::keyClick(focus, keys.key(), keys.keyboardModifiers());
      EXPECT_TRUE(QTest::qWaitFor([&] { return !settings->isVisible(); }));
      EXPECT_TRUE(QTest::qWaitForWindowActive(window_));
      EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == before; }))
          << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "no widget")
          << " has the keyboard";
    }
  }
}

// Escape and Ctrl+W close the README window as they close the settings (before, both did
// nothing there), and the keyboard goes back to the mail window's widget that had it.
TEST_F(WindowCommands, EscapeAndCtrlWCloseTheReadme) {
  const QString readme = folder_->filePath(QStringLiteral("README.md"));
  {
    QFile text(readme);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("# Velmorant\n\n## Connecting a Gmail account\n\nSteps.\n");
  }
  for (const QKeyCombination keys : {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::ControlModifier, Qt::Key_W)}) {
    SCOPED_TRACE(QKeySequence(keys).toString().toStdString());
    ASSERT_NO_FATAL_FAILURE(reset());
    QWidget* before = QApplication::focusWidget();
    ASSERT_NE(before, nullptr);
    const QPointer<shell::ReadmeWindow> shown = shell::ReadmeWindow::showAt(readme.toStdString(), QString());
    ASSERT_FALSE(shown.isNull());
    ASSERT_TRUE(QTest::qWaitForWindowActive(shown));
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    ASSERT_EQ(focus->window(), shown.data());
    QTest::keyClick(focus, keys.key(), keys.keyboardModifiers());
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.isNull() || !shown->isVisible(); }));
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == before; }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "no widget")
        << " has the keyboard";
    delete shown.data();
  }
}

}  // namespace
}  // namespace velmorant::window

// Where the keyboard is: in every text field of the window the text-editing keys edit text and run
// no mail command, and a toast's Undo leaves the keyboard where it was.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <functional>
#include <string>

#include <velmorant/shell/compose/compose_flow.hpp>
#include <velmorant/shell/compose/compose_text_view.hpp>
#include <velmorant/shell/compose/composer.hpp>
#include <velmorant/shell/list/list_table_view.hpp>
#include <velmorant/shell/list/list_view_controller.hpp>
#include <velmorant/shell/palette/palette_view.hpp>
#include <velmorant/shell/palette/toast_view.hpp>
#include <velmorant/shell/session/timer_source.hpp>
#include <velmorant/window/app_delegate.hpp>
#include <velmorant/window/main_toolbar.hpp>
#include <velmorant/window/main_window_controller.hpp>

#include "demo_window.hpp"

namespace velmorant::window {
namespace {

using bindings::CommandId;

class FocusKeys : public DemoWindow {
 protected:
  using DemoWindow::key;
  void key(char letter) { QTest::keyClick(QApplication::focusWidget(), letter); }
  void type(const char* text) { QTest::keyClicks(QApplication::focusWidget(), QString::fromUtf8(text)); }
};

// A field's text, selection and cursor, whatever kind of editor it is.
struct Field {
  QWidget* widget = nullptr;
  [[nodiscard]] QString text() const {
    if (auto* line = qobject_cast<QLineEdit*>(widget)) return line->text();
    return static_cast<QTextEdit*>(widget)->toPlainText();
  }
  [[nodiscard]] QString selected() const {
    if (auto* line = qobject_cast<QLineEdit*>(widget)) return line->selectedText();
    return static_cast<QTextEdit*>(widget)->textCursor().selectedText();
  }
  [[nodiscard]] int cursor() const {
    if (auto* line = qobject_cast<QLineEdit*>(widget)) return line->cursorPosition();
    return static_cast<QTextEdit*>(widget)->textCursor().position();
  }
};

TEST_F(FocusKeys, TextEditingKeysEditTheFieldAndRunNoCommand) {
  struct Case {
    const char* field;
    std::function<QWidget*(MainWindowController&)> open;
  };
  const Case cases[] = {
      {"search", [](MainWindowController& window) -> QWidget* {
         window.perform(CommandId::search);
         return window.mainToolbar()->searchField();
       }},
      {"command palette", [](MainWindowController& window) -> QWidget* {
         window.perform(CommandId::commandPalette);
         return window.paletteView()->field();
       }},
      {"message subject", [](MainWindowController& window) -> QWidget* {
         window.perform(CommandId::compose);
         auto* composer = window.composeFlow()->composer();
         if (composer == nullptr) return nullptr;
         composer->subjectField()->setFocus();
         return composer->subjectField();
       }},
      {"message body", [](MainWindowController& window) -> QWidget* {
         window.perform(CommandId::compose);
         auto* composer = window.composeFlow()->composer();
         if (composer == nullptr) return nullptr;
         composer->editor()->setFocus();
         return composer->editor();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    relaunch();
    Field field{c.open(*window_)};
    ASSERT_NE(field.widget, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field.widget; }));
    const auto* composer = window_->composeFlow()->composer();
    const std::size_t undo = window_->undoStack().size();
    // After each key: the keyboard is still in the field, and nothing a mail command does
    // happened (no thread checked, archived or opened, no composer opened or closed, no chord).
    const auto unchanged = [&](const char* after) {
      SCOPED_TRACE(after);
      EXPECT_EQ(QApplication::focusWidget(), field.widget);
      EXPECT_TRUE(list_->checked().empty());
      EXPECT_EQ(window_->undoStack().size(), undo);
      EXPECT_FALSE(window_->isThreadOpen());
      EXPECT_EQ(window_->composeFlow()->composer(), composer);
      EXPECT_FALSE(window_->chordPrefix().has_value());
    };

    // Letters that are commands in the list: archive, forward, next, select.
    type("efjx");
    EXPECT_EQ(field.text(), "efjx");
    unchanged("letters");
    key(Qt::Key_Home);
    EXPECT_EQ(field.cursor(), 0);
    unchanged("Home");
    key(Qt::Key_End);
    EXPECT_EQ(field.cursor(), 4);
    unchanged("End");
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(field.selected(), "efjx");
    unchanged("Ctrl+A");
    QApplication::clipboard()->clear();
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "efjx");
    unchanged("Ctrl+C");
    key(Qt::Key_End);
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field.text(), "efjxefjx");
    unchanged("Ctrl+V");
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(field.text(), "efjx");
    unchanged("Ctrl+Z");
  }
}

TEST_F(FocusKeys, TheSearchFieldsClearButtonComesWithItsTextAndEmptiesIt) {
  const auto inbox = list_->model();
  auto* field = window_->mainToolbar()->searchField();
  EXPECT_FALSE(field->isClearButtonEnabled());
  window_->perform(CommandId::search);
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }));
  type("the");
  ASSERT_TRUE(field->isClearButtonEnabled());
  ASSERT_NE(window_->search(), nullptr);
  auto* clear = field->findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction"));
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(clear->text(), QStringLiteral("Clear search"));
  EXPECT_EQ(clear->toolTip(), QStringLiteral("Clear search"));
  // The button the field shows for it, clicked.
  QToolButton* button = nullptr;
  for (auto* b : field->findChildren<QToolButton*>())
    if (b->defaultAction() == clear) button = b;
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(field->text().isEmpty());
  EXPECT_EQ(window_->search(), nullptr);
  EXPECT_EQ(list_->model(), inbox);
}

// A folder with no mail shows its empty state in place of the rows, and the keyboard stays with
// the list there: single-key commands still run (the hidden rows handed it on to the search field,
// which typed them).
TEST_F(FocusKeys, AnEmptyFolderKeepsTheKeyboardForCommands) {
  key('g');
  key('d');  // the demo mailbox's Drafts holds nothing
  ASSERT_TRUE(QTest::qWaitFor([&] { return list_->model()->count() == 0 && list_->table()->isHidden(); }));
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  EXPECT_NE(focus, window_->mainToolbar()->searchField());
  EXPECT_TRUE(list_->isAncestorOf(focus)) << focus->metaObject()->className();
  key('g');
  key('i');
  EXPECT_TRUE(waitForRows(*window_));
  EXPECT_TRUE(list_->table()->hasFocus());
  EXPECT_TRUE(window_->mainToolbar()->searchField()->text().isEmpty());
}

TEST_F(FocusKeys, AToastsUndoLeavesTheKeyboardWhereItWas) {
  struct Case {
    const char* from;
    bool reader;
  };
  for (const Case c : {Case{"the list", false}, Case{"the reader", true}}) {
    SCOPED_TRACE(c.from);
    relaunch();
    if (c.reader) {
      key(Qt::Key_Return);
      ASSERT_TRUE(window_->isThreadOpen());
    }
    QWidget* before = QApplication::focusWidget();
    ASSERT_NE(before, nullptr);
    ASSERT_NE(before, window_->mainToolbar()->searchField());
    const auto count = list_->model()->count();
    key('e');  // archive, with an undo toast
    ASSERT_TRUE(QTest::qWaitFor([&] { return list_->model()->count() == count - 1; }));
    auto* undo = window_->toast()->undoButton();
    ASSERT_TRUE(undo->isVisible());
    before = QApplication::focusWidget();
    QTest::mouseClick(undo, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list_->model()->count() == count; }));
    EXPECT_EQ(QApplication::focusWidget(), before);
    EXPECT_NE(QApplication::focusWidget(), window_->mainToolbar()->searchField());
    // The next key is a command again, not text in the search field.
    const int cursor = list_->cursor();
    key('j');
    EXPECT_TRUE(window_->mainToolbar()->searchField()->text().isEmpty());
    EXPECT_EQ(list_->cursor(), cursor + 1);
  }
}

}  // namespace
}  // namespace velmorant::window

// Where the keyboard goes, in the real window on the demo mailbox: after a toast's action, a
// dialog, the palette, a picker, the shortcut sheet or a menu closes, the keyboard is back where
// it was, in the list and in the reader.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <functional>
#include <iostream>
#include <string>

#include <velmorant/shell/palette/palette_view.hpp>
#include <velmorant/shell/palette/shortcut_sheet_view.hpp>
#include <velmorant/shell/palette/toast_view.hpp>
#include <velmorant/shell/reader/thread_view_controller.hpp>
#include <velmorant/shell/settings/settings_window.hpp>
#include <velmorant/window/about_dialog.hpp>

#include "demo_window.hpp"

namespace velmorant::window {
namespace {

using bindings::CommandId;

// Cases known to fail while their mends are under way: remove an entry when its mend lands (the
// test says which entries pass now).
const std::vector<std::string> kKnownFocusFaults{};

bool known(const std::string& name) {
  return std::find(kKnownFocusFaults.begin(), kKnownFocusFaults.end(), name) != kKnownFocusFaults.end();
}

std::string focusName(const QWidget* widget) {
  if (!widget) return "nothing";
  std::string name = widget->metaObject()->className();
  if (!widget->objectName().isEmpty()) name += "#" + widget->objectName().toStdString();
  if (!widget->accessibleName().isEmpty()) name += " [" + widget->accessibleName().toStdString() + "]";
  return name;
}

class WindowFocus : public DemoWindow {
 protected:
  // Reports a case's outcome against the table of known faults.
  void verdict(const std::string& name, bool passed, const std::string& detail) {
    if (known(name)) {
      if (passed) std::cout << "known focus fault no longer seen (remove its entry): " << name << "\n";
      return;
    }
    EXPECT_TRUE(passed) << name << ": " << detail;
  }

  QAction* menuItem(const QString& text) {
    for (auto* action : window_->menuBar()->findChildren<QAction*>())
      if (action->text().remove(QLatin1Char('&')).startsWith(text)) return action;
    return nullptr;
  }
};

TEST_F(WindowFocus, KeyboardReturnsWhereItWasAfterEachPassingSurface) {
  struct Case {
    const char* name;
    std::function<void()> visit;  // opens the surface and leaves it as a person does
  };
  const auto escape = [&] { key(Qt::Key_Escape); };
  const std::vector<Case> cases{
      {"palette",
       [&] {
         key("k", Qt::ControlModifier);
         ASSERT_TRUE(window_->paletteShown());
         escape();
         ASSERT_FALSE(window_->paletteShown());
       }},
      {"move picker",
       [&] {
         key("v");
         ASSERT_TRUE(window_->paletteShown());
         escape();
         ASSERT_FALSE(window_->paletteShown());
       }},
      {"label picker",
       [&] {
         key("l");
         ASSERT_TRUE(window_->paletteShown());
         escape();
         ASSERT_FALSE(window_->paletteShown());
       }},
      {"shortcut sheet",
       [&] {
         key("?", Qt::ShiftModifier);
         ASSERT_NE(window_->shortcutSheet(), nullptr);
         escape();
         ASSERT_EQ(window_->shortcutSheet(), nullptr);
       }},
      {"menu",
       [&] {
         QMenu* menu = window_->menuBar()->actions().front()->menu();
         ASSERT_NE(menu, nullptr);
         menu->popup(window_->mapToGlobal(QPoint(10, 10)));
         ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
         QTest::keyClick(menu, Qt::Key_Escape);
         ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }));
       }},
      {"about dialog",
       [&] {
         QAction* about = menuItem(QStringLiteral("About"));
         ASSERT_NE(about, nullptr);
         about->trigger();
         auto* dialog = AboutDialog::shown();
         ASSERT_NE(dialog, nullptr);
         ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
         QTest::keyClick(dialog, Qt::Key_Escape);
         ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }));
         window_->activateWindow();  // the desktop's window manager does this; the test display has none
       }},
      {"settings window",
       [&] {
         key(",", Qt::ControlModifier);
         auto* settings = delegate_->settings();
         ASSERT_NE(settings, nullptr);
         ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
         settings->close();
         window_->activateWindow();  // as the window manager does
       }},
      {"toast undo",
       [&] {
         key("e");
         auto* toast = window_->toast();
         ASSERT_TRUE(QTest::qWaitFor([&] { return toast->isVisible() && toast->undoButton()->isVisible(); }));
         const auto done = window_->undoStack().size();
         QTest::mouseClick(toast->undoButton(), Qt::LeftButton);
         ASSERT_TRUE(QTest::qWaitFor([&] { return window_->undoStack().size() == done - 1; }));
       }},
  };
  for (const bool inThread : {false, true}) {
    for (const auto& c : cases) {
      const std::string name = std::string(c.name) + (inThread ? " (thread open)" : " (list)");
      SCOPED_TRACE(name);
      if (window_->isThreadOpen()) window_->closeThread();
      list_->moveCursor(0);
      list_->table()->setFocus();
      if (inThread) {
        key(Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_->isThreadOpen(); }));
      }
      ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
      QWidget* before = QApplication::focusWidget();
      ASSERT_NE(before, nullptr);
      ASSERT_NO_FATAL_FAILURE(c.visit());
      const bool back = QTest::qWaitFor([&] { return window_->isActiveWindow() && QApplication::focusWidget() == before; });
      verdict(name, back, "the keyboard is on " + focusName(QApplication::focusWidget()) + ", was on " + focusName(before));
    }
  }
}

}  // namespace
}  // namespace velmorant::window

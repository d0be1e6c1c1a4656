// Every window and dialog of the program, opened on the demo store, read through the accessibility
// tree: each control a person can operate (buttons, fields, combo boxes, check boxes, lists, tool
// buttons) has a name a screen reader can speak.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QIcon>
#include <QListView>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QToolBar>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <velmorant/shell/accounts/add_account_sheet.hpp>
#include <velmorant/shell/compose/compose_flow.hpp>
#include <velmorant/shell/compose/composer.hpp>
#include <velmorant/shell/list/list_table_view.hpp>
#include <velmorant/shell/list/list_view_controller.hpp>
#include <velmorant/shell/palette/palette_view.hpp>
#include <velmorant/shell/palette/shortcut_sheet_view.hpp>
#include <velmorant/shell/reader/triage_panel_view.hpp>
#include <velmorant/shell/settings/settings_window.hpp>
#include <velmorant/window/about_dialog.hpp>
#include <velmorant/window/app_delegate.hpp>
#include <velmorant/window/attachment_preview.hpp>
#include <velmorant/window/main_window_controller.hpp>

#include "demo_options.hpp"
#include "demo_window.hpp"

namespace velmorant::window {
namespace {

using bindings::CommandId;

// A widget a person operates (parts that belong to another control, such as a combo box's field
// or a scroll area's bars, are spoken through that control).
bool isControl(const QWidget* widget) {
  const QWidget* parent = widget->parentWidget();
  if (qobject_cast<const QLineEdit*>(widget))
    return !qobject_cast<const QAbstractSpinBox*>(parent) && !qobject_cast<const QComboBox*>(parent);
  if (qobject_cast<const QAbstractButton*>(widget)) return !qobject_cast<const QTabBar*>(parent);
  if (qobject_cast<const QAbstractSlider*>(widget)) return !qobject_cast<const QScrollBar*>(widget);
  return qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractItemView*>(widget) ||
         qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QTabBar*>(widget) ||
         (qobject_cast<const QTextEdit*>(widget) && !static_cast<const QTextEdit*>(widget)->isReadOnly()) ||
         qobject_cast<const QPlainTextEdit*>(widget);
}

QString describe(const QWidget* widget) {
  QString text = QString::fromLatin1(widget->metaObject()->className());
  if (!widget->objectName().isEmpty()) text += QStringLiteral(" \"") + widget->objectName() + QStringLiteral("\"");
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget); button && !button->toolTip().isEmpty())
    text += QStringLiteral(" tip \"") + button->toolTip() + QStringLiteral("\"");
  QStringList chain;
  for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget())
    chain << QString::fromLatin1(up->metaObject()->className());
  return text + QStringLiteral(" in ") + chain.join(QStringLiteral(" < "));
}

// The shown controls under `top` (itself included) whose accessible name is empty.
QStringList unnamedControls(QWidget* top) {
  QList<QWidget*> widgets = top->findChildren<QWidget*>();
  widgets.prepend(top);
  QStringList unnamed;
  for (QWidget* widget : widgets) {
    if (!widget->isVisible() || !isControl(widget)) continue;
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
    if (!node || node->text(QAccessible::Name).trimmed().isEmpty()) unnamed << describe(widget);
  }
  // A toolbar's actions are spoken through their buttons: each needs text or a name.
  for (QToolBar* bar : top->findChildren<QToolBar*>()) {
    for (QAction* action : bar->actions()) {
      if (action->isSeparator() || !action->isVisible()) continue;
      QWidget* button = bar->widgetForAction(action);
      if (button == nullptr || !isControl(button)) continue;  // a spacer or a holder of controls
      QAccessibleInterface* node = QAccessible::queryAccessibleInterface(button);
      if (!node || node->text(QAccessible::Name).trimmed().isEmpty())
        unnamed << QStringLiteral("toolbar action ") + describe(button);
    }
  }
  unnamed.removeDuplicates();
  return unnamed;
}

// The walk finds what a screen reader could not name: an icon-only button, a bare field and list;
// it passes over a named button, a field with a name and a hidden control.
TEST(AccessibilityWalk, FindsTheControlsWithoutANameAndOnlyThose) {
  QWidget top;
  auto* iconOnly = new QToolButton(&top);
  iconOnly->setIcon(QIcon::fromTheme(QStringLiteral("edit-clear")));
  new QLineEdit(&top);
  new QListView(&top);
  (new QPushButton(QStringLiteral("Continue"), &top))->setObjectName(QStringLiteral("named"));
  (new QLineEdit(&top))->setAccessibleName(QStringLiteral("Search mail"));
  auto* hidden = new QToolButton(&top);
  hidden->setVisible(false);
  auto* layout = new QVBoxLayout(&top);
  for (QWidget* child : top.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) layout->addWidget(child);
  hidden->hide();
  top.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
  const QStringList unnamed = unnamedControls(&top);
  EXPECT_EQ(unnamed.size(), 3) << unnamed.join(QStringLiteral("\n")).toStdString();
  for (const char* kind : {"QToolButton", "QLineEdit", "QListView"})
    EXPECT_EQ(unnamed.filter(QString::fromLatin1(kind) + QStringLiteral(" in ")).size(), 1) << kind;
}

class AccessibleWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    delegate_ = std::make_unique<AppDelegate>(demoWindowOptions(folder_.path().toStdString()));
    delegate_->didFinishLaunching();
    window_ = delegate_->mainWindow();
    ASSERT_NE(window_, nullptr);
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    ASSERT_TRUE(waitForRows(*window_));
    window_->list()->table()->setFocus();
  }

  void TearDown() override {
    delegate_.reset();
    QCoreApplication::processEvents();
  }

  // Shows `widget` (a window of its own or a part of the main window) and walks it.
  void expectNamed(const std::string& surface, QWidget* widget) {
    ASSERT_NE(widget, nullptr) << surface;
    ASSERT_TRUE(QTest::qWaitFor([&] { return widget->isVisible(); }, 5000)) << surface << " is not shown";
    QCoreApplication::processEvents();
    const QStringList unnamed = unnamedControls(widget);
    EXPECT_TRUE(unnamed.isEmpty()) << surface << ": controls without an accessible name:\n  "
                                   << unnamed.join(QStringLiteral("\n  ")).toStdString();
    ++walked_;
  }

  QTemporaryDir folder_;
  std::unique_ptr<AppDelegate> delegate_;
  MainWindowController* window_ = nullptr;
  int walked_ = 0;
};

TEST_F(AccessibleWindows, EveryWindowAndDialogNamesItsControls) {
  // The main window and the parts it shows in place.
  struct Surface {
    const char* name;
    std::function<QWidget*()> open;
    std::function<void()> close;
  };
  const std::vector<Surface> inWindow{
      {"main window", [&] { return static_cast<QWidget*>(window_); }, [] {}},
      {"main window with a thread open",
       [&] {
         window_->perform(CommandId::openThread);
         return static_cast<QWidget*>(window_);
       },
       [&] { window_->perform(CommandId::back); }},
      {"command palette",
       [&] {
         window_->perform(CommandId::commandPalette);
         return static_cast<QWidget*>(window_->paletteView());
       },
       [&] { window_->closePalette(); }},
      {"move picker",
       [&] {
         window_->openMovePicker();
         return static_cast<QWidget*>(window_->paletteView());
       },
       [&] { window_->closePalette(); }},
      {"label picker",
       [&] {
         window_->perform(CommandId::labelPicker);
         return static_cast<QWidget*>(window_->paletteView());
       },
       [&] { window_->closePalette(); }},
      {"shortcut sheet",
       [&] {
         window_->perform(CommandId::shortcutSheet);
         return static_cast<QWidget*>(window_->shortcutSheet());
       },
       [&] { QTest::keyClick(window_->shortcutSheet(), Qt::Key_Escape); }},
      {"triage panel",
       [&] {
         window_->perform(CommandId::triagePanel);
         return static_cast<QWidget*>(window_->triagePanelView());
       },
       [&] { window_->closeTriagePanel(); }},
      {"search",
       [&] {
         window_->focusSearchField();
         window_->setSearchText(QStringLiteral("plan"));
         return static_cast<QWidget*>(window_);
       },
       [&] { window_->endSearch(true); }},
      {"composer",
       [&] {
         window_->perform(CommandId::compose);
         auto* composer = window_->composeFlow()->composer();
         return composer ? static_cast<QWidget*>(composer) : nullptr;
       },
       [] {}},
  };
  for (const auto& surface : inWindow) {
    expectNamed(surface.name, surface.open());
    surface.close();
    QCoreApplication::processEvents();
  }

  // The settings window, each pane in turn.
  window_->perform(CommandId::settings);
  auto* settings = delegate_->settings();
  ASSERT_NE(settings, nullptr);
  for (const auto& [pane, name] : std::vector<std::pair<shell::SettingsWindow::Pane, const char*>>{
           {shell::SettingsWindow::Pane::general, "settings, General"},
           {shell::SettingsWindow::Pane::accounts, "settings, Accounts"},
           {shell::SettingsWindow::Pane::labels, "settings, Labels"},
           {shell::SettingsWindow::Pane::intelligence, "settings, Intelligence"}}) {
    settings->selectTab(pane);
    expectNamed(name, settings);
  }
  settings->close();

  // About.
  auto* about = AboutDialog::show(window_->registry());
  expectNamed("about", about);
  about->close();

  // The add-account sheet over the window.
  shell::AddAccountSheet sheet({{bindings::ProviderKind::graph, "Microsoft", "Reads and sends your mail."},
                                {bindings::ProviderKind::gmail, "Google", "Reads and sends your mail."}},
                               false, bindings::AccountColour::blue, window_);
  sheet.show();
  expectNamed("add-account sheet", &sheet);
  sheet.cancel();

  // The attachment preview on a text file.
  QFile text(folder_.filePath(QStringLiteral("notes.txt")));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("Notes for the week.\n");
  text.close();
  AttachmentPreview preview;
  preview.setFiles({QUrl::fromLocalFile(text.fileName())}, 0);
  preview.show();
  expectNamed("attachment preview", &preview);
  preview.close();

  EXPECT_EQ(walked_, static_cast<int>(inWindow.size()) + 4 + 3);
}

// A mail body takes the focus once every view with an accessibility of its own was shown (the
// status bar, the triage panel, the composer): the accessibility asked of the body's parts, which
// are the web engine's, is answered without reading those objects as ours (asking them their type
// crashed the sanitized build: the engine's classes carry no type information).
class AccessibleBody : public DemoWindow {
 protected:
  AccessibleBody() { withBodies_ = true; }
};

TEST_F(AccessibleBody, AMailBodyTakesTheFocusAfterEveryViewWithAnAccessibilityOfItsOwn) {
  window_->perform(CommandId::triagePanel);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->triagePanelView() != nullptr; }));
  key(Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->triagePanelView() == nullptr; }));
  window_->perform(CommandId::compose);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->composeFlow()->composer() != nullptr; }));
  window_->composeFlow()->discardComposer();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->composeFlow()->composer() == nullptr; }));
  list_->table()->setFocus();
  list_->moveCursor(0);
  key(Qt::Key_Return);
  QWidget* body = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (auto* view : window_->findChildren<QWidget*>())
          if (view->inherits("QWebEngineView") && view->isVisible()) body = view;
        return body != nullptr;
      },
      20000));
  body->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() && body->isAncestorOf(QApplication::focusWidget()); }));
  // Its parts are asked of the accessibility as a screen reader would.
  for (QObject* part : body->findChildren<QObject*>()) (void)QAccessible::queryAccessibleInterface(part);
  EXPECT_TRUE(window_->isThreadOpen());
}

}  // namespace
}  // namespace velmorant::window

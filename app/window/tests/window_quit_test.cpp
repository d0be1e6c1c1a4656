// Quitting with Ctrl+Q, run in the application's own event loop as the program runs it: the quit
// ends that loop only once every window has closed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <velmorant/shell/links/readme_link.hpp>
#include <velmorant/shell/settings/settings_window.hpp>
#include <velmorant/window/attachment_preview.hpp>
#include <velmorant/window/attachment_system.hpp>

#include "demo_window.hpp"

namespace velmorant::window {
namespace {

// Presses Ctrl+Q in `pressed` (in its focused widget, if it has one) once the application's event
// loop runs, and runs that loop: its exit status, or 1 when the loop was still running after 5 s,
// which the key did not end.
int pressCtrlQAndRun(QWidget* pressed) {
  QPointer<QWidget> target(pressed);
  QTimer::singleShot(0, pressed, [target] {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus != nullptr && focus->window() == target ? focus : target.data(), Qt::Key_Q,
                    Qt::ControlModifier);
  });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  guard.start(5000);
  return QApplication::exec();
}

// Ctrl+Q quits with the settings open, pressed in the mail window or in the settings: every
// window goes and the program's event loop ends (before, the mail window hid, the settings
// stayed and the loop ran on; in the settings the key did nothing).
TEST_F(DemoWindow, CtrlQQuitsWithTheSettingsOpen) {
  for (const bool inSettings : {false, true}) {
    SCOPED_TRACE(inSettings ? "pressed in the settings" : "pressed in the mail window");
    if (inSettings) ASSERT_NO_FATAL_FAILURE(relaunch());
    delegate_->showSettings(false);
    shell::SettingsWindow* settings = delegate_->settings();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    QWidget* pressed = inSettings ? static_cast<QWidget*>(settings) : window_;
    pressed->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pressed));

    EXPECT_EQ(pressCtrlQAndRun(pressed), 0) << "the program ran on after Ctrl+Q";
    EXPECT_FALSE(settings->isVisible());
    EXPECT_FALSE(window_->isVisible());
  }
}

// Ctrl+Q quits from the program's other windows too, the README and the attachment preview: every
// window goes and the loop ends (before, the key did nothing in either).
TEST_F(DemoWindow, CtrlQQuitsFromTheReadmeAndThePreview) {
  for (const bool inPreview : {false, true}) {
    SCOPED_TRACE(inPreview ? "pressed in the preview" : "pressed in the README");
    if (inPreview) ASSERT_NO_FATAL_FAILURE(relaunch());
    QPointer<QWidget> pressed;
    if (inPreview) {
      const QString file = folder_->filePath(QStringLiteral("notes.txt"));
      QFile text(file);
      ASSERT_TRUE(text.open(QIODevice::WriteOnly));
      text.write("Notes for the meeting\n");
      text.close();
      ASSERT_NE(window_->attachmentActionsIfReady(), nullptr);  // makes the attachment system
      window_->attachmentSystem()->preview({QUrl::fromLocalFile(file)}, 0);
      pressed = window_->findChild<AttachmentPreview*>();
    } else {
      const QString readme = folder_->filePath(QStringLiteral("README.md"));
      QFile text(readme);
      ASSERT_TRUE(text.open(QIODevice::WriteOnly));
      text.write("# Velmorant\n\n## Connecting a Gmail account\n\nSteps.\n");
      text.close();
      pressed = shell::ReadmeWindow::showAt(readme.toStdString(), QString());
    }
    ASSERT_NE(pressed, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pressed));
    pressed->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pressed));

    EXPECT_EQ(pressCtrlQAndRun(pressed), 0) << "the program ran on after Ctrl+Q";
    EXPECT_TRUE(pressed.isNull() || !pressed->isVisible());
    EXPECT_FALSE(window_->isVisible());
  }
}

}  // namespace
}  // namespace velmorant::window

// The window with its pool of web views, as the program runs it: no web engine until the first
// body, which loads the mail engine module from beside the program and renders; then the delegate
// (window, pool, core) ending while the application object still lives, as at quit.
#include <gtest/gtest.h>

#include <QImage>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <velmorant/window/app_delegate.hpp>
#include <velmorant/render/mail_view.hpp>
#include <velmorant/shell/reader/thread_view_controller.hpp>
#include <velmorant/window/main_window_controller.hpp>

#include "velmorant/build_paths.h"
#include "demo_options.hpp"
#include "demo_window.hpp"
#include "screen_check.hpp"

namespace velmorant::window {
namespace {

using bindings::CommandId;

TEST(WindowWithPool, EndsCleanlyAfterABodyRendered) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  AppDelegate::Options options = demoWindowOptions(folder.path().toStdString());
  options.makePool = true;
  auto delegate = std::make_unique<AppDelegate>(options);
  launchWithoutModels(*delegate);
  if (HasFatalFailure()) return;
  MainWindowController* window = delegate->mainWindow();
  ASSERT_TRUE(waitForRows(*window));
  QTest::qWait(200);  // the launch's deferred work runs
  EXPECT_EQ(window->pool(), nullptr);  // nothing of the web engine at launch
  int shown = 0;
  window->onThreadShown = [&shown] { ++shown; };
  window->perform(CommandId::openThread);
  ASSERT_TRUE(window->isThreadOpen());
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->pool() != nullptr; }, 20'000));  // the first body made it
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown > 0; }, 20'000));
  auto* reader = window->threadPane();
  ASSERT_NE(reader->current(), nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return reader->current()->shownDocument().has_value(); }, 20'000));
  EXPECT_FALSE(reader->pendingNote()->isVisible()) << reader->pendingNote()->text().toStdString();
  window->onThreadShown = nullptr;
  QTest::qWait(1000);  // the pool warms up
  delegate.reset();
  QTest::qWait(200);
}

class WindowWithBodies : public DemoWindow {
 protected:
  WindowWithBodies() { withBodies_ = true; }
};

// After a mail body was shown and the reader left, a menu closing over the main window leaves the
// window's own picture on the screen: it stayed painted (on X11 without a compositor) until that
// part of the window was drawn again. What the X server shows is compared with the window's
// widgets drawn afresh.
TEST_F(WindowWithBodies, AClosedMenuLeavesTheWindowsPictureAfterABodyWasShown) {
  window_->perform(CommandId::openThread);
  ASSERT_TRUE(window_->isThreadOpen());
  auto* reader = window_->threadPane();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return reader->current() != nullptr && reader->current()->shownDocument().has_value(); }, 20'000));
  QTest::qWait(1500);  // the pool warms up and the next thread's body is made ready, off the screen
  window_->closeThread();
  QTest::qWait(2500);  // past the window's return to raster frames
  QMenu* menu = nullptr;
  for (QAction* action : window_->menuBar()->actions())
    if (action->menu() != nullptr && !action->menu()->actions().isEmpty()) {
      menu = action->menu();
      break;
    }
  ASSERT_NE(menu, nullptr);
  const QPoint at = window_->mapToGlobal(QPoint(60, 60));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    menu->popup(at);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QTest::qWait(300);
    const QRect covered(window_->mapFromGlobal(menu->geometry().topLeft()), menu->size());
    menu->hide();
    const auto screenShows = [&] {
      const QPoint global = window_->mapToGlobal(covered.topLeft());
      return window_->screen()->grabWindow(0, global.x(), global.y(), covered.width(), covered.height()).toImage()
          .convertToFormat(QImage::Format_RGB32);
    };
    const auto drawn = [&] { return window_->grab(covered).toImage().convertToFormat(QImage::Format_RGB32); };
    const bool same = QTest::qWaitFor([&] { return screen::differing(screenShows(), drawn()) < 0.02; }, 5000);
    if (!same) {
      QDir().mkpath(QStringLiteral(VELMORANT_SCREENSHOTS));
      screenShows().save(QStringLiteral(VELMORANT_SCREENSHOTS "/closed-menu-screen.png"));
      drawn().save(QStringLiteral(VELMORANT_SCREENSHOTS "/closed-menu-window.png"));
    }
    ASSERT_TRUE(same) << "the closed menu is still on the screen: " << screen::differing(screenShows(), drawn());
  }
}

}  // namespace
}  // namespace velmorant::window

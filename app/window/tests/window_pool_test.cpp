// The window with its pool of web views, as the program runs it: no web engine until the first
// body, which loads the mail engine module from beside the program and renders; then the delegate
// (window, pool, core) ending while the application object still lives, as at quit.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include <velmorant/window/app_delegate.hpp>
#include <velmorant/render/mail_view.hpp>
#include <velmorant/shell/reader/thread_view_controller.hpp>
#include <velmorant/window/main_window_controller.hpp>

#include "demo_options.hpp"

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

}  // namespace
}  // namespace velmorant::window

// The window with its pool of web views, as the program runs it: a body rendered, then the
// delegate (window, pool, core) ending while the application object still lives, as at quit.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include <velmorant/window/app_delegate.hpp>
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
  window->perform(CommandId::openThread);
  ASSERT_TRUE(window->isThreadOpen());
  QTest::qWait(3000);  // the pool warms up and the body renders
  delegate.reset();
  QTest::qWait(200);
}

}  // namespace
}  // namespace velmorant::window

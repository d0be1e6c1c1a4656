// The real window against a real core on the demo store, in temporary XDG folders, with its list
// focused: the fixture of the tests that drive it with key events through the application's
// event filter.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#include <velmorant/shell/list/list_table_view.hpp>
#include <velmorant/shell/list/list_view_controller.hpp>
#include <velmorant/shell/reader/thread_view_controller.hpp>
#include <velmorant/shell/session/timer_source.hpp>
#include <velmorant/window/app_delegate.hpp>
#include <velmorant/window/main_window_controller.hpp>

#include "demo_options.hpp"

namespace velmorant::window {

class DemoWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_->isValid());
    const std::string root = folder_->path().toStdString();
    AppDelegate::Options options = demoWindowOptions(root);
    options.timers = timers_;
    options.makePool = withBodies_;
    delegate_ = std::make_unique<AppDelegate>(options);
    delegate_->didFinishLaunching();
    window_ = delegate_->mainWindow();
    ASSERT_NE(window_, nullptr);
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    list_ = window_->list();
    ASSERT_NE(list_->model(), nullptr);
    ASSERT_TRUE(waitForRows(*window_));
    list_->table()->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list_->table()->hasFocus(); }));
  }

  void TearDown() override {
    delegate_.reset();
    QCoreApplication::processEvents();
  }

  // A new launch in fresh folders. The core of the launch before may still be letting its store go
  // on its own threads (a second core on the same folders is refused while it holds it), so its
  // folders are kept until the test ends.
  void relaunch() {
    TearDown();
    retired_.push_back(std::move(folder_));
    folder_ = std::make_unique<QTemporaryDir>();
    SetUp();
  }

  void key(const char* text, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window_, text[0], modifiers);
  }
  void key(Qt::Key code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window_, code, modifiers);
  }

  // Closes the open thread and opens it again from its row, as a person does; answers once the
  // reader shows it.
  void openThreadAgain() {
    const auto thread = window_->openThread();
    ASSERT_TRUE(thread.has_value());
    window_->closeThread();
    for (long long index = 0; index < list_->model()->count(); ++index)
      if (auto row = list_->model()->row(index); row && row->threadId == *thread) list_->moveCursor(static_cast<int>(index));
    ASSERT_EQ(list_->cursorThread(), thread);
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->isThreadOpen() && window_->threadPane()->detail().has_value(); }));
    ASSERT_EQ(window_->openThread(), thread);
  }

  bool withBodies_ = false;  // mail bodies in web views (a pool of them), set before SetUp
  std::unique_ptr<QTemporaryDir> folder_ = std::make_unique<QTemporaryDir>();
  std::vector<std::unique_ptr<QTemporaryDir>> retired_;
  std::shared_ptr<shell::ManualTimers> timers_ = std::make_shared<shell::ManualTimers>();
  std::unique_ptr<AppDelegate> delegate_;
  MainWindowController* window_ = nullptr;
  shell::list::ListViewController* list_ = nullptr;
};

}  // namespace velmorant::window

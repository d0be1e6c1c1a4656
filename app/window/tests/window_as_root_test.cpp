// The window run by root, as `scripts/run.sh` runs it on a fresh machine where the user is root:
// the web engine refuses to start for root with its sandbox on and ends the whole process, so
// the first thread opened ended the program. Run as ctest's Window.AsRoot, in a process of its
// own whose environment leaves the sandbox as the engine has it (the other window tests turn it
// off for the whole process).
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QLabel>
#include <QTest>

#include <velmorant/platform/web_engine_sandbox.hpp>
#include <velmorant/render/mail_view.hpp>
#include <velmorant/shell/reader/thread_view_controller.hpp>

#include "support/fake_journal.hpp"
#include "velmorant/build_paths.h"
#include "demo_window.hpp"

namespace velmorant::window {
namespace {

class WindowAsRoot : public DemoWindow {
 protected:
  WindowAsRoot() { withBodies_ = true; }
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "only root meets the engine's refusal";
    if (platform::engineSandboxFor(0, platform::processEnvironment(), {}) == platform::EngineSandbox::offAlready)
      GTEST_SKIP() << "the sandbox is already off in this process (Window.AsRoot runs this case without that)";
    DemoWindow::SetUp();
  }
  platform::testing::FakeJournal journal_;  // the log's lines, from the window's start on
};

// Return on the first row opens its thread: the body is drawn, the program goes on (it ended,
// "Running as root without --no-sandbox is not supported"), and the log says the sandbox is off
// and why.
TEST_F(WindowAsRoot, OpeningAThreadShowsItsBodyAndTheLogSaysTheSandboxIsOff) {
  key(Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->isThreadOpen(); }));
  auto* reader = window_->threadPane();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return reader->current() != nullptr && reader->current()->shownDocument().has_value(); }, 30'000));
  EXPECT_FALSE(reader->pendingNote()->isVisible()) << reader->pendingNote()->text().toStdString();
  QTest::qWait(500);  // the page's text is painted
  QDir().mkpath(QStringLiteral(VELMORANT_SCREENSHOTS));
  (void)window_->grab().save(QStringLiteral(VELMORANT_SCREENSHOTS "/window-as-root-thread.png"));

  std::optional<std::string> notice;
  while (!notice) {
    const auto line = journal_.receive(std::chrono::seconds(2));
    if (!line) break;
    const auto message = line->find("MESSAGE");
    if (message != line->end() && message->second.find("sandbox") != std::string::npos) notice = message->second;
  }
  ASSERT_TRUE(notice.has_value()) << "no line in the log about the web engine's sandbox";
  EXPECT_NE(notice->find("runs as root"), std::string::npos) << *notice;
  EXPECT_EQ(platform::prepareEngineSandbox(), platform::EngineSandbox::offForRoot);
}

}  // namespace
}  // namespace velmorant::window

// The compose flow against a real core on the demo mailbox (offscreen): opening a new message in
// the sheet and a reply docked under the thread, each up to the composer's first paint, and the
// send that closes the composer and starts the hold.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <velmorant/platform/system_wall_clock.hpp>

#include "velmorant/shell/commands/command_registry.hpp"
#include "velmorant/shell/compose/compose_flow.hpp"
#include "velmorant/shell/session/timer_source.hpp"

namespace {

using velmorant::bindings::CommandId;
using namespace velmorant::shell;

// The window as the flow sees it: a shown area the sheet covers and the dock lives in.
class BenchWindow final : public ComposeWindow {
 public:
  BenchWindow() {
    area.resize(1100, 820);
    area.show();
  }
  QWidget* sheetArea() override { return &area; }
  void showToast(const QString&, bool) override {}
  void showHold(const QString&, std::int64_t) override { ++holds; }
  std::optional<std::int64_t> currentAccount() const override { return account; }
  std::optional<std::int64_t> replyTargetMessage() override { return target; }
  std::optional<std::int64_t> openThread() const override { return std::nullopt; }
  std::optional<std::int64_t> currentDraftMessage() const override { return std::nullopt; }
  bool focusInComposer() const override { return true; }
  bool isOffline() const override { return false; }
  void dock(QWidget* composer) override {
    composer->setParent(&area);
    composer->setGeometry(0, 320, 1100, 500);
    composer->show();
  }
  void undock(std::optional<std::int64_t>) override {}
  void setDockHeight(int) override {}
  void pushUndo(ComposeDone) override {}
  void applyPendingChanges() override {}
  void reloadOpenThread() override {}
  void followCursor() override {}
  void perform(CommandId) override {}
  void showPalette(const QString&) override {}
  void focusMain() override {}

  QWidget area;
  std::optional<std::int64_t> account;
  std::optional<std::int64_t> target;
  int holds = 0;
};

// Counts paints of the widget it watches.
class PaintWatch final : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
  bool painted = false;
};

struct Fixture {
  Fixture() {
    char pattern[] = "/tmp/velmorant-compose-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary directory");
    dir = pattern;
    core.emplace(velmorant::bindings::CoreConfig{dir.string()}, std::make_shared<velmorant::platform::SystemWallClock>(),
                 nullptr, nullptr, nullptr, nullptr);
    auto seeded = core->seedDemoMailbox(0);
    if (!seeded) throw std::runtime_error("no demo mailbox");
    window.account = *seeded;
    auto view = core->openView(velmorant::bindings::ViewSpec{velmorant::bindings::ViewSpec::Inbox{*seeded}});
    window.target = view->page(0, 5)->rows.front().id;
    flowCore = std::make_shared<ComposeFlowCore>(*core);
    ComposerServices services;
    services.timers = timers;
    services.contacts = std::make_shared<CoreContactSource>(*core);
    services.pictures = std::make_shared<PastedPictures>(dir / "pictures");
    services.registry = std::make_shared<CommandRegistry>(CommandRegistry::fromCore());
    flow = std::make_unique<ComposeFlow>(flowCore, window, services);
  }
  ~Fixture() {
    flow.reset();
    core.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  // Runs the queue until the composer has painted once; the milliseconds from `timer`'s start.
  double untilPainted(const QElapsedTimer& timer) {
    ComposerViewController* composer = flow->composer();
    if (composer == nullptr) throw std::runtime_error("no composer");
    PaintWatch watch;
    composer->installEventFilter(&watch);
    while (!watch.painted) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    composer->removeEventFilter(&watch);
    return ms;
  }
  void closeAndDrop() {
    const std::int64_t draft = flow->composer()->detail().id;
    flow->closeComposer(false);
    (void)core->discardDraft(draft);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }

  std::filesystem::path dir;
  std::optional<velmorant::bindings::Core> core;
  std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
  std::shared_ptr<ComposeFlowCore> flowCore;
  BenchWindow window;
  std::unique_ptr<ComposeFlow> flow;
};

// One demo mailbox for the whole program, made on first use and dropped before the application.
std::unique_ptr<Fixture> made;

Fixture& fixture() {
  if (!made) made = std::make_unique<Fixture>();
  return *made;
}

void openToFirstPaint(benchmark::State& state, CommandId command) {
  Fixture& f = fixture();
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    f.flow->performCompose(command);
    state.SetIterationTime(f.untilPainted(timer) / 1000.0);
    f.closeAndDrop();
  }
}

// "ComposeOpen": the compose command to the first paint of the new message's sheet.
void BM_ComposeOpen(benchmark::State& state) { openToFirstPaint(state, CommandId::compose); }
BENCHMARK(BM_ComposeOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

// "ComposeReplyOpen": the reply command to the first paint of the docked reply.
void BM_ComposeReplyOpen(benchmark::State& state) { openToFirstPaint(state, CommandId::reply); }
BENCHMARK(BM_ComposeReplyOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

// "ComposeSendCommit": the send command on a written message: checks, the pre-send warning, the
// core's send with its hold, closing the composer and starting the countdown.
void BM_ComposeSendCommit(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    f.flow->performCompose(CommandId::compose);
    ComposerViewController* composer = f.flow->composer();
    composer->toField()->field()->setText(QStringLiteral("Ann Lee <ann@example.com>"));
    composer->toField()->commitTyped();
    composer->subjectField()->setText(QStringLiteral("Figures"));
    composer->editor()->textCursor().insertText(QStringLiteral("The quarterly figures arrived this morning."));
    QCoreApplication::processEvents();
    const int holds = f.window.holds;
    state.ResumeTiming();
    f.flow->sendComposer(false);
    state.PauseTiming();
    if (f.window.holds != holds + 1) {
      state.SkipWithError("the send did not go through");
      break;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ComposeSendCommit)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  made.reset();
  return 0;
}

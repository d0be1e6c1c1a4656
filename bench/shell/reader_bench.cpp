// The thread reader and the triage panel as the user meets them, in a real web engine (run under
// xvfb-run -a; QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox as root):
// - opening a 20-message thread: from `show` to the reader's first paint (goal under 100 ms), and
//   on to the current body shown;
// - `TriagePanelData::load` on a real core over the demo mailbox, then the panel built, laid out
//   and painted once;
// - the memory of a session: a 100,000-row list paged top to bottom and a thread open with its
//   body rendered, the program's resident set (goal under 150 MB) and the web engine's processes
//   apart.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QScrollBar>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <velmorant/platform/system_wall_clock.hpp>

#include "list/support/fake_list.hpp"
#include "reader/support/threads.hpp"
#include "support/processes.hpp"
#include "support/samples.hpp"
#include "velmorant/render/mail_schemes.hpp"
#include "velmorant/shell/list/list_table_view.hpp"
#include "velmorant/shell/list/list_view_controller.hpp"
#include "velmorant/render/mail_web_engine.hpp"
#include "velmorant/shell/reader/body_views.hpp"
#include "velmorant/shell/reader/thread_view_controller.hpp"
#include "velmorant/shell/reader/triage_panel_data.hpp"
#include "velmorant/shell/reader/triage_panel_view.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace {

using namespace velmorant;
using bench_support::percentile;
using shell::reader::ThreadViewController;

// Notes the first paint of the widget it watches.
class PaintWatch final : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
  bool painted = false;
};

template <class Done>
void runUntil(Done done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A reply of a few paragraphs with a quote, about 4 KB.
std::string replyBody(std::int64_t id) {
  std::string page = "<!doctype html><html><body>";
  for (int i = 0; i < 12; ++i) {
    page += "<p>Message " + std::to_string(id) + ", paragraph " + std::to_string(i) +
            ": the plan for the week, the people who come and the room we have booked for it.</p>";
  }
  return page + "<blockquote><p>Earlier words, quoted.</p></blockquote></body></html>";
}

// A reader in a shown window, lent a pool of two body views.
struct ShownReader {
  ShownReader() {
    render::useMailEngine(&render::webMailEngine());
    auto made = shell::reader::makeBodyPool(2);
    if (!made) throw std::runtime_error(made.error().toStdString());
    pool = std::move(*made);
    reader = std::make_unique<ThreadViewController>(shell::CommandRegistry::fromCore());
    reader->resize(900, 820);
    reader->QWidget::show();
    (void)QTest::qWaitForWindowExposed(reader.get());
    reader->bodyFor = [](std::int64_t id) -> std::optional<bindings::BodyResult> {
      return shell::reader::testing::ready(replyBody(id));
    };
    reader->imagesDecision = [](std::int64_t) { return bindings::ImageDecision::ask; };
    reader->onBodyShown = [this] { ++bodiesShown; };
    reader->setPool(pool.get());
  }
  ~ShownReader() {
    reader.reset();  // gives its views back before the pool goes
    pool.reset();
  }
  std::unique_ptr<render::MailViewPool> pool;
  std::unique_ptr<ThreadViewController> reader;
  int bodiesShown = 0;
};

bindings::ThreadDetail twentyMessages(std::int64_t thread) {
  std::vector<shell::reader::testing::Message> messages(20);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    messages[i].name = i % 2 == 0 ? "Ann Lee" : "Bob Stone";
    messages[i].from = i % 2 == 0 ? "ann@example.com" : "bob@example.com";
    messages[i].to = {"me@example.com", "team@example.com"};
  }
  auto detail = shell::reader::testing::thread(messages, thread);
  for (auto& message : detail.messages) message.hasAttachments = message.id % 3 == 0;
  return detail;
}

// "ThreadOpen20": `show` of a 20-message thread to the reader's first paint; the time on to the
// current body shown is a counter.
void BM_ThreadOpen20(benchmark::State& state) {
  ShownReader shown;
  std::vector<double> painted;
  std::vector<double> bodies;
  std::int64_t thread = 1000;
  for (auto _ : state) {
    const auto detail = twentyMessages(++thread);
    PaintWatch watch;
    shown.reader->installEventFilter(&watch);
    const int before = shown.bodiesShown;
    QElapsedTimer timer;
    timer.start();
    shown.reader->show(detail);
    runUntil([&] { return watch.painted; });
    painted.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    runUntil([&] { return shown.bodiesShown > before; });
    bodies.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    shown.reader->removeEventFilter(&watch);
    state.SetIterationTime(painted.back() / 1e3);
    shown.reader->clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  state.counters["paint_p50_ms"] = percentile(painted, 0.5);
  state.counters["paint_p95_ms"] = percentile(painted, 0.95);
  state.counters["body_p50_ms"] = percentile(bodies, 0.5);
  state.counters["body_p95_ms"] = percentile(bodies, 0.95);
}
BENCHMARK(BM_ThreadOpen20)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// The engine's four reads, answered at once (the panel's models column laid out as with an engine).
struct ReadyEngine {
  bindings::WeightState triageWeights() const { return bindings::WeightState{bindings::WeightState::Ready{}}; }
  bindings::WeightState embeddingWeights() const { return bindings::WeightState{bindings::WeightState::Ready{}}; }
  bindings::AiStatus status() const { return {true, true, false}; }
  bindings::AiModelFacts modelFacts() const {
    return {{"Triage model", 1'500'000'000}, {"Embedding model", 120'000'000}, false};
  }
};

// "TriagePanelOpen": `TriagePanelData::load` on a core over the demo mailbox, then the panel made,
// laid out over a 1100 x 820 window and painted once.
void BM_TriagePanelOpen(benchmark::State& state) {
  char pattern[] = "/tmp/velmorant-reader-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary directory");
  const std::filesystem::path dir = pattern;
  std::vector<double> loads;
  {
    bindings::Core core(bindings::CoreConfig{dir.string()}, std::make_shared<platform::SystemWallClock>(), nullptr,
                        nullptr, nullptr, nullptr);
    const auto account = core.seedDemoMailbox(0);
    if (!account) throw std::runtime_error("no demo mailbox");
    const ReadyEngine engine;
    QWidget window;
    window.resize(1100, 820);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    const auto registry = shell::CommandRegistry::fromCore();
    for (auto _ : state) {
      QElapsedTimer timer;
      timer.start();
      const auto data = shell::reader::TriagePanelData::load(core, std::optional<std::int64_t>(*account), &engine);
      loads.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
      auto panel = std::make_unique<shell::reader::TriagePanelView>(data, registry, &window);
      panel->setGeometry(window.rect());
      PaintWatch watch;
      panel->installEventFilter(&watch);
      panel->show();
      runUntil([&] { return watch.painted; });
      state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
      panel->removeEventFilter(&watch);
      panel.reset();
    }
  }
  state.counters["load_p50_ms"] = percentile(loads, 0.5);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_TriagePanelOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// A resident set field in kB of a process, from /proc ("VmRSS", "RssAnon" private memory,
// "RssFile" mapped files such as the libraries); 0 when the process is gone.
double residentKb(pid_t pid, const std::string& field = "VmRSS") {
  return bench::procField("/proc/" + std::to_string(pid) + "/status", field);
}

// "SessionMemory": a 100,000-row list paged top to bottom beside a 20-message thread with its body
// rendered; the program's resident set (after the list alone, then with the thread; private memory
// and mapped files apart) and the web engine's processes together, in MB.
void BM_SessionMemory(benchmark::State& state) {
  for (auto _ : state) {
    shell::list::testing::ListFixture fixture(100'000);
    shell::list::ListViewController list;
    list.resize(520, shell::list::ListViewController::kTopBarHeight + 30 * shell::Theme::rowHeight());
    list.setModel(fixture.model);
    list.show();
    QApplication::processEvents();
    QScrollBar* bar = list.table()->verticalScrollBar();
    for (bar->setValue(0); bar->value() < bar->maximum();) {
      bar->setValue(bar->value() + list.table()->viewport()->height());
      list.table()->viewport()->repaint();
    }
    state.counters["list_MB"] = residentKb(::getpid()) / 1024.0;
    state.counters["list_anon_MB"] = residentKb(::getpid(), "RssAnon") / 1024.0;
    ShownReader shown;
    shown.reader->show(twentyMessages(77));
    runUntil([&] { return shown.bodiesShown > 0; });
    QTest::qWait(500);  // the renderer settles
    double engine = 0;
    const auto children = bench::descendants();
    for (const pid_t child : children) engine += residentKb(child);
    state.counters["program_MB"] = residentKb(::getpid()) / 1024.0;
    state.counters["program_anon_MB"] = residentKb(::getpid(), "RssAnon") / 1024.0;
    state.counters["program_file_MB"] = residentKb(::getpid(), "RssFile") / 1024.0;
    state.counters["engine_MB"] = engine / 1024.0;
    state.counters["engine_processes"] = static_cast<double>(children.size());
    state.counters["pages_fetched"] = static_cast<double>(fixture.list->pagesFetched);
  }
}
BENCHMARK(BM_SessionMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  render::registerMailSchemes();
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

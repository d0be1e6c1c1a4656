// The thread reader and the triage panel as the user meets them, in a real web engine (run under
// xvfb-run -a; QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox as root):
// - opening a 20-message thread: from `show` to the reader's first paint (goal under 100 ms), and
//   on to the current body shown;
// - `TriagePanelData::load` on a real core over the demo mailbox, then the panel built, laid out
//   and painted once;
// - the memory of a session: a 100,000-row list paged top to bottom and a thread open with its
//   body rendered, the program's resident set (goal under 150 MB) and the web engine's processes
//   apart.
// - a scroll step of the reader's column over a thread read as one page (a 1 MB newsletter, and a
//   50-message thread whose newest reply quotes the ones before): one wheel step of the column to
//   the body's view placed and its page told its offset, and the memory after opening and after
//   scrolling to the end.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <cstdint>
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

// --- A thread read as one page ------------------------------------------------------------------

// Words to draw text from, so that no two paragraphs are alike.
constexpr const char* kWords[] = {
    "quarterly", "review", "the", "team", "shipped", "a", "new", "release", "of", "our", "platform",
    "with", "faster", "search", "and", "better", "offline", "support", "customers", "asked", "for",
    "clearer", "pricing", "we", "listened", "in", "March", "April", "regional", "offices", "opened",
    "Lisbon", "Toronto", "Osaka", "while", "engineering", "moved", "to", "weekly", "deploys", "that",
    "cut", "lead", "time", "by", "half", "next", "steps", "include", "hiring", "two", "designers",
    "budget", "approval", "is", "pending", "please", "send", "your", "comments", "before", "Friday",
    "meeting", "notes", "attached", "schedule", "changed", "because", "venue", "was", "booked"};
constexpr std::size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

// A sentence stream from a fixed seed (a small linear congruential generator).
struct Prose {
  std::uint64_t state;
  std::size_t next(std::size_t bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(state >> 33) % bound;
  }
  std::string words(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) out += ' ';
      std::string word = kWords[next(kWordCount)];
      if (i == 0) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
      out += word;
    }
    return out;
  }
  std::string sentences(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += words(8 + next(14)) + (next(5) == 0 ? "? " : ". ");
    return out;
  }
};

// A newsletter of about `bytes`: sections with a heading, paragraphs with links, a table of
// figures, a list, a call-to-action button as a styled link.
std::string newsletter(std::size_t bytes) {
  Prose prose{42};
  std::string page =
      "<!doctype html><html><head><style>body{font-family:sans-serif;margin:0}"
      ".wrap{max-width:640px;margin:0 auto}td,th{padding:4px 8px;border-bottom:1px solid #ddd}"
      ".btn{display:inline-block;padding:8px 16px;background:#1a73e8;color:#fff;text-decoration:none}"
      "</style></head><body><div class=\"wrap\"><h1>The weekly digest</h1>";
  for (int section = 0; page.size() < bytes; ++section) {
    page += "<h2>" + prose.words(4 + prose.next(5)) + "</h2>";
    const std::size_t paragraphs = 2 + prose.next(4);
    for (std::size_t p = 0; p < paragraphs; ++p) {
      page += "<p>" + prose.sentences(2 + prose.next(3)) + "<a href=\"https://news.example.com/s/" +
              std::to_string(section) + "/" + std::to_string(p) + "?utm_source=digest\">" + prose.words(3) +
              "</a>. " + prose.sentences(1 + prose.next(2)) + "</p>";
    }
    if (section % 3 == 0) {
      page += "<table width=\"100%\" cellspacing=\"0\"><tr><th align=\"left\">Region</th><th>Q1</th><th>Q2</th>"
              "<th>Change</th></tr>";
      for (int row = 0; row < 6; ++row) {
        page += "<tr><td>" + prose.words(2) + "</td><td align=\"right\">" + std::to_string(prose.next(90'000)) +
                "</td><td align=\"right\">" + std::to_string(prose.next(90'000)) + "</td><td align=\"right\">" +
                std::to_string(static_cast<int>(prose.next(41)) - 20) + " %</td></tr>";
      }
      page += "</table>";
    }
    if (section % 4 == 1) {
      page += "<ul>";
      for (int item = 0; item < 5; ++item) page += "<li>" + prose.sentences(1) + "</li>";
      page += "</ul>";
    }
    if (section % 5 == 2) {
      page += "<p><a class=\"btn\" href=\"https://news.example.com/read/" + std::to_string(section) +
              "\">Read the full story</a></p>";
    }
  }
  return page +
         "<hr><p style=\"font-size:12px;color:#666\">You receive this digest because you subscribed. "
         "<a href=\"https://news.example.com/unsubscribe\">Unsubscribe</a></p></div></body></html>";
}

// The senders of the 50-message thread.
const shell::reader::testing::Message kSenders[] = {
    {"ann@example.com", "Ann Lee"},     {"bob@example.org", "Bob Stone"}, {"chen@example.net", "Chen Wu"},
    {"dara@example.com", "Dara Okafor"}, {"eli@example.org", "Eli Novak"}, {"fay@example.com", "Fay Moreau"},
    {"me@example.com", "Me"}};
constexpr std::size_t kSenderCount = sizeof(kSenders) / sizeof(kSenders[0]);

// Message `index` of the reply chain: a few paragraphs of its own, a sign-off, then the message
// before quoted whole ("On …, … wrote:"), as replies are written; the newest quotes them all.
std::string replyChain(std::size_t index) {
  std::string body;
  for (std::size_t i = 0; i <= index; ++i) {
    Prose prose{1000 + i};
    std::string own;
    const std::size_t paragraphs = 1 + prose.next(4);
    for (std::size_t p = 0; p < paragraphs; ++p) own += "<p>" + prose.sentences(1 + prose.next(4)) + "</p>";
    own += "<p>Thanks,<br>" + kSenders[i % kSenderCount].name + "</p>";
    if (i > 0) {
      own += "<div>On Mon, 2 Dec 2026 at " + std::to_string(9 + (i - 1) % 9) + ":" + std::to_string(10 + i % 50) +
             ", " + kSenders[(i - 1) % kSenderCount].name + " &lt;" + kSenders[(i - 1) % kSenderCount].from +
             "&gt; wrote:</div><blockquote style=\"margin:0 0 0 .8ex;border-left:1px solid #ccc;padding-left:1ex\">" +
             body + "</blockquote>";
    }
    body = std::move(own);
  }
  return "<!doctype html><html><body>" + body + "</body></html>";
}

// A resident field of this process in MB: "VmRSS", "RssAnon" from status, "Pss" from smaps_rollup.
double selfMb(const std::string& field) {
  const std::string file = field == "Pss" ? "/proc/self/smaps_rollup" : "/proc/self/status";
  return bench::procField(file, field) / 1024.0;
}

// The program's and the web engine's memory (the engine's processes apart, RSS and PSS summed).
void noteMemory(benchmark::State& state, const std::string& when) {
  QTest::qWait(500);  // the renderer settles
  state.counters[when + "_rss_MB"] = selfMb("VmRSS");
  state.counters[when + "_pss_MB"] = selfMb("Pss");
  state.counters[when + "_anon_MB"] = selfMb("RssAnon");
  double engineRss = 0;
  double enginePss = 0;
  const auto children = bench::descendants();
  for (const pid_t child : children) {
    const std::string proc = "/proc/" + std::to_string(child) + "/";
    engineRss += bench::procField(proc + "status", "VmRSS");
    enginePss += bench::procField(proc + "smaps_rollup", "Pss");
  }
  state.counters[when + "_engine_rss_MB"] = engineRss / 1024.0;
  state.counters[when + "_engine_pss_MB"] = enginePss / 1024.0;
  state.counters["engine_processes"] = static_cast<double>(children.size());
}

// One wheel step of the column, in pixels.
constexpr int kWheelStep = 120;

// The scroll steps of a thread read as one page: the thread shown in a 900 x 820 reader (its
// current body `document`), then each iteration a round from the top of the column to its end in
// wheel steps. A step is the column's scroll bar moved by one wheel step, the events that follow
// handled, and, when the reader moved the body's view (and scrolled its page), the page's offset
// read back: the page has run the scroll. Counters: the steps' median and p95 over all rounds,
// the median and the worst of the rounds' p95, the share of steps that moved the view and those
// steps apart, the body's height and its page's, and the memory after opening and after the last
// round (scrolled to the end; run one benchmark a process for the memory of each alone).
void scrollRounds(benchmark::State& state, const bindings::ThreadDetail& detail, const std::string& document) {
  ShownReader shown;
  shown.reader->bodyFor = [&document](std::int64_t) -> std::optional<bindings::BodyResult> {
    return shell::reader::testing::ready(document);
  };
  shown.reader->show(detail);
  runUntil([&] { return shown.bodiesShown > 0; });
  render::MailView* view = shown.reader->current();
  if (view == nullptr) throw std::runtime_error("no body view");
  runUntil([&] { return view->contentHeight().has_value() && shown.reader->bodyHeight() > 0; });
  QTest::qWait(300);
  noteMemory(state, "open");
  state.counters["body_px"] = shown.reader->bodyHeight();
  state.counters["body_KB"] = static_cast<double>(document.size()) / 1024.0;
  state.counters["current_index"] = static_cast<double>(shown.reader->currentIndex());
  QScrollBar* bar = shown.reader->scroll()->verticalScrollBar();
  state.counters["page_px"] = view->contentHeight().value_or(0);
  std::vector<double> steps;
  std::vector<double> movedSteps;
  std::vector<double> stillSteps;
  std::vector<double> roundP95;
  for (auto _ : state) {
    bar->setValue(0);
    QTest::qWait(200);
    std::vector<double> round;
    QElapsedTimer whole;
    whole.start();
    while (bar->value() < bar->maximum()) {
      const int before = shown.reader->bodyViewTop();
      bool movedView = false;
      QElapsedTimer timer;
      timer.start();
      bar->setValue(bar->value() + kWheelStep);
      QCoreApplication::processEvents();
      if (shown.reader->bodyViewTop() != before) {
        movedView = true;
        bool told = false;
        view->scrollY([&told](double) { told = true; });
        runUntil([&] { return told; });
      }
      round.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
      (movedView ? movedSteps : stillSteps).push_back(round.back());
    }
    state.SetIterationTime(static_cast<double>(whole.nsecsElapsed()) / 1e9);
    roundP95.push_back(percentile(round, 0.95));
    steps.insert(steps.end(), round.begin(), round.end());
  }
  noteMemory(state, "end");
  state.counters["steps"] = static_cast<double>(steps.size());
  state.counters["step_p50_ms"] = percentile(steps, 0.5);
  state.counters["step_p95_ms"] = percentile(steps, 0.95);
  state.counters["step_max_ms"] = percentile(steps, 1.0);
  state.counters["round_p95_median_ms"] = percentile(roundP95, 0.5);
  state.counters["round_p95_worst_ms"] = percentile(roundP95, 1.0);
  state.counters["moved_p50_ms"] = percentile(movedSteps, 0.5);
  state.counters["moved_p95_ms"] = percentile(movedSteps, 0.95);
  state.counters["still_p50_ms"] = percentile(stillSteps, 0.5);
  state.counters["still_p95_ms"] = percentile(stillSteps, 0.95);
  state.counters["moved_share"] =
      steps.empty() ? 0 : static_cast<double>(movedSteps.size()) / static_cast<double>(steps.size());
}

// "ScrollNewsletter1MB": a one-message thread whose body is a 1 MB newsletter.
void BM_ScrollNewsletter1MB(benchmark::State& state) {
  std::vector<shell::reader::testing::Message> one(1);
  one[0] = {"digest@news.example.com", "The Weekly Digest"};
  scrollRounds(state, shell::reader::testing::thread(one, 5000), newsletter(1024 * 1024));
}
BENCHMARK(BM_ScrollNewsletter1MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// "ScrollThread50": a 50-message thread of seven senders, the newest open, its reply quoting the
// chain before it.
void BM_ScrollThread50(benchmark::State& state) {
  std::vector<shell::reader::testing::Message> messages(50);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    messages[i] = kSenders[i % kSenderCount];
    messages[i].to = {"team@example.com"};
  }
  scrollRounds(state, shell::reader::testing::thread(messages, 5001), replyChain(messages.size() - 1));
}
BENCHMARK(BM_ScrollThread50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// "ReaderShortMail": the same reader with a short letter open (a greeting, three paragraphs, a
// sign-off), the column not scrolling: the engine's own share of the memory, which the two above
// hold too. What they hold beyond it is the thread read as one page.
void BM_ReaderShortMail(benchmark::State& state) {
  std::vector<shell::reader::testing::Message> one(1);
  one[0] = kSenders[0];
  Prose prose{7};
  std::string letter = "<!doctype html><html><body><p>Hi Bob,</p>";
  for (int p = 0; p < 3; ++p) letter += "<p>" + prose.sentences(2 + prose.next(3)) + "</p>";
  letter += "<p>Thanks,<br>Ann</p></body></html>";
  scrollRounds(state, shell::reader::testing::thread(one, 5002), letter);
}
BENCHMARK(BM_ReaderShortMail)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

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

// The window performance suite: the real program and the real main window on a large demo store in
// temporary XDG folders, driven with key events, under a virtual X server (scripts/perf.sh). It
// writes a performance report (JSON) with:
// - launch_to_first_list_ms: `velmorant --demo` started with VELMORANT_PERF_LAUNCH=1, from the
//   moment the suite starts the process to the first frame of the window, whose first drawing holds
//   the list's first rows (a program that does not print its frame's moment, an older build, is
//   timed from its own start, read in the kernel's 10 ms ticks, and so is the bare window beside it);
// - launch_bare_qt_ms, launch_ratio_to_bare_qt: a bare Qt Widgets window of 50 rows
//   (`velmorant_bare_window`) launched and timed the same way right after each launch of the
//   program, and the program's time over it, launch by launch;
// - list_page_frame_ms: the list paged a viewport at a time (PageDown on its scroll bar), each
//   frame the key and the repaint of the rows brought in;
// - thread_first_open_paint_ms, thread_first_open_body_ms: the first Return on a thread, to the
//   reader's first paint and to its body shown: the web engine is loaded between the two (the mail
//   engine module, its pool of views);
// - thread_open_paint_ms, thread_open_body_ms: Return on the store's longest thread, to the
//   reader's first paint and to its body shown by the web engine (after the first opening);
// - archive_to_redrawn_list_ms: "e" on the cursor's thread to the list's next paint without it;
// - palette_open_ms: Ctrl+K to the palette's first paint;
// - account_switch_ms: a switch to another account to the list's next paint;
// - thread20_open_paint_ms, thread20_open_body_ms: Return on a 20-message thread (replies sent on
//   a thread of a demo-provider account), to the reader's first paint and to its body shown;
// - memory_window_*: the program's resident set with the list paged (read after the paging step's
//   first round, 400 screens by default), before any body is shown (the web engine not loaded);
// - memory_*: the program's resident set (private, mapped files, proportional) with the list paged
//   and a thread's body rendered, and the web engine's processes beside it.
//
// Options: --rows N (demo mailbox size; a quarter of the filler mail is archived, so the default
// 133,334 gives an inbox of about 100,000 threads), --out FILE, --rounds N (default
// VELMORANT_PERF_ROUNDS or 3), --launches N, --frames N, --samples N (per round), --no-engine (no
// web views: no body and no engine processes), --program PATH (the `velmorant` to launch), --bare PATH (the bare Qt window; empty: none), --steps
// LIST (the window's steps to run, comma-separated among paging, window-memory, thread-open, memory,
// archive, palette, account-switch, thread20-open; all by default), --root DIR (a folder seeded before by `--seed-only DIR`,
// used in place of seeding a temporary one: its store keeps what the steps change).
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <velmorant/platform/demo_mailbox.hpp>
#include <velmorant/platform/desktop_platform.hpp>
#include <velmorant/platform/perf_report.hpp>
#include <velmorant/render/mail_engine.hpp>
#include <velmorant/render/mail_view.hpp>
#include <velmorant/shell/list/list_table_view.hpp>
#include <velmorant/shell/list/list_view_controller.hpp>
#include <velmorant/shell/palette/palette_view.hpp>
#include <velmorant/shell/reader/thread_view_controller.hpp>
#include <velmorant/window/app_delegate.hpp>
#include <velmorant/window/main_window_controller.hpp>

#include "support/processes.hpp"

namespace {

using namespace velmorant;
using bench::descendants;
using bench::procField;
using platform::PerfStats;

struct Settings {
  std::uint32_t rows = 133'334;
  std::string out = "perf/window.json";
  std::int64_t rounds = platform::PerfReport::roundsFromEnvironment();
  int launches = 5;
  int frames = 400;
  int samples = 30;
  bool engine = true;
  std::string program;
  std::string bare;      // the bare Qt window launched in turn with the program
  std::string seedOnly;  // the root folder to seed in, then end
  std::string root;      // a seeded root folder to use as it is
  std::set<std::string> steps;  // empty: all
};

// Counts the paints of a widget and of the widgets inside it (an opaque child covering its parent
// takes the parent's paint).
class PaintWatch final : public QObject {
 public:
  explicit PaintWatch(QWidget* widget) : widget_(widget) {
    made_.start();
    qApp->installEventFilter(this);
  }
  ~PaintWatch() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || !widget_ || !watched->isWidgetType()) return false;
    auto* painted = static_cast<QWidget*>(watched);
    if (painted == widget_ || widget_->isAncestorOf(painted)) {
      if (paints++ == 0) firstPaintMs = static_cast<double>(made_.nsecsElapsed()) / 1e6;
    }
    return false;
  }
  int paints = 0;
  // From the watch's making to the first paint, when the caller cannot look in time (a paint
  // followed by blocking work on the main thread).
  double firstPaintMs = 0;

 private:
  QPointer<QWidget> widget_;
  QElapsedTimer made_;
};

double msSince(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

double wallClockSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One launch's time to its first frame: from the moment the suite started the process when the
// program prints its frame's moment, and from the process's own start (read in the kernel's 10 ms
// ticks) always.
struct LaunchTime {
  std::optional<double> fromSpawn;
  double fromOwnStart = 0;
};

// Runs the event loop until `done` holds or `limitMs` passes; false on the limit.
template <class Done>
bool runUntil(Done done, int limitMs = 20'000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  }
  return true;
}

// Lets queued work (timers, deferred deletes, the web engine's replies) run for a while.
void settle(int ms) { QTest::qWait(ms); }

void key(QWidget* target, Qt::Key code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(target, code, modifiers);
}

QWidget* focused(QWidget* fallback) {
  QWidget* widget = QApplication::focusWidget();
  return widget ? widget : fallback;
}

// --- Memory, from /proc ------------------------------------------------------------------------

// The resident pages of this process's file mappings by file, in kB, largest first.
std::vector<std::pair<double, std::string>> mappedFiles() {
  std::ifstream smaps("/proc/self/smaps");
  std::map<std::string, double> byFile;
  std::string line;
  std::string current;
  while (std::getline(smaps, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') != std::string::npos &&
        line.find(':') > line.find(' ')) {
      // "start-end perms offset dev inode   path"
      std::istringstream fields(line);
      std::string range, perms, offset, device, inode;
      fields >> range >> perms >> offset >> device >> inode;
      std::string path;
      std::getline(fields, path);
      path.erase(0, path.find_first_not_of(' '));
      current = inode != "0" ? path : std::string();
    } else if (!current.empty() && line.rfind("Rss:", 0) == 0) {
      byFile[current] += std::stod(line.substr(4));
    }
  }
  std::vector<std::pair<double, std::string>> sorted;
  for (const auto& [path, kb] : byFile) sorted.emplace_back(kb, path);
  std::sort(sorted.rbegin(), sorted.rend());
  return sorted;
}

// Each map of the store's database file: its length and what of it is resident, in kB. SQLite
// maps the file once for every connection with a memory map, so a page read through two of them
// counts twice in the resident set.
std::vector<std::pair<double, double>> storeFileMaps() {
  std::ifstream smaps("/proc/self/smaps");
  std::vector<std::pair<double, double>> maps;
  std::string line;
  bool inStore = false;
  while (std::getline(smaps, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') != std::string::npos &&
        line.find(':') > line.find(' ')) {
      inStore = line.ends_with(".sqlite");
    } else if (inStore && line.rfind("Size:", 0) == 0) {
      maps.emplace_back(std::stod(line.substr(5)), 0);
    } else if (inStore && line.rfind("Rss:", 0) == 0 && !maps.empty()) {
      maps.back().second = std::stod(line.substr(4));
    }
  }
  return maps;
}

// --- The suite ------------------------------------------------------------------------------

class Suite {
 public:
  explicit Suite(Settings settings) : settings_(std::move(settings)) {}

  int run() {
    if (!settings_.root.empty()) {
      root_ = settings_.root;
    } else {
      if (!folder_.isValid()) return fail("no temporary folder");
      root_ = folder_.path().toStdString();
      std::fprintf(stderr, "seeding a demo mailbox of %u rows in %s\n", settings_.rows, root_.c_str());
      if (!seed()) return 1;
    }
    if (!settings_.program.empty()) measureLaunches();
    // Each launch quits as its user's would, so the next one opens a closed store; a store left
    // open would put the file check of an unclean shutdown into every launch after it.
    if (uncleanLaunches_ > 0) return fail(std::to_string(uncleanLaunches_) + " launches found the store left open");
    if (!measureWindow()) return 1;
    const int written = write();
    delegate_.reset();
    QCoreApplication::processEvents();
    return written;
  }

 private:
  window::AppDelegate::Options options() const {
    window::AppDelegate::Options options;
    options.identity = platform::AppIdentity::performance();
    options.environment = {{"XDG_DATA_HOME", root_ + "/data"},
                           {"XDG_CONFIG_HOME", root_ + "/config"},
                           {"HOME", root_},
                           {"VELMORANT_DEMO_MAILBOX", std::to_string(settings_.rows)}};
    options.makePool = settings_.engine;
    return options;
  }

  int fail(const std::string& why) {
    std::fprintf(stderr, "window suite: %s\n", why.c_str());
    return 1;
  }

  // The demo mailbox, seeded by this program in a process of its own (`--seed-only`): the
  // seeding's memory stays out of the window's figures and the store is free for the launches.
  bool seed() {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--seed-only"), QString::fromStdString(root_), QStringLiteral("--rows"),
                 QString::number(settings_.rows)});
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
      return fail("the demo mailbox was not seeded") == 0;
    return true;
  }

 public:
  // The seeding itself, through the program's own launch and demo seeding.
  int seedOnly(const std::string& root) {
    root_ = root;
    return seedHere() ? 0 : 1;
  }

 private:
  bool seedHere() {
    platform::DesktopPlatform::LaunchOptions launch;
    launch.identity = platform::AppIdentity::performance();
    launch.environment = options().environment;
    launch.signIn = false;
    QElapsedTimer timer;
    timer.start();
    auto launched = platform::DesktopPlatform::launch(launch);
    if (!launched.core) return fail("the core did not start: " + launched.failure) == 0;
    platform::DemoMailbox::seedIfRequested(*launched.core, launch.identity, launch.environment);
    auto accounts = launched.core->accounts();
    if (!accounts || accounts->empty()) return fail("the demo mailbox was not seeded") == 0;
    std::fprintf(stderr, "seeded in %.1f s\n", msSince(timer) / 1000.0);
    return true;
  }

  // --- Launch (separate processes) ---
  // Each launch of the program is followed by one of the bare Qt window (`--bare`), so that both
  // are measured at the same load; the ratio is taken launch by launch.
  void measureLaunches() {
    std::vector<std::vector<double>> firstFrame;
    std::vector<std::vector<double>> mainToFrame;
    std::vector<std::vector<double>> bareFrame;
    std::vector<std::vector<double>> ratio;
    for (std::int64_t round = 0; round < settings_.rounds; ++round) {
      std::vector<double> frames;
      std::vector<double> fromMain;
      std::vector<double> bare;
      std::vector<double> ratios;
      for (int i = 0; i < settings_.launches; ++i) {
        auto launch = launchOnce(settings_.program, {QStringLiteral("--demo")}, &fromMain);
        if (!launch) continue;
        if (settings_.bare.empty()) {
          frames.push_back(launch->fromSpawn.value_or(launch->fromOwnStart));
          continue;
        }
        auto bareOne = launchOnce(settings_.bare, {}, nullptr);
        // Both launches are timed the same way: from the spawn where both print their frame's
        // moment, otherwise both from their own start.
        const bool spawned = bareOne && launch->fromSpawn && bareOne->fromSpawn;
        if (!spawned && !oneWayWarned_) {
          oneWayWarned_ = true;
          std::fprintf(stderr, "a launched program prints no first_frame_at_s: launches are timed from their own "
                               "start, read in 10 ms ticks\n");
        }
        const double frame = spawned ? *launch->fromSpawn : launch->fromOwnStart;
        frames.push_back(frame);
        if (!bareOne) continue;
        const double bareFrame = spawned ? *bareOne->fromSpawn : bareOne->fromOwnStart;
        if (bareFrame <= 0) continue;
        bare.push_back(bareFrame);
        ratios.push_back(frame / bareFrame);
      }
      if (!frames.empty()) {
        firstFrame.push_back(std::move(frames));
        mainToFrame.push_back(std::move(fromMain));
      }
      if (!bare.empty()) {
        bareFrame.push_back(std::move(bare));
        ratio.push_back(std::move(ratios));
      }
    }
    if (firstFrame.empty()) {
      notMeasured_["launch_to_first_list_ms"] = "no launch printed a first frame";
      return;
    }
    metrics_["launch_to_first_list_ms"] = PerfStats::acrossRounds(firstFrame, "ms", 300);
    metrics_["launch_main_to_first_frame_ms"] = PerfStats::acrossRounds(mainToFrame, "ms");
    if (bareFrame.empty()) {
      if (!settings_.bare.empty()) notMeasured_["launch_bare_qt_ms"] = "the bare Qt window printed no first frame";
      return;
    }
    metrics_["launch_bare_qt_ms"] = PerfStats::acrossRounds(bareFrame, "ms");
    metrics_["launch_ratio_to_bare_qt"] = PerfStats::acrossRounds(ratio, "x", 1.2);
  }

  // Starts `program` with VELMORANT_PERF_LAUNCH=1 and reads its JSON line: the time from its start
  // to its first frame, and from its main to that frame into `fromMain`. The start is the moment
  // this suite starts the process, read on the wall clock just before, and the frame's the moment
  // the program prints (`first_frame_at_s`): the kernel counts a process's own start in ticks of
  // 10 ms, which would add up to 10 ms to each launch of the program and of the bare window alike,
  // and spread their ratio by as much as a tenth. A program that does not print its frame's moment
  // (an older build) is timed from its own start as before, and said so.
  std::optional<LaunchTime> launchOnce(const std::string& program, const QStringList& arguments,
                                       std::vector<double>* fromMain) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : options().environment)
      environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    environment.insert(QStringLiteral("VELMORANT_PERF_LAUNCH"), QStringLiteral("1"));
    // No session bus: a demo window the user has open must not answer for the launched one.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    process.setProcessEnvironment(environment);
    const double startedAt = wallClockSeconds();
    process.start(QString::fromStdString(program), arguments);
    const bool finished = process.waitForFinished(30'000);
    const QByteArray errors = process.readAllStandardError();
    std::fwrite(errors.constData(), 1, static_cast<std::size_t>(errors.size()), stderr);
    if (errors.contains("did not close the store")) ++uncleanLaunches_;
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
      std::fprintf(stderr, "the launched program %s failed (exit %d)\n", program.c_str(), process.exitCode());
      process.kill();
      process.waitForFinished(5000);
      return std::nullopt;
    }
    const auto lines = process.readAllStandardOutput().trimmed().split('\n');
    if (lines.isEmpty()) return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(lines.back()).object();
    if (!object.contains(QStringLiteral("launch_to_first_frame_ms"))) {
      std::fprintf(stderr, "launch without a frame: %s\n", lines.back().constData());
      return std::nullopt;
    }
    if (fromMain) fromMain->push_back(object.value(QStringLiteral("main_to_first_frame_ms")).toDouble());
    LaunchTime time;
    time.fromOwnStart = object.value(QStringLiteral("launch_to_first_frame_ms")).toDouble();
    if (object.contains(QStringLiteral("first_frame_at_s")))
      time.fromSpawn = (object.value(QStringLiteral("first_frame_at_s")).toDouble() - startedAt) * 1000.0;
    std::fprintf(stderr, "launch of %s: %s, from the spawn %.3f ms\n", program.c_str(), lines.back().constData(),
                 time.fromSpawn.value_or(-1.0));
    return time;
  }

  // --- The window (this process) ---
  bool measureWindow() {
    QElapsedTimer opened;
    opened.start();
    delegate_ = std::make_unique<window::AppDelegate>(options());
    delegate_->didFinishLaunching();
    window_ = delegate_->mainWindow();
    if (!window_ || !QTest::qWaitForWindowExposed(window_)) return fail("the window did not show") == 0;
    window_->activateWindow();
    (void)QTest::qWaitForWindowActive(window_);
    list_ = window_->list();
    if (!runUntil([&] { return list_->model() && list_->model()->count() > 0; }))
      return fail("the list stayed empty") == 0;
    std::fprintf(stderr, "window open on %lld threads in %.0f ms\n", static_cast<long long>(list_->model()->count()),
                 msSince(opened));
    settle(200);
    list_->table()->setFocus();
    runUntil([&] { return list_->table()->hasFocus(); }, 2000);

    const std::vector<std::pair<const char*, void (Suite::*)()>> steps{
        {"paging", &Suite::measurePaging},   {"window-memory", &Suite::measureWindowMemory},
        {"thread-open", &Suite::measureThreadOpen},
        {"memory", &Suite::measureMemory},   {"archive", &Suite::measureArchive},
        {"palette", &Suite::measurePalette}, {"account-switch", &Suite::measureAccountSwitch},
        {"thread20-open", &Suite::measureLongThreadOpen}};
    for (const auto& [name, step] : steps) {
      if (!settings_.steps.empty() && !settings_.steps.count(name)) continue;
      std::fprintf(stderr, "measuring: %s\n", name);
      activate();
      (this->*step)();
    }
    return true;
  }

  QWidget* viewport() const { return list_->table()->viewport(); }

  // The window active with the keyboard on the list (the web engine's views can take the
  // activation while they start).
  void activate() {
    if (!window_->isActiveWindow()) {
      window_->activateWindow();
      QApplication::setActiveWindow(window_);
      runUntil([&] { return window_->isActiveWindow(); }, 2000);
    }
    list_->table()->setFocus();
    runUntil([&] { return list_->table()->hasFocus(); }, 2000);
  }

  void measurePaging() {
    QScrollBar* bar = list_->table()->verticalScrollBar();
    std::vector<std::vector<double>> rounds;
    for (std::int64_t round = 0; round < settings_.rounds; ++round) {
      std::vector<double> frames;
      bar->setValue(round * settings_.frames * bar->pageStep() % std::max(1, bar->maximum()));
      QCoreApplication::processEvents();
      for (int i = 0; i < settings_.frames && bar->value() < bar->maximum(); ++i) {
        QElapsedTimer timer;
        timer.start();
        key(bar, Qt::Key_PageDown);
        viewport()->repaint();
        frames.push_back(msSince(timer));
      }
      if (!frames.empty()) rounds.push_back(std::move(frames));
      // The window's memory is read after the first round's screens (400 by default), as its goal
      // is put, not after those of every round.
      if (round == 0) windowMemory_ = readMemory();
    }
    pagesSeen_ = bar->value();
    bar->setValue(0);
    QCoreApplication::processEvents();
    if (!rounds.empty()) metrics_["list_page_frame_ms"] = PerfStats::acrossRounds(rounds, "ms", 16);
  }

  // "e" on the cursor's thread to the list's next paint once the thread has left it.
  void measureArchive() {
    std::vector<std::vector<double>> rounds;
    for (std::int64_t round = 0; round < settings_.rounds; ++round) {
      std::vector<double> samples;
      for (int i = 0; i < settings_.samples; ++i) {
        list_->table()->setFocus();
        const auto before = list_->model()->count();
        PaintWatch watch(viewport());
        QElapsedTimer timer;
        timer.start();
        key(focused(window_), Qt::Key_E);
        if (!runUntil([&] { return list_->model()->count() == before - 1 && watch.paints > 0; }, 5000)) {
          std::fprintf(stderr, "archive: the list did not change\n");
          break;
        }
        samples.push_back(msSince(timer));
        settle(20);
      }
      if (!samples.empty()) rounds.push_back(std::move(samples));
    }
    if (!rounds.empty()) metrics_["archive_to_redrawn_list_ms"] = PerfStats::acrossRounds(rounds, "ms", 16);
  }

  void measurePalette() {
    std::vector<std::vector<double>> rounds;
    for (std::int64_t round = 0; round < settings_.rounds; ++round) {
      std::vector<double> samples;
      for (int i = 0; i < settings_.samples; ++i) {
        list_->table()->setFocus();
        shell::PaletteView* palette = window_->paletteView();
        std::unique_ptr<PaintWatch> watch = palette ? std::make_unique<PaintWatch>(palette) : nullptr;
        QElapsedTimer timer;
        timer.start();
        key(focused(window_), Qt::Key_K, Qt::ControlModifier);
        if (!watch) {  // made by the first opening
          palette = window_->paletteView();
          if (palette) watch = std::make_unique<PaintWatch>(palette);
        }
        const bool painted = runUntil(
            [&] { return window_->paletteShown() && (watch ? watch->paints > 0 : palette && palette->isVisible()); },
            5000);
        const double ms = msSince(timer);
        if (!painted) {
          std::fprintf(stderr, "palette: not shown\n");
          break;
        }
        if (i > 0 || round > 0) samples.push_back(ms);  // the first opening builds the palette
        else firstPalette_ = ms;
        key(focused(window_), Qt::Key_Escape);
        if (!runUntil([&] { return !window_->paletteShown(); }, 2000)) window_->closePalette();
        activate();
        settle(20);
      }
      if (!samples.empty()) rounds.push_back(std::move(samples));
    }
    if (!rounds.empty()) metrics_["palette_open_ms"] = PerfStats::acrossRounds(rounds, "ms", 16);
    if (firstPalette_) metrics_["palette_first_open_ms"] = PerfStats::fromSamples({*firstPalette_}, "ms");
  }

  // The row among the first 50 with the most messages.
  int longestThreadRow(std::uint32_t& messages) {
    int best = 0;
    messages = 0;
    for (int row = 0; row < std::min<std::int64_t>(50, list_->model()->count()); ++row) {
      const auto summary = list_->model()->row(row);
      if (summary && summary->msgCount > messages) {
        messages = summary->msgCount;
        best = row;
      }
    }
    return best;
  }

  // Return on the list's row to the reader's first paint and to its body shown (over all rounds,
  // at most ten openings a round); Escape between openings, the thread caches dropped by opening
  // other threads first.
  struct Openings {
    std::optional<PerfStats> paint;
    std::optional<PerfStats> body;
  };
  Openings measureOpenings(int row) {
    std::vector<std::vector<double>> paintRounds;
    std::vector<std::vector<double>> bodyRounds;
    int shown = 0;
    window_->onThreadShown = [&shown] { ++shown; };
    for (std::int64_t round = 0; round < settings_.rounds; ++round) {
      std::vector<double> paints;
      std::vector<double> bodies;
      for (int i = 0; i < std::min(settings_.samples, 10); ++i) {
        activate();
        list_->moveCursor(row);
        QCoreApplication::processEvents();
        auto* pane = window_->threadPane();
        std::unique_ptr<PaintWatch> watch = pane ? std::make_unique<PaintWatch>(pane) : nullptr;
        const int before = shown;
        QElapsedTimer timer;
        timer.start();
        key(focused(window_), Qt::Key_Return);
        if (!watch && window_->threadPane()) watch = std::make_unique<PaintWatch>(window_->threadPane());
        if (!runUntil([&] { return window_->isThreadOpen() && watch && watch->paints > 0; }, 5000)) {
          std::fprintf(stderr, "thread open: the reader did not paint\n");
          break;
        }
        paints.push_back(msSince(timer));
        if (settings_.engine) {
          if (runUntil([&] { return shown > before; }, 10'000))
            bodies.push_back(msSince(timer));
          else
            std::fprintf(stderr, "thread open: the body was not shown\n");
        }
        settle(100);
        window_->closeThread();
        settle(50);
      }
      if (!paints.empty()) paintRounds.push_back(std::move(paints));
      if (!bodies.empty()) bodyRounds.push_back(std::move(bodies));
    }
    window_->onThreadShown = nullptr;
    Openings openings;
    if (!paintRounds.empty()) openings.paint = PerfStats::acrossRounds(paintRounds, "ms");
    if (!bodyRounds.empty()) openings.body = PerfStats::acrossRounds(bodyRounds, "ms", 100);
    return openings;
  }

  // Return on the longest thread near the top (see `measureOpenings`).
  void measureThreadOpen() {
    if (settings_.engine && !window_->pool()) measureFirstThreadOpen();
    std::uint32_t messages = 0;
    const int row = longestThreadRow(messages);
    const Openings openings = measureOpenings(row);
    std::fprintf(stderr, "thread open: the longest thread near the top has %u messages\n", messages);
    threadMessages_ = messages;
    if (openings.paint) metrics_["thread_open_paint_ms"] = *openings.paint;
    if (openings.body) metrics_["thread_open_body_ms"] = *openings.body;
  }

  // A 20-message thread opened, to the reader's first paint and its body shown. The demo store's
  // threads hold at most four messages, so a demo account of the demo provider (as the account
  // switch adds one) is added, and one of its inbox threads gets the user's replies, each to the
  // message before it, written and sent as the composer does, until the provider has taken them
  // and the thread holds 20.
  static constexpr std::size_t kLongThread = 20;

  void measureLongThreadOpen() {
    const std::string metric = "thread20_open_body_ms";
    const auto notMeasured = [&](const std::string& why) {
      std::fprintf(stderr, "thread20 open: %s\n", why.c_str());
      notMeasured_[metric] = why;
    };
    const auto& core = window_->core();
    if (!core) return notMeasured("no core");
    if (settings_.engine && !window_->pool()) measureFirstThreadOpen();
    auto account = core->addDemoAccount(3, 400);
    if (!account) return notMeasured("no demo account could be added: " + bindings::describe(account.error()));
    window_->switchAccount(*account);
    if (!runUntil([&] { return window_->account() == *account && list_->model() && list_->model()->count() > 0; }))
      return notMeasured("the demo account's list stayed empty");
    std::uint32_t messages = 0;
    const auto first = list_->model()->row(longestThreadRow(messages));
    if (!first) return notMeasured("the demo account's list has no rows");
    const std::int64_t thread = first->threadId;
    auto detail = core->thread(thread);
    if (!detail || detail->messages.empty()) return notMeasured("the thread could not be read");
    // The replies go to the thread's other party (a reply to one's own message has no recipient).
    std::optional<bindings::MailAddress> other;
    for (const auto& message : detail->messages) {
      if (message.from && message.from->email != detail->ownAddress) other = message.from;
    }
    if (!other) return notMeasured("the thread has no other party");
    std::int64_t last = detail->messages.back().id;
    for (std::size_t count = detail->messages.size(); count < kLongThread; ++count) {
      auto draft = core->openCompose(bindings::ComposeSpec{bindings::ComposeSpec::Reply{last, false}});
      if (!draft) return notMeasured("no reply could be opened: " + bindings::describe(draft.error()));
      bindings::ComposeEdit edit = draft->edit;
      if (edit.to.empty()) edit.to = {*other};
      bindings::TextBlock block;
      block.kind = bindings::BlockKind{bindings::BlockKind::Paragraph{}};
      bindings::TextRun run;
      run.text = "Thanks, noted. One more point on this: reply " + std::to_string(count + 1) + " of the thread.";
      block.spans.push_back(std::move(run));
      edit.doc.blocks.insert(edit.doc.blocks.begin(), bindings::DocBlock{bindings::DocBlock::Text{std::move(block)}});
      if (auto sent = core->sendDraft(draft->id, edit, false); !sent)
        return notMeasured("a reply was not sent: " + bindings::describe(sent.error()));
      last = draft->message;
    }
    (void)core->flushHeldSends();
    std::size_t held = 0;
    runUntil(
        [&] {
          auto now = core->thread(thread);
          held = now ? now->messages.size() : 0;
          return held >= kLongThread;
        },
        60'000);
    if (held < kLongThread) return notMeasured("the thread holds " + std::to_string(held) + " messages after sending");
    int row = -1;
    runUntil(
        [&] {
          for (int i = 0; i < std::min<std::int64_t>(200, list_->model()->count()); ++i) {
            const auto summary = list_->model()->row(i);
            if (summary && summary->threadId == thread && summary->msgCount >= kLongThread) row = i;
          }
          return row >= 0;
        },
        10'000);
    if (row < 0) return notMeasured("the 20-message thread is not in the shown list");
    std::fprintf(stderr, "thread20 open: thread %lld holds %zu messages, row %d\n", static_cast<long long>(thread), held, row);
    const Openings openings = measureOpenings(row);
    if (openings.paint) metrics_["thread20_open_paint_ms"] = *openings.paint;
    if (openings.body) {
      metrics_[metric] = *openings.body;
      notMeasured_.erase(metric);
    } else if (settings_.engine) {
      notMeasured("no body was shown");
    } else {
      notMeasured("no web engine (--no-engine)");
    }
  }

  // With the list paged and no body shown yet: what the launch leaves resident.
  struct MemoryReading {
    double rssKb = 0;
    double privateKb = 0;
    double pssKb = 0;
  };
  static MemoryReading readMemory() {
    const std::string self = "/proc/self/";
    return {procField(self + "status", "VmRSS"), procField(self + "status", "RssAnon"),
            procField(self + "smaps_rollup", "Pss")};
  }

  // The reading taken after the paging step's first round, or one taken now without that step.
  void measureWindowMemory() {
    const auto mb = [](double kb) { return kb / 1024.0; };
    const auto one = [](double value, std::optional<double> budget = std::nullopt) {
      return PerfStats::fromSamples({value}, "MB", budget);
    };
    const MemoryReading reading = windowMemory_.value_or(readMemory());
    metrics_["memory_window_rss_mb"] = one(mb(reading.rssKb), 150);
    metrics_["memory_window_private_mb"] = one(mb(reading.privateKb));
    metrics_["memory_window_pss_mb"] = one(mb(reading.pssKb));
    std::fprintf(stderr, "resident mapped files before the first body (kB):\n");
    const auto files = mappedFiles();
    for (std::size_t i = 0; i < std::min<std::size_t>(files.size(), 8); ++i)
      std::fprintf(stderr, "  %8.0f  %s\n", files[i].first, files[i].second.c_str());
    for (const auto& [size, resident] : storeFileMaps())
      std::fprintf(stderr, "  store file map of %.0f kB: %.0f kB resident\n", size, resident);
  }

  // The first Return on a thread, to its body shown: the mail engine is loaded and its pool made
  // on the way. The pool's views then warm up before the other openings are measured.
  void measureFirstThreadOpen() {
    std::uint32_t messages = 0;
    list_->moveCursor(longestThreadRow(messages));
    QCoreApplication::processEvents();
    int shown = 0;
    window_->onThreadShown = [&shown] { ++shown; };
    auto* pane = window_->threadPane();
    QElapsedTimer timer;
    PaintWatch watch(pane);
    timer.start();
    key(focused(window_), Qt::Key_Return);
    // The reader paints before the engine loads; the load keeps this loop from looking until after.
    if (runUntil([&] { return window_->isThreadOpen() && watch.paints > 0; }, 20'000))
      metrics_["thread_first_open_paint_ms"] = PerfStats::fromSamples({watch.firstPaintMs}, "ms");
    if (runUntil([&] { return shown > 0; }, 20'000) && window_->pool())
      metrics_["thread_first_open_body_ms"] = PerfStats::fromSamples({msSince(timer)}, "ms");
    else
      notMeasured_["thread_first_open_body_ms"] = "the first body was not shown";
    window_->onThreadShown = nullptr;
    settle(2000);  // the pool's views warm up
    window_->closeThread();
    settle(50);
    activate();
  }

  // With the list paged and the longest thread open with its body rendered.
  void measureMemory() {
    list_->table()->setFocus();
    list_->moveCursor(0);
    std::uint32_t messages = 0;
    list_->moveCursor(longestThreadRow(messages));
    key(focused(window_), Qt::Key_Return);
    runUntil([&] { return window_->isThreadOpen(); }, 5000);
    settle(1500);  // the renderer settles
    const auto mb = [](double kb) { return kb / 1024.0; };
    const auto one = [](double value, std::optional<double> budget = std::nullopt) {
      return PerfStats::fromSamples({value}, "MB", budget);
    };
    const std::string self = "/proc/self/";
    metrics_["memory_program_rss_mb"] = one(mb(procField(self + "status", "VmRSS")), 150);
    metrics_["memory_program_private_mb"] = one(mb(procField(self + "status", "RssAnon")));
    metrics_["memory_program_file_mb"] = one(mb(procField(self + "status", "RssFile")));
    metrics_["memory_program_pss_mb"] = one(mb(procField(self + "smaps_rollup", "Pss")));
    double engineRss = 0;
    double enginePss = 0;
    const auto children = descendants();
    for (const pid_t child : children) {
      const std::string proc = "/proc/" + std::to_string(child) + "/";
      engineRss += procField(proc + "status", "VmRSS");
      enginePss += procField(proc + "smaps_rollup", "Pss");
    }
    if (!children.empty()) {
      metrics_["memory_engine_rss_mb"] = one(mb(engineRss));
      metrics_["memory_engine_pss_mb"] = one(mb(enginePss));
      metrics_["memory_engine_processes"] = one(static_cast<double>(children.size()));
      metrics_["memory_engine_processes"].unit = "processes";
    }
    std::fprintf(stderr, "resident mapped files (kB):\n");
    const auto files = mappedFiles();
    for (std::size_t i = 0; i < std::min<std::size_t>(files.size(), 15); ++i)
      std::fprintf(stderr, "  %8.0f  %s\n", files[i].first, files[i].second.c_str());
    window_->closeThread();
    activate();
  }

  // A second demo account (of the demo provider, filled by its sync), then switches between the
  // two to the list's next paint.
  void measureAccountSwitch() {
    const auto& core = window_->core();
    if (!core) return;
    const auto first = window_->account();
    auto second = core->addDemoAccount(2, 1000);
    if (!second || !first || *second == *first) {
      notMeasured_["account_switch_ms"] = "no second account could be made";
      return;
    }
    settle(200);
    std::vector<std::vector<double>> rounds;
    for (std::int64_t round = 0; round < settings_.rounds; ++round) {
      std::vector<double> samples;
      for (int i = 0; i < std::min(settings_.samples, 10); ++i) {
        const std::int64_t target = i % 2 == 0 ? *second : *first;
        PaintWatch watch(viewport());
        QElapsedTimer timer;
        timer.start();
        window_->switchAccount(target);
        if (!runUntil([&] { return window_->account() == target && watch.paints > 0; }, 5000)) {
          std::fprintf(stderr, "account switch: no paint\n");
          break;
        }
        samples.push_back(msSince(timer));
        settle(50);
      }
      if (!samples.empty()) rounds.push_back(std::move(samples));
    }
    if (!rounds.empty()) metrics_["account_switch_ms"] = PerfStats::acrossRounds(rounds, "ms");
  }

  int write() {
    auto report = platform::PerfReport::create("window", platform::PerfReport::environmentLabel(platform::processEnvironment()),
                                               metrics_);
    report.calibrationMs = platform::Calibration::milliseconds();
    if (!notMeasured_.empty()) report.notMeasured = notMeasured_;
    if (auto written = report.write(settings_.out); !written) return fail("the report was not written: " + written.error());
    std::fprintf(stderr, "report written to %s\n", settings_.out.c_str());
    for (const auto& [name, stats] : metrics_)
      std::fprintf(stderr, "  %-32s p50 %9.2f  p95 %9.2f  max %9.2f %s (n %lld)\n", name.c_str(), stats.p50, stats.p95,
                   stats.max, stats.unit.c_str(), static_cast<long long>(stats.n));
    return 0;
  }

  Settings settings_;
  QTemporaryDir folder_;
  std::string root_;
  std::unique_ptr<window::AppDelegate> delegate_;
  window::MainWindowController* window_ = nullptr;
  shell::list::ListViewController* list_ = nullptr;
  std::map<std::string, PerfStats> metrics_;
  std::map<std::string, std::string> notMeasured_;
  std::optional<double> firstPalette_;
  std::uint32_t threadMessages_ = 0;
  int uncleanLaunches_ = 0;
  bool oneWayWarned_ = false;
  std::optional<MemoryReading> windowMemory_;  // after the paging step's first round
  int pagesSeen_ = 0;
};

std::optional<Settings> parse(int argc, char** argv) {
  Settings settings;
#ifdef VELMORANT_PROGRAM
  settings.program = VELMORANT_PROGRAM;
#endif
#ifdef VELMORANT_BARE_WINDOW
  settings.bare = VELMORANT_BARE_WINDOW;
#endif
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const bool hasValue = i + 1 < argc;
    try {
      if (option == "--no-engine") {
        settings.engine = false;
      } else if (option == "--seed-only" && hasValue) {
        settings.seedOnly = argv[++i];
      } else if (option == "--rows" && hasValue) {
        settings.rows = static_cast<std::uint32_t>(std::stoul(argv[++i]));
      } else if (option == "--out" && hasValue) {
        settings.out = argv[++i];
      } else if (option == "--rounds" && hasValue) {
        settings.rounds = std::max(1L, std::stol(argv[++i]));
      } else if (option == "--launches" && hasValue) {
        settings.launches = std::max(0, std::stoi(argv[++i]));
      } else if (option == "--frames" && hasValue) {
        settings.frames = std::max(1, std::stoi(argv[++i]));
      } else if (option == "--samples" && hasValue) {
        settings.samples = std::max(2, std::stoi(argv[++i]));
      } else if (option == "--root" && hasValue) {
        settings.root = argv[++i];
      } else if (option == "--steps" && hasValue) {
        std::istringstream names(argv[++i]);
        static const std::set<std::string> known{"paging", "window-memory", "thread-open", "memory", "archive",
                                                 "palette", "account-switch", "thread20-open"};
        for (std::string name; std::getline(names, name, ',');) {
          if (!known.count(name)) {
            std::fprintf(stderr, "unknown step %s\n", name.c_str());
            return std::nullopt;
          }
          settings.steps.insert(name);
        }
      } else if (option == "--program" && hasValue) {
        settings.program = argv[++i];
      } else if (option == "--bare" && hasValue) {
        settings.bare = argv[++i];
      } else {
        std::fprintf(stderr, "unknown option %s\n", option.c_str());
        return std::nullopt;
      }
    } catch (const std::exception&) {
      std::fprintf(stderr, "%s needs a number\n", option.c_str());
      return std::nullopt;
    }
  }
  if (settings.launches == 0) settings.program.clear();
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  auto settings = parse(argc, argv);
  if (!settings) return 2;
  QApplication app(argc, argv);
#ifdef VELMORANT_MAIL_ENGINE_MODULE
  render::useMailEngineFile(QStringLiteral(VELMORANT_MAIL_ENGINE_MODULE));
#endif
  QApplication::setQuitOnLastWindowClosed(false);
  if (!settings->seedOnly.empty()) {
    const std::string root = settings->seedOnly;
    return Suite(std::move(*settings)).seedOnly(root);
  }
  return Suite(std::move(*settings)).run();
}

#include "velmorant/platform/launch_probe.hpp"

#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velmorant::platform {
namespace {

void printToStandardOutput(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The event loop ends and the program quits as it does for its user: the window, the core and the
// store are released in order, so the store is closed cleanly and the next launch opens it as a
// user's next launch does (a store left open is checked before its first write, which would put a
// file check into every launch measured after this one). Without an event loop the process ends at
// once; the trace file closes through its exit hooks either way.
void endProcess() {
  std::fflush(stdout);
  if (QCoreApplication::instance()) {
    QCoreApplication::exit(0);
    return;
  }
  std::quick_exit(0);
}

double seconds(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

LaunchProbe::LaunchProbe(Options options) : options_(std::move(options)) {
  if (!options_.print) options_.print = printToStandardOutput;
  if (!options_.terminate) options_.terminate = endProcess;
  if (!options_.processStartTime) options_.processStartTime = [] { return 0.0; };
  if (!options_.now) options_.now = &LaunchProbe::wallClock;
}

LaunchProbe::~LaunchProbe() = default;

LaunchProbe& LaunchProbe::shared() {
  static LaunchProbe* const probe = [] {
    Options options;
    options.perfMode = perfModeFrom(processEnvironment());
    return new LaunchProbe(std::move(options));  // never released: the fallback may outlive main
  }();
  return *probe;
}

bool LaunchProbe::perfModeFrom(const Environment& environment) {
  const auto it = environment.find("VELMORANT_PERF_LAUNCH");
  return it != environment.end() && it->second == "1";
}

double LaunchProbe::wallClock() { return seconds(CLOCK_REALTIME); }

std::optional<unsigned long long> LaunchProbe::startTicks(const std::string& statText) {
  // "pid (comm) state ppid ...": the name may hold blanks and parentheses, so fields are counted
  // from the last ")"; the start time is field 22, the 20th after it.
  const auto close = statText.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(statText.substr(close + 1));
  std::string field;
  for (int i = 0; i < 20; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  try {
    return std::stoull(field);
  } catch (...) {
    return std::nullopt;
  }
}

double LaunchProbe::processStartTime() {
  std::ifstream in("/proc/self/stat");
  std::string text;
  std::getline(in, text);
  const auto ticks = startTicks(text);
  const long perSecond = ::sysconf(_SC_CLK_TCK);
  if (!ticks || perSecond <= 0) return 0;
  // The start is counted in ticks after boot: move it onto the wall clock through the time since
  // boot read now.
  const double sinceBoot = seconds(CLOCK_BOOTTIME);
  return wallClock() - sinceBoot + static_cast<double>(*ticks) / static_cast<double>(perSecond);
}

void LaunchProbe::start() {
  mainWallClock_ = options_.now();
  launchInterval_ = Signposts::launch().beginInterval(Signposts::Name::Launch);
}

void LaunchProbe::mark(const std::string& name) {
  // The moment only: the process's start is read (a parse of /proc/self/stat) when a report is
  // printed, not on every launch's window thread.
  marks_[name] = options_.now();
}

void LaunchProbe::observeFirstFrame(QWidget* view) {
  if (!launchInterval_ || waitingForFrame_ || reported_ || !view) return;
  QWidget* window = view->window();
  // The first drawing is committed here, synchronously.
  window->repaint();
  firstCommitWallClock_ = options_.now();
  Signposts::launch().emitEvent(Signposts::Name::FirstCommit);
  Signposts::launch().endInterval(*launchInterval_);

  // The first frame is the window's next update request.
  waitingForFrame_ = true;
  watchedWidget_ = window;
  window->installEventFilter(this);
  if (QWindow* handle = window->windowHandle()) {
    watchedWindow_ = handle;
    handle->installEventFilter(this);
    handle->requestUpdate();
  }
  QTimer::singleShot(options_.fallback, this, [this] { report(false); });
}

bool LaunchProbe::eventFilter(QObject* watched, QEvent* event) {
  if (waitingForFrame_ && event->type() == QEvent::UpdateRequest &&
      (watched == watchedWidget_.data() || watched == watchedWindow_.data()))
    report(true);
  return QObject::eventFilter(watched, event);
}

void LaunchProbe::report(bool frameSeen) {
  if (reported_ || !launchInterval_) return;
  reported_ = true;
  waitingForFrame_ = false;
  if (watchedWidget_) watchedWidget_->removeEventFilter(this);
  if (watchedWindow_) watchedWindow_->removeEventFilter(this);
  watchedWidget_.clear();
  watchedWindow_.clear();
  const double now = options_.now();
  if (frameSeen) Signposts::launch().emitEvent(Signposts::Name::FirstFrame);
  if (!options_.perfMode) return;

  const double processStart = options_.processStartTime();
  QJsonObject times;
  times.insert("process_start_to_main_ms", (mainWallClock_ - processStart) * 1000.0);
  if (firstCommitWallClock_)
    times.insert("launch_to_first_commit_ms", (*firstCommitWallClock_ - processStart) * 1000.0);
  if (frameSeen) {
    // The frame's moment on the wall clock, for a launcher that noted when it started the process:
    // the process start above is counted in the kernel's ticks (10 ms), too coarse for launches
    // of a few tens of milliseconds.
    times.insert("first_frame_at_s", now);
    times.insert("launch_to_first_frame_ms", (now - processStart) * 1000.0);
    times.insert("main_to_first_frame_ms", (now - mainWallClock_) * 1000.0);
  }
  for (const auto& [name, at] : marks_)
    times.insert(QString::fromStdString("mark_" + name + "_ms"), (at - processStart) * 1000.0);
  // A number that is not finite has no JSON form: nothing is printed, and the process ends all
  // the same.
  bool printable = true;
  for (auto it = times.begin(); it != times.end(); ++it) printable = printable && std::isfinite(it.value().toDouble());
  if (printable) options_.print(QJsonDocument(times).toJson(QJsonDocument::Compact).toStdString());
  options_.terminate();
}

}  // namespace velmorant::platform

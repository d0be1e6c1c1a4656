// Measures the launch: from the kernel's start of the process, through the entry point and the
// shell's marks, to the main window's first committed drawing (a synchronous repaint) and the
// first frame after it (the window's next update request). It always emits signposts; with
// VELMORANT_PERF_LAUNCH=1 it also prints one JSON line of times in milliseconds on standard
// output and quits the program with status 0 once the frame is seen or 2 s have passed.
#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "velmorant/platform/perf_report.hpp"
#include "velmorant/platform/signposts.hpp"

class QWidget;
class QWindow;

namespace velmorant::platform {

class LaunchProbe final : public QObject {
 public:
  struct Options {
    bool perfMode = false;
    // Seconds since 1970 at which the process started; 0 when unknown. Asked once, when a report
    // is printed (perf mode only).
    std::function<double()> processStartTime = &LaunchProbe::processStartTime;
    // Seconds since 1970 now.
    std::function<double()> now = &LaunchProbe::wallClock;
    // Receives the JSON line (without its newline).
    std::function<void(const std::string&)> print;
    // Ends the process; by default flushes standard output and quits the event loop with status 0
    // (the program then closes as for its user: its store is left closed), or leaves at once
    // without one.
    std::function<void()> terminate;
    std::chrono::milliseconds fallback{2000};
  };

  explicit LaunchProbe(Options options);
  ~LaunchProbe() override;

  // The process's probe, made on first use from the environment and never released.
  [[nodiscard]] static LaunchProbe& shared();

  void start();
  void mark(const std::string& name);
  void observeFirstFrame(QWidget* view);
  void report(bool frameSeen);

  [[nodiscard]] bool perfMode() const { return options_.perfMode; }
  [[nodiscard]] bool reported() const { return reported_; }

  // VELMORANT_PERF_LAUNCH is exactly "1".
  [[nodiscard]] static bool perfModeFrom(const Environment& environment);
  // From /proc/self/stat: the process's start in seconds since 1970, 0 when unreadable.
  [[nodiscard]] static double processStartTime();
  // The start field (clock ticks after boot) of a /proc/<pid>/stat text.
  [[nodiscard]] static std::optional<unsigned long long> startTicks(const std::string& statText);
  [[nodiscard]] static double wallClock();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Options options_;
  std::optional<SignpostInterval> launchInterval_;
  double mainWallClock_ = 0;
  bool reported_ = false;
  bool waitingForFrame_ = false;
  QPointer<QWidget> watchedWidget_;
  QPointer<QWindow> watchedWindow_;
  std::map<std::string, double> marks_;  // wall clock seconds
  std::optional<double> firstCommitWallClock_;
};

}  // namespace velmorant::platform

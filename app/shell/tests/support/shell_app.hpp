// The one application object of a shell test program (widgets, offscreen unless the test run
// chose a platform), and a way to run its queue.
#pragma once

#include <QApplication>
#include <QElapsedTimer>

#include <cstdlib>
#include <functional>

namespace velmorant::shell::testing {

inline QApplication& app() {
  static int argc = 1;
  static char name[] = "shell_tests";
  static char* argv[] = {name, nullptr};
  if (!std::getenv("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static auto* instance = new QApplication(argc, argv);  // lives for the whole process
  return *instance;
}

// Runs queued work until `done` holds or `ms` pass; gives whether it held.
inline bool runUntil(const std::function<bool()>& done, int ms = 5000) {
  app();
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace velmorant::shell::testing

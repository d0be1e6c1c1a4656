// One GUI application object per test process (offscreen, widgets too), and a way to run its
// queue.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <cstdlib>
#include <functional>

namespace velmorant::platform::testing {

inline QGuiApplication& app() {
  static int argc = 1;
  static char name[] = "platform_tests";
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

// Runs what is queued now (and what that queues) for a short while.
inline void drain(int ms = 50) {
  app();
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace velmorant::platform::testing

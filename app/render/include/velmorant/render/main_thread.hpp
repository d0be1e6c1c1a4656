// The mail views and the reader run on the main thread only; each entry point from the toolkit
// says so.
#pragma once

#include <QCoreApplication>
#include <QThread>

namespace velmorant::render {

// Stops the program, naming `where`, when called off the application's main thread.
inline void requireMainThread(const char* where) {
  const QCoreApplication* app = QCoreApplication::instance();
  if (app != nullptr && QThread::currentThread() != app->thread()) {
    qFatal("%s runs on the main thread only", where);
  }
}

}  // namespace velmorant::render

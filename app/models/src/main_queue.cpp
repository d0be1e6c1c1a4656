/*
 * Runs tasks on the thread of the Qt application object through its event loop, and gives code a
 * way to insist on being on that thread.
 */
#include "velmorant/models/main_queue.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace velmorant::models {
namespace {

class QtMainQueue final : public MainQueue {
 public:
  // The queued connection defers the task even when the caller is on the main thread, so it never
  // runs inside post.
  void post(std::function<void()> task) override {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
  }
  void postAfter(std::chrono::milliseconds delay, std::function<void()> task) override {
    QTimer::singleShot(delay, QCoreApplication::instance(), std::move(task));
  }
  // False while no application object exists.
  bool isMainThread() const override {
    const auto* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
  }
};

}  // namespace

std::shared_ptr<MainQueue> qtMainQueue() { return std::make_shared<QtMainQueue>(); }

// An explicit abort, unlike assert, also stops builds with NDEBUG.
void requireMainThread(const MainQueue& queue, const char* where) {
  if (queue.isMainThread()) return;
  std::fprintf(stderr, "velmorant: %s ran off the main thread\n", where);
  std::abort();
}

}  // namespace velmorant::models

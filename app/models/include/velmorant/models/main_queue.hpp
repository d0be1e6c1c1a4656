#pragma once

// The main thread's queue of work, as the presentation models see it: work posted to run later on
// the main thread, at once or after a delay. The application's queue is Qt's event loop
// (QtMainQueue); tests drive one by hand.

#include <chrono>
#include <functional>
#include <memory>

namespace velmorant::models {

class MainQueue {
 public:
  virtual ~MainQueue() = default;
  // Runs `task` on the main thread after the current work (never inside this call).
  virtual void post(std::function<void()> task) = 0;
  // Runs `task` on the main thread once `delay` has passed.
  virtual void postAfter(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  [[nodiscard]] virtual bool isMainThread() const = 0;
};

// The queue of the running QCoreApplication (create it on the main thread, after the application
// object).
std::shared_ptr<MainQueue> qtMainQueue();

// Stops the process with a message naming `where` unless the caller is on the main thread: work
// confined to the main thread that runs elsewhere is a programming error.
void requireMainThread(const MainQueue& queue, const char* where);

}  // namespace velmorant::models

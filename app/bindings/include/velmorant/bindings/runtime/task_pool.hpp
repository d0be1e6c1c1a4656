#pragma once

// A small pool of worker threads. It starts threads as work arrives and none is idle, up to its
// maximum; stopping it (its destructor) asks running jobs to stop through their stop token and
// joins every thread. The bindings keep two for the life of the process: one that drives core
// futures forward, one that runs the application's asynchronous callback methods.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace velmorant::bindings {

class TaskPool {
 public:
  using Job = std::function<void(std::stop_token)>;

  explicit TaskPool(std::size_t maxThreads);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  ~TaskPool();

  void post(Job job);
  [[nodiscard]] std::size_t threadCount() const;

  // The process-wide pools (created on first use, never destroyed).
  static TaskPool& continuations();
  static TaskPool& callbackTasks();

 private:
  void run(std::stop_token stop);

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Job> jobs_;
  std::size_t idle_ = 0;
  std::size_t maxThreads_;
  std::vector<std::jthread> threads_;
};

}  // namespace velmorant::bindings

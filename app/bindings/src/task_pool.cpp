#include "velmorant/bindings/runtime/task_pool.hpp"

namespace velmorant::bindings {

TaskPool::TaskPool(std::size_t maxThreads) : maxThreads_(maxThreads == 0 ? 1 : maxThreads) {}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    for (auto& thread : threads_) thread.request_stop();
  }
  wake_.notify_all();
  // Joined outside the lock: a finishing job may still post.
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  threads.clear();
}

void TaskPool::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ < jobs_.size() && threads_.size() < maxThreads_) {
      threads_.emplace_back([this](std::stop_token stop) { run(stop); });
    }
  }
  wake_.notify_one();
}

std::size_t TaskPool::threadCount() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void TaskPool::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    bool woke = wake_.wait(lock, stop, [&] { return !jobs_.empty(); });
    --idle_;
    if (!woke) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job(stop);
    job = nullptr;  // released outside the lock
    lock.lock();
  }
}

TaskPool& TaskPool::continuations() {
  // Kept for the life of the process: continuations may arrive from core threads at any time.
  static TaskPool* pool = new TaskPool(4);
  return *pool;
}

TaskPool& TaskPool::callbackTasks() {
  static TaskPool* pool = new TaskPool(16);
  return *pool;
}

}  // namespace velmorant::bindings

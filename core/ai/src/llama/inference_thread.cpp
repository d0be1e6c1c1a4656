/*
 * Runs queued jobs one at a time, oldest first, on a single named thread. A job runs with the
 * mutex released, so queueing never waits for inference. After a stop request the loop still
 * empties the queue before it returns, and the jthread's destructor joins it.
 */
#include "llama/inference_thread.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace velmorant::ai::llama {

InferenceThread::InferenceThread(std::string name)
    : name_(std::move(name)), thread_([this](std::stop_token stop) { loop(stop); }) {}

InferenceThread::~InferenceThread() {
  thread_.request_stop();
  wake_.notify_all();
}

int InferenceThread::compute_threads(std::uint64_t params) {
  // The max covers a processor count of 0 or 1, which would put the upper bound below 1. With 8
  // processors, 7 billion weights give 70, cut to 4.
  const std::uint64_t half = std::max(1u, std::thread::hardware_concurrency() / 2);
  return static_cast<int>(std::clamp<std::uint64_t>(params / 100'000'000, 1, half));
}

void InferenceThread::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void InferenceThread::loop(std::stop_token stop) {
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  // Below normal priority; the compute threads ggml starts from here inherit it.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, stop, [this] { return !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, nothing left
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace velmorant::ai::llama

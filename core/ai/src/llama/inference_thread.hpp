// The thread a local runtime runs its model on (private to the local runtimes): one request at a
// time, below normal priority, so that inference never competes with the interface.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "velmorant/ai/runtime.hpp"

namespace velmorant::ai::llama {

class InferenceThread {
 public:
  explicit InferenceThread(std::string name);
  ~InferenceThread();
  InferenceThread(const InferenceThread&) = delete;
  InferenceThread& operator=(const InferenceThread&) = delete;

  // Queues `job` on the thread and returns its call at once; the thread completes the call and
  // wakes its waker. An exception the job lets escape becomes a Failed error rather than ending
  // the process. The job must own what it uses, save the runtime's own state: a runtime going
  // away first runs the jobs still queued.
  template <class T>
  AiCall<T> start(std::function<AiResult<T>()> job) {
    auto [call, done] = pending_call<T>();
    post([done = std::move(done), job = std::move(job)] {
      try {
        done.complete(job());
      } catch (const std::exception& e) {
        done.complete(std::unexpected(AiError::failed(e.what())));
      } catch (...) {
        done.complete(std::unexpected(AiError::failed("unknown error")));
      }
    });
    return std::move(call);
  }

  // Threads ggml may use for one request on a model of `params` weights: one per hundred million
  // weights, at most half the processors, at least one (on a small model more threads only wait
  // for each other).
  [[nodiscard]] static int compute_threads(std::uint64_t params);

 private:
  void post(std::function<void()> job);
  void loop(std::stop_token stop);

  std::string name_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> jobs_;
  std::jthread thread_;
};

}  // namespace velmorant::ai::llama

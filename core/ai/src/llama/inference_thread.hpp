// The thread a local runtime runs its model on (private to the local runtimes): one request at a
// time, below normal priority, so that inference never competes with the interface.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "velmorant/ai/ai_error.hpp"

namespace velmorant::ai::llama {

class InferenceThread {
 public:
  explicit InferenceThread(std::string name);
  ~InferenceThread();
  InferenceThread(const InferenceThread&) = delete;
  InferenceThread& operator=(const InferenceThread&) = delete;

  // Runs `job` on the thread and waits for its answer. An exception the job lets escape becomes
  // a Failed error rather than ending the process.
  template <class T>
  AiResult<T> run(std::function<AiResult<T>()> job) {
    std::promise<AiResult<T>> promise;
    auto answer = promise.get_future();
    post([&promise, &job] {
      try {
        promise.set_value(job());
      } catch (const std::exception& e) {
        promise.set_value(std::unexpected(AiError::failed(e.what())));
      } catch (...) {
        promise.set_value(std::unexpected(AiError::failed("unknown error")));
      }
    });
    return answer.get();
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

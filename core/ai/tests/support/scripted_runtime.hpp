// A language-model runtime for tests: answers from a script (one entry per call, the last one
// repeated) and records what it was asked. With `answer_later` set each answer comes from a
// thread of its own a moment after the call, as a runtime running its model elsewhere does.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "velmorant/ai/runtime.hpp"

namespace velmorant {
// Failures name the error by its text.
inline void PrintTo(const AiError& error, std::ostream* os) { *os << error.display(); }
}  // namespace velmorant

namespace velmorant::ai_testing {

class ScriptedRuntime final : public ModelRuntime {
 public:
  using Scores = AiResult<std::vector<float>>;
  using Choice = AiResult<ChoiceOutcome>;
  using Generated = AiResult<GenOutcome>;

  explicit ScriptedRuntime(Scoring scoring = Scoring::Votes, GenModelKey key = {"test", "tiny", std::nullopt})
      : scoring_(scoring), key_(std::move(key)) {}

  void add_scores(Scores s) { std::lock_guard l(m_); scores_.push_back(std::move(s)); }
  void add_choice(Choice c) { std::lock_guard l(m_); choices_.push_back(std::move(c)); }
  void add_text(Generated g) { std::lock_guard l(m_); texts_.push_back(std::move(g)); }

  GenCaps caps() override { ++caps_calls; return {4096, scoring_}; }
  GenModelKey model_key() override { return key_; }
  AiCall<GenOutcome> generate(const GenRequest& request) override {
    std::lock_guard l(m_);
    requests.push_back(request);
    return deliver(next(texts_, Generated(std::unexpected(AiError::not_configured("empty script")))));
  }
  AiCall<std::vector<float>> score_options(const ChatPrompt& prompt, const std::vector<std::string>&) override {
    std::lock_guard l(m_);
    prompts.push_back(prompt);
    ++score_calls;
    return deliver(next(scores_, Scores(std::unexpected(AiError::not_configured("empty script")))));
  }
  AiCall<ChoiceOutcome> choose(const ChatPrompt& prompt, const std::vector<std::string>&) override {
    std::lock_guard l(m_);
    prompts.push_back(prompt);
    ++choose_calls;
    return deliver(next(choices_, Choice(std::unexpected(AiError::not_configured("empty script")))));
  }
  void unload() override { ++unloads; }

  std::vector<GenRequest> requests;
  std::vector<ChatPrompt> prompts;
  std::atomic<int> caps_calls{0};
  int score_calls = 0;
  int choose_calls = 0;
  std::atomic<int> unloads{0};
  bool answer_later = false;
  // When set, the answering threads wait for it before they answer.
  std::shared_future<void> gate;

 private:
  // Called with m_ held.
  template <class T>
  AiCall<T> deliver(AiResult<T> answer) {
    if (!answer_later) return answer;
    auto [call, done] = pending_call<T>();
    answering_.emplace_back([done, answer, gate = gate]() mutable {
      if (gate.valid()) gate.wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      done.complete(std::move(answer));
    });
    return std::move(call);
  }

  template <class T>
  static T next(std::deque<T>& q, T fallback) {
    if (q.empty()) return fallback;
    T v = q.front();
    if (q.size() > 1) q.pop_front();
    return v;
  }

  std::mutex m_;
  Scoring scoring_;
  GenModelKey key_;
  std::deque<Scores> scores_;
  std::deque<Choice> choices_;
  std::deque<Generated> texts_;
  std::vector<std::jthread> answering_;  // last: joined before the rest goes
};

}  // namespace velmorant::ai_testing

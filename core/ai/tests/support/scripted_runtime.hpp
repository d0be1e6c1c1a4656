// A language-model runtime for tests: answers from a script (one entry per call, the last one
// repeated) and records what it was asked.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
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
  AiResult<GenOutcome> generate(const GenRequest& request) override {
    std::lock_guard l(m_);
    requests.push_back(request);
    return next(texts_, Generated(std::unexpected(AiError::not_configured("empty script"))));
  }
  AiResult<std::vector<float>> score_options(const ChatPrompt& prompt, const std::vector<std::string>&) override {
    std::lock_guard l(m_);
    prompts.push_back(prompt);
    ++score_calls;
    return next(scores_, Scores(std::unexpected(AiError::not_configured("empty script"))));
  }
  AiResult<ChoiceOutcome> choose(const ChatPrompt& prompt, const std::vector<std::string>&) override {
    std::lock_guard l(m_);
    prompts.push_back(prompt);
    ++choose_calls;
    return next(choices_, Choice(std::unexpected(AiError::not_configured("empty script"))));
  }
  void unload() override { ++unloads; }

  std::vector<GenRequest> requests;
  std::vector<ChatPrompt> prompts;
  std::atomic<int> caps_calls{0};
  int score_calls = 0;
  int choose_calls = 0;
  std::atomic<int> unloads{0};

 private:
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
};

}  // namespace velmorant::ai_testing

// The two runtime interfaces through which the engine reaches models: `ModelRuntime` for language
// models and `EmbeddingRuntime` for the embedding model, with the records they take and give.
//
// Every slot of the engine always holds a runtime (an unconfigured one when nothing else exists,
// null_runtime.hpp). Runtimes are shared by reference count: a caller holds its own reference for
// the length of a call, so a runtime replaced in the engine's slots meanwhile stays alive.
//
// The model calls (`generate`, `score_options`, `choose`, `embed`) are asynchronous: each returns
// an operation (operation.hpp) at once, which owns copies of what it needs. A runtime finishes it
// from its own threads and wakes the caller's waker; an answer known at once (an unconfigured
// runtime's failure) is there at the first poll. The engine's worker waits with `block_on`. A
// runtime must be safe to call from any thread and serialises its requests itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmorant/ai/ai_error.hpp"
#include "velmorant/ai/operation.hpp"

namespace velmorant {

// A model call: an operation whose result is the answer or the runtime's error.
template <class T>
using AiCall = Operation<AiResult<T>>;

// Made pending by a runtime that finishes the call on its own thread: the failure a call gets if
// the runtime drops it unanswered.
template <class T>
std::pair<AiCall<T>, Completer<AiResult<T>>> pending_call() {
  return AiCall<T>::pending(std::unexpected(AiError::failed("the request was dropped unanswered")));
}

// One few-shot example: a user turn and the answer the model should give to it.
struct ChatExample {
  std::string user;
  std::string assistant;
  friend bool operator==(const ChatExample&, const ChatExample&) = default;
};

// Every generation request is a system text, few-shot examples and a user text, nothing more.
struct ChatPrompt {
  std::string system;
  std::vector<ChatExample> examples;
  std::string user;
  friend bool operator==(const ChatPrompt&, const ChatPrompt&) = default;
};

struct GenRequest {
  ChatPrompt prompt;
  std::uint32_t max_tokens = 0;
};

// The generated text, or the model's refusal to answer.
struct GenOutcome {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Refused {
    friend bool operator==(const Refused&, const Refused&) = default;
  };
  std::variant<Text, Refused> value;

  static GenOutcome answer(std::string text) { return {Text{std::move(text)}}; }
  static GenOutcome refusal() { return {Refused{}}; }
  // The answer; null for a refusal.
  [[nodiscard]] const std::string* text() const {
    const auto* answer = std::get_if<Text>(&value);
    return answer == nullptr ? nullptr : &answer->text;
  }
  friend bool operator==(const GenOutcome&, const GenOutcome&) = default;
};

// How a runtime can rank options: by their token probabilities, or only by picking one.
enum class Scoring : std::uint8_t { Logits, Votes };

struct GenCaps {
  std::uint32_t context_tokens = 0;
  Scoring scoring = Scoring::Votes;
  friend bool operator==(const GenCaps&, const GenCaps&) = default;
};

// Which model answers: the runtime adapter, the model variant, the system build where the model
// comes with the system.
struct GenModelKey {
  std::string adapter;
  std::string variant;
  std::optional<std::string> os_build;
  friend bool operator==(const GenModelKey&, const GenModelKey&) = default;
};

// The index of the chosen option, or the model's refusal to pick one.
struct ChoiceOutcome {
  struct Chosen {
    std::uint32_t index = 0;
    friend bool operator==(const Chosen&, const Chosen&) = default;
  };
  struct Refused {
    friend bool operator==(const Refused&, const Refused&) = default;
  };
  std::variant<Chosen, Refused> value;

  static ChoiceOutcome pick(std::uint32_t index) { return {Chosen{index}}; }
  static ChoiceOutcome refusal() { return {Refused{}}; }
  // The chosen index; none for a refusal.
  [[nodiscard]] std::optional<std::uint32_t> chosen() const {
    const auto* pick = std::get_if<Chosen>(&value);
    return pick == nullptr ? std::nullopt : std::optional<std::uint32_t>(pick->index);
  }
  friend bool operator==(const ChoiceOutcome&, const ChoiceOutcome&) = default;
};

class ModelRuntime {
 public:
  virtual ~ModelRuntime() = default;

  virtual GenCaps caps() = 0;
  virtual GenModelKey model_key() = 0;
  virtual AiCall<GenOutcome> generate(const GenRequest& request) = 0;
  // One score per option, in option order. Asked only of a runtime whose caps report logits.
  virtual AiCall<std::vector<float>> score_options(const ChatPrompt& prompt,
                                                   const std::vector<std::string>& options) = 0;
  virtual AiCall<ChoiceOutcome> choose(const ChatPrompt& prompt, const std::vector<std::string>& options) = 0;
  // Releases what the runtime holds in memory; the next call loads it again.
  virtual void unload() = 0;
};

// The identity of an embedding model in the store: vectors of different keys are kept apart.
struct EmbeddingModelKey {
  std::string runtime;
  std::string name;
  std::string version;
  std::uint32_t dims = 0;
  friend bool operator==(const EmbeddingModelKey&, const EmbeddingModelKey&) = default;
};

// The width of every stored vector.
inline constexpr std::uint32_t kEmbeddingDims = 768;

enum class WorkPriority : std::uint8_t { Utility, Background };

struct EmbedRequest {
  std::vector<std::string> texts;
  bool query = false;  // search queries rather than documents
  WorkPriority priority = WorkPriority::Background;
};

class EmbeddingRuntime {
 public:
  virtual ~EmbeddingRuntime() = default;

  virtual EmbeddingModelKey key() = 0;
  // One unit-length vector per text, in order; never a partial answer.
  virtual AiCall<std::vector<std::vector<float>>> embed(const EmbedRequest& request) = 0;
  virtual void unload() = 0;
};

}  // namespace velmorant

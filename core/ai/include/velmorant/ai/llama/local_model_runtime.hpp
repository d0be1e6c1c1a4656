// A language model in a GGUF file, run on this machine by llama.cpp: the generation runtime of
// slot A (triage) and, without a platform generation, of slots B and C.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "velmorant/ai/runtime.hpp"

namespace velmorant::ai::llama {

inline constexpr std::uint32_t kLocalContextTokens = 4096;

struct LocalModelOptions {
  std::filesystem::path model_path;
  // A chat template name llama.cpp knows ("chatml", "gemma", …), used when the model file carries
  // no template of its own. Empty: the model's own or nothing.
  std::string builtin_template;
};

class LocalModelRuntime final : public ModelRuntime {
 public:
  explicit LocalModelRuntime(LocalModelOptions options);
  ~LocalModelRuntime() override;

  // Logits over 4096 context tokens.
  GenCaps caps() override;
  // Adapter "llama.cpp", variant the file name without ".gguf", no system build.
  GenModelKey model_key() override;
  // Greedy, up to the request's token budget, stopping at the end of generation.
  AiCall<GenOutcome> generate(const GenRequest& request) override;
  // The next-token probability of each option's one token.
  AiCall<std::vector<float>> score_options(const ChatPrompt& prompt, const std::vector<std::string>& options) override;
  // The option of the highest probability.
  AiCall<ChoiceOutcome> choose(const ChatPrompt& prompt, const std::vector<std::string>& options) override;
  // Frees the model and its context; the next request loads them again.
  void unload() override;

  // Tokens the model evaluated for the last request (a prompt whose start was already in the
  // cache costs only the rest).
  [[nodiscard]] std::uint64_t last_evaluated() const;

  struct State;

 private:
  LocalModelOptions options_;
  std::unique_ptr<State> state_;
};

}  // namespace velmorant::ai::llama

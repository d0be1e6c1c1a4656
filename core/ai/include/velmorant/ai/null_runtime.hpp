// The unconfigured runtimes that stand in a slot when no real runtime exists: fixed answers to the
// questions, and "not configured: no model available" for every model call.
#pragma once

#include <memory>

#include "velmorant/ai/runtime.hpp"

namespace velmorant {

// Caps: 0 context tokens, votes. Key: adapter "null", empty variant, no system build.
class NullRuntime final : public ModelRuntime {
 public:
  GenCaps caps() override;
  GenModelKey model_key() override;
  AiCall<GenOutcome> generate(const GenRequest& request) override;
  AiCall<std::vector<float>> score_options(const ChatPrompt& prompt,
                                              const std::vector<std::string>& options) override;
  AiCall<ChoiceOutcome> choose(const ChatPrompt& prompt, const std::vector<std::string>& options) override;
  void unload() override;
};

// Key: runtime "null", empty name and version, 0 dimensions.
class NullEmbedding final : public EmbeddingRuntime {
 public:
  EmbeddingModelKey key() override;
  AiCall<std::vector<std::vector<float>>> embed(const EmbedRequest& request) override;
  void unload() override;
};

std::shared_ptr<ModelRuntime> null_runtime();
std::shared_ptr<EmbeddingRuntime> null_embedding();

}  // namespace velmorant

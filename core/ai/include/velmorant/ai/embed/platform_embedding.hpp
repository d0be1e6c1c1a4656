// The embedding network run by the application (the `PlatformEmbedding` port), and the runtime
// that prepares its input tensors here and checks what comes back.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velmorant/ai/conditions.hpp"
#include "velmorant/ai/embed/embedding_input.hpp"
#include "velmorant/ai/runtime.hpp"

namespace velmorant::ai::embed {

// The application's side. Its errors are runtime errors of the same kinds and texts.
class PlatformEmbedding {
 public:
  virtual ~PlatformEmbedding() = default;
  // Names the model implementation (the key's runtime).
  virtual std::string model_id() = 0;
  // One vector per text of the tensors, in order; the port may answer later from its own thread.
  virtual AiCall<std::vector<std::vector<float>>> embed(const EmbeddingTensors& tensors) = 0;
  virtual void unload() = 0;
  // Compiles the model package at `package` into a compiled model folder at `output`.
  virtual AiResult<void> compile(const std::filesystem::path& package, const std::filesystem::path& output) = 0;
};

struct PlatformEmbeddingFiles {
  std::filesystem::path compiled_model;
  std::filesystem::path token_table;
  std::filesystem::path tokenizer;
  std::string name;
  std::string revision;
};

class PlatformEmbeddingRuntime final : public EmbeddingRuntime {
 public:
  PlatformEmbeddingRuntime(PlatformEmbeddingFiles files, std::shared_ptr<PlatformEmbedding> port,
                           std::shared_ptr<AiConditions> conditions);

  // The port's current model id, the name, the revision, 768.
  EmbeddingModelKey key() override;
  // Loads the input model on first use (refused under memory pressure), builds the tensors, asks
  // the port, checks and scales the answer.
  AiCall<std::vector<std::vector<float>>> embed(const EmbedRequest& request) override;
  // Empties the input model slot, then unloads the port's model.
  void unload() override;

 private:
  PlatformEmbeddingFiles files_;
  std::shared_ptr<PlatformEmbedding> port_;
  std::shared_ptr<AiConditions> conditions_;
  std::mutex slot_mutex_;
  std::shared_ptr<EmbeddingInputModel> input_;
};

}  // namespace velmorant::ai::embed

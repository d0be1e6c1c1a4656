// An embedding model in a GGUF file, run on this machine by llama.cpp: the texts get the query or
// document prefix, are cut at 8,000 characters and capped at 64 or 256 tokens (special tokens
// included); the model's pooled output is checked and scaled to unit length.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "velmorant/ai/conditions.hpp"
#include "velmorant/ai/runtime.hpp"

namespace velmorant::ai::llama {

struct LocalEmbeddingOptions {
  std::filesystem::path model_path;
  std::string name;     // the model table's name
  std::string version;  // the pinned digest of the file
  // Read for memory pressure before a load; may be empty.
  std::shared_ptr<AiConditions> conditions;
};

// The refusal of a model whose vectors the store cannot hold.
[[nodiscard]] std::string wrong_width_text(long long dims);

class LocalEmbeddingRuntime final : public EmbeddingRuntime {
 public:
  explicit LocalEmbeddingRuntime(LocalEmbeddingOptions options);
  ~LocalEmbeddingRuntime() override;

  // Runtime "llama.cpp", the table's name, the pinned digest, 768.
  EmbeddingModelKey key() override;
  // RateLimited under memory pressure while not loaded; a model that is not 768 wide fails with
  // `wrong_width_text`.
  AiCall<std::vector<std::vector<float>>> embed(const EmbedRequest& request) override;
  void unload() override;

  struct State;

 private:
  LocalEmbeddingOptions options_;
  std::unique_ptr<State> state_;
};

// The output width a GGUF model declares in its metadata, read without loading its weights; none
// when the file is not a readable GGUF model (or the build has no llama.cpp).
[[nodiscard]] std::optional<long long> gguf_width(const std::filesystem::path& model_path);

}  // namespace velmorant::ai::llama

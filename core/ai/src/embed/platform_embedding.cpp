/*
 * Produces embeddings by preparing input tensors here and handing them to a platform port that
 * runs the model. The tokenizer and token table are loaded on the first embed and kept until
 * unload, in a slot guarded by a mutex.
 */
#include "velmorant/ai/embed/platform_embedding.hpp"

#include "velmorant/ai/embed/unit_vectors.hpp"

namespace velmorant::ai::embed {

PlatformEmbeddingRuntime::PlatformEmbeddingRuntime(PlatformEmbeddingFiles files, std::shared_ptr<PlatformEmbedding> port,
                                                   std::shared_ptr<AiConditions> conditions)
    : files_(std::move(files)), port_(std::move(port)), conditions_(std::move(conditions)) {}

EmbeddingModelKey PlatformEmbeddingRuntime::key() {
  return {port_->model_id(), files_.name, files_.revision, kEmbeddingDims};
}

AiCall<std::vector<std::vector<float>>> PlatformEmbeddingRuntime::embed(const EmbedRequest& request) {
  std::shared_ptr<EmbeddingInputModel> input;
  {
    std::lock_guard lock(slot_mutex_);
    if (!input_) {
      // Memory pressure refuses only a new load; input that is already loaded goes on being used.
      if (conditions_ && conditions_->power().memory_pressure) return std::unexpected(AiError::rate_limited());
      auto loaded = load_embedding_input_model(files_.tokenizer, files_.token_table);
      if (!loaded) return std::unexpected(loaded.error());
      input_ = std::move(*loaded);
    }
    // This copy keeps the tokenizer and table alive for the call even if unload empties the slot
    // meanwhile.
    input = input_;
  }
  auto tensors = embedding_tensors(*input, request.texts, request.query, request.priority,
                                   files_.compiled_model.native());
  if (!tensors) return std::unexpected(tensors.error());
  // The port answers when it likes; the answer is checked and scaled by whoever polls it.
  const size_t texts = request.texts.size();
  // The continuation captures only the count, so it depends on neither this object nor the request
  // when it runs.
  return port_->embed(*tensors).then(
      [texts](AiResult<std::vector<std::vector<float>>> vectors) -> AiResult<std::vector<std::vector<float>>> {
        if (!vectors) return std::unexpected(vectors.error());
        return unit_vectors(std::move(*vectors), texts);
      });
}

void PlatformEmbeddingRuntime::unload() {
  std::shared_ptr<EmbeddingInputModel> dropped;
  {
    std::lock_guard lock(slot_mutex_);
    // Moving out leaves the slot null, so the next embed loads again.
    dropped = std::move(input_);
  }
  dropped.reset();  // the last holder closes the token table
  port_->unload();
}

}  // namespace velmorant::ai::embed

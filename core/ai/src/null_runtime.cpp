/*
 * Supplies runtimes that hold no model. Generating, scoring, choosing and embedding ignore their
 * arguments and return the same not_configured error, and unload has nothing to release. The
 * factories wrap them in shared pointers, so a caller can go through the usual interfaces and get
 * an error result.
 */
#include "velmorant/ai/null_runtime.hpp"

#include "velmorant/ai/slots.hpp"

namespace velmorant {
namespace {
AiError no_model() { return AiError::not_configured(kNoModelAvailable); }
}  // namespace

GenCaps NullRuntime::caps() { return {0, Scoring::Votes}; }
GenModelKey NullRuntime::model_key() { return {"null", "", std::nullopt}; }
AiCall<GenOutcome> NullRuntime::generate(const GenRequest&) { return std::unexpected(no_model()); }
AiCall<std::vector<float>> NullRuntime::score_options(const ChatPrompt&, const std::vector<std::string>&) {
  return std::unexpected(no_model());
}
AiCall<ChoiceOutcome> NullRuntime::choose(const ChatPrompt&, const std::vector<std::string>&) {
  return std::unexpected(no_model());
}
void NullRuntime::unload() {}

EmbeddingModelKey NullEmbedding::key() { return {"null", "", "", 0}; }
AiCall<std::vector<std::vector<float>>> NullEmbedding::embed(const EmbedRequest&) {
  return std::unexpected(no_model());
}
void NullEmbedding::unload() {}

std::shared_ptr<ModelRuntime> null_runtime() { return std::make_shared<NullRuntime>(); }
std::shared_ptr<EmbeddingRuntime> null_embedding() { return std::make_shared<NullEmbedding>(); }

// Each slot gets an object of its own, so replacing one later leaves the others as they are.
AiSlots null_slots() {
  AiSlots slots;
  slots.slot_a = null_runtime();
  slots.slot_b = null_runtime();
  slots.slot_c = null_runtime();
  slots.embedding = null_embedding();
  return slots;
}

}  // namespace velmorant

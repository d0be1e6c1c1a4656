#include "velmorant/ffi/ai/ai_engine.hpp"

#include <utility>

#include "velmorant/ai/embed/embedding_work.hpp"
#include "velmorant/ffi/core.hpp"

namespace velmorant::api {

ai::weights::ModelTable model_table(const ModelPins& pins) {
  using ai::weights::ModelFile;
  ai::weights::ModelTable table;
  table.generation = ModelFile{"gemma-4-E2B-it-Q4_K_M.gguf", pins.generation.url, pins.generation.sha256,
                               kGenerationModelSize};
  table.embedding =
      ModelFile{"EmbeddingGemma2-text.gguf", pins.embedding.url, pins.embedding.sha256, pins.embedding_size};
  table.embedding_name = "EmbeddingGemma2-text";
  ai::weights::EmbeddingPackage package;
  package.name = "EmbeddingGemma2-text";
  package.revision = pins.package_revision;
  package.package = "EmbeddingGemma2Text.mlpackage";
  package.compiled = "EmbeddingGemma2Text.mlmodelc";
  package.manifest = {"eg2-Manifest.json", pins.manifest.url, pins.manifest.sha256, 617};
  package.description = {"eg2-model.mlmodel", pins.description.url, pins.description.sha256, 7'323'423};
  package.weights = {"eg2-weight.bin", pins.weights.url, pins.weights.sha256, 276'815'424};
  package.token_table = {"eg2-embeddings.bf16", pins.token_table.url, pins.token_table.sha256, 268'435'456};
  package.tokenizer = {"eg2-tokenizer.json", pins.tokenizer.url, pins.tokenizer.sha256, 32'170'510};
  table.embedding_package = std::move(package);
  return table;
}

std::shared_ptr<AiEngine> AiEngine::create(std::string models_dir, std::optional<std::string> weights_mirror,
                                           std::shared_ptr<ai::weights::PlatformWeightFetcher> weight_fetcher,
                                           std::shared_ptr<ModelRuntime> platform_generation,
                                           std::shared_ptr<ai::embed::PlatformEmbedding> embedding,
                                           DeviceFacts device, std::optional<ai::weights::ModelTable> table) {
  ai::weights::ModelTable chosen = table ? std::move(*table) : model_table();
  // Without an embedding port the package means nothing: the one-file model stands in for it.
  if (!embedding) chosen.embedding_package.reset();
  ai::weights::WeightsConfig config;
  config.weights_dir = std::move(models_dir);
  config.mirror = weights_mirror.value_or("");
  config.table = chosen;
  config.fetcher = std::move(weight_fetcher);
  config.embedding_port = std::move(embedding);
  auto weights = ai::weights::LocalModelWeights::create(std::move(config));
  const bool generation_port = platform_generation != nullptr;
  auto engine = std::make_unique<velmorant::AiEngine>(
      AiEngineConfig{weights->slot_builder(std::move(platform_generation)), weights->maker()},
      device.kind == DeviceKind::phone,
      std::vector<std::shared_ptr<WorkKind>>{std::make_shared<ai::embed::EmbeddingWork>()});
  return std::shared_ptr<AiEngine>(
      new AiEngine(std::move(chosen), std::move(weights), std::move(engine), generation_port));
}

AiEngine::AiEngine(ai::weights::ModelTable table, std::shared_ptr<ai::weights::LocalModelWeights> weights,
                   std::unique_ptr<velmorant::AiEngine> engine, bool platform_generation)
    : table_(std::move(table)),
      weights_(std::move(weights)),
      engine_(std::move(engine)),
      platform_generation_(platform_generation) {}

// The engine (declared after the weights) goes first: its worker is stopped before the weights go.
AiEngine::~AiEngine() = default;

Status AiEngine::start(Core& core, std::shared_ptr<PlatformAiTrace> trace) {
  auto store = core.store();
  if (!store) return std::unexpected(std::move(store.error()));
  engine_->start(std::move(*store), std::move(trace));
  return {};
}

void AiEngine::shutdown() { engine_->shutdown(); }

AiModelFacts AiEngine::model_facts() const {
  return {{std::string(kTriageModelName), kGenerationModelSize},
          {std::string(kEmbeddingModelName), kEmbeddingPackageSize},
          platform_generation_};
}

std::shared_ptr<RunningEngine> AiEngine::running_engine() const { return engine_->running_engine(); }

}  // namespace velmorant::api

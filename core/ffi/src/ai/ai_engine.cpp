#include "velmorant/ffi/ai/ai_engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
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
  started_ = true;
  auto store = core.store();
  if (!store) return std::unexpected(std::move(store.error()));
  engine_->start(std::move(*store), std::move(trace));
  return {};
}

void AiEngine::shutdown() { engine_->shutdown(); }

Status AiEngine::offer_downloads(std::optional<ModelDownload> generation, std::optional<ModelDownload> embedding) {
  if (started_) return std::unexpected(CoreError::invalid_argument("downloads are offered before the engine starts"));
  auto entry = [](const ModelDownload& offer) -> std::expected<ai::weights::ModelFile, CoreError> {
    auto refuse = [&](std::string_view why) {
      return std::unexpected(CoreError::invalid_argument(fmt::format("the download \"{}\" {}", offer.file_name, why)));
    };
    const std::filesystem::path name(offer.file_name);
    if (offer.file_name.empty() || name.filename() != name || offer.file_name == "." || offer.file_name == "..") {
      return refuse("needs a plain file name");
    }
    if (!offer.url.starts_with("https://") || offer.url.size() <= 8) return refuse("needs an https address");
    if (offer.size == 0) return refuse("needs its size in bytes");
    const bool digest = offer.sha256.size() == 64 && std::ranges::all_of(offer.sha256, [](char c) {
                          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                        });
    if (!digest) return refuse("needs its SHA-256 digest as 64 lower-case hexadecimal characters");
    return ai::weights::ModelFile{offer.file_name, offer.url, offer.sha256, offer.size};
  };
  std::optional<ai::weights::ModelFile> gen, emb;
  if (generation) {
    auto made = entry(*generation);
    if (!made) return std::unexpected(made.error());
    gen = std::move(*made);
  }
  if (embedding) {
    auto made = entry(*embedding);
    if (!made) return std::unexpected(made.error());
    emb = std::move(*made);
  }
  if (gen) table_.generation = *gen;
  if (emb) table_.embedding = *emb;
  weights_->offer_downloads(std::move(gen), std::move(emb));
  return {};
}

Status AiEngine::use_model_file(std::uint8_t model, const std::string& path) {
  if (model > 1) return std::unexpected(CoreError::invalid_argument(fmt::format("there is no model {}", model)));
  if (path.empty() || !std::filesystem::path(path).is_absolute()) {
    return std::unexpected(CoreError::invalid_argument(fmt::format("\"{}\" is not a full path to a file", path)));
  }
  if (auto used = weights_->use_file(model, path); !used) return std::unexpected(CoreError::invalid_argument(used.error()));
  return {};
}

namespace {

// The model in use or to be downloaded: the file the user chose (its name and size), else the
// download (the release's own model by its name, an offered file by its file name), else none.
ModelFact fact_of(ai::weights::LocalModelWeights& weights, std::uint8_t model, const ai::weights::ModelTable& table) {
  if (auto chosen = weights.chosen_file(model)) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(*chosen, ec);
    return {chosen->filename().string(), ec ? 0 : size};
  }
  if (!weights.downloadable(model)) return {};
  if (model == kGenerationModel) {
    const auto& file = *table.generation;
    if (file.name == model_table().generation->name) return {std::string(kTriageModelName), file.size};
    return {file.name, file.size};
  }
  if (table.embedding_package) return {std::string(kEmbeddingModelName), kEmbeddingPackageSize};
  const auto& file = *table.embedding;
  if (file.name == model_table().embedding->name) return {std::string(kEmbeddingModelName), file.size};
  return {file.name, file.size};
}

}  // namespace

AiModelFacts AiEngine::model_facts() const {
  return {fact_of(*weights_, kGenerationModel, table_), fact_of(*weights_, kEmbeddingModel, table_),
          platform_generation_};
}

std::shared_ptr<RunningEngine> AiEngine::running_engine() const { return engine_->running_engine(); }

}  // namespace velmorant::api

// The AI engine object the application holds for its lifetime: it fixes the model table (which
// model files the engine installs, from where, checked against which digests) and the platform
// ports, attaches the on-device engine to a core's store and starts its one worker thread
// ("velmorant-ai"), and stops it for good. The engine's controls (power, screen, wanting, removal,
// input, the thread in view) are reached through `engine()`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velmorant/ai/embed/platform_embedding.hpp"
#include "velmorant/ai/engine.hpp"
#include "velmorant/ai/runtime.hpp"
#include "velmorant/ai/weights/local_weights.hpp"
#include "velmorant/ai/worker.hpp"
#include "velmorant/ffi/records/ai.hpp"
#include "velmorant/store/foundation/error.hpp"

namespace velmorant {

class Core;

namespace api {

// The model files of this platform: the generation model (one GGUF file), the embedding model as
// one GGUF file, and the embedding model package that the application's embedding port runs (a
// manifest, a model description and weights, beside the token table and the tokenizer). Local
// names and sizes are fixed here. Where each file comes from (an address in a public model
// repository at a pinned revision) and its SHA-256 digest are the release's configuration, given
// as `ModelPins`: a file without a pinned digest is never fetched and its model is not supported.
struct PinnedFile {
  std::string url;
  std::string sha256;  // 64 lower-case hexadecimal characters
};
struct ModelPins {
  PinnedFile generation;
  PinnedFile embedding;
  std::uint64_t embedding_size = 0;  // the one-file embedding model is pinned with its size
  std::string package_revision;      // 40 hexadecimal characters
  PinnedFile manifest;
  PinnedFile description;
  PinnedFile weights;
  PinnedFile token_table;
  PinnedFile tokenizer;
};
[[nodiscard]] ai::weights::ModelTable model_table(const ModelPins& pins = {});

inline constexpr std::uint64_t kGenerationModelSize = 3'106'738'272;
// The five files of the embedding package.
inline constexpr std::uint64_t kEmbeddingPackageSize = 617 + 7'323'423 + 276'815'424 + 268'435'456 + 32'170'510;

// The names of the release's own models.
inline constexpr std::string_view kTriageModelName = "Gemma 4 E2B";
inline constexpr std::string_view kEmbeddingModelName = "EmbeddingGemma 2";

class AiEngine {
 public:
  // Builds the engine from the model table (`model_table()` unless given) and the ports; the
  // embedding package is used only with an embedding port. Starts nothing, cannot fail.
  [[nodiscard]] static std::shared_ptr<AiEngine> create(
      std::string models_dir, std::optional<std::string> weights_mirror,
      std::shared_ptr<ai::weights::PlatformWeightFetcher> weight_fetcher,
      std::shared_ptr<ModelRuntime> platform_generation, std::shared_ptr<ai::embed::PlatformEmbedding> embedding,
      DeviceFacts device, std::optional<ai::weights::ModelTable> table = std::nullopt);
  AiEngine(const AiEngine&) = delete;
  AiEngine& operator=(const AiEngine&) = delete;
  ~AiEngine();

  // Attaches the engine to the core's store (the first start's store stays for good) and makes
  // sure its worker runs. Only the core's store failing is reported; after `shutdown` it does
  // nothing and succeeds.
  [[nodiscard]] Status start(Core& core, std::shared_ptr<PlatformAiTrace> trace = nullptr);
  // Stops the worker (waiting for its current step, outside the engine's lock), then turns wanting
  // off and lets go of the models. For good: a later start does nothing.
  void shutdown();

  // Each model's name and size: the file the user chose, else the download (the release's model
  // by its name, an offered file by its file name), else an empty name and size 0 (no model).
  [[nodiscard]] AiModelFacts model_facts() const;
  // The downloads a deployment offers in place of the table's entries (none: the table's). Only
  // before the first start, while no other thread reads the table; each entry is checked (a
  // plain file name, an https address, a size, a 64-character digest) and on any fault nothing
  // changes.
  [[nodiscard]] Status offer_downloads(std::optional<ModelDownload> generation, std::optional<ModelDownload> embedding);
  // A model file the user gives (model 0 the generation model, 1 the embedding model), checked
  // and used at once; a file that fails the check changes nothing and the error says why.
  [[nodiscard]] Status use_model_file(std::uint8_t model, const std::string& path);
  // The started engine (also once stopped); none before the first start.
  [[nodiscard]] std::shared_ptr<RunningEngine> running_engine() const;
  // The engine's controls and state.
  [[nodiscard]] velmorant::AiEngine& engine() { return *engine_; }
  // The table the engine was built with (the embedding package only with an embedding port).
  [[nodiscard]] const ai::weights::ModelTable& table() const { return table_; }

 private:
  AiEngine(ai::weights::ModelTable table, std::shared_ptr<ai::weights::LocalModelWeights> weights,
           std::unique_ptr<velmorant::AiEngine> engine, bool platform_generation);

  ai::weights::ModelTable table_;
  std::shared_ptr<ai::weights::LocalModelWeights> weights_;
  std::unique_ptr<velmorant::AiEngine> engine_;
  bool platform_generation_ = false;
  bool started_ = false;
};

}  // namespace api
}  // namespace velmorant

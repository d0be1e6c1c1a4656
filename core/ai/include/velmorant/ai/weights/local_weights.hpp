// The model files of this machine's runtimes: the model table, where each file lives under the
// weights directory, what counts as installed, the state each model shows, and the installer
// thread that brings missing files down through the application's weight fetcher, checks each
// against its pinned SHA-256 digest and moves it into place.
//
// Model 0 is the generation model (one GGUF file), model 1 the embedding model (one GGUF file,
// 768 wide). An entry without a pinned digest is not supported and never fetched; neither is
// anything when the weights directory is empty or relative, or when the build has no llama.cpp.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "velmorant/ai/embed/platform_embedding.hpp"
#include "velmorant/ai/engine_state.hpp"
#include "velmorant/ai/model_weights.hpp"
#include "velmorant/ai/slots.hpp"

namespace velmorant::ai::weights {

struct ModelFile {
  std::string name;    // the local file name
  std::string url;     // its address in the model repository
  std::string sha256;  // 64 lowercase hexadecimal characters; empty: not pinned, never fetched
  std::uint64_t size = 0;
};

// The embedding model as the application runs it (with a `PlatformEmbedding` port): a model
// package of three files compiled on this machine, beside the token table and the tokenizer.
struct EmbeddingPackage {
  std::string name;      // the name in the model's key
  std::string revision;  // the pinned repository revision, 40 lowercase hexadecimal characters
  std::string package = "EmbeddingGemma2Text.mlpackage";
  std::string compiled = "EmbeddingGemma2Text.mlmodelc";
  ModelFile manifest;     // "Manifest.json" in the package
  ModelFile description;  // "Data/com.apple.CoreML/model.mlmodel"
  ModelFile weights;      // "Data/com.apple.CoreML/weights/weight.bin"
  ModelFile token_table;
  ModelFile tokenizer;
};

struct ModelTable {
  std::optional<ModelFile> generation;  // model 0
  // A chat template name for a generation model whose file carries none.
  std::string generation_template;
  std::optional<ModelFile> embedding;   // model 1
  std::string embedding_name;           // the name in the embedding model's key
  // Model 1 instead of the GGUF file when the application gives a `PlatformEmbedding` port.
  std::optional<EmbeddingPackage> embedding_package;
};

// Why a download ended without the file: it was cancelled, the disk is short of `needed` bytes, or
// anything else went wrong.
struct WeightFetchError {
  struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  struct NoSpace {
    std::uint64_t needed = 0;  // bytes still needed on the disk
    friend bool operator==(const NoSpace&, const NoSpace&) = default;
  };
  struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  std::variant<Cancelled, NoSpace, Failed> value;
  friend bool operator==(const WeightFetchError&, const WeightFetchError&) = default;
};

// The application's downloader. `fetch` appends the bytes [offset, total) of the file at the
// address to the part file (which holds `offset` bytes) and blocks until done; `cancel` makes a
// running fetch end with Cancelled. The installer measures the part file afterwards: a success is
// not trusted.
class PlatformWeightFetcher {
 public:
  virtual ~PlatformWeightFetcher() = default;
  virtual std::expected<void, WeightFetchError> fetch(const std::string& address, const std::filesystem::path& part,
                                                      std::uint64_t offset, std::uint64_t total) = 0;
  virtual void cancel() = 0;
};

// How the installer waits between attempts (tests give one that does not sleep).
class RetryClock {
 public:
  virtual ~RetryClock() = default;
  // With `lock` held: waits on `cv` until `delay` has passed or `woken()` holds.
  virtual void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::chrono::seconds delay,
                    const std::function<bool()>& woken) = 0;
};
[[nodiscard]] std::shared_ptr<RetryClock> real_retry_clock();

struct WeightsConfig {
  std::filesystem::path weights_dir;
  std::string mirror;  // optional base address that replaces the repository addresses
  ModelTable table;
  std::shared_ptr<PlatformWeightFetcher> fetcher;  // none: nothing is downloaded
  std::shared_ptr<RetryClock> clock;               // none: the real clock
  std::shared_ptr<embed::PlatformEmbedding> embedding_port;  // none: the embedding model is the GGUF file
};

inline constexpr std::chrono::seconds kFirstRetry{30};
inline constexpr std::chrono::seconds kLongestRetry{600};

struct InstalledModel {
  std::filesystem::path path;
  std::string digest;
};

class LocalModelWeights final : public ModelWeights, public std::enable_shared_from_this<LocalModelWeights> {
 public:
  [[nodiscard]] static std::shared_ptr<LocalModelWeights> create(WeightsConfig config);
  ~LocalModelWeights() override;

  // For the engine's configuration: the maker hands the engine these weights with its hooks
  // attached; the builder fills the slots from what is installed (and the platform generation,
  // when the application gives one).
  [[nodiscard]] WeightsMaker maker();
  [[nodiscard]] SlotBuilder slot_builder(std::shared_ptr<ModelRuntime> platform_generation = nullptr);

  WeightState weight_state(std::uint8_t model) override;
  void set_wanted_flag(bool wanted) override;
  void mark_removed() override;
  bool installer_running() override;
  void cancel_download() override;
  void start_installer() override;
  void wake_installer() override;
  void clear_models() override;
  void close() override;

  // A chosen file or a download makes the model supported.
  [[nodiscard]] bool is_supported(std::uint8_t model) const;
  // The installer may fetch the model: its table entry is pinned, the weights folder is sound, and
  // no file was chosen for it.
  [[nodiscard]] bool downloadable(std::uint8_t model) const;
  // Models are wanted (not turned off).
  [[nodiscard]] bool wanted();
  [[nodiscard]] bool is_installed(std::uint8_t model);
  [[nodiscard]] std::optional<InstalledModel> installed(std::uint8_t model);
  [[nodiscard]] std::filesystem::path model_dir(std::uint8_t model) const;
  void set_failure(std::uint8_t model, std::string text);

  // A model file the user gives, used in place of the table's download once it passes the check
  // (`llama::check_model_file`); the runtimes are built again at once. A file that fails the
  // check changes nothing: the error names the file and what is wrong with it.
  [[nodiscard]] std::expected<void, std::string> use_file(std::uint8_t model, const std::filesystem::path& path);
  // Entries that replace the table's downloads (none: the table's entry stays). Only while no
  // other thread reads the table: before the engine starts.
  void offer_downloads(std::optional<ModelFile> generation, std::optional<ModelFile> embedding);
  // The file given for the model, if any.
  [[nodiscard]] std::optional<std::filesystem::path> chosen_file(std::uint8_t model);

 private:
  explicit LocalModelWeights(WeightsConfig config);

  struct Record {
    std::optional<std::string> failure;
    std::uint32_t mismatches = 0;
    bool verifying = false;
    bool compiling = false;
  };

  [[nodiscard]] const ModelFile* file_of(std::uint8_t model) const;
  // The files the installer brings down for the model, in its order.
  [[nodiscard]] std::vector<const ModelFile*> files_of(std::uint8_t model) const;
  [[nodiscard]] bool uses_package() const;
  [[nodiscard]] std::optional<std::filesystem::path> compiled_model() const;
  [[nodiscard]] std::optional<embed::PlatformEmbeddingFiles> installed_package() const;
  void compile_step();
  // What the installer writes under the weights directory, and their removal (a chosen file
  // there stays).
  [[nodiscard]] std::vector<std::filesystem::path> downloaded_paths() const;
  void remove_downloads();
  void install_loop();
  void install_step(std::uint8_t model);
  void download(std::uint8_t model, const ModelFile& file);
  void retry_wait();
  // A model 1 file of another width is refused here: it stays on disk but never counts as
  // installed, and the model shows why.
  [[nodiscard]] bool width_ok(const std::filesystem::path& path);

  WeightsConfig config_;
  EngineHooks hooks_;
  std::mutex mutex_;  // the weights lock
  std::condition_variable cv_;
  Record records_[2];
  std::uint64_t wake_count_ = 0;
  bool installer_running_ = false;
  std::optional<std::uint8_t> current_model_;
  bool not_wanted_ = false;
  bool removed_ = false;
  std::chrono::seconds retry_ = kFirstRetry;
  std::thread installer_;
  // Width of the model 1 file last checked, by change time.
  std::mutex width_mutex_;
  std::optional<std::pair<std::filesystem::file_time_type, long long>> checked_width_;
  // The files the user gave, by model; guarded apart from the weights lock, which is held while
  // the installed models are asked for.
  mutable std::mutex chosen_mutex_;
  std::optional<std::filesystem::path> chosen_[2];
};

// Removes `path` with everything below it, except the paths of `keep` (normalised) and the folders
// that hold them; errors are ignored.
void remove_all_except(const std::filesystem::path& path, const std::vector<std::filesystem::path>& keep);

// Removes every entry of the directory (a sub-directory with all below it); one entry's failure
// does not stop the others. Refuses an empty or relative path, which would name the working
// directory or a place under it.
[[nodiscard]] std::expected<void, std::string> clear_directory(const std::filesystem::path& dir);

}  // namespace velmorant::ai::weights

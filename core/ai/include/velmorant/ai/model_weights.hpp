// The model weights as the engine and its controls see them: the install state of the generation
// model (0) and of the embedding model (1), the wanted and removed flags and the installer. What
// stands behind it (the model table, the files on disk, the installer thread) is given to the
// engine as a `ModelWeights` made from the engine's hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velmorant {

class AiConditions;

inline constexpr std::uint8_t kGenerationModel = 0;
inline constexpr std::uint8_t kEmbeddingModel = 1;

struct WeightState {
  // Off: the user turned models off; the model's file is neither used nor downloaded.
  enum class Kind : std::uint8_t { NotSupported, Ready, Waiting, Downloading, Verifying, Compiling, Failed, Off };
  Kind kind = Kind::NotSupported;
  std::uint64_t received = 0;  // Waiting, Downloading
  std::uint64_t total = 0;     // Waiting, Downloading
  std::string message;         // Failed

  static WeightState not_supported() { return {}; }
  static WeightState ready() { return {Kind::Ready, 0, 0, {}}; }
  static WeightState waiting(std::uint64_t received, std::uint64_t total) {
    return {Kind::Waiting, received, total, {}};
  }
  static WeightState downloading(std::uint64_t received, std::uint64_t total) {
    return {Kind::Downloading, received, total, {}};
  }
  static WeightState verifying() { return {Kind::Verifying, 0, 0, {}}; }
  static WeightState compiling() { return {Kind::Compiling, 0, 0, {}}; }
  static WeightState failed(std::string message) { return {Kind::Failed, 0, 0, std::move(message)}; }
  static WeightState off() { return {Kind::Off, 0, 0, {}}; }
  friend bool operator==(const WeightState&, const WeightState&) = default;
};

class ModelWeights {
 public:
  virtual ~ModelWeights() = default;

  // The state of model 0 or 1 (anything else is not supported).
  virtual WeightState weight_state(std::uint8_t model) = 0;
  // Under the weights lock: not wanted = !wanted; wanting again also clears the removed flag.
  // While not wanted no model is used: a change rebuilds the engine's slots.
  virtual void set_wanted_flag(bool wanted) = 0;
  virtual void mark_removed() = 0;
  [[nodiscard]] virtual bool installer_running() = 0;
  // Cancels a running download through the weight fetcher, when one is configured.
  virtual void cancel_download() = 0;
  // Starts the installer thread when a fetcher is configured, models are wanted, none is running
  // and a supported model without a failure is not installed.
  virtual void start_installer() = 0;
  // Cuts short the installer's wait.
  virtual void wake_installer() = 0;
  // Removes the model files the installer downloaded (errors ignored), never a file the user put
  // in the weights directory or chose, and resets both models' install records.
  virtual void clear_models() = 0;
  // Ends the installer thread, if one runs, and waits for it; called once when the engine closes.
  virtual void close() {}
};

// What the weights get of the engine: its conditions (the download rule) and the rebuild of its
// slots after an installation completes.
struct EngineHooks {
  std::shared_ptr<AiConditions> conditions;
  std::function<void()> reload_runtimes;
};

using WeightsMaker = std::function<std::shared_ptr<ModelWeights>(const EngineHooks& hooks)>;

// No model supported: both report not supported, every control does nothing.
[[nodiscard]] std::shared_ptr<ModelWeights> no_weights();

}  // namespace velmorant

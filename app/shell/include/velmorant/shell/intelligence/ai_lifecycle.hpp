// Owns the on-device intelligence engine for the life of the program: feeds it the power state
// and the moments of user input, switches it on and off as the user's choice and the accounts
// allow, removes the downloaded models when the user opts out, and stops it at quit. Steps run
// one at a time in the order they were asked for, each possibly waiting for work off the main
// thread. A main-thread object; the application creates it once some account is signed in.
#pragma once

#include <QObject>
#include <QPointer>

#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velmorant/bindings/interface.hpp"
#include "velmorant/platform/model_texts.hpp"
#include "velmorant/platform/power_monitor.hpp"
#include "velmorant/platform/user_defaults.hpp"

namespace velmorant::shell {

// The user's choice: whether models may be downloaded and used on this computer. Missing or
// unreadable means yes.
inline constexpr const char* kModelsWantedKey = "VelmorantModelsWanted";

// The two models a user can give a file for: the language model (GGUF, an instruct model) and
// the embedding model (GGUF, 768 dimensions).
enum class ModelSlot { language, embedding };

// Where the user's choice of file is remembered.
inline constexpr const char* kLanguageModelFileKey = "VelmorantLanguageModelFile";
inline constexpr const char* kEmbeddingModelFileKey = "VelmorantEmbeddingModelFile";

// What the lifecycle asks of the engine.
class AiControl {
 public:
  virtual ~AiControl() = default;
  // A model file the user gives: checked by the engine and used at once; a file that fails the
  // check changes nothing, and the error names the file and what is wrong with it.
  [[nodiscard]] virtual std::expected<void, std::string> useModelFile(ModelSlot slot, const std::filesystem::path& file) {
    (void)slot;
    return std::unexpected("\u201c" + file.filename().string() + "\u201d cannot be used: there is no model engine.");
  }
  // The model's state as the engine reports it; none without an engine.
  [[nodiscard]] virtual std::optional<bindings::WeightState> weightState(ModelSlot) const { return std::nullopt; }
  virtual void setWanted(bool wanted) = 0;
  // Starts the engine's work on the core. Failures come back as their description.
  [[nodiscard]] virtual std::expected<void, std::string> start() = 0;
  virtual void inputSeen() = 0;
  virtual void powerChanged(const bindings::PowerState& state) = 0;
  // May take a while: the lifecycle calls it off the main thread.
  virtual void removeModels() = 0;
  virtual void shutdown() = 0;
};

// The real engine, started on the real core with the signpost trace.
class CoreAiControl final : public AiControl {
 public:
  CoreAiControl(bindings::AiEngine engine, bindings::Core core);
  // The desktop's engine: the models folder, no mirror, the download that waits while the
  // network is metered, no system generation or embedding port, this machine's memory.
  [[nodiscard]] static bindings::AiEngine makeEngine(const std::filesystem::path& modelsDirectory);

  void setWanted(bool wanted) override;
  std::expected<void, std::string> useModelFile(ModelSlot slot, const std::filesystem::path& file) override;
  std::optional<bindings::WeightState> weightState(ModelSlot slot) const override;
  std::expected<void, std::string> start() override;
  void inputSeen() override;
  void powerChanged(const bindings::PowerState& state) override;
  void removeModels() override;
  void shutdown() override;

  [[nodiscard]] const bindings::AiEngine& engine() const { return engine_; }

 private:
  bindings::AiEngine engine_;
  bindings::Core core_;
};

// The machine's physical memory in bytes (0 when unknown).
[[nodiscard]] std::uint64_t physicalMemoryBytes();

class AILifecycle final : public QObject {
  Q_OBJECT

 public:
  // One step of the chain; it calls `done` (on the main thread) when it has finished.
  using Step = std::function<void(AILifecycle& lifecycle, std::function<void()> done)>;

  // Starts the power monitor (which reports the current state at once) and the input monitor,
  // an application event filter. The engine is neither wanted nor started yet. `uptime` is the
  // throttle's clock (seconds since boot).
  AILifecycle(std::shared_ptr<AiControl> engine, std::shared_ptr<platform::UserDefaults> defaults,
              platform::PowerSources powerSources, std::function<double()> uptime = platform::uptimeSeconds,
              QObject* parent = nullptr);
  ~AILifecycle() override;

  // Whether some account is signed in; the application sets it, then enqueues `apply`.
  bool signedIn = false;

  // Appends a step; it runs on a later turn of the main loop, after every earlier step finished.
  void enqueue(Step step);
  // Switches the engine on when some account is signed in and the user wants models, else off.
  void apply(std::function<void()> done);
  // Enqueues `apply`.
  void enqueueApply();
  // Stores the choice; wanting enqueues `apply`, not wanting enqueues the models' removal.
  void setModelsWanted(bool wanted);
  [[nodiscard]] static bool modelsWanted(const platform::UserDefaults& defaults);

  // Gives the engine the user's model files: for each model the remembered choice, else the
  // first GGUF file in `folder` (by name) that passes the engine's check. A remembered file that
  // no longer passes is logged and left for the folder's. A step of the chain: the checks (each
  // loads a vocabulary) run off the main thread, and the steps enqueued after it wait for them.
  // Call once, before the first `apply`.
  void findModelFiles(const std::filesystem::path& folder);
  using Chosen = std::function<void(std::expected<void, std::string>)>;
  // The file the user chose, checked by the engine off the main thread, then used at once and
  // remembered; `done` runs on the main thread (not at all when the lifecycle is gone first). On
  // failure nothing changes and the error names the file and what is wrong with it.
  void chooseModelFile(ModelSlot slot, const std::filesystem::path& file, Chosen done = {});
  // The file in use for the model, if the user gave one.
  [[nodiscard]] std::optional<std::filesystem::path> modelFile(ModelSlot slot) const;
  // The file being checked for the model now, if any.
  [[nodiscard]] std::optional<std::filesystem::path> checking(ModelSlot slot) const;
  // Whether a check of model files (a choice, or the search of `findModelFiles`) is running.
  [[nodiscard]] bool checkingFiles() const { return checks_ > 0; }
  [[nodiscard]] std::optional<bindings::WeightState> weightState(ModelSlot slot) const { return engine_->weightState(slot); }

  // Removes both monitors and shuts the engine down; steps still queued are left as they are.
  void stop();

  [[nodiscard]] bool monitoring() const { return monitor_ != nullptr || inputMonitor_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void runNext();

  std::shared_ptr<AiControl> engine_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::unique_ptr<platform::PowerMonitor> monitor_;
  bool inputMonitor_ = false;
  platform::InputThrottle inputThrottle_{0.1};
  std::function<double()> uptime_;
  std::deque<Step> pending_;
  bool running_ = false;
  std::optional<std::filesystem::path> modelFiles_[2];  // by ModelSlot
  std::optional<std::filesystem::path> checking_[2];    // by ModelSlot
  int checks_ = 0;
};

}  // namespace velmorant::shell

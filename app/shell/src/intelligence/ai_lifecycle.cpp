#include "velmorant/shell/intelligence/ai_lifecycle.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QFutureWatcher>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>

#include "velmorant/platform/ai_signpost_trace.hpp"
#include "velmorant/platform/curl_weight_fetcher.hpp"
#include "velmorant/platform/log.hpp"
#include "velmorant/shell/text/failure_reason.hpp"

namespace velmorant::shell {

CoreAiControl::CoreAiControl(bindings::AiEngine engine, bindings::Core core)
    : engine_(std::move(engine)), core_(std::move(core)) {}

bindings::AiEngine CoreAiControl::makeEngine(const std::filesystem::path& modelsDirectory) {
  auto fetcher = std::make_shared<platform::CurlWeightFetcher>(platform::desktopWeightFetcherSettings());
  const bindings::DeviceFacts device{bindings::DeviceKind::desktop, physicalMemoryBytes()};
  return bindings::AiEngine(modelsDirectory.string(), std::nullopt, fetcher,
                            platform::SystemGeneration::ifAvailable(), nullptr, device);
}

void CoreAiControl::setWanted(bool wanted) { engine_.setWanted(wanted); }

std::expected<void, std::string> CoreAiControl::useModelFile(ModelSlot slot, const std::filesystem::path& file) {
  auto used = engine_.useModelFile(slot == ModelSlot::language ? 0 : 1, file.string());
  if (!used) return std::unexpected(failureReason(used.error()));
  return {};
}

std::optional<bindings::WeightState> CoreAiControl::weightState(ModelSlot slot) const {
  return slot == ModelSlot::language ? engine_.triageWeights() : engine_.embeddingWeights();
}

std::expected<void, std::string> CoreAiControl::start() {
  auto started = engine_.start(core_, std::make_shared<platform::AISignpostTrace>());
  if (!started) return std::unexpected(bindings::describe(started.error()));
  return {};
}

void CoreAiControl::inputSeen() { engine_.inputSeen(); }
void CoreAiControl::powerChanged(const bindings::PowerState& state) { engine_.powerChanged(state); }
void CoreAiControl::removeModels() { engine_.removeModels(); }
void CoreAiControl::shutdown() { engine_.shutdown(); }

std::uint64_t physicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

AILifecycle::AILifecycle(std::shared_ptr<AiControl> engine, std::shared_ptr<platform::UserDefaults> defaults,
                         platform::PowerSources powerSources, std::function<double()> uptime, QObject* parent)
    : QObject(parent), engine_(std::move(engine)), defaults_(std::move(defaults)), uptime_(std::move(uptime)) {
  // The monitor reports from its constructor; the engine outlives every report it can make.
  std::weak_ptr<AiControl> weakEngine = engine_;
  monitor_ = std::make_unique<platform::PowerMonitor>(
      [weakEngine](const bindings::PowerState& state) {
        if (auto engine = weakEngine.lock()) engine->powerChanged(state);
      },
      std::move(powerSources));
  if (auto* application = QCoreApplication::instance()) {
    application->installEventFilter(this);
    inputMonitor_ = true;
  }
}

AILifecycle::~AILifecycle() = default;

bool AILifecycle::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
      // Only the main thread's events come through an application filter.
      if (inputMonitor_ && inputThrottle_.allow(uptime_())) engine_->inputSeen();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);  // every event goes on unchanged
}

void AILifecycle::enqueue(Step step) {
  pending_.push_back(std::move(step));
  if (running_) return;
  running_ = true;
  QMetaObject::invokeMethod(this, [this] { runNext(); }, Qt::QueuedConnection);
}

void AILifecycle::runNext() {
  if (pending_.empty()) {
    running_ = false;
    return;
  }
  Step step = std::move(pending_.front());
  pending_.pop_front();
  QPointer<AILifecycle> self(this);
  // A step may finish at once or later; either way the next one starts on a later turn.
  auto done = [self] {
    if (self) QMetaObject::invokeMethod(self.data(), [self] { if (self) self->runNext(); }, Qt::QueuedConnection);
  };
  step(*this, std::move(done));
}

void AILifecycle::apply(std::function<void()> done) {
  const bool wanted = signedIn && modelsWanted(*defaults_);
  engine_->setWanted(wanted);
  if (wanted) {
    if (auto started = engine_->start(); !started) {
      platform::log("AI", platform::LogLevel::error, "scheduler: {}", {platform::privateArg(started.error())});
    }
  }
  if (done) done();
}

void AILifecycle::enqueueApply() {
  enqueue([](AILifecycle& lifecycle, std::function<void()> done) { lifecycle.apply(std::move(done)); });
}

void AILifecycle::setModelsWanted(bool wanted) {
  if (auto stored = defaults_->setBoolean(kModelsWantedKey, wanted); !stored) {
    // The choice holds for this run all the same.
    platform::log("AI", platform::LogLevel::error, "models choice not saved: {}", {platform::publicArg(stored.error())});
  }
  if (wanted) {
    enqueueApply();
    return;
  }
  enqueue([](AILifecycle& lifecycle, std::function<void()> done) {
    // The removal may take a while: off the main thread, and the chain waits for it. The worker
    // holds the engine itself, so it may outlive the lifecycle.
    auto* watcher = new QFutureWatcher<void>(&lifecycle);
    QObject::connect(watcher, &QFutureWatcher<void>::finished, &lifecycle, [watcher, done = std::move(done)] {
      watcher->deleteLater();
      done();
    });
    watcher->setFuture(QtConcurrent::run([engine = lifecycle.engine_] { engine->removeModels(); }));
  });
}

bool AILifecycle::modelsWanted(const platform::UserDefaults& defaults) {
  return defaults.boolean(kModelsWantedKey).value_or(true);
}

namespace {

const char* modelFileKey(ModelSlot slot) {
  return slot == ModelSlot::language ? kLanguageModelFileKey : kEmbeddingModelFileKey;
}

}  // namespace

namespace {

// Off the main thread, one check at a time is enough: the engine serialises nothing else on it.
template <class Work, class Finish>
void offMainThread(AILifecycle& lifecycle, Work work, Finish finish) {
  using Result = decltype(work());
  auto* watcher = new QFutureWatcher<Result>(&lifecycle);
  QObject::connect(watcher, &QFutureWatcher<Result>::finished, &lifecycle,
                   [watcher, finish = std::move(finish)]() mutable {
                     watcher->deleteLater();
                     finish(watcher->result());
                   });
  watcher->setFuture(QtConcurrent::run(std::move(work)));
}

}  // namespace

void AILifecycle::findModelFiles(const std::filesystem::path& folder) {
  std::optional<std::filesystem::path> remembered[2];
  for (const ModelSlot slot : {ModelSlot::language, ModelSlot::embedding}) {
    if (const auto text = defaults_->text(modelFileKey(slot)); text && !text->empty()) {
      remembered[static_cast<int>(slot)] = *text;
    }
  }
  ++checks_;
  enqueue([folder, remembered0 = remembered[0], remembered1 = remembered[1]](AILifecycle& lifecycle,
                                                                            std::function<void()> done) {
    using Found = std::array<std::optional<std::filesystem::path>, 2>;
    auto work = [engine = lifecycle.engine_, folder, remembered0, remembered1]() -> Found {
      std::vector<std::filesystem::path> found;
      std::error_code error;
      for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == ".gguf") found.push_back(it->path());
      }
      std::ranges::sort(found);
      Found used;
      const std::optional<std::filesystem::path> remembered[2] = {remembered0, remembered1};
      for (const ModelSlot slot : {ModelSlot::language, ModelSlot::embedding}) {
        const int i = static_cast<int>(slot);
        if (remembered[i]) {
          if (auto taken = engine->useModelFile(slot, *remembered[i])) {
            used[i] = remembered[i];
            continue;
          } else {
            platform::log("AI", platform::LogLevel::error, "the chosen model file is not used: {}",
                          {platform::privateArg(taken.error())});
          }
        }
        for (const auto& file : found) {
          if (engine->useModelFile(slot, file)) {
            used[i] = file;
            break;
          }
        }
      }
      return used;
    };
    offMainThread(lifecycle, std::move(work), [&lifecycle, done = std::move(done)](const Found& used) {
      for (int i = 0; i < 2; ++i) {
        if (used[i]) lifecycle.modelFiles_[i] = used[i];
      }
      --lifecycle.checks_;
      done();
    });
  });
}

void AILifecycle::chooseModelFile(ModelSlot slot, const std::filesystem::path& file, Chosen done) {
  const int i = static_cast<int>(slot);
  checking_[i] = file;
  ++checks_;
  offMainThread(
      *this, [engine = engine_, slot, file] { return engine->useModelFile(slot, file); },
      [this, i, slot, file, done = std::move(done)](const std::expected<void, std::string>& used) {
        if (checking_[i] == file) checking_[i].reset();
        --checks_;
        if (used) {
          modelFiles_[i] = file;
          if (auto stored = defaults_->setText(modelFileKey(slot), file.string()); !stored) {
            // The file is used for this run all the same.
            platform::log("AI", platform::LogLevel::error, "model file choice not saved: {}",
                          {platform::publicArg(stored.error())});
          }
        }
        if (done) done(used);
      });
}

std::optional<std::filesystem::path> AILifecycle::modelFile(ModelSlot slot) const {
  return modelFiles_[static_cast<int>(slot)];
}

std::optional<std::filesystem::path> AILifecycle::checking(ModelSlot slot) const {
  return checking_[static_cast<int>(slot)];
}

void AILifecycle::stop() {
  if (inputMonitor_) {
    if (auto* application = QCoreApplication::instance()) application->removeEventFilter(this);
    inputMonitor_ = false;
  }
  if (monitor_) {
    monitor_->stop();
    monitor_.reset();
  }
  engine_->shutdown();
}

}  // namespace velmorant::shell

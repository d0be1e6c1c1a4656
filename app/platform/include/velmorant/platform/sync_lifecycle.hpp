// Drives the core's sync from the desktop: starts it once, forwards the application's activation
// and the machine's wake as `AppEvent`s, reports network up and down, and sends the user's
// refresh. A failed start is kept for the window to show ("Sync didn't start") and retried by the
// next refresh. A main-thread object; create it once a `Core` exists and call `start`.
#pragma once

#include <QObject>

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmorant/bindings/interface.hpp"
#include "velmorant/platform/lifecycle_signal.hpp"
#include "velmorant/platform/network_path.hpp"
#include "velmorant/signin/log.hpp"

namespace velmorant::platform {

// What the lifecycle asks of the core. Failures come back as their description.
class SyncControl {
 public:
  virtual ~SyncControl() = default;
  virtual std::expected<void, std::string> startSync() = 0;
  virtual std::expected<void, std::string> appEvent(bindings::AppEvent event) = 0;
};

// The real core's sync control.
class CoreSyncControl final : public SyncControl {
 public:
  explicit CoreSyncControl(bindings::Core core) : core_(std::move(core)) {}
  std::expected<void, std::string> startSync() override;
  std::expected<void, std::string> appEvent(bindings::AppEvent event) override;

 private:
  bindings::Core core_;
};

// The case name of an event ("networkUp"), as log lines write it.
[[nodiscard]] std::string appEventName(bindings::AppEvent event);

// The text shown when starting sync failed.
inline constexpr const char* kSyncDidNotStart = "Sync didn't start";

class SyncLifecycle final : public QObject {
  Q_OBJECT

 public:
  // Observes nothing yet. `path` defaults to the desktop's network path.
  SyncLifecycle(std::shared_ptr<SyncControl> core, std::vector<LifecycleSignal> lifecycleSignals,
                std::unique_ptr<NetworkPath> path = nullptr, std::shared_ptr<signin::LogPort> log = nullptr,
                QObject* parent = nullptr);
  // Stops the network path, then removes every observer.
  ~SyncLifecycle() override;

  // Starts sync and begins observing; runs once, later calls return at once.
  void start();
  // Retries a failed start, then sends `userRefresh`.
  void refresh();

  [[nodiscard]] const std::optional<std::string>& startFailure() const { return startFailure_; }
  // Called on the main thread each time `startFailure` changes.
  std::function<void()> onChange;

 private:
  class ObserverTokens {
   public:
    void add(QMetaObject::Connection connection);
    void removeAll();

   private:
    std::mutex mutex_;
    std::vector<QMetaObject::Connection> tokens_;
  };

  void startSync();
  void send(bindings::AppEvent event);
  void pathReported(bool satisfied);
  void setStartFailure(std::optional<std::string> failure);

  std::shared_ptr<SyncControl> core_;
  std::vector<LifecycleSignal> signals_;
  std::unique_ptr<NetworkPath> path_;
  std::shared_ptr<signin::LogPort> log_;
  ObserverTokens observers_;
  std::optional<bool> lastPathSatisfied_;
  bool started_ = false;
  std::optional<std::string> startFailure_;
};

}  // namespace velmorant::platform

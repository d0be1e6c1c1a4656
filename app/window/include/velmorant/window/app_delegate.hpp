// What lives as long as the program: the core, the main window, the sync lifecycle, the launcher
// badge, the on-device intelligence (once some account is signed in) and the pool of mail web
// views. The launch is split in three: what the first window needs
// is built at once, the sync lifecycle and the badge on the next turn of the event loop, and the
// pool of web views after that. A launch-performance run (VELMORANT_PERF_LAUNCH=1) builds only the
// core and the first window. Quitting saves the composer and waits at most 5 s for sends in
// flight without blocking the event loop. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <velmorant/platform/app_identity.hpp>
#include <velmorant/platform/perf_report.hpp>
#include <velmorant/platform/power_monitor.hpp>

#include "velmorant/window/main_window_controller.hpp"

namespace velmorant::platform {
class SyncLifecycle;
class UserDefaults;
}  // namespace velmorant::platform

namespace velmorant::signin {
class SignInCoordinator;
}

namespace velmorant::shell {
class AILifecycle;
class CoreAiControl;
class DockBadge;
class QuitWait;
class SettingsWindow;
}  // namespace velmorant::shell

namespace velmorant::window {

class AppDelegate final : public QObject, public MailboxActions {
  Q_OBJECT

 public:
  struct Options {
    platform::AppIdentity identity = platform::AppIdentity::standard();
    platform::Environment environment;
    bool perfMode = false;
    // The launcher badge's show action; none: the badge is not made.
    std::function<void(const std::optional<std::string>&)> badgeShow;
    // Builds the pool of mail web views (off in tests that do not render).
    bool makePool = true;
    std::shared_ptr<shell::TimerSource> timers = shell::TimerSource::system();
    // Builds the on-device engine over the models folder; none: the desktop's (which downloads
    // the models). Tests give one that fetches nothing.
    std::function<bindings::AiEngine(const std::filesystem::path&)> makeEngine;
    // What the intelligence's power monitor reads; none: the system bus and the real /sys, /proc.
    std::optional<platform::PowerSources> powerSources;
  };

  explicit AppDelegate(Options options, QObject* parent = nullptr);
  ~AppDelegate() override;

  // The launch: core, first window shown, then the deferred start-up and the pool queued.
  void didFinishLaunching();
  // The launcher or a second launch asks for the window.
  void reopen();
  // Links handed over by a second launch; mailto: ones open a new message.
  void open(const QStringList& uris);
  // The Quit command and the session's end: the composer saved, held sends released, then a wait
  // of at most 5 s for sends in flight; `done` runs when the program may end.
  void requestQuit();

  // Reads the accounts again: the intelligence lifecycle is made with the first signed-in account
  // and kept; its `signedIn` follows the accounts. The window gets the engine (or none).
  void refreshIntelligence();
  // The About dialog (application-modal), shown until closed.
  void showAbout();

  // The settings window, built on first use; `labels` opens it on its Labels tab.
  void showSettings(bool labels);
  [[nodiscard]] shell::SettingsWindow* settings() const { return settings_.get(); }

  std::optional<std::string> unavailableReason(bindings::CommandId command) override;
  void perform(bindings::CommandId command) override;

  [[nodiscard]] MainWindowController* mainWindow() const { return mainWindow_.get(); }
  [[nodiscard]] const std::optional<bindings::Core>& core() const { return core_; }
  [[nodiscard]] platform::SyncLifecycle* syncLifecycle() const { return syncLifecycle_.get(); }
  [[nodiscard]] shell::DockBadge* dockBadge() const { return dockBadge_.get(); }
  [[nodiscard]] shell::AILifecycle* ai() const { return ai_.get(); }
  [[nodiscard]] const std::shared_ptr<platform::UserDefaults>& defaults() const { return defaults_; }
  [[nodiscard]] bool quitting() const { return quitWait_ != nullptr; }

 private:
  void deferredStart();
  void startPool();

  Options options_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::optional<bindings::Core> core_;
  std::optional<std::string> startError_;
  std::shared_ptr<signin::SignInCoordinator> signIn_;
  std::unique_ptr<MainWindowController> mainWindow_;
  std::unique_ptr<platform::SyncLifecycle> syncLifecycle_;
  std::unique_ptr<shell::DockBadge> dockBadge_;
  std::unique_ptr<shell::QuitWait> quitWait_;
  std::unique_ptr<shell::SettingsWindow> settings_;
  std::shared_ptr<shell::CoreAiControl> aiControl_;
  std::unique_ptr<shell::AILifecycle> ai_;
  std::optional<std::filesystem::path> modelsFolder_;
};

}  // namespace velmorant::window

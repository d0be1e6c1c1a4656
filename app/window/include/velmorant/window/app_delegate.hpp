// What lives as long as the program: the core, the main window, the sync lifecycle, the launcher
// badge, the on-device intelligence (once some account is signed in) and the pool of mail web
// views. The launch is split in three: what the first window needs
// is built at once, the sync lifecycle and the badge on the next turn of the event loop, and the
// pool of web views (with the web engine) only when the window first shows a body. A launch-performance run (VELMORANT_PERF_LAUNCH=1) builds only the
// core and the first window. Quitting saves the composer and waits at most 5 s for sends in
// flight without blocking the event loop. The account flows (adding an account, signing in, out
// and again, removing one) confirm and explain themselves with application-modal alerts and run
// the sign-in's blocking calls off the main thread. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <velmorant/platform/app_identity.hpp>
#include <velmorant/platform/perf_report.hpp>
#include <velmorant/platform/power_monitor.hpp>
#include <velmorant/platform/sign_in_configuration.hpp>
#include <velmorant/signin/coordinator.hpp>

#include "velmorant/window/main_window_controller.hpp"

namespace velmorant::platform {
class SyncLifecycle;
class UserDefaults;
}  // namespace velmorant::platform

namespace velmorant::shell {
class AddAccountSheet;
class SignInSheet;
class AILifecycle;
class CoreAiControl;
class DockBadge;
class QuitWait;
class SettingsWindow;
}  // namespace velmorant::shell

class QAbstractButton;
class QMessageBox;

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
    // Lets the window build the pool of mail views when it first shows a body (off in tests that
    // do not render).
    bool makePool = true;
    std::shared_ptr<shell::TimerSource> timers = shell::TimerSource::system();
    // Builds the on-device engine over the models folder; none: the desktop's (which downloads
    // the models). Tests give one that fetches nothing.
    std::function<bindings::AiEngine(const std::filesystem::path&)> makeEngine;
    // What the intelligence's power monitor reads; none: the system bus and the real /sys, /proc.
    std::optional<platform::PowerSources> powerSources;
    // Builds the sign-in coordinator over the core in place of the desktop's sign-in clients (the
    // core then gets no token port). Tests give one over scripted clients.
    std::function<std::shared_ptr<signin::SignInCoordinator>(const bindings::Core&)> makeSignIn;
    // The browser step of those clients, which the sign-in sheet cancels and opens again.
    std::shared_ptr<signin::OAuthWebSession> signInSession;
    // The README the sheets' texts link to; none: the one installed with the program, if any.
    std::optional<std::filesystem::path> readme;
    // Runs an alert until it is answered and gives the button pressed (none when it was closed
    // otherwise); none: the alert runs application-modal. Tests answer without showing it.
    std::function<QAbstractButton*(QMessageBox&)> runAlert;
  };

  explicit AppDelegate(Options options, QObject* parent = nullptr);
  ~AppDelegate() override;

  // The launch: core, first window shown, then the deferred start-up and the pool queued.
  void didFinishLaunching();
  // The launcher or a second launch asks for the window.
  void reopen();
  // Links handed over by a second launch; mailto: ones open a new message, or the add-account
  // sheet while there is no account.
  void open(const QStringList& uris);
  // The Quit command and the session's end: the composer saved, held sends released, then a wait
  // of at most 5 s (read every 0.1 s) for sends in flight, which the window names; no wait when no
  // account has a provider behind it to send them.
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

  // --- Accounts ---------------------------------------------------------------------------------
  // The add-account sheet, on the settings window when it is the active one, else on the main
  // window; a choice starts the sign-in for that provider and colour.
  void addAccount();
  // Signs in to a new account (no `account`) or again to `account`, then handles the outcome:
  // refresh and switch to a new account, or an alert that says what went wrong.
  void startSignIn(bindings::ProviderKind kind, std::optional<std::int64_t> account,
                   std::optional<bindings::AccountColour> colour);
  // The alert that asks for an administrator's approval, with the link to copy.
  void showAdminApproval(const std::string& link);
  // The providers the add-account sheet offers: the coordinator's, in the core's order, those set
  // up on this computer first.
  [[nodiscard]] std::vector<bindings::SignInProvider> offeredProviders() const;
  // The names of the offered providers that are set up, in the sheet's order.
  [[nodiscard]] std::vector<std::string> setUpProviderNames() const;
  // The first administrator-approval link among the coordinator's providers.
  [[nodiscard]] std::optional<std::string> adminConsentLink() const;
  // The account "sign in again" means now.
  [[nodiscard]] std::optional<bindings::AccountInfo> signInAgainTarget() const;
  // The accounts that can be signed out now: with a provider and not signed out.
  [[nodiscard]] std::vector<bindings::AccountInfo> signedInAccounts() const;
  // Confirms and signs out of `preselected`, or of an account the user picks.
  void signOutAccount(const std::optional<bindings::AccountInfo>& preselected);
  // Confirms and removes `preselected`, or an account the user picks.
  void removeAccountFlow(const std::optional<bindings::AccountInfo>& preselected);

  [[nodiscard]] bool signingIn() const { return signingIn_; }
  [[nodiscard]] shell::AddAccountSheet* addSheet() const;
  // The sheet of the sign-in running or just ended without an account; none otherwise.
  [[nodiscard]] shell::SignInSheet* signInSheet() const;
  [[nodiscard]] const std::shared_ptr<signin::SignInCoordinator>& signInCoordinator() const { return signIn_; }

  [[nodiscard]] MainWindowController* mainWindow() const { return mainWindow_.get(); }
  [[nodiscard]] const std::optional<bindings::Core>& core() const { return core_; }
  [[nodiscard]] platform::SyncLifecycle* syncLifecycle() const { return syncLifecycle_.get(); }
  [[nodiscard]] shell::DockBadge* dockBadge() const { return dockBadge_.get(); }
  [[nodiscard]] shell::AILifecycle* ai() const { return ai_.get(); }
  [[nodiscard]] const std::shared_ptr<platform::UserDefaults>& defaults() const { return defaults_; }
  [[nodiscard]] bool quitting() const { return quitWait_ != nullptr; }

 private:
  void deferredStart();
  // Whether some account has a provider behind it (the demo's has none); true when unreadable.
  [[nodiscard]] bool anyAccountSends() const;
  // The pool of mail views, made when the window first shows a body (loading the mail engine).
  MainWindowController::PoolResult makePool();
  // Runs the alert (through the options' runner when there is one) and gives the button pressed.
  QAbstractButton* runAlert(QMessageBox& alert);
  void showAlert(const std::string& title, const std::string& text);
  void signInFinished(const signin::SignInOutcome& outcome, bindings::ProviderKind kind,
                      std::optional<std::int64_t> account, std::optional<bindings::AccountColour> colour);
  // The sign-in sheet waiting for the browser, made on the window that asked when there is none.
  void showSignInWait(bindings::ProviderKind kind, std::optional<std::int64_t> account,
                      std::optional<bindings::AccountColour> colour);
  // The sheet's failure page; `mendedBySignInConf`: the remedy is an edit of sign-in.conf.
  void showSignInFailure(const std::string& title, const std::string& text, bool mendedBySignInConf = false);
  // The sign-in settings file (sign-in.conf) this program read at its start, and its folder shown
  // in the file manager (made first when there is none).
  [[nodiscard]] std::filesystem::path signInSettingsFile() const;
  void openSignInSettingsFolder();
  void closeSignInSheet();
  // One confirmed removal: what it acts on, with the core of the moment it was confirmed.
  struct Removal {
    std::shared_ptr<signin::SignInCoordinator> coordinator;
    bindings::Core core;
    bindings::AccountInfo account;
    bool alsoRemoveAccess = false;
  };
  using RemovalResult = std::expected<signin::RemoveOutcome, signin::AccountError>;
  // One removal attempt off the main thread: through the coordinator for an account with a
  // provider, else the core's own removal.
  void startRemoval(Removal removal, bool discardPending);
  void removalFinished(const Removal& removal, const RemovalResult& result, bool discardedPending);
  void showAccessKept(const bindings::AccountInfo& account);

  Options options_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::optional<bindings::Core> core_;
  std::optional<std::string> startError_;
  std::shared_ptr<signin::SignInCoordinator> signIn_;
  std::shared_ptr<signin::OAuthWebSession> signInSession_;
  std::optional<std::filesystem::path> readme_;
  platform::SignInConfiguration signInConfiguration_;  // what the core was given, and what could not be used
  std::unique_ptr<MainWindowController> mainWindow_;
  std::unique_ptr<platform::SyncLifecycle> syncLifecycle_;
  std::unique_ptr<shell::DockBadge> dockBadge_;
  std::unique_ptr<shell::QuitWait> quitWait_;
  std::unique_ptr<shell::SettingsWindow> settings_;
  std::shared_ptr<shell::CoreAiControl> aiControl_;
  std::unique_ptr<shell::AILifecycle> ai_;
  std::optional<std::filesystem::path> modelsFolder_;
  bool signingIn_ = false;
  QPointer<shell::AddAccountSheet> addSheet_;
  QPointer<shell::SignInSheet> signInSheet_;
};

}  // namespace velmorant::window

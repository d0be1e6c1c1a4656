#include "velmorant/window/app_delegate.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <velmorant/models/mail_date.hpp>
#include <velmorant/platform/demo_mailbox.hpp>
#include <velmorant/platform/desktop_platform.hpp>
#include <velmorant/platform/launch_probe.hpp>
#include <velmorant/platform/log.hpp>
#include <velmorant/platform/signposts.hpp>
#include <velmorant/platform/sync_lifecycle.hpp>
#include <velmorant/platform/updater.hpp>
#include <velmorant/platform/user_defaults.hpp>
#include <velmorant/render/mail_view.hpp>
#include <velmorant/shell/intelligence/ai_lifecycle.hpp>
#include <velmorant/shell/session/dock_badge.hpp>
#include <velmorant/shell/accounts/mailbox_reasons.hpp>
#include <velmorant/shell/links/readme_link.hpp>
#include <velmorant/shell/session/mailto.hpp>
#include <velmorant/shell/session/quit_wait.hpp>
#include <velmorant/shell/reader/body_views.hpp>
#include <velmorant/shell/settings/accounts_pane.hpp>
#include <velmorant/shell/settings/general_pane.hpp>
#include <velmorant/shell/settings/intelligence_pane.hpp>
#include <velmorant/shell/settings/labels_pane.hpp>
#include <velmorant/shell/session/login_item.hpp>
#include <velmorant/shell/settings/settings_window.hpp>
#include <velmorant/signin/coordinator.hpp>

#include "velmorant/window/about_dialog.hpp"
#include "velmorant/window/app_icon.hpp"

namespace velmorant::window {

using bindings::CommandId;

AppDelegate::AppDelegate(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
  defaults_ = std::make_shared<platform::UserDefaults>(
      platform::UserDefaults::standardPath(options_.identity, options_.environment));
  readme_ = options_.readme ? options_.readme : shell::installedReadme();
}

AppDelegate::~AppDelegate() {
  // A sign-in waiting for the browser ends with the program; its listener closes.
  if (signingIn_ && signInSession_) signInSession_->cancel();
  if (ai_) ai_->stop();
  if (settings_) settings_->onClosed = nullptr;
  shell::ReadmeWindow::setQuit(nullptr);
  settings_.reset();
  mainWindow_.reset();
  syncLifecycle_.reset();
}

void AppDelegate::didFinishLaunching() {
  auto& probe = platform::LaunchProbe::shared();
  probe.mark("did_finish_launching");
  const auto& launchSignposts = platform::Signposts::launch();
  auto coreInit = launchSignposts.beginInterval(platform::Signposts::Name::CoreInit);
  platform::DesktopPlatform::LaunchOptions launchOptions;
  launchOptions.identity = options_.identity;
  launchOptions.environment = options_.environment;
  launchOptions.perfMode = options_.perfMode;
  if (options_.makeSignIn) launchOptions.signIn = false;
  auto launched = platform::DesktopPlatform::launch(launchOptions);
  signInConfiguration_ = std::move(launched.signIn);
  if (launched.core) {
    core_ = std::move(launched.core);
    signIn_ = std::move(launched.coordinator);
    signInSession_ = std::move(launched.session);
    if (options_.makeSignIn && !options_.perfMode) {
      signIn_ = options_.makeSignIn(*core_);
      signInSession_ = options_.signInSession;
    }
    if (!options_.perfMode) platform::DemoMailbox::seedIfRequested(*core_, options_.identity, options_.environment);
  } else {
    startError_ = launched.failure;
  }
  launchSignposts.endInterval(coreInit);
  probe.mark("core_ready");

  auto firstWindow = launchSignposts.beginInterval(platform::Signposts::Name::FirstWindow);
  // The store opens (its files, the writer, the first reader, the start-up repairs) on a thread of
  // its own while the window is built, which needs nothing of it; the window's first read waits for
  // that opening instead of making it. The same thread then loads the date formats' locale data and
  // zone rules, which the list's first paint would load for its rows' times, and draws the
  // program's icon at its seven sizes, which the application has before its first window is shown
  // (what each saves: docs/performance-history.md, the launch sections of "Window").
  std::vector<QImage> iconImages;
  std::thread opening;
  if (core_) {
    try {
      opening = std::thread([core = *core_, &iconImages]() mutable {
        (void)core.accounts();
        models::MailDate::prepare();
        iconImages = applicationIconImages();
      });
    } catch (const std::system_error&) {
      // No thread: the window's first read opens the store.
    }
  }
  MainWindowController::Options windowOptions;
  windowOptions.defaults = defaults_;
  windowOptions.timers = options_.timers;
  mainWindow_ = std::make_unique<MainWindowController>(core_, startError_, windowOptions);
  mainWindow_->setMailbox(this);
  mainWindow_->setSignInOffer(signIn_ != nullptr, setUpProviderNames());
  mainWindow_->hidesOnClose = true;
  QPointer<AppDelegate> weak(this);
  if (options_.makePool)
    mainWindow_->makePool = [weak]() -> MainWindowController::PoolResult {
      if (!weak) return nullptr;
      return weak->makePool();
    };
  mainWindow_->onQuit = [weak] {
    if (weak) weak->requestQuit();
  };
  shell::ReadmeWindow::setQuit([weak] {
    if (weak) weak->requestQuit();
  });
  mainWindow_->onAbout = [weak] {
    if (weak) weak->showAbout();
  };
  mainWindow_->onOpenThreadChanged = [weak](std::optional<std::int64_t> thread) {
    if (weak && weak->aiControl_) weak->aiControl_->engine().threadInView(thread);
  };
  if (opening.joinable())
    opening.join();
  else
    iconImages = applicationIconImages();
  // Every window, dialog and the window switcher show the program's own icon.
  QApplication::setWindowIcon(applicationIcon(std::move(iconImages)));
  mainWindow_->start();
  mainWindow_->showAndActivate();
  launchSignposts.endInterval(firstWindow);
  probe.mark("window_shown");
  probe.observeFirstFrame(mainWindow_.get());

  if (options_.perfMode) return;
  QTimer::singleShot(0, this, [weak] {
    if (weak) weak->deferredStart();
  });
}

void AppDelegate::deferredStart() {
  if (core_) {
    syncLifecycle_ = platform::DesktopPlatform::syncLifecycle(*core_);
    syncLifecycle_->start();
  }
  if (mainWindow_) mainWindow_->attachSync(syncLifecycle_.get());
  if (core_ && options_.badgeShow) {
    dockBadge_ = std::make_unique<shell::DockBadge>(options_.badgeShow);
    shell::CoreBadgeSource source(*core_);
    dockBadge_->refresh(source);
    if (mainWindow_) mainWindow_->setDockBadge(dockBadge_.get());
  }
  refreshIntelligence();
}

void AppDelegate::refreshIntelligence() {
  if (!core_) return;
  bool signedIn = false;
  if (auto accounts = core_->accounts())  // unreadable: nobody counts as signed in
    signedIn = std::any_of(accounts->begin(), accounts->end(),
                           [](const bindings::AccountInfo& account) { return account.providerAccount.has_value(); });
  if (signedIn && !ai_) {
    auto data = platform::DesktopPlatform::dataDirectory(options_.identity, options_.environment);
    auto models = data ? platform::DesktopPlatform::modelsDirectory(*data)
                       : std::expected<std::filesystem::path, std::string>(std::unexpected(data.error()));
    if (models) {  // no models folder: no intelligence, and nothing to tell the user
      auto engine = options_.makeEngine ? options_.makeEngine(*models) : shell::CoreAiControl::makeEngine(*models);
      // The downloads this deployment offers, from the sign-in.conf's [models] group.
      const auto& offered = signInConfiguration_.models;
      if (offered.language || offered.embedding) {
        if (auto given = engine.offerDownloads(offered.language, offered.embedding); !given) {
          platform::log("AI", platform::LogLevel::error, "model downloads not offered: {}",
                        {platform::publicArg(bindings::describe(given.error()))});
        }
      }
      aiControl_ = std::make_shared<shell::CoreAiControl>(std::move(engine), *core_);
      modelsFolder_ = *models;
      platform::PowerSources sources;
      if (options_.powerSources)
        sources = *options_.powerSources;
      else
        sources.systemBus = QDBusConnection::systemBus();
      ai_ = std::make_unique<shell::AILifecycle>(aiControl_, defaults_, std::move(sources));
      // The user's model files: the remembered choice, else a file dropped into the models folder.
      ai_->findModelFiles(*models);
    }
  }
  if (ai_) {
    ai_->signedIn = signedIn;
    ai_->enqueueApply();
  }
  if (mainWindow_)
    mainWindow_->setAiEngine(aiControl_ ? std::optional(aiControl_->engine()) : std::nullopt);
}

void AppDelegate::showAbout() {
  if (mainWindow_)
    AboutDialog::show(mainWindow_->registry());
  else
    AboutDialog::show(shell::CommandRegistry::fromCore());
}

MainWindowController::PoolResult AppDelegate::makePool() {
  auto made = shell::reader::makeBodyPool(3);
  if (!made) {
    std::fprintf(stderr, "Mail bodies cannot be shown: %s\n", made.error().toLocal8Bit().constData());
    return std::unexpected(made.error());
  }
  std::shared_ptr<render::MailViewPool> pool = std::move(*made);
  pool->warmUp();
  return pool;
}

void AppDelegate::reopen() {
  if (mainWindow_) mainWindow_->showAndActivate();
}

void AppDelegate::open(const QStringList& uris) {
  if (!mainWindow_) return;
  mainWindow_->showAndActivate();
  for (const auto& uri : uris) {
    if (!shell::isMailtoLink(uri.toStdString())) continue;
    // Nothing to write from yet: the link is dropped and the user is offered an account instead.
    if (core_ && !mainWindow_->account() && signIn_) return addAccount();
    if (auto opened = mainWindow_->openMailto(uri.toStdString()); !opened)
      mainWindow_->showToast(QString::fromStdString(opened.error()), false);
  }
}

void AppDelegate::requestQuit() {
  if (quitWait_) return;
  // The mail window hides when it is closed; at the quit it closes for good, or Qt's closing of
  // every window would stop at it, leave the settings and any other window open, and the
  // program running on.
  auto finish = [weak = QPointer<AppDelegate>(this)] {
    if (weak && weak->mainWindow_) weak->mainWindow_->hidesOnClose = false;
    QApplication::quit();
  };
  if (!mainWindow_) return finish();
  if (!mainWindow_->canQuit()) {
    mainWindow_->showAndActivate();
    return;
  }
  // Only an account a provider stands behind sends anything; a mailbox without one (the demo's)
  // keeps its sends, so the quit never waits for them.
  if (!core_ || !anyAccountSends()) return finish();
  const bool held = mainWindow_->holdQuitForSends();
  if (!held) {
    auto pending = core_->sendsPending();
    if (!pending || *pending == 0) return finish();
    // The window says what the quit waits for.
    mainWindow_->showToast(shell::sendingBeforeQuitText(*pending), false);
  }
  std::optional<bindings::Core> core = core_;
  shell::QuitWait::ReadPending read;
  if (core)
    read = [core]() -> std::expected<std::uint32_t, std::string> {
      auto pending = core->sendsPending();
      if (!pending) return std::unexpected(bindings::describe(pending.error()));
      return *pending;
    };
  quitWait_ = std::make_unique<shell::QuitWait>(std::move(read), finish);
  quitWait_->start();
}

bool AppDelegate::anyAccountSends() const {
  auto accounts = core_->accounts();
  if (!accounts) return true;  // unreadable: the sends may still go out, so the quit waits
  return std::any_of(accounts->begin(), accounts->end(),
                     [](const bindings::AccountInfo& account) { return account.providerAccount.has_value(); });
}

std::optional<std::string> AppDelegate::unavailableReason(CommandId command) {
  shell::MailboxState state;
  state.hasCore = core_.has_value();
  state.hasSyncLifecycle = syncLifecycle_ != nullptr;
  state.hasSignIn = signIn_ != nullptr;
  state.addSheetOpen = !addSheet_.isNull();
  state.signingIn = signingIn_;
  state.hasSignInAgainTarget = [this] { return signInAgainTarget().has_value(); };
  state.hasAdminConsentLink = [this] { return adminConsentLink().has_value(); };
  state.hasSignOutCandidate = [this] { return !signedInAccounts().empty(); };
  state.hasAccountToRemove = [this] {
    if (!core_) return false;
    auto accounts = core_->accounts();
    return accounts && !accounts->empty();
  };
  state.updaterReason = [] { return std::optional<std::string>(platform::kUpdatesOffText); };
  return shell::mailboxUnavailableReason(command, state);
}

void AppDelegate::perform(CommandId command) {
  switch (command) {
    case CommandId::refresh:
      if (syncLifecycle_) syncLifecycle_->refresh();
      return;
    case CommandId::signIn:
      if (auto target = signInAgainTarget(); target && target->providerKind)
        startSignIn(*target->providerKind, target->id, std::nullopt);
      return;
    case CommandId::adminApproval:
      if (auto link = adminConsentLink()) showAdminApproval(*link);
      return;
    case CommandId::signOut: return signOutAccount(std::nullopt);
    case CommandId::removeAccount: return removeAccountFlow(std::nullopt);
    case CommandId::addAccount: return addAccount();
    case CommandId::settings: return showSettings(false);
    case CommandId::manageLabels: return showSettings(true);
    default: return;
  }
}

void AppDelegate::showSettings(bool labels) {
  if (!core_) return;
  if (!settings_) {
    QPointer<AppDelegate> weak(this);
    auto* accounts = new shell::AccountsPane(*core_);
    accounts->status = [weak](std::int64_t account) -> std::optional<bindings::AccountSyncStatus> {
      if (!weak || !weak->mainWindow_ || !weak->mainWindow_->syncStatus()) return std::nullopt;
      for (const auto& status : weak->mainWindow_->syncStatus()->accounts)
        if (status.account == account) return status;
      return std::nullopt;
    };
    accounts->key = [weak](int position) -> std::optional<std::string> {
      if (!weak || !weak->mainWindow_ || position < 0 || position > 8) return std::nullopt;
      static constexpr std::array<CommandId, 9> goTo{
          CommandId::goToAccount1, CommandId::goToAccount2, CommandId::goToAccount3,
          CommandId::goToAccount4, CommandId::goToAccount5, CommandId::goToAccount6,
          CommandId::goToAccount7, CommandId::goToAccount8, CommandId::goToAccount9};
      return weak->mainWindow_->registry().key(goTo[static_cast<std::size_t>(position)]);
    };
    accounts->onAdd = [weak] {
      if (weak) weak->addAccount();
    };
    accounts->onRemove = [weak](const bindings::AccountInfo& account) {
      if (weak) weak->removeAccountFlow(account);
    };
    accounts->onSignOut = [weak](const bindings::AccountInfo& account) {
      if (weak) weak->signOutAccount(account);
    };
    accounts->onSignInAgain = [weak](const bindings::AccountInfo& account) {
      if (weak && account.providerKind) weak->startSignIn(*account.providerKind, account.id, std::nullopt);
    };
    accounts->onEditSignature = [weak](std::int64_t account) {
      if (!weak || !weak->mainWindow_ || !weak->mainWindow_->composeFlow()) return;
      weak->mainWindow_->showAndActivate();
      weak->mainWindow_->composeFlow()->openSignatureEditor(account);
    };
    auto* labelsPane = new shell::LabelsPane(*core_);
    auto login = std::make_shared<shell::AutostartLoginItem>(shell::AutostartLoginItem::forUser(options_.environment));
    auto* general = new shell::GeneralPane(login, defaults_);
    auto* intelligence = new shell::IntelligencePane(defaults_);
    intelligence->core = core_;
    intelligence->lifecycle = [weak]() -> shell::AILifecycle* { return weak ? weak->ai_.get() : nullptr; };
    intelligence->weightsDirectory = [weak]() -> std::optional<std::filesystem::path> {
      return weak ? weak->modelsFolder_ : std::nullopt;
    };
    settings_ = std::make_unique<shell::SettingsWindow>(general, accounts, labelsPane, intelligence);
    // Closed, the settings hand the keyboard back to the mail window (to the widget that had it
    // there), once they are gone: a desktop without a window manager would leave no window
    // taking keys.
    settings_->onClosed = [weak] {
      QMetaObject::invokeMethod(
          weak, [weak] {
            if (weak && weak->mainWindow_ && weak->mainWindow_->isVisible()) weak->mainWindow_->activateWindow();
          },
          Qt::QueuedConnection);
    };
    settings_->onQuit = [weak] {
      if (weak) weak->requestQuit();
    };
    if (mainWindow_) {
      QPointer<shell::SettingsWindow> window(settings_.get());
      mainWindow_->onAccountsChanged = [window] {
        if (!window) return;
        window->accounts().reload();
        window->labels().reload();
      };
      mainWindow_->onLabelsChanged = [window] {
        if (window) window->labels().reload();
      };
    }
  }
  settings_->show(labels ? std::optional(shell::SettingsWindow::Pane::labels) : std::nullopt,
                  mainWindow_ ? mainWindow_->account() : std::nullopt);
}

}  // namespace velmorant::window

// The application's account flows: adding an account, signing in (new or again), the
// administrator's approval, signing out and removing. Each confirms and explains itself with an
// application-modal alert; the sign-in's calls block, so they run on a thread of their own and the
// outcome comes back on the main thread.
#include <QAbstractButton>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <filesystem>

#include <velmorant/platform/account_removal_text.hpp>
#include <velmorant/platform/sign_in_configuration.hpp>
#include <velmorant/platform/sync_lifecycle.hpp>
#include <velmorant/shell/accounts/account_alerts.hpp>
#include <velmorant/shell/accounts/account_removal_accessory.hpp>
#include <velmorant/shell/accounts/add_account_sheet.hpp>
#include <velmorant/shell/accounts/mailbox_reasons.hpp>
#include <velmorant/shell/settings/settings_window.hpp>
#include <velmorant/shell/accounts/sign_in_sheet.hpp>

#include "background_call.hpp"
#include "plain_alert.hpp"
#include "velmorant/window/app_delegate.hpp"

namespace velmorant::window {

namespace {

constexpr const char* kSignInDidntFinish = "Sign-in didn't finish";
constexpr const char* kSignInNotKept = "Your sign-in wasn't kept";
constexpr const char* kAdminApprovalTitle = "Your organization needs an administrator to approve Velmorant";
constexpr const char* kAdminApprovalText = "Send this link to your IT administrator. Once they approve, sign in again.";

QString text(const std::string& value) { return QString::fromStdString(value); }

// The provider's name as the add-account sheet shows it, and the host of its sign-in page.
QString providerName(bindings::ProviderKind kind) {
  for (const auto& provider : bindings::signInProviders())
    if (provider.kind == kind) return text(provider.displayName);
  return {};
}

QString signInPage(bindings::ProviderKind kind) {
  const auto config = bindings::signInConfig(kind);
  if (!config) return {};
  if (const auto* oauth = std::get_if<bindings::SignInConfig::OAuthPkce>(&config->value))
    return QUrl(text(oauth->authorizeUrl)).host();
  if (const auto* microsoft = std::get_if<bindings::SignInConfig::MicrosoftIdentity>(&config->value))
    return QUrl(text(microsoft->authority)).host();
  return {};
}

// An alert with the message and informative text; both are shown as plain text, since account
// names and provider messages are not ours to be read as markup.
void fill(QMessageBox& alert, const std::string& message, const std::string& informative) {
  alert.setWindowTitle(QStringLiteral("Velmorant"));
  alert.setText(text(message));
  alert.setInformativeText(text(informative));
  showAsPlainText(alert);
  alert.setAccessibleName(text(message));
}

// Puts `accessory` above the alert's buttons. Called once the texts are set: the message box lays
// itself out again when its informative text first appears.
void addAccessory(QMessageBox& alert, QWidget* accessory) {
  auto* grid = qobject_cast<QGridLayout*>(alert.layout());
  auto* buttons = alert.findChild<QDialogButtonBox*>();
  const int index = grid && buttons ? grid->indexOf(buttons) : -1;
  if (index < 0) {
    alert.layout()->addWidget(accessory);
    return;
  }
  int row = 0, column = 0, rows = 0, columns = 0;
  grid->getItemPosition(index, &row, &column, &rows, &columns);
  grid->removeWidget(buttons);
  grid->addWidget(accessory, row, column, 1, columns, Qt::AlignLeft);
  grid->addWidget(buttons, row + 1, column, rows, columns);
}

}  // namespace

shell::AddAccountSheet* AppDelegate::addSheet() const { return addSheet_.data(); }

shell::SignInSheet* AppDelegate::signInSheet() const { return signInSheet_.data(); }

QAbstractButton* AppDelegate::runAlert(QMessageBox& alert) {
  if (options_.runAlert) return options_.runAlert(alert);
  alert.setWindowModality(Qt::ApplicationModal);
  alert.exec();
  return alert.clickedButton();
}

void AppDelegate::showAlert(const std::string& title, const std::string& informative) {
  QMessageBox alert;
  fill(alert, title, informative);
  alert.addButton(QMessageBox::Ok);
  runAlert(alert);
}

std::optional<bindings::AccountInfo> AppDelegate::signInAgainTarget() const {
  if (!core_) return std::nullopt;
  auto accounts = core_->accounts();
  if (!accounts) return std::nullopt;
  return shell::signInAgainTarget(*accounts, mainWindow_ ? mainWindow_->syncStatus() : std::nullopt,
                                  mainWindow_ ? mainWindow_->account() : std::nullopt);
}

std::vector<bindings::AccountInfo> AppDelegate::signedInAccounts() const {
  if (!core_) return {};
  auto accounts = core_->accounts();
  if (!accounts) return {};
  return shell::signedInAccounts(*accounts, mainWindow_ ? mainWindow_->syncStatus() : std::nullopt);
}

std::optional<std::string> AppDelegate::adminConsentLink() const {
  if (!signIn_) return std::nullopt;
  for (const auto kind : signIn_->providers())
    if (auto link = bindings::adminConsentUrl(kind, std::nullopt)) return link;
  return std::nullopt;
}

// --- Adding an account and signing in ------------------------------------------------------------

std::vector<bindings::SignInProvider> AppDelegate::offeredProviders() const {
  std::vector<bindings::SignInProvider> providers;
  if (!signIn_) return providers;
  const auto offered = bindings::signInProviders();
  for (const auto kind : signIn_->providers()) {
    const auto it = std::ranges::find(offered, kind, &bindings::SignInProvider::kind);
    if (it != offered.end()) providers.push_back(*it);
  }
  // The providers this computer can sign in to come first, so the sheet starts on one of them;
  // the others stay listed, with the note that says how to set them up.
  std::ranges::stable_partition(providers, [this](const bindings::SignInProvider& provider) {
    return platform::signInIsSetUp(signInConfiguration_.settings, provider.kind);
  });
  return providers;
}

std::vector<std::string> AppDelegate::setUpProviderNames() const {
  std::vector<std::string> names;
  for (const auto& provider : offeredProviders())
    if (platform::signInIsSetUp(signInConfiguration_.settings, provider.kind)) names.push_back(provider.displayName);
  return names;
}

void AppDelegate::addAccount() {
  QWidget* host = nullptr;
  if (settings_ && settings_->isActiveWindow()) {
    host = settings_.get();
  } else if (mainWindow_) {
    if (signIn_ && !signingIn_ && !addSheet_) mainWindow_->showAndActivate();
    host = mainWindow_.get();
  }
  if (!signIn_ || !core_ || signingIn_ || addSheet_ || !host) return;
  closeSignInSheet();  // a sign-in that ended without an account gives way to the new one

  auto providers = offeredProviders();
  const auto colour = core_->nextAccountColour();
  const auto accounts = core_->accounts();
  const bool first = !accounts || accounts->empty();

  std::map<bindings::ProviderKind, std::string> notSetUp;
  for (const auto& provider : providers) {
    if (!platform::signInIsSetUp(signInConfiguration_.settings, provider.kind))
      notSetUp[provider.kind] = signin::notSetUpText(provider.kind);
  }
  auto* sheet = new shell::AddAccountSheet(std::move(providers), first,
                                           colour ? *colour : bindings::AccountColour::teal, host);
  sheet->setSignInNotes(std::move(notSetUp), signInConfiguration_.problems, readme_);
  sheet->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  sheet->setWindowModality(Qt::WindowModal);
  QPointer<AppDelegate> weak(this);
  sheet->onDone = [weak, sheet](std::optional<shell::AddAccountSheet::Choice> choice) {
    sheet->deleteLater();
    if (!weak) return;
    weak->addSheet_.clear();
    if (choice) weak->startSignIn(choice->provider, std::nullopt, choice->colour);
  };
  addSheet_ = sheet;
  sheet->open();
}

void AppDelegate::startSignIn(bindings::ProviderKind kind, std::optional<std::int64_t> account,
                              std::optional<bindings::AccountColour> colour) {
  if (!signIn_) return;
  if (signingIn_) {
    // One sign-in at a time: the one running shows itself again.
    if (signInSheet_) {
      signInSheet_->raise();
      signInSheet_->activateWindow();
    }
    return;
  }
  signingIn_ = true;
  if (mainWindow_ && !mainWindow_->isVisible()) mainWindow_->showAndActivate();
  showSignInWait(kind, account, colour);
  runInBackground(
      this, [coordinator = signIn_, kind, account, colour] { return coordinator->signIn(kind, account, colour); },
      [this, kind, account, colour](const signin::SignInOutcome& outcome) {
        signInFinished(outcome, kind, account, colour);
      });
}

void AppDelegate::showSignInWait(bindings::ProviderKind kind, std::optional<std::int64_t> account,
                                 std::optional<bindings::AccountColour> colour) {
  auto* sheet = signInSheet_.data();
  if (!sheet) {
    QWidget* host = settings_ && settings_->isActiveWindow() ? static_cast<QWidget*>(settings_.get()) : mainWindow_.get();
    sheet = new shell::SignInSheet(host);
    sheet->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setReadme(readme_);
    signInSheet_ = sheet;
  }
  QPointer<AppDelegate> weak(this);
  // Cancel ends the browser wait (its listener closes); the sign-in then ends as cancelled.
  sheet->onCancel = [weak] {
    if (weak && weak->signInSession_) weak->signInSession_->cancel();
  };
  sheet->onOpenAgain = [weak] {
    if (weak && weak->signInSession_) (void)weak->signInSession_->openAgain();
  };
  sheet->onTryAgain = [weak, kind, account, colour] {
    if (weak) weak->startSignIn(kind, account, colour);
  };
  sheet->onOpenFolder = [weak] {
    if (weak) weak->openSignInSettingsFolder();
  };
  sheet->onClose = [weak] {
    if (weak) weak->closeSignInSheet();
  };
  sheet->showWaiting(kind, providerName(kind), signInPage(kind));
  if (!sheet->isVisible()) sheet->open();
}

void AppDelegate::showSignInFailure(const std::string& title, const std::string& informative,
                                    bool mendedBySignInConf) {
  if (!signInSheet_) return showAlert(title, informative);
  // sign-in.conf is read at the start only: where the remedy is an edit of it, the sheet names the
  // file and opens its folder rather than trying again in vain.
  std::optional<QString> file;
  if (mendedBySignInConf) file = QString::fromStdString(signInSettingsFile().string());
  signInSheet_->showFailure(text(title), text(informative), file);
  signInSheet_->raise();
}

std::filesystem::path AppDelegate::signInSettingsFile() const {
  return platform::SignInConfiguration::standardPath(options_.identity, options_.environment);
}

void AppDelegate::openSignInSettingsFolder() {
  const auto folder = signInSettingsFile().parent_path();
  std::error_code ignored;  // a folder that cannot be made is said by the file manager
  std::filesystem::create_directories(folder, ignored);
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

void AppDelegate::closeSignInSheet() {
  auto* sheet = signInSheet_.data();
  if (!sheet) return;
  signInSheet_.clear();
  sheet->onCancel = sheet->onOpenAgain = sheet->onTryAgain = sheet->onClose = nullptr;
  sheet->done(QDialog::Accepted);
  sheet->deleteLater();
}

void AppDelegate::signInFinished(const signin::SignInOutcome& outcome, bindings::ProviderKind,
                                 std::optional<std::int64_t> account, std::optional<bindings::AccountColour>) {
  using Kind = signin::SignInOutcome::Kind;
  signingIn_ = false;
  // What did not finish is said in the sheet, with Try Again there; the rest closes it.
  switch (outcome.kind) {
    case Kind::signedIn:
      closeSignInSheet();
      if (syncLifecycle_) syncLifecycle_->refresh();
      refreshIntelligence();
      if (!account && mainWindow_) mainWindow_->switchAccount(outcome.account);
      break;
    case Kind::adminConsentRequired:
      closeSignInSheet();
      // The client may not know the address; the provider's own link is the next best.
      showAdminApproval(outcome.text.empty() ? adminConsentLink().value_or(std::string()) : outcome.text);
      break;
    case Kind::accessMissing:
    case Kind::failed: showSignInFailure(kSignInDidntFinish, outcome.text, outcome.mendedBySignInConf); break;
    case Kind::keyringUnavailable: showSignInFailure(kSignInNotKept, outcome.text); break;
    case Kind::canceled: closeSignInSheet(); break;
  }
}

void AppDelegate::showAdminApproval(const std::string& link) {
  QMessageBox alert;
  fill(alert, kAdminApprovalTitle, kAdminApprovalText);
  // Without a link there is nothing to copy: the alert only says what is needed.
  QAbstractButton* copy =
      link.empty() ? nullptr : alert.addButton(QStringLiteral("Copy Link"), QMessageBox::AcceptRole);
  auto* close = alert.addButton(QStringLiteral("Close"), QMessageBox::RejectRole);
  alert.setDefaultButton(qobject_cast<QPushButton*>(copy ? copy : close));
  if (runAlert(alert) != copy || !copy) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(text(link));
}

// --- Signing out -----------------------------------------------------------------------------------

void AppDelegate::signOutAccount(const std::optional<bindings::AccountInfo>& preselected) {
  const auto candidates = signedInAccounts();
  if (candidates.empty() || signingIn_) return;
  const auto status = mainWindow_ ? mainWindow_->syncStatus() : std::nullopt;
  const auto asked =
      shell::signOutAlert(candidates, preselected, mainWindow_ ? mainWindow_->account() : std::nullopt, status);
  if (!asked) return;

  QMessageBox alert;
  fill(alert, asked->message, asked->informative);
  auto* confirm = alert.addButton(QString::fromLatin1(shell::SignOutAlert::kConfirm), QMessageBox::AcceptRole);
  alert.addButton(QString::fromLatin1(shell::SignOutAlert::kCancel), QMessageBox::RejectRole);
  alert.setDefaultButton(qobject_cast<QPushButton*>(confirm));
  QComboBox* picker = nullptr;
  if (!asked->items.empty()) {
    picker = new QComboBox(&alert);
    picker->setFixedSize(300, 26);
    picker->setAccessibleName(QString::fromLatin1(shell::SignOutAlert::kPickerLabel));
    for (const auto& item : asked->items)
      picker->addItem(shell::accountDot(item.colour, 9), text(item.title), QVariant::fromValue<qint64>(item.account));
    picker->setCurrentIndex(static_cast<int>(asked->selected));
    addAccessory(alert, picker);
  }
  if (runAlert(alert) != confirm) return;

  std::optional<std::int64_t> picked;
  if (picker && picker->currentIndex() >= 0 && picker->currentData().isValid())
    picked = picker->currentData().value<qint64>();
  const auto account = shell::signOutTarget(candidates, preselected, picked);
  if (!account || !signIn_) return;
  runInBackground(
      this, [coordinator = signIn_, account = *account] { return coordinator->signOut(account); },
      [this, account = *account](const std::expected<void, signin::AccountError>& result) {
        if (!result) {
          std::optional<bindings::SyncStatus> after;
          if (core_) {
            if (auto read = core_->syncStatus()) after = std::move(*read);
          }
          const auto failure = shell::signOutFailure(account, after);
          QPointer<AppDelegate> weak(this);
          showAlert(failure.title, failure.text);
          if (!weak) return;
        }
        refreshIntelligence();
      });
}

// --- Removing an account ------------------------------------------------------------------------

void AppDelegate::removeAccountFlow(const std::optional<bindings::AccountInfo>& preselected) {
  if (!core_) return;
  const auto accounts = core_->accounts();
  if (!accounts || accounts->empty()) return;

  QMessageBox alert;
  alert.setIcon(QMessageBox::Warning);
  const auto asked = shell::removalAlert(preselected);
  fill(alert, asked.title, asked.text);
  auto* confirm = alert.addButton(QString::fromLatin1(shell::kRemoveConfirm), QMessageBox::AcceptRole);
  alert.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  alert.setDefaultButton(qobject_cast<QPushButton*>(confirm));
  auto coordinator = signIn_;
  auto* accessory = new shell::AccountRemovalAccessory(
      *accounts, preselected, mainWindow_ ? mainWindow_->account() : std::nullopt,
      [coordinator](const bindings::AccountInfo& account) { return coordinator && coordinator->canRevoke(account); },
      bindings::accessRemovalNote, &alert);
  if (accessory->worthShowing())
    addAccessory(alert, accessory);
  else
    accessory->hide();
  if (runAlert(alert) != confirm) return;

  const auto account = accessory->currentAccount();
  if (!account || !core_) return;
  const bool alsoRemoveAccess = accessory->alsoRemoveAccess();
  startRemoval({coordinator, *core_, *account, alsoRemoveAccess}, false);
}

void AppDelegate::startRemoval(Removal removal, bool discardPending) {
  runInBackground(
      this,
      [removal, discardPending]() -> RemovalResult {
        using Kind = signin::RemoveOutcome::Kind;
        if (removal.coordinator && removal.account.providerKind)
          return removal.coordinator->remove(removal.account, discardPending, removal.alsoRemoveAccess);
        if (auto removed = removal.core.removeAccount(removal.account.id, discardPending); !removed) {
          if (auto count = shell::unsyncedChanges(removed.error())) return signin::RemoveOutcome{Kind::unsyncedChanges, *count};
          return std::unexpected(signin::AccountError(removed.error()));
        }
        return signin::RemoveOutcome{Kind::removed, 0};
      },
      [this, removal, discardPending](const RemovalResult& result) { removalFinished(removal, result, discardPending); });
}

void AppDelegate::removalFinished(const Removal& removal, const RemovalResult& result, bool discardedPending) {
  QPointer<AppDelegate> weak(this);
  if (!result) {
    // Worded from what the store says now, not from the error.
    const auto after = removal.core.accounts();
    const auto failure = shell::removalFailure(removal.account, after ? std::optional(*after) : std::nullopt);
    showAlert(failure.title, failure.text);
  } else if (result->kind == signin::RemoveOutcome::Kind::removedAccessKept) {
    showAccessKept(removal.account);
  } else if (result->kind == signin::RemoveOutcome::Kind::unsyncedChanges && !discardedPending) {
    const auto asked = shell::unsyncedChangesAlert(result->count);
    QMessageBox alert;
    fill(alert, asked.title, asked.text);
    auto* keep = alert.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    auto* anyway = alert.addButton(QString::fromLatin1(shell::kRemoveAnyway), QMessageBox::DestructiveRole);
    alert.setDefaultButton(qobject_cast<QPushButton*>(keep));
    if (runAlert(alert) == anyway && weak) return startRemoval(removal, true);
  }
  if (weak) refreshIntelligence();
}

void AppDelegate::showAccessKept(const bindings::AccountInfo& account) {
  const auto texts = platform::AccountRemovalText::forAccount(account);
  if (!texts) return;
  showAlert(texts->accessNotRemovedTitle(), texts->accessNotRemovedMessage(platform::shownName(account)));
}

}  // namespace velmorant::window

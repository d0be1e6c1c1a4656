// The application's account flows against a real core on the demo store: adding an account,
// signing in (new and again), the administrator's approval, signing out and removing. The sign-in
// coordinator is the real one, over scripted sign-in clients or the real OAuth client talking to
// the fake identity service on 127.0.0.1 through a test browser; the alerts are answered by the
// test through the delegate's alert runner instead of being shown.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QRegularExpression>
#include <QDesktopServices>
#include <QTextDocument>
#include <QTimer>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <velmorant/models/list_model.hpp>
#include <velmorant/platform/sign_in_configuration.hpp>
#include <velmorant/platform/user_defaults.hpp>
#include <velmorant/shell/accounts/account_removal_accessory.hpp>
#include <velmorant/shell/accounts/add_account_sheet.hpp>
#include <velmorant/shell/intelligence/ai_lifecycle.hpp>
#include <velmorant/shell/list/list_view_controller.hpp>
#include <velmorant/shell/palette/status_bar_view.hpp>
#include <velmorant/shell/links/readme_link.hpp>
#include <velmorant/shell/settings/accounts_pane.hpp>
#include <velmorant/shell/settings/settings_window.hpp>
#include <velmorant/shell/accounts/sign_in_sheet.hpp>
#include <velmorant/shell/session/timer_source.hpp>
#include <velmorant/signin/coordinator.hpp>
#include <velmorant/signin/loopback_web_session.hpp>
#include <velmorant/signin/oauth_client.hpp>
#include <velmorant/signin/refusals.hpp>
#include <velmorant/window/app_delegate.hpp>
#include <velmorant/window/main_window_controller.hpp>

#include "demo_options.hpp"
#include "screen_check.hpp"
#include "support/fakes.hpp"

namespace velmorant::window {
namespace {

using bindings::AccountColour;
using bindings::CommandId;
using bindings::ProviderKind;
using signin::SignInError;

// A sign-in client that answers from a script: each sign-in takes the next answer (a new
// account when the script is empty), and can be held until the test lets it go.
class ScriptedClient final : public signin::SignInClient {
 public:
  using Answer = std::expected<bindings::SignedInAccount, SignInError>;
  explicit ScriptedClient(ProviderKind kind) : kind_(kind) {}

  [[nodiscard]] ProviderKind provider() const override { return kind_; }

  Answer signIn(const std::optional<std::string>&, const std::optional<std::string>& = std::nullopt) override {
    std::unique_lock lock(mutex_);
    ++signIns_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    if (script_.empty()) return signedIn("new" + std::to_string(signIns_) + "@example.com");
    Answer answer = script_.front();
    script_.pop_front();
    return answer;
  }
  std::expected<void, SignInError> forget(const std::string& providerAccount) override {
    std::lock_guard lock(mutex_);
    forgotten_.push_back(providerAccount);
    if (failForget) return std::unexpected(SignInError::of(SignInError::Kind::store, "keyring locked"));
    return {};
  }
  bool canRevoke(const std::string&) override { return revocable; }
  signin::AccessRevocation revokeAccess(const std::string& providerAccount) override {
    std::lock_guard lock(mutex_);
    revoked_.push_back(providerAccount);
    return revokeWorks ? signin::AccessRevocation{true, {}} : signin::AccessRevocation::failed("timeout");
  }

  // The account with every scope the core asks for.
  static Answer signedIn(const std::string& address) {
    std::vector<std::string> scopes;
    if (auto config = bindings::signInConfig(ProviderKind::gmail))
      if (const auto* oauth = std::get_if<bindings::SignInConfig::OAuthPkce>(&config->value)) scopes = oauth->scopes;
    return bindings::SignedInAccount{address, address, std::nullopt, scopes};
  }
  static Answer error(SignInError::Kind kind, std::string text = {}) {
    return std::unexpected(SignInError::of(kind, std::move(text)));
  }
  static Answer refused(signin::RefusalText refusal) { return std::unexpected(SignInError::refused(std::move(refusal))); }

  void answer(Answer answer) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(answer));
  }
  void hold(bool on) {
    std::lock_guard lock(mutex_);
    held_ = on;
    changed_.notify_all();
  }
  int signIns() const {
    std::lock_guard lock(mutex_);
    return signIns_;
  }
  std::vector<std::string> forgotten() const {
    std::lock_guard lock(mutex_);
    return forgotten_;
  }
  std::vector<std::string> revoked() const {
    std::lock_guard lock(mutex_);
    return revoked_;
  }

  std::atomic<bool> failForget{false};
  std::atomic<bool> revocable{false};
  std::atomic<bool> revokeWorks{true};

 private:
  const ProviderKind kind_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Answer> script_;
  bool held_ = false;
  int signIns_ = 0;
  std::vector<std::string> forgotten_;
  std::vector<std::string> revoked_;
};

// Takes the addresses QDesktopServices is asked to open, in place of the desktop.
class LinkCatcher : public QObject {
  Q_OBJECT

 public:
  explicit LinkCatcher(std::function<void(const QUrl&)> seen) : seen_(std::move(seen)) {}

 public slots:
  void open(const QUrl& url) { seen_(url); }

 private:
  std::function<void(const QUrl&)> seen_;
};

// The file addresses the program asks the desktop to open, caught while it lives (also when an
// assertion ends the test early).
class FileLinks {
 public:
  FileLinks() { QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher_, "open"); }
  ~FileLinks() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
  FileLinks(const FileLinks&) = delete;
  FileLinks& operator=(const FileLinks&) = delete;

  std::vector<QUrl> shown;

 private:
  LinkCatcher catcher_{[this](const QUrl& url) { shown.push_back(url); }};
};

// What an alert showed.
struct Shown {
  QString text;
  QString informative;
  QStringList buttons;
  QStringList pickerItems;  // the sign-out pop-up, when there is one
  int pickerIndex = -1;
  QString pickerName;
  bool removalAccessoryShown = false;
  bool plainText = false;  // the message and informative text are never read as markup
};

// How the test answers an alert: the button's text (none: closed), after `before` has run.
struct Answer {
  QString button;
  std::function<void(QMessageBox&)> before;
};

bindings::SyncState state(std::string_view name) {
  if (name == "authRequired") return {bindings::SyncState::AuthRequired{std::nullopt}};
  if (name == "signedOut") return {bindings::SyncState::SignedOut{}};
  return {bindings::SyncState::Idle{}};
}

class AccountFlows : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.isValid()); }

  // The program over the demo store, signing in through `kinds`' scripted clients.
  void launch(std::vector<ProviderKind> kinds = {ProviderKind::graph, ProviderKind::gmail}, bool answerAlerts = true) {
    const std::string root = folder_.path().toStdString() + caseFolder_;
    AppDelegate::Options options = demoWindowOptions(root);
    if (!seedDemo_) options.environment["VELMORANT_DEMO_MAILBOX"] = "0";
    // This computer's sign-in: client ids in the environment, or the test's sign-in.conf.
    if (clientIds_) {
      options.environment["VELMORANT_GOOGLE_CLIENT_ID"] = "1234-test.apps.example";
      options.environment["VELMORANT_MICROSOFT_CLIENT_ID"] = "00000000-0000-0000-0000-00000000test";
    }
    if (signInConf_) {
      const auto file = platform::SignInConfiguration::standardPath(options.identity, options.environment);
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << *signInConf_;
    }
    options.timers = std::make_shared<shell::ManualTimers>();
    // Signed-in accounts make the intelligence lifecycle: its engine fetches nothing here.
    options.makeEngine = offlineEngine;
    options.powerSources = quietPowerSources(root);
    for (const auto kind : kinds) clients_[kind] = std::make_shared<ScriptedClient>(kind);
    options.makeSignIn = [this](const bindings::Core& core) {
      std::vector<std::shared_ptr<signin::SignInClient>> clients = realClients_;
      for (const auto& [kind, client] : clients_) clients.push_back(client);
      return std::make_shared<signin::SignInCoordinator>(core, std::move(clients));
    };
    if (answerAlerts) options.runAlert = [this](QMessageBox& alert) { return answerAlert(alert); };
    options.signInSession = session_;
    options.readme = readme_;
    delegate_ = std::make_unique<AppDelegate>(options);
    launchWithoutModels(*delegate_);
    if (HasFatalFailure()) return;
    window_ = delegate_->mainWindow();
    if (seedDemo_) ASSERT_TRUE(waitForRows(*window_));
    QCoreApplication::processEvents();  // the deferred start-up
    ASSERT_TRUE(delegate_->core().has_value());
    ASSERT_NE(delegate_->signInCoordinator(), nullptr);
    core_ = *delegate_->core();
    if (seedDemo_) demo_ = accounts().front();
  }

  void TearDown() override {
    for (auto& [kind, client] : clients_) client->hold(false);
    if (delegate_) ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate_->signingIn(); }, 10000));
    delegate_.reset();
    QCoreApplication::processEvents();
  }

  QAbstractButton* answerAlert(QMessageBox& alert) {
    Shown shown{alert.text(), alert.informativeText(), {}, {}, -1, {}, false, true};
    int texts = 0;
    for (auto* label : alert.findChildren<QLabel*>()) {
      if (label->text() != alert.text() && label->text() != alert.informativeText()) continue;
      ++texts;
      shown.plainText = shown.plainText && label->textFormat() == Qt::PlainText;
    }
    shown.plainText = shown.plainText && texts == (alert.informativeText().isEmpty() ? 1 : 2);
    for (auto* button : alert.buttons()) shown.buttons << button->text();
    if (auto* picker = alert.findChild<QComboBox*>(); picker && !alert.findChild<shell::AccountRemovalAccessory*>()) {
      for (int i = 0; i < picker->count(); ++i) shown.pickerItems << picker->itemText(i);
      shown.pickerIndex = picker->currentIndex();
      shown.pickerName = picker->accessibleName();
    }
    if (auto* accessory = alert.findChild<shell::AccountRemovalAccessory*>())
      shown.removalAccessoryShown = !accessory->isHidden();
    alerts_.push_back(shown);
    if (answers_.empty()) return nullptr;
    Answer answer = answers_.front();
    answers_.pop_front();
    if (answer.before) answer.before(alert);
    for (auto* button : alert.buttons())
      if (button->text() == answer.button) return button;
    return nullptr;
  }

  std::vector<bindings::AccountInfo> accounts() {
    auto read = core_.accounts();
    EXPECT_TRUE(read.has_value());
    return read ? *read : std::vector<bindings::AccountInfo>{};
  }
  std::optional<bindings::AccountInfo> account(std::int64_t id) {
    for (auto& account : accounts())
      if (account.id == id) return account;
    return std::nullopt;
  }
  // A Gmail account signed in through the coordinator, as an earlier session would have left it.
  bindings::AccountInfo addGmail(const std::string& address) {
    clients_[ProviderKind::gmail]->answer(ScriptedClient::signedIn(address));
    const auto outcome = delegate_->signInCoordinator()->signIn(ProviderKind::gmail);
    EXPECT_EQ(outcome.kind, signin::SignInOutcome::Kind::signedIn);
    return account(outcome.account).value_or(bindings::AccountInfo{});
  }
  // The window's last sync status, as the core would report it.
  void giveStatus(std::vector<std::tuple<std::int64_t, std::string_view, std::uint32_t>> entries) {
    bindings::SyncStatus status;
    for (const auto& [id, name, pending] : entries) {
      bindings::AccountSyncStatus entry;
      entry.account = id;
      entry.state = state(name);
      entry.outboxPending = pending;
      status.accounts.push_back(entry);
    }
    window_->syncStatusChanged(status);
  }
  bool waitIdle() {
    return QTest::qWaitFor([&] { return !delegate_->signingIn(); }, 10000);
  }
  // What the sign-in sheet says of a sign-in that ended without an account: its title, its text
  // (links taken out) and its shown buttons; none while it waits or is closed.
  struct SheetFailure {
    QString title;
    QString text;
    QStringList buttons;
  };
  std::optional<SheetFailure> sheetFailure() const {
    auto* sheet = delegate_->signInSheet();
    if (!sheet || sheet->page() != shell::SignInSheet::Page::failed || !sheet->isVisible()) return std::nullopt;
    QTextDocument text;
    text.setHtml(sheet->text()->text());
    SheetFailure out{sheet->title()->text(), text.toPlainText(), {}};
    for (auto* button : {sheet->openAgainButton(), sheet->cancelButton(), sheet->closeButton(), sheet->openFolderButton(),
                         sheet->tryAgainButton()})
      if (button->isVisible()) out.buttons << button->text();
    return out;
  }

  QTemporaryDir folder_;
  std::string caseFolder_;  // under folder_: one program's folders, for tests that launch several
  bool seedDemo_ = true;  // false: an empty store
  bool clientIds_ = true;  // false: no client id in the environment
  std::optional<std::string> signInConf_;
  std::map<ProviderKind, std::shared_ptr<ScriptedClient>> clients_;
  std::vector<std::shared_ptr<signin::SignInClient>> realClients_;  // before the scripted ones
  std::shared_ptr<signin::OAuthWebSession> session_;                // the real clients' browser step
  std::optional<std::filesystem::path> readme_;                      // the README the sheets link to
  std::unique_ptr<AppDelegate> delegate_;
  MainWindowController* window_ = nullptr;
  bindings::Core core_;
  bindings::AccountInfo demo_;
  std::vector<Shown> alerts_;
  std::deque<Answer> answers_;
};

// --- Adding an account --------------------------------------------------------------------------

TEST_F(AccountFlows, CancelInTheSheetStartsNothing) {
  launch();
  delegate_->perform(CommandId::addAccount);
  auto* sheet = delegate_->addSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->parentWidget(), window_);
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  // The offered providers follow the core's order, each once.
  ASSERT_EQ(sheet->providerButtons().size(), 2U);
  EXPECT_EQ(sheet->provider(), ProviderKind::graph);
  EXPECT_EQ(delegate_->unavailableReason(CommandId::addAccount), "Adding an account is already open");
  EXPECT_EQ(delegate_->unavailableReason(CommandId::signIn), "Adding an account is already open");
  delegate_->addAccount();  // a second sheet is refused
  EXPECT_EQ(delegate_->addSheet(), sheet);

  QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
  EXPECT_EQ(delegate_->addSheet(), nullptr);
  QCoreApplication::processEvents();
  EXPECT_FALSE(delegate_->signingIn());
  for (const auto& [kind, client] : clients_) EXPECT_EQ(client->signIns(), 0);
  EXPECT_EQ(accounts().size(), 1U);
  EXPECT_EQ(delegate_->unavailableReason(CommandId::addAccount), std::nullopt);
}

// Gmail set up by the user's file, Microsoft not: the sheet lists both, says for Microsoft that
// sign-in is not set up and where to read how, names the damaged line, and starts nothing.
TEST_F(AccountFlows, AProviderWithoutAClientIdIsListedButStartsNothing) {
  clientIds_ = false;
  // The same file offers a language model for download.
  signInConf_ = "[models]\nlanguage_file = small.gguf\nlanguage_address = https://models.example/small.gguf\n"
                "language_size = 1234\nlanguage_sha256 = " + std::string(64, 'a') + "\n"
                "[google]\nclient_id = 1234-file.apps.example\n[microsoft]\nclient_id 0000\n";
  launch();
  const auto config = bindings::signInConfig(ProviderKind::gmail);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(std::get<bindings::SignInConfig::OAuthPkce>(config->value).clientId, "1234-file.apps.example");

  delegate_->perform(CommandId::addAccount);
  auto* sheet = delegate_->addSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  ASSERT_EQ(sheet->providerButtons().size(), 2U);
  // Gmail, set up here, comes first and is chosen; Microsoft follows.
  EXPECT_EQ(sheet->provider(), ProviderKind::gmail);
  EXPECT_EQ(sheet->providerButtons()[0]->text(), QStringLiteral("Gmail"));
  EXPECT_FALSE(sheet->notSetUpNote()->isVisible());
  QTest::mouseClick(sheet->providerButtons()[1], Qt::LeftButton);
  EXPECT_EQ(sheet->provider(), ProviderKind::graph);
  EXPECT_TRUE(sheet->notSetUpNote()->isVisible());
  EXPECT_EQ(sheet->notSetUpNote()->text().toStdString(), signin::notSetUpText(ProviderKind::graph));
  EXPECT_TRUE(sheet->notSetUpNote()->text().contains(QStringLiteral("\u201cConnecting a Microsoft account\u201d")));
  EXPECT_FALSE(sheet->continueButton()->isEnabled());
  const auto file = platform::SignInConfiguration::standardPath(platform::AppIdentity::performance(),
                                                                {{"XDG_CONFIG_HOME", folder_.path().toStdString() + "/config"}});
  EXPECT_TRUE(sheet->problemsNote()->isVisible());
  EXPECT_TRUE(sheet->problemsNote()->text().contains(QString::fromStdString(file.string() + ", line 9")))
      << sheet->problemsNote()->text().toStdString();
  sheet->grab().save(QStringLiteral("account_flows_sign_in_not_set_up.png"));

  QTest::keyClick(sheet, Qt::Key_Return);
  QTest::mouseClick(sheet->continueButton(), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(delegate_->addSheet(), sheet);
  EXPECT_FALSE(delegate_->signingIn());
  EXPECT_EQ(clients_[ProviderKind::graph]->signIns(), 0);

  // Gmail has its id: the sheet goes on to sign in.
  QTest::mouseClick(sheet->providerButtons()[0], Qt::LeftButton);
  EXPECT_TRUE(sheet->continueButton()->isEnabled());
  QTest::mouseClick(sheet->continueButton(), Qt::LeftButton);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(clients_[ProviderKind::gmail]->signIns(), 1);
  EXPECT_EQ(accounts().size(), 2U);
  // The intelligence now runs, and its engine waits to download the offered model.
  ASSERT_NE(delegate_->ai(), nullptr);
  EXPECT_EQ(delegate_->ai()->weightState(shell::ModelSlot::language),
            (bindings::WeightState{bindings::WeightState::Waiting{0, 1234}}));
}

// A first run: the status bar names the providers this computer can sign in to (not the core's
// first provider), a click on it opens the sheet, and the sheet starts on a provider set up here.
TEST_F(AccountFlows, WithoutAnAccountTheStatusBarOpensTheSheetOnAProviderSetUpHere) {
  struct Case {
    const char* name;
    bool clientIds;
    std::optional<std::string> file;
    QString line;
    ProviderKind first;
    bool canContinue;
  };
  const std::vector<Case> cases{
      {"Gmail alone, from the file", false, "[google]\nclient_id = 1234-file.apps.example\n", "Sign in with Gmail",
       ProviderKind::gmail, true},
      {"both", true, std::nullopt, "Sign in with Microsoft or Gmail", ProviderKind::graph, true},
      {"neither", false, std::nullopt, "Sign-in isn't set up on this computer", ProviderKind::graph, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seedDemo_ = false;
    clientIds_ = c.clientIds;
    signInConf_ = c.file;
    launch();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(accounts().empty());
    bindings::SyncStatus status;
    status.state = {bindings::SyncState::NoAccount{}};
    status.providerName = "Microsoft";  // the core names its first provider
    window_->syncStatusChanged(status);
    auto* bar = window_->status();
    EXPECT_EQ(bar->stateLabel()->text(), c.line);
    ASSERT_TRUE(bar->activatable());

    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() / 2));
    auto* sheet = delegate_->addSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_EQ(sheet->provider(), c.first);
    ASSERT_EQ(sheet->providerButtons().size(), 2U);
    EXPECT_TRUE(sheet->providerButtons()[0]->isChecked());
    EXPECT_EQ(sheet->continueButton()->isEnabled(), c.canContinue);
    sheet->cancel();
    delegate_.reset();
    clients_.clear();
    QCoreApplication::processEvents();
    caseFolder_ = "/" + std::to_string(&c - cases.data() + 1);
  }
}

TEST_F(AccountFlows, AMailLinkWithoutAnAccountOffersTheFirstAccount) {
  seedDemo_ = false;
  launch({ProviderKind::gmail});
  ASSERT_TRUE(accounts().empty());
  delegate_->open({QStringLiteral("mailto:ann@example.com?subject=Hi")});
  auto* sheet = delegate_->addSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  // The first account's wording, and only the providers with a sign-in client.
  const auto labels = sheet->findChildren<QLabel*>();
  EXPECT_TRUE(std::ranges::any_of(labels, [](QLabel* label) { return label->text() == "Add your mail account"; }));
  ASSERT_EQ(sheet->providerButtons().size(), 1U);
  EXPECT_EQ(sheet->provider(), ProviderKind::gmail);
  QTest::mouseClick(sheet->continueButton(), Qt::LeftButton);
  ASSERT_TRUE(waitIdle());
  ASSERT_EQ(accounts().size(), 1U);
  EXPECT_EQ(window_->account(), accounts().front().id);
}

TEST_F(AccountFlows, SheetOpensOnTheSettingsWindowWhenItIsActive) {
  launch();
  delegate_->showSettings(false);
  auto* settings = delegate_->settings();
  ASSERT_NE(settings, nullptr);
  settings->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
  delegate_->settings()->accounts().onAdd();  // the Accounts pane's add button
  auto* sheet = delegate_->addSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->parentWidget(), settings);
  EXPECT_FALSE(window_->isActiveWindow());
  sheet->cancel();
  EXPECT_EQ(delegate_->addSheet(), nullptr);
}

TEST_F(AccountFlows, NewAccountBecomesCurrentAndSigningInAgainLeavesTheCurrentOne) {
  launch({ProviderKind::gmail});
  const auto suggested = core_.nextAccountColour();
  ASSERT_TRUE(suggested.has_value());
  delegate_->perform(CommandId::addAccount);
  auto* sheet = delegate_->addSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->colour(), *suggested);
  clients_[ProviderKind::gmail]->answer(ScriptedClient::signedIn("ann@example.com"));
  QTest::mouseClick(sheet->continueButton(), Qt::LeftButton);
  EXPECT_EQ(delegate_->addSheet(), nullptr);
  EXPECT_TRUE(delegate_->signingIn());
  EXPECT_EQ(delegate_->unavailableReason(CommandId::addAccount), "A sign-in is already open");
  ASSERT_TRUE(waitIdle());
  ASSERT_EQ(accounts().size(), 2U);
  const auto added = accounts().back();
  EXPECT_EQ(added.email, "ann@example.com");
  EXPECT_EQ(added.colour, *suggested);
  EXPECT_EQ(window_->account(), added.id);
  EXPECT_TRUE(alerts_.empty());
  EXPECT_NE(delegate_->ai(), nullptr);  // the first signed-in account starts the intelligence

  window_->switchAccount(demo_.id);
  ASSERT_EQ(window_->account(), demo_.id);
  clients_[ProviderKind::gmail]->answer(ScriptedClient::signedIn("ann@example.com"));
  delegate_->settings() ? void() : delegate_->showSettings(false);
  delegate_->settings()->accounts().onSignInAgain(added);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(clients_[ProviderKind::gmail]->signIns(), 2);
  EXPECT_EQ(accounts().size(), 2U);
  EXPECT_EQ(window_->account(), demo_.id);
  EXPECT_TRUE(alerts_.empty());
}

TEST_F(AccountFlows, AGmailAccountAddedInTheBrowserIsRemovedWithItsAccess) {
  signin::fakes::FakeGoogle google;
  signin::fakes::TestBrowser browser(google.caFile());
  auto store = std::make_shared<signin::fakes::MemoryStore>();
  const auto config = signin::OAuthConfig::make(google.config());
  ASSERT_TRUE(config.has_value());
  signin::SignInPorts ports{
      std::make_shared<signin::LoopbackWebSession>([&browser](const std::string& url) { return browser.open(url); }),
      std::make_shared<signin::CurlOAuthHttp>(net::Settings{google.caFile()}), store, nullptr};
  realClients_.push_back(std::make_shared<signin::OAuthSignInClient>(ProviderKind::gmail, *config, ports));
  launch({});

  delegate_->perform(CommandId::addAccount);
  auto* sheet = delegate_->addSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_EQ(sheet->providerButtons().size(), 1U);
  QTest::mouseClick(sheet->continueButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate_->signingIn(); }, 30000));
  browser.settle();
  ASSERT_EQ(accounts().size(), 2U);
  const auto added = accounts().back();
  EXPECT_EQ(added.providerAccount, "person@example.com");
  EXPECT_EQ(window_->account(), added.id);
  EXPECT_TRUE(store->get("gmail:person@example.com").has_value());
  EXPECT_TRUE(alerts_.empty());

  answers_.push_back({"Sign Out and Remove", [](QMessageBox& alert) {
                        auto* checkbox = alert.findChild<shell::AccountRemovalAccessory*>()->checkbox();
                        EXPECT_FALSE(checkbox->isHidden());
                        checkbox->setChecked(true);
                      }});
  delegate_->removeAccountFlow(added);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !account(added.id) && !google.revoked().empty(); }, 30000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !store->get("gmail:person@example.com").has_value(); }, 10000));
  EXPECT_EQ(google.revoked().size(), 1U);
  EXPECT_EQ(alerts_.size(), 1U);
  delegate_.reset();  // the coordinator's browser session goes before the browser
}

// After Continue the sheet says which browser page to finish, opens it again when asked, and
// Cancel ends the wait: the loopback listener closes and a new sign-in can start at once.
TEST_F(AccountFlows, TheSignInSheetWaitsForTheBrowserAndCancelEndsTheWait) {
  signin::fakes::FakeGoogle google;
  std::mutex mutex;
  std::vector<std::string> opened;  // a browser that shows the page and does nothing more
  auto session = std::make_shared<signin::LoopbackWebSession>([&](const std::string& url) {
    std::lock_guard lock(mutex);
    opened.push_back(url);
    return true;
  });
  const auto config = signin::OAuthConfig::make(google.config());
  ASSERT_TRUE(config.has_value());
  session_ = session;
  realClients_.push_back(std::make_shared<signin::OAuthSignInClient>(
      ProviderKind::gmail, *config,
      signin::SignInPorts{session, std::make_shared<signin::CurlOAuthHttp>(net::Settings{google.caFile()}),
                          std::make_shared<signin::fakes::MemoryStore>(), nullptr}));
  launch({});
  auto browserPages = [&] {
    std::lock_guard lock(mutex);
    return opened;
  };

  delegate_->perform(CommandId::addAccount);
  ASSERT_NE(delegate_->addSheet(), nullptr);
  QTest::mouseClick(delegate_->addSheet()->continueButton(), Qt::LeftButton);
  auto* sheet = delegate_->signInSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  EXPECT_EQ(sheet->parentWidget(), window_);
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(sheet->page(), shell::SignInSheet::Page::waiting);
  EXPECT_EQ(sheet->title()->text(), "Finish signing in to Gmail in your browser");
  const auto core = bindings::signInConfig(ProviderKind::gmail);
  ASSERT_TRUE(core.has_value());
  const QString host = QUrl(QString::fromStdString(std::get<bindings::SignInConfig::OAuthPkce>(core->value).authorizeUrl)).host();
  EXPECT_TRUE(sheet->text()->text().contains("Gmail's sign-in page (" + host + ")")) << sheet->text()->text().toStdString();
  // Google's clients belong to projects: a directory is Microsoft's notion.
  EXPECT_FALSE(sheet->text()->text().contains(QStringLiteral("directory"))) << sheet->text()->text().toStdString();
  EXPECT_TRUE(sheet->text()->text().contains(QStringLiteral("Google Cloud console"))) << sheet->text()->text().toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return browserPages().size() == 1; }, 10000));
  EXPECT_TRUE(delegate_->signingIn());

  // A second Add Account (from the Accounts pane) shows this sign-in again, and starts none.
  delegate_->startSignIn(ProviderKind::gmail, std::nullopt, std::nullopt);
  EXPECT_EQ(delegate_->signInSheet(), sheet);

  QTest::mouseClick(sheet->openAgainButton(), Qt::LeftButton);
  ASSERT_EQ(browserPages().size(), 2U);
  EXPECT_EQ(browserPages()[1], browserPages()[0]);
  const auto redirect = QUrlQuery(QUrl(QString::fromStdString(browserPages()[0]))).queryItemValue(
      QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
  ASSERT_FALSE(redirect.isEmpty());

  QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
  ASSERT_TRUE(waitIdle());
  QCoreApplication::processEvents();
  EXPECT_EQ(delegate_->signInSheet(), nullptr);
  EXPECT_TRUE(alerts_.empty());
  EXPECT_EQ(accounts().size(), 1U);
  EXPECT_EQ(signin::fakes::plainRequest(redirect.toStdString() + "?state=x&code=y").status, 0) << "the listener is closed";
  EXPECT_EQ(delegate_->unavailableReason(CommandId::addAccount), std::nullopt);
  delegate_->perform(CommandId::addAccount);
  EXPECT_NE(delegate_->addSheet(), nullptr);
  delegate_->addSheet()->cancel();
  delegate_.reset();  // the coordinator's browser session goes before the test's browser
}

// The provider let the user in, but no keyring took the sign-in (none runs, or it is locked):
// the sheet says so and how to mend it, its README section is a link, and Try Again asks the
// keyring again, which now answers.
TEST_F(AccountFlows, AKeyringThatIsMissingOrLockedIsNamedAndAskedAgain) {
  signin::fakes::FakeGoogle google;
  signin::fakes::TestBrowser browser(google.caFile());
  auto store = std::make_shared<signin::fakes::MemoryStore>();
  auto session = std::make_shared<signin::LoopbackWebSession>([&browser](const std::string& url) { return browser.open(url); });
  const auto config = signin::OAuthConfig::make(google.config());
  ASSERT_TRUE(config.has_value());
  session_ = session;
  realClients_.push_back(std::make_shared<signin::OAuthSignInClient>(
      ProviderKind::gmail, *config,
      signin::SignInPorts{session, std::make_shared<signin::CurlOAuthHttp>(net::Settings{google.caFile()}), store,
                          nullptr}));
  const QString readme = folder_.filePath(QStringLiteral("share/doc/velmorant/README.md"));
  std::filesystem::create_directories(std::filesystem::path(readme.toStdString()).parent_path());
  {
    std::ofstream out(readme.toStdString());
    out << "# Velmorant\n\n";
    for (int line = 0; line < 80; ++line) out << "Step " << line << ".\n\n";
    out << "### Where your sign-ins are kept\n\nIn the desktop's keyring.\n\n";
    for (int line = 0; line < 80; ++line) out << "More " << line << ".\n\n";
  }
  readme_ = readme.toStdString();
  launch({});
  FileLinks links;
  const std::vector<QUrl>& shown = links.shown;

  store->failWrites = true;
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "locked" : "missing");
    store->locked = locked;
    if (!delegate_->signInSheet()) {
      delegate_->perform(CommandId::addAccount);
      ASSERT_NE(delegate_->addSheet(), nullptr);
      QTest::mouseClick(delegate_->addSheet()->continueButton(), Qt::LeftButton);
    } else {
      QTest::mouseClick(delegate_->signInSheet()->tryAgainButton(), Qt::LeftButton);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate_->signingIn() && sheetFailure().has_value(); }, 30000));
    EXPECT_EQ(sheetFailure()->title, "Your sign-in wasn't kept");
    EXPECT_EQ(sheetFailure()->text.toStdString(), signin::keyringText(locked));
    EXPECT_NE(sheetFailure()->text.toStdString(), signin::kSignInFailedText);
    EXPECT_TRUE(alerts_.empty());
    EXPECT_TRUE(store->items().empty());
    EXPECT_EQ(accounts().size(), 1U);
  }
  // The README section is a link to the installed README, which the program shows at that
  // section (the desktop would open the Markdown file in an editor, at its top).
  auto* text = delegate_->signInSheet()->text();
  const QRegularExpression link(QStringLiteral("<a href=\"([^\"]+)\">"));
  const auto found = link.match(text->text());
  ASSERT_TRUE(found.hasMatch()) << text->text().toStdString();
  Q_EMIT text->linkActivated(found.captured(1));
  EXPECT_TRUE(shown.empty());
  ASSERT_NE(shell::ReadmeWindow::instance(), nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(shell::ReadmeWindow::instance()));
  EXPECT_EQ(shell::ReadmeWindow::instance()->topLine(), QStringLiteral("Where your sign-ins are kept"));
  delete shell::ReadmeWindow::instance();

  // The keyring answers now: the next attempt keeps the sign-in.
  store->failWrites = false;
  QTest::mouseClick(delegate_->signInSheet()->tryAgainButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate_->signingIn() && accounts().size() == 2; }, 30000));
  browser.settle();
  QCoreApplication::processEvents();
  EXPECT_EQ(delegate_->signInSheet(), nullptr);
  EXPECT_TRUE(store->get("gmail:person@example.com").has_value());
  delegate_.reset();
}

// --- Signing in again ----------------------------------------------------------------------------

TEST_F(AccountFlows, SignInAgainTargetsTheCurrentOrFirstAccountNeedingIt) {
  launch({ProviderKind::gmail});
  const auto a = addGmail("a@example.com");
  const auto b = addGmail("b@example.com");
  struct Case {
    const char* name;
    std::int64_t current;
    std::vector<std::tuple<std::int64_t, std::string_view, std::uint32_t>> status;
    std::int64_t target;
  };
  const std::vector<Case> cases{
      {"current among those needing sign-in", b.id, {{a.id, "authRequired", 0}, {b.id, "signedOut", 0}}, b.id},
      {"current fine: first in the status list", demo_.id, {{b.id, "signedOut", 0}, {a.id, "authRequired", 0}}, b.id},
      {"none needing sign-in: the current account", a.id, {{a.id, "idle", 0}, {b.id, "idle", 0}}, a.id},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window_->switchAccount(c.current);
    ASSERT_EQ(window_->account(), c.current);
    giveStatus(c.status);
    const auto target = delegate_->signInAgainTarget();
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->id, c.target);
    EXPECT_EQ(delegate_->unavailableReason(CommandId::signIn), std::nullopt);
  }

  // The command signs in to the target: the account comes back signed in, no new one is made.
  clients_[ProviderKind::gmail]->answer(ScriptedClient::signedIn("a@example.com"));
  delegate_->perform(CommandId::signIn);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(accounts().size(), 3U);
  EXPECT_TRUE(alerts_.empty());
  EXPECT_EQ(window_->account(), a.id);
}

TEST_F(AccountFlows, TryAgainAfterMissingAccessRepeatsTheSameSignIn) {
  launch({ProviderKind::gmail});
  const auto existing = addGmail("sam@example.com");
  window_->switchAccount(demo_.id);
  struct Case {
    const char* name;
    std::optional<std::int64_t> account;
    std::optional<AccountColour> colour;
    bool tryAgain;
  };
  const std::vector<Case> cases{
      {"new account, Try Again", std::nullopt, AccountColour::plum, true},
      {"again to an account, Try Again", existing.id, std::nullopt, true},
      {"Close", std::nullopt, AccountColour::green, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& client = *clients_[ProviderKind::gmail];
    const int before = client.signIns();
    client.answer(ScriptedClient::error(SignInError::Kind::accessMissing, "Allow access to Gmail."));
    // The retry signs in as another person: a new account takes it, a sign-in again refuses it.
    client.answer(ScriptedClient::signedIn("other@example.com"));
    const auto count = accounts().size();
    delegate_->startSignIn(ProviderKind::gmail, c.account, c.colour);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheetFailure().has_value(); }, 10000));
    auto failure = *sheetFailure();
    EXPECT_EQ(failure.title, "Sign-in didn't finish");
    EXPECT_EQ(failure.text, "Allow access to Gmail.");
    EXPECT_EQ(failure.buttons, QStringList({"Close", "Try Again"}));
    if (!c.tryAgain) {
      QTest::mouseClick(delegate_->signInSheet()->closeButton(), Qt::LeftButton);
      EXPECT_EQ(delegate_->signInSheet(), nullptr);
      EXPECT_EQ(client.signIns(), before + 1);
      EXPECT_EQ(accounts().size(), count);
      (void)client.signIn(std::nullopt);  // takes the unused answer off the script
      continue;
    }
    QTest::keyClick(delegate_->signInSheet(), Qt::Key_Return);  // Try Again
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.signIns() == before + 2 && !delegate_->signingIn(); }, 10000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(alerts_.empty());
    if (c.account) {
      ASSERT_TRUE(sheetFailure().has_value());
      EXPECT_EQ(sheetFailure()->title, "Sign-in didn't finish");
      EXPECT_TRUE(sheetFailure()->text.startsWith("You signed in as other@example.com, not sam@example.com."))
          << sheetFailure()->text.toStdString();
      EXPECT_EQ(accounts().size(), count);
      QTest::keyClick(delegate_->signInSheet(), Qt::Key_Escape);  // Close
      EXPECT_EQ(delegate_->signInSheet(), nullptr);
    } else {
      EXPECT_EQ(delegate_->signInSheet(), nullptr);
      ASSERT_EQ(accounts().size(), count + 1);
      EXPECT_EQ(accounts().back().colour, *c.colour);
      const auto added = accounts().back().id;
      EXPECT_EQ(window_->account(), added);
      window_->switchAccount(demo_.id);
      ASSERT_TRUE(core_.removeAccount(added, true).has_value());
    }
  }
}

// A refusal that only an edit of sign-in.conf mends (a single-tenant app without its tenant): the
// sheet keeps its words, names the file, and Return opens the file's folder instead of signing in
// again; the sheet stays for the user to read while editing, and Escape closes it.
TEST_F(AccountFlows, AFailureThatSignInConfMendsOpensTheFilesFolderInsteadOfTryingAgain) {
  signInConf_ = "[microsoft]\n";
  launch({ProviderKind::graph});
  FileLinks links;
  const std::vector<QUrl>& shown = links.shown;

  const signin::RefusalText refusal = signin::microsoftRefusalText({"invalid_request", 50194, ""});
  const std::string& sentence = refusal.sentence;
  auto& client = *clients_[ProviderKind::graph];
  client.answer(ScriptedClient::refused(refusal));
  delegate_->startSignIn(ProviderKind::graph, std::nullopt, AccountColour::plum);
  ASSERT_TRUE(waitIdle());
  ASSERT_TRUE(sheetFailure().has_value());
  EXPECT_EQ(sheetFailure()->title, "Sign-in didn't finish");
  EXPECT_EQ(sheetFailure()->text.toStdString(), sentence);
  EXPECT_EQ(sheetFailure()->buttons, QStringList({"Close", "Open Folder"}));
  auto* sheet = delegate_->signInSheet();
  ASSERT_TRUE(sheet->hint()->isVisible());
  const std::filesystem::path file = sheet->hint()->text().toStdString();
  EXPECT_EQ(file.filename(), "sign-in.conf");
  EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;  // the file this program read
  for (const auto& problem : screen::check(sheet, "sign-in.conf sheet")) ADD_FAILURE() << problem.describe();

  QTest::keyClick(sheet, Qt::Key_Return);
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(std::filesystem::path(shown[0].toLocalFile().toStdString()), file.parent_path());
  EXPECT_EQ(client.signIns(), 1);
  EXPECT_FALSE(delegate_->signingIn());
  ASSERT_EQ(delegate_->signInSheet(), sheet);
  EXPECT_TRUE(sheet->isVisible());
  QTest::keyClick(sheet, Qt::Key_Escape);
  EXPECT_EQ(delegate_->signInSheet(), nullptr);
  EXPECT_TRUE(accounts().size() == 1U);

  // A refusal mended in the provider's console still offers Try Again, as Return.
  client.answer(ScriptedClient::refused(signin::microsoftRefusalText({"invalid_request", 50011, ""})));
  delegate_->startSignIn(ProviderKind::graph, std::nullopt, AccountColour::plum);
  ASSERT_TRUE(waitIdle());
  ASSERT_TRUE(sheetFailure().has_value());
  EXPECT_EQ(sheetFailure()->buttons, QStringList({"Close", "Try Again"}));
  EXPECT_FALSE(delegate_->signInSheet()->hint()->isVisible());
  delegate_->signInSheet()->closeButton()->click();
  EXPECT_EQ(shown.size(), 1U);
}

TEST_F(AccountFlows, OtherOutcomesEndInTheirAlertsOrTheSheet) {
  launch();
  const std::string link = "https://login.example/adminconsent?client_id=1";
  struct Case {
    const char* name;
    ScriptedClient::Answer answer;
    QString button;
    QString title;
    QString informative;
    QStringList buttons;
    QString clipboard;
    bool inTheSheet;
  };
  const QString approval = "Your organization needs an administrator to approve Velmorant";
  const QString send = "Send this link to your IT administrator. Once they approve, sign in again.";
  const std::vector<Case> cases{
      {"approval, Copy Link", ScriptedClient::error(SignInError::Kind::consentRequired, link), "Copy Link", approval,
       send, {"Copy Link", "Close"}, QString::fromStdString(link), false},
      {"approval, Close", ScriptedClient::error(SignInError::Kind::consentRequired, link), "Close", approval, send,
       {"Copy Link", "Close"}, "untouched", false},
      {"refused", ScriptedClient::error(SignInError::Kind::refused, "Your organization doesn't allow this."), "Close",
       "Sign-in didn't finish", "Your organization doesn't allow this.", {"Close", "Try Again"}, "untouched", true},
      // Mended only by an edit of sign-in.conf and a restart: no Try Again, which could only fail again.
      {"refused, mended in sign-in.conf", ScriptedClient::refused(signin::googleSecretMissing()), "Close",
       "Sign-in didn't finish", QString::fromUtf8(signin::kGoogleSecretMissingText), {"Close", "Open Folder"},
       "untouched", true},
      // The refusal says how it is mended; its words do not.
      {"refused, mended in the file its words don't name", ScriptedClient::refused({"Set the tenant.", true}), "Close",
       "Sign-in didn't finish", "Set the tenant.", {"Close", "Open Folder"}, "untouched", true},
      {"refused, naming sign-in.conf but mended elsewhere",
       ScriptedClient::refused({"Compare the console with sign-in.conf.", false}), "Close", "Sign-in didn't finish",
       "Compare the console with sign-in.conf.", {"Close", "Try Again"}, "untouched", true},
      {"canceled", ScriptedClient::error(SignInError::Kind::canceled), "", "", "", {}, "untouched", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    alerts_.clear();
    clients_[ProviderKind::gmail]->answer(c.answer);
    if (!c.inTheSheet) answers_.push_back({c.button, nullptr});
    delegate_->startSignIn(ProviderKind::gmail, std::nullopt, std::nullopt);
    ASSERT_TRUE(waitIdle());
    if (c.inTheSheet) {
      EXPECT_TRUE(alerts_.empty());
      ASSERT_TRUE(sheetFailure().has_value());
      EXPECT_EQ(sheetFailure()->title, c.title);
      EXPECT_EQ(sheetFailure()->text, c.informative);
      EXPECT_EQ(sheetFailure()->buttons, c.buttons);
      delegate_->signInSheet()->closeButton()->click();
    } else if (c.title.isEmpty()) {
      EXPECT_TRUE(alerts_.empty());
      answers_.clear();
    } else {
      ASSERT_EQ(alerts_.size(), 1U);
      EXPECT_EQ(alerts_[0].text, c.title);
      EXPECT_EQ(alerts_[0].informative, c.informative);
      EXPECT_EQ(alerts_[0].buttons, c.buttons);
    }
    EXPECT_EQ(delegate_->signInSheet(), nullptr);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), c.clipboard);
    EXPECT_EQ(accounts().size(), 1U);
  }
}

TEST_F(AccountFlows, AdminApprovalUsesTheFirstProviderWithALink) {
  launch({ProviderKind::gmail, ProviderKind::graph});
  const auto link = bindings::adminConsentUrl(ProviderKind::graph, std::nullopt);
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(delegate_->adminConsentLink(), link);
  EXPECT_EQ(delegate_->unavailableReason(CommandId::adminApproval), std::nullopt);
  answers_.push_back({"Copy Link", nullptr});
  delegate_->perform(CommandId::adminApproval);
  ASSERT_EQ(alerts_.size(), 1U);
  EXPECT_EQ(alerts_[0].text, "Your organization needs an administrator to approve Velmorant");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), *link);
}

TEST_F(AccountFlows, AlertsRunApplicationModalUntilAnswered) {
  launch({ProviderKind::graph}, false);
  QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
  Qt::WindowModality modality = Qt::NonModal;
  QString title;
  // Answered from the event loop the alert runs, as a person would.
  QTimer::singleShot(0, [&] {
    for (auto* widget : QApplication::topLevelWidgets()) {
      auto* alert = qobject_cast<QMessageBox*>(widget);
      if (!alert || !alert->isVisible()) continue;
      modality = alert->windowModality();
      title = alert->text();
      EXPECT_EQ(QApplication::activeModalWidget(), alert);
      for (auto* button : alert->buttons())
        if (button->text() == "Close") button->click();
    }
  });
  delegate_->perform(CommandId::adminApproval);
  EXPECT_EQ(modality, Qt::ApplicationModal);
  EXPECT_EQ(title, "Your organization needs an administrator to approve Velmorant");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "untouched");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(AccountFlows, AdminApprovalNeedsAProviderWithALink) {
  launch({ProviderKind::gmail});
  EXPECT_EQ(delegate_->adminConsentLink(), std::nullopt);
  EXPECT_EQ(delegate_->unavailableReason(CommandId::adminApproval),
            "No account type here needs an administrator's approval");
  delegate_->perform(CommandId::adminApproval);
  EXPECT_TRUE(alerts_.empty());
}

// --- Signing out -------------------------------------------------------------------------------

TEST_F(AccountFlows, OneCandidateIsNamedTwoGetAPicker) {
  launch({ProviderKind::gmail});
  const QString stays =
      "Its mail stays on this computer: you can still read and search it, and what you do waits. Nothing syncs until "
      "you sign in again.";
  // The demo account has no provider to sign out of.
  EXPECT_EQ(delegate_->unavailableReason(CommandId::signOut), "No account is signed in");

  // One candidate, no preselection: the alert names it; Cancel changes nothing.
  const auto a = addGmail("a@example.com");
  answers_.push_back({"Cancel", nullptr});
  delegate_->perform(CommandId::signOut);
  ASSERT_EQ(alerts_.size(), 1U);
  EXPECT_EQ(alerts_[0].text, "Sign out of \u201c\u2068a@example.com\u2069\u201d?");
  EXPECT_EQ(alerts_[0].informative, stays);
  EXPECT_TRUE(alerts_[0].pickerItems.isEmpty());
  EXPECT_EQ(alerts_[0].buttons, QStringList({"Sign Out", "Cancel"}));

  // Two candidates and a signed-out account: a pop-up over the candidates with their waiting
  // changes, the current account first selected.
  const auto b = addGmail("b@example.com");
  const auto gone = addGmail("gone@example.com");
  window_->switchAccount(b.id);
  giveStatus({{a.id, "idle", 1}, {b.id, "authRequired", 3}, {gone.id, "signedOut", 2}});
  alerts_.clear();
  answers_.push_back({"Sign Out", [](QMessageBox& alert) { alert.findChild<QComboBox*>()->setCurrentIndex(0); }});
  delegate_->perform(CommandId::signOut);
  ASSERT_EQ(alerts_.size(), 1U);
  EXPECT_EQ(alerts_[0].text, "Sign out of an account?");
  EXPECT_EQ(alerts_[0].informative, stays + " Changes waiting are sent when you sign in again.");
  EXPECT_EQ(alerts_[0].pickerItems,
            QStringList({"\u2068a@example.com\u2069 (1 change waiting)", "\u2068b@example.com\u2069 (3 changes waiting)"}));
  EXPECT_EQ(alerts_[0].pickerIndex, 1);
  EXPECT_EQ(alerts_[0].pickerName, "Account to sign out of");
  // The picked account is signed out, the others not.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !clients_[ProviderKind::gmail]->forgotten().empty(); }, 10000));
  EXPECT_EQ(clients_[ProviderKind::gmail]->forgotten(), std::vector<std::string>{"a@example.com"});
  const auto status = core_.syncStatus();
  ASSERT_TRUE(status.has_value());
  for (const auto& entry : status->accounts)
    EXPECT_EQ(std::holds_alternative<bindings::SyncState::SignedOut>(entry.state.value), entry.account == a.id)
        << entry.account;
  QCoreApplication::processEvents();
  EXPECT_EQ(alerts_.size(), 1U);

  // Preselected from the Accounts pane: named, with its own waiting changes.
  giveStatus({{b.id, "authRequired", 3}});
  alerts_.clear();
  answers_.push_back({"Cancel", nullptr});
  delegate_->showSettings(false);
  delegate_->settings()->accounts().onSignOut(b);
  ASSERT_EQ(alerts_.size(), 1U);
  EXPECT_EQ(alerts_[0].text, "Sign out of \u201c\u2068b@example.com\u2069\u201d?");
  EXPECT_EQ(alerts_[0].informative.toStdString(),
            (stays + " 3 changes waiting will be sent when you sign in again.").toStdString());
  giveStatus({{b.id, "idle", 1}});
  answers_.push_back({"Cancel", nullptr});
  delegate_->settings()->accounts().onSignOut(b);
  ASSERT_EQ(alerts_.size(), 2U);
  EXPECT_EQ(alerts_[1].informative, stays + " 1 change waiting will be sent when you sign in again.");
}

TEST_F(AccountFlows, AccountNamesAreShownAsWritten) {
  launch({ProviderKind::gmail});
  const auto a = addGmail("a@example.com");
  ASSERT_TRUE(core_.setAccountLabel(a.id, "<b>Work</b> & <img src=x>").has_value());
  answers_.push_back({"Cancel", nullptr});
  answers_.push_back({"Cancel", nullptr});
  delegate_->signOutAccount(account(a.id));
  delegate_->removeAccountFlow(account(a.id));
  ASSERT_EQ(alerts_.size(), 2U);
  EXPECT_EQ(alerts_[0].text, "Sign out of \u201c\u2068<b>Work</b> & <img src=x>\u2069\u201d?");
  EXPECT_EQ(alerts_[1].text, "Remove \u201c\u2068<b>Work</b> & <img src=x>\u2069\u201d from this computer?");
  for (const auto& alert : alerts_) EXPECT_TRUE(alert.plainText) << alert.text.toStdString();
}

TEST_F(AccountFlows, CandidatesLeaveOutSignedOutAccounts) {
  launch({ProviderKind::gmail});
  const auto a = addGmail("a@example.com");
  const auto b = addGmail("b@example.com");
  giveStatus({{a.id, "signedOut", 0}, {b.id, "signedOut", 0}});
  EXPECT_TRUE(delegate_->signedInAccounts().empty());
  EXPECT_EQ(delegate_->unavailableReason(CommandId::signOut), "No account is signed in");
  delegate_->perform(CommandId::signOut);
  EXPECT_TRUE(alerts_.empty());
  giveStatus({{a.id, "signedOut", 0}});  // no entry counts as signed in
  ASSERT_EQ(delegate_->signedInAccounts().size(), 1U);
  EXPECT_EQ(delegate_->signedInAccounts().front().id, b.id);
  EXPECT_EQ(delegate_->unavailableReason(CommandId::signOut), std::nullopt);
}

TEST_F(AccountFlows, SigningOutWhileASignInRunsDoesNothing) {
  launch({ProviderKind::gmail});
  const auto a = addGmail("a@example.com");
  auto& client = *clients_[ProviderKind::gmail];
  client.hold(true);
  delegate_->startSignIn(ProviderKind::gmail, std::nullopt, std::nullopt);
  ASSERT_TRUE(QTest::qWaitFor([&] { return client.signIns() == 2; }, 10000));
  EXPECT_TRUE(delegate_->signingIn());
  EXPECT_EQ(delegate_->unavailableReason(CommandId::signOut), "A sign-in is already open");
  EXPECT_EQ(delegate_->unavailableReason(CommandId::signIn), "A sign-in is already open");
  delegate_->perform(CommandId::signOut);
  delegate_->signOutAccount(a);
  delegate_->startSignIn(ProviderKind::gmail, std::nullopt, std::nullopt);  // a second sign-in is refused too
  delegate_->addAccount();
  EXPECT_EQ(delegate_->addSheet(), nullptr);
  EXPECT_TRUE(alerts_.empty());
  client.hold(false);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(client.signIns(), 2);
  EXPECT_EQ(accounts().size(), 3U);
  EXPECT_TRUE(client.forgotten().empty());
}

TEST_F(AccountFlows, FailedSignOutIsWordedFromTheStoreAfterwards) {
  launch({ProviderKind::gmail});
  struct Case {
    const char* name;
    bool failForget;
    bool removeMeanwhile;
    QString title;
    QString informative;
  };
  const std::vector<Case> cases{
      {"saved sign-in not removed", true, false, "Signed out",
       "Nothing syncs for \u201c\u2068kim@example.com\u2069\u201d, but the Gmail sign-in saved on this computer couldn't be "
       "removed."},
      {"the account went meanwhile", false, true, "You're still signed in", "Nothing changed. Try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto kim = addGmail("kim@example.com");
    clients_[ProviderKind::gmail]->failForget = c.failForget;
    alerts_.clear();
    answers_.push_back({"Sign Out", [&](QMessageBox&) {
                          if (c.removeMeanwhile) ASSERT_TRUE(core_.removeAccount(kim.id, true).has_value());
                        }});
    answers_.push_back({"OK", nullptr});
    delegate_->signOutAccount(kim);
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts_.size() == 2; }, 10000));
    EXPECT_EQ(alerts_[1].text, c.title);
    EXPECT_EQ(alerts_[1].informative, c.informative);
    clients_[ProviderKind::gmail]->failForget = false;
    if (account(kim.id)) ASSERT_TRUE(core_.removeAccount(kim.id, true).has_value());
  }
}

// --- Removing an account -----------------------------------------------------------------------

TEST_F(AccountFlows, UnsyncedChangesAskBeforeRemovingAnyway) {
  launch({ProviderKind::gmail});
  // Three changes of the demo account wait for a server it never reaches in this run.
  const auto threads = window_->list()->model()->threadIds();
  ASSERT_TRUE(threads && threads->size() >= 3);
  for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(core_.setThreadsFlagged({(*threads)[i]}, true).has_value());
  struct Case {
    QString answer;
    bool removed;
  };
  for (const auto& c : {Case{"Cancel", false}, Case{"Remove Anyway", true}}) {
    SCOPED_TRACE(c.answer.toStdString());
    alerts_.clear();
    answers_.push_back({"Sign Out and Remove", nullptr});
    answers_.push_back({c.answer, nullptr});
    delegate_->showSettings(false);
    delegate_->settings()->accounts().onRemove(demo_);
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts_.size() == 2 && answers_.empty(); }, 10000));
    QTest::qWait(0);
    EXPECT_EQ(alerts_[0].text, "Remove \u201c\u2068" + QString::fromStdString(demo_.label.value_or(demo_.email)) +
                                   "\u2069\u201d from this computer?");
    EXPECT_EQ(alerts_[0].buttons, QStringList({"Sign Out and Remove", "Cancel"}));
    EXPECT_EQ(alerts_[1].text, "3 changes haven't reached the server");
    EXPECT_EQ(alerts_[1].informative,
              "Removing the account now loses them. Wait until they have synced, or remove it anyway.");
    EXPECT_EQ(alerts_[1].buttons, QStringList({"Cancel", "Remove Anyway"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return account(demo_.id).has_value() != c.removed; }, 10000));
  }
  EXPECT_EQ(alerts_.size(), 2U);
}

TEST_F(AccountFlows, AccessIsRevokedOnlyWhenTheShownCheckboxIsTicked) {
  launch({ProviderKind::gmail});
  struct Case {
    const char* name;
    bool revocable;
    bool revokeWorks;
    bool failForget;
    int revokes;
    QString alertTitle;  // the alert after the removal, if any
    QString alertText;
  };
  const std::vector<Case> cases{
      {"hidden checkbox", false, true, false, 0, "", ""},
      {"revoked", true, true, false, 1, "", ""},
      {"revocation unconfirmed", true, false, false, 1, "Velmorant's access at Google wasn't removed", ""},
      {"saved sign-in not removed", false, true, true, 0, "Account removed",
       "The account and its mail were removed, but the Gmail sign-in saved on this computer couldn't be removed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& client = *clients_[ProviderKind::gmail];
    const auto lee = addGmail("lee@example.com");
    client.revocable = c.revocable;
    client.revokeWorks = c.revokeWorks;
    client.failForget = c.failForget;
    const auto revokedBefore = client.revoked().size();
    const auto forgottenBefore = client.forgotten().size();
    alerts_.clear();
    answers_.push_back({"Sign Out and Remove", [](QMessageBox& alert) {
                          alert.findChild<shell::AccountRemovalAccessory*>()->checkbox()->setChecked(true);
                        }});
    answers_.push_back({"OK", nullptr});
    delegate_->removeAccountFlow(lee);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !account(lee.id); }, 10000));
    // The store lets the account go before its access is revoked and its saved sign-in forgotten;
    // forgetting comes last, so once it has been asked the revocation, if any, has been too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.forgotten().size() > forgottenBefore; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts_.size() == (c.alertTitle.isEmpty() ? 1U : 2U); }, 10000));
    QTest::qWait(0);
    EXPECT_TRUE(alerts_[0].removalAccessoryShown);  // Google's note on removing access by hand
    EXPECT_EQ(client.revoked().size() - revokedBefore, static_cast<std::size_t>(c.revokes));
    if (!c.alertTitle.isEmpty()) {
      ASSERT_EQ(alerts_.size(), 2U);
      EXPECT_EQ(alerts_[1].text, c.alertTitle);
      if (!c.alertText.isEmpty()) {
        EXPECT_EQ(alerts_[1].informative, c.alertText);
      }
      EXPECT_TRUE(alerts_[1].informative.contains("computer"));
      EXPECT_FALSE(alerts_[1].informative.contains("Mac"));
    } else {
      EXPECT_EQ(alerts_.size(), 1U);
    }
    answers_.clear();
  }
}

}  // namespace
}  // namespace velmorant::window

#include "account_flows_test.moc"

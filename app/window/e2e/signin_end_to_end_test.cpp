// Signing in end to end as the real services answer (velmorant-test-server's identity side):
// the program as it is built, its sign-in configured through sign-in.conf and the environment to
// the server, the test's browser for the authorize pages. Each case is one registration or one
// account as a user may meet it: the Google Desktop client's secret present, missing or wrong; a
// project without the Gmail API; a single-tenant Microsoft application with and without its
// tenant; a work account whose login name is not its address; consent only an administrator can
// give, and the approval link. Every sheet and alert is looked at in light and dark (at twice the
// pixels too, in Window.SignInEndToEndScale2), and none of these refusals may read as the
// connection's sentence.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QImage>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QTest>
#include <QUrl>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <velmorant/shell/accounts/add_account_sheet.hpp>
#include <velmorant/shell/compose/compose_flow.hpp>
#include <velmorant/shell/compose/composer.hpp>
#include <velmorant/shell/list/list_view_controller.hpp>
#include <velmorant/shell/accounts/sign_in_sheet.hpp>
#include <velmorant/shell/palette/status_bar_view.hpp>
#include <velmorant/signin/coordinator.hpp>
#include <velmorant/signin/refusals.hpp>
#include <velmorant/window/app_delegate.hpp>
#include <velmorant/window/main_window_controller.hpp>

#include "program_fixture.hpp"
#include "screen_check.hpp"

namespace velmorant::window {
namespace {

using bindings::CommandId;

// What the test server is told about the registration and the account (its "identity").
struct Registration {
  bool gmail = true;
  std::string identity = "{}";
  std::string address = "me@example.org";
};

class SignInEndToEnd : public ::testing::Test, protected ProgramFixture {
 protected:
  void start(const Registration& registration) {
    setup_ = registration;
    startServer(registration.gmail, R"({"address": ")" + registration.address + R"(", "identity": )" +
                                         registration.identity +
                                         R"(, "messages": [{"id": "m1", "threadId": "t1", "labels": ["INBOX"],
                               "date": 1700000000000, "subject": "Team lunch", "from": "Ann Archer <ann@example.org>"}]})");
  }

  void TearDown() override { closeProgram(); }

  // Writes sign-in.conf, readable by its owner alone.
  void signInConf(const std::string& text) {
    std::filesystem::create_directories(root_ + "/config/velmorant");
    const std::string file = root_ + "/config/velmorant/sign-in.conf";
    std::ofstream(file) << text;
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

  // The program as it starts for this user: `environment` over the server's addresses.
  void launch(const std::map<std::string, std::string>& environment) {
    startProgram(environment, [this](QMessageBox& alert) -> QAbstractButton* { return answer(alert); });
  }

  // The server's environment less the names in `without`.
  std::map<std::string, std::string> environment(const std::vector<std::string>& without = {}) const {
    auto out = server_.signInEnvironment(setup_.gmail);
    for (const auto& name : without) out.erase(name);
    return out;
  }

  // Each alert is shown, looked at in light and dark, recorded, and answered with `copyLink`'s
  // button when it has one ("Copy Link"), else closed.
  QAbstractButton* answer(QMessageBox& alert) {
    alert.show();
    QCoreApplication::processEvents();
    record(alert, alert.text().toStdString() + " " + alert.informativeText().toStdString());
    QAbstractButton* chosen = nullptr;
    for (auto* button : alert.buttons())
      if (button->text() == QStringLiteral("Copy Link")) chosen = button;
    alert.hide();
    return chosen;
  }

  // The first sync has shown the server's one message: no request of it is still on its way when
  // the test ends (the program is then closed mid-sync no more than a person closes it).
  void waitForInbox() {
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->list()->model() && window_->list()->model()->count() == 1; }, kLong))
        << story();
  }

  // The test's name, fit for a file name (a parameterized test's holds a "/").
  std::string name() const {
    std::string out = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(out.begin(), out.end(), '/', '-');
    return out;
  }

  // Add Account, the provider, Continue; waits until the sign-in has ended.
  void addAccount() {
    shell::AddAccountSheet* sheet = nullptr;
    chooseProvider(setup_.gmail ? QStringLiteral("Gmail") : QStringLiteral("Microsoft"), sheet);
    ASSERT_FALSE(HasFatalFailure());
    QTest::mouseClick(sheet->continueButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate_->signingIn(); }, kLong)) << story();
    recordFailedSheet();
  }

  // The server on `registration`, the program pointed at it, and Add Account through to its end.
  void addAccountTo(const Registration& registration) {
    start(registration);
    ASSERT_FALSE(HasFatalFailure());
    launch(environment());
    ASSERT_FALSE(HasFatalFailure());
    addAccount();
  }

  // A failure is shown on the sign-in sheet: looked at like an alert.
  void recordFailedSheet() {
    opener_->settle();
    QCoreApplication::processEvents();
    if (auto* shown = delegate_->signInSheet();
        shown && shown->isVisible() && shown->page() == shell::SignInSheet::Page::failed)
      record(*shown, shown->title()->text().toStdString() + " " +
                         (shown->text()->textFormat() == Qt::PlainText
                              ? shown->text()->text()
                              : QTextDocumentFragment::fromHtml(shown->text()->text()).toPlainText())
                             .toStdString());
  }

  // What a sheet or an alert said, looked at in light and dark; never the connection's sentence.
  void record(QWidget& shown, const std::string& said) {
    alerts_.push_back(said);
    EXPECT_EQ(said.find(signin::kSignInFailedText), std::string::npos) << said;
    for (const bool dark : {false, true}) {
      screen::showAppearance(dark);
      QCoreApplication::processEvents();
      const QImage drawn = shown.grab().toImage();
      const QString picture = QStringLiteral("e2e-signin-%1-%2-x%3.png")
                                  .arg(QString::fromStdString(name()), dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                  .arg(drawn.devicePixelRatio());
      EXPECT_TRUE(drawn.save(picture, "PNG")) << picture.toStdString();
      for (const auto& problem : screen::checkShown(name() + (dark ? "/dark" : "/light"))) ADD_FAILURE() << problem.describe();
    }
    screen::showAppearance(false);
  }

  std::string story() {
    std::string out;
    for (const auto& alert : alerts_) out += "alert: " + alert + "\n";
    for (const auto& visit : opener_->visits())
      out += "visit: " + visit.authorizeUrl + " -> " + std::to_string(visit.authorizeStatus) + " " + visit.location +
             " -> " + std::to_string(visit.callbackStatus) + " " + visit.callbackBody + "\n";
    return out;
  }

  // The one alert the sign-in ended with holds `sentence`, and the browser's page said the same.
  void expectRefusal(const std::string& sentence, bool onThePage) {
    ASSERT_EQ(alerts_.size(), 1U) << story();
    EXPECT_NE(alerts_[0].find(sentence), std::string::npos) << alerts_[0];
    EXPECT_TRUE(accounts().empty());
    const auto visits = opener_->visits();
    ASSERT_EQ(visits.size(), 1U) << story();
    EXPECT_EQ(visits[0].callbackStatus, 200);
    if (onThePage) {
      EXPECT_EQ(visits[0].callbackBody, signin::loopbackPage(sentence));
    } else {
      // The redirect carried a code: the page says the sign-in goes on.
      EXPECT_EQ(visits[0].callbackBody, signin::loopbackPage(std::nullopt));
    }
    EXPECT_EQ(visits[0].callbackBody.find("has your sign-in"), std::string::npos);
  }

  // The sheet the sign-in ended on offers sign-in.conf's folder where an edit of that file (and a
  // restart) is the remedy, and Try Again otherwise.
  void expectRemedyInSignInConf(bool inTheFile) {
    auto* sheet = delegate_->signInSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->page(), shell::SignInSheet::Page::failed);
    EXPECT_EQ(sheet->openFolderButton()->isVisible(), inTheFile);
    EXPECT_EQ(sheet->tryAgainButton()->isVisible(), !inTheFile);
    EXPECT_EQ(sheet->hint()->isVisible(), inTheFile);
    if (inTheFile) EXPECT_EQ(sheet->hint()->text().toStdString(), root_ + "/config/velmorant/sign-in.conf");
  }

  // The code exchange carried out and its answer lost, the connection closed before any byte of
  // it (`needle`: the service's token address): the exchange reached the service once, the
  // sign-in ends unfinished with Try Again offered, and trying again signs in with a new code.
  void loseTheCodeExchange(const QByteArray& needle) {
    launch(environment());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(server_.command("lose POST " + needle + " close"), "scripted");
    shell::AddAccountSheet* sheet = nullptr;
    chooseProvider(setup_.gmail ? QStringLiteral("Gmail") : QStringLiteral("Microsoft"), sheet);
    ASSERT_FALSE(HasFatalFailure());
    QTest::mouseClick(sheet->continueButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate_->signingIn(); }, kLong)) << story();
    opener_->settle();
    QCoreApplication::processEvents();
    EXPECT_EQ(server_.state().value(QLatin1String("exchanges")).toInt(), 1) << story();
    EXPECT_TRUE(accounts().empty());
    auto* failed = delegate_->signInSheet();
    ASSERT_NE(failed, nullptr);
    ASSERT_EQ(failed->page(), shell::SignInSheet::Page::failed) << story();
    ASSERT_TRUE(failed->tryAgainButton()->isVisible());
    QTest::mouseClick(failed->tryAgainButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate_->signingIn() && accounts().size() == 1; }, kLong)) << story();
    EXPECT_EQ(server_.state().value(QLatin1String("exchanges")).toInt(), 2) << story();
    waitForInbox();
  }

  Registration setup_;
};

// The Desktop client's id and secret in sign-in.conf: Gmail signs in.
TEST_F(SignInEndToEnd, GmailWithTheSecretFromSignInConf) {
  start({});
  ASSERT_FALSE(HasFatalFailure());
  signInConf("[google]\nclient_secret = " + server_.ready("client_secret") + "\n");
  launch(environment({"VELMORANT_GOOGLE_CLIENT_SECRET"}));
  ASSERT_FALSE(HasFatalFailure());
  addAccount();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(alerts_.empty()) << story();
  ASSERT_EQ(accounts().size(), 1U) << story();
  EXPECT_EQ(accounts().front().email, "me@example.org");
  EXPECT_EQ(server_.state().value(QLatin1String("exchanges")).toInt(), 1);
  EXPECT_EQ(opener_->visits().front().callbackBody, signin::loopbackPage(std::nullopt));
  // The secret is nowhere in the address the browser opened.
  EXPECT_EQ(opener_->visits().front().authorizeUrl.find(server_.ready("client_secret")), std::string::npos);
  waitForInbox();
}

// Without the secret: the sentence says where it goes, and no browser opens.
TEST_F(SignInEndToEnd, GmailWithoutTheSecretSaysWhereItGoesAndOpensNothing) {
  start({});
  ASSERT_FALSE(HasFatalFailure());
  launch(environment({"VELMORANT_GOOGLE_CLIENT_SECRET"}));
  ASSERT_FALSE(HasFatalFailure());
  addAccount();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(alerts_.size(), 1U) << story();
  EXPECT_NE(alerts_[0].find(signin::kGoogleSecretMissingText), std::string::npos) << alerts_[0];
  EXPECT_TRUE(opener_->visits().empty());
  EXPECT_EQ(server_.state().value(QLatin1String("exchanges")).toInt(), 0);
  EXPECT_TRUE(accounts().empty());
  expectRemedyInSignInConf(true);
}

// A secret of another client: Google's 401 invalid_client "Unauthorized", as its sentence.
TEST_F(SignInEndToEnd, GmailWithAWrongSecret) {
  start({});
  ASSERT_FALSE(HasFatalFailure());
  auto env = environment();
  env["VELMORANT_GOOGLE_CLIENT_SECRET"] = "GOCSPX-not-this-clients";
  launch(env);
  ASSERT_FALSE(HasFatalFailure());
  addAccount();
  ASSERT_FALSE(HasFatalFailure());
  expectRefusal(signin::googleRefusalText({"invalid_client", std::nullopt, "Unauthorized"}).sentence, false);
  expectRemedyInSignInConf(true);
}

// A client id Google does not know: its sign-in page refuses it (Error 401: invalid_client) and
// never redirects, so the listener is never reached and no account is stored.
TEST_F(SignInEndToEnd, GmailWithAWrongClientIdStopsAtGooglesPage) {
  start({});
  ASSERT_FALSE(HasFatalFailure());
  auto env = environment();
  env["VELMORANT_GOOGLE_CLIENT_ID"] = "mistyped-client.apps.example";
  launch(env);
  ASSERT_FALSE(HasFatalFailure());
  const QString provider = QStringLiteral("Gmail");
  shell::AddAccountSheet* sheet = nullptr;
  chooseProvider(provider, sheet);
  ASSERT_FALSE(HasFatalFailure());
  QTest::mouseClick(sheet->continueButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !opener_->visits().empty(); }, kLong));
  opener_->settle();
  const auto visit = opener_->visits().front();
  EXPECT_EQ(visit.authorizeStatus, 401);
  EXPECT_EQ(visit.callbackStatus, 0) << "nothing was redirected to the listener";
  EXPECT_EQ(server_.state().value(QLatin1String("exchanges")).toInt(), 0);
  EXPECT_TRUE(alerts_.empty()) << story();
  EXPECT_TRUE(accounts().empty());
  // The program still waits: its sheet says what an error on the provider's page means and where
  // the client id is set.
  auto* waiting = delegate_->signInSheet();
  ASSERT_NE(waiting, nullptr);
  ASSERT_TRUE(waiting->isVisible());
  EXPECT_EQ(waiting->page(), shell::SignInSheet::Page::waiting);
  const QString said = QTextDocumentFragment::fromHtml(waiting->text()->text()).toPlainText();
  EXPECT_TRUE(said.contains(shell::wrongClientPageText(bindings::ProviderKind::gmail, provider))) << said.toStdString();
  // Google's clients live in projects, not in directories.
  EXPECT_FALSE(said.contains(QStringLiteral("directory"))) << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("\u201cWhere the client ids go\u201d in Velmorant's README")));
  record(*waiting, waiting->title()->text().toStdString() + " " + said.toStdString());
}

// A code is good for one exchange: a second one is refused, and the service may revoke what the
// first issued (https://www.rfc-editor.org/rfc/rfc6749#section-4.1.2; Entra's
// https://learn.microsoft.com/en-us/entra/identity-platform/reference-error-codes, AADSTS54005
// "OAuth2 Authorization code was already redeemed"). An exchange whose answer is lost is never
// sent again by the transport.
TEST_F(SignInEndToEnd, GmailCodeExchangeWhoseAnswerIsLostIsMadeOnce) {
  start({});
  ASSERT_FALSE(HasFatalFailure());
  loseTheCodeExchange("/token");
}

TEST_F(SignInEndToEnd, MicrosoftCodeExchangeWhoseAnswerIsLostIsMadeOnce) {
  start({false});
  ASSERT_FALSE(HasFatalFailure());
  loseTheCodeExchange("*/oauth2/v2.0/token");
}

// A Google Cloud project without the Gmail API: the profile's 403 accessNotConfigured names the
// console step.
TEST_F(SignInEndToEnd, GmailWithoutTheApiEnabled) {
  ASSERT_NO_FATAL_FAILURE(addAccountTo({true, R"({"gmail_api": "disabled"})"}));
  expectRefusal(signin::gmailProfileRefusalText(403, {"accessNotConfigured"}, "")->sentence, false);
  expectRemedyInSignInConf(false);
}

// A single-tenant Microsoft application on the default tenant: AADSTS50194 on the redirect, as
// its sentence in the program and on the page.
TEST_F(SignInEndToEnd, MicrosoftSingleTenantWithoutItsTenant) {
  ASSERT_NO_FATAL_FAILURE(addAccountTo({false, R"({"single_tenant": true})"}));
  expectRefusal(signin::microsoftRefusalText({"invalid_request", 50194, ""}).sentence, true);
  expectRemedyInSignInConf(true);
  EXPECT_NE(opener_->visits().front().authorizeUrl.find("/common/oauth2/v2.0/authorize"), std::string::npos);
}

// An application that lets in only the users assigned to it, and a user who is not
// (AADSTS50105, https://learn.microsoft.com/en-us/entra/identity-platform/reference-error-codes):
// Entra's refusal comes back through the redirect with its description form-encoded, a "+" for
// each space (https://learn.microsoft.com/en-us/entra/identity-platform/v2-oauth2-auth-code-flow,
// "Error response"). The sheet and the browser's page show Microsoft's words, not an ellipsis.
TEST_F(SignInEndToEnd, MicrosoftRefusalThroughTheRedirectShowsMicrosoftsWords) {
  ASSERT_NO_FATAL_FAILURE(addAccountTo({false, R"({"unassigned": true})"}));
  ASSERT_EQ(opener_->visits().size(), 1U) << story();
  const std::string location = opener_->visits().front().location;
  EXPECT_NE(location.find("error_description=AADSTS50105%3A+Your+administrator+"), std::string::npos) << location;
  const auto refusal = signin::readCallbackRefusal(location);
  ASSERT_TRUE(refusal.has_value()) << location;
  const std::string sentence = signin::microsoftRefusalText(*refusal).sentence;
  EXPECT_NE(sentence.find("Microsoft refused the sign-in (access_denied, AADSTS50105). Microsoft said: \u201cYour "
                          "administrator has configured the application Velmorant test ("),
            std::string::npos)
      << sentence;
  expectRefusal(sentence, true);
  expectRemedyInSignInConf(false);
}

// The same application with its directory in sign-in.conf signs in through the directory.
TEST_F(SignInEndToEnd, MicrosoftSingleTenantWithItsTenant) {
  start({false, R"({"single_tenant": true})"});
  ASSERT_FALSE(HasFatalFailure());
  signInConf("[microsoft]\ntenant = " + server_.ready("tenant") + "\n");
  launch(environment());
  ASSERT_FALSE(HasFatalFailure());
  addAccount();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(alerts_.empty()) << story();
  ASSERT_EQ(accounts().size(), 1U) << story();
  EXPECT_NE(opener_->visits().front().authorizeUrl.find("/" + server_.ready("tenant") + "/oauth2/v2.0/authorize"),
            std::string::npos);
  waitForInbox();
}

// A work account whose login name is not its mailbox's address: the account is the address
// Graph gives, and a reply to all leaves its user out.
TEST_F(SignInEndToEnd, MicrosoftWorkAccountWhoseLoginNameIsNotItsAddress) {
  ASSERT_NO_FATAL_FAILURE(
      addAccountTo({false, R"({"login_name": "m.example@contoso.onmicrosoft.example"})", "morgan@contoso.example"}));
  EXPECT_TRUE(alerts_.empty()) << story();
  ASSERT_EQ(accounts().size(), 1U) << story();
  EXPECT_EQ(accounts().front().email, "morgan@contoso.example");
  // The login name is kept beside the address.
  EXPECT_EQ(accounts().front().loginName, std::optional<std::string>("m.example@contoso.onmicrosoft.example"));

  waitForInbox();
  ASSERT_FALSE(HasFatalFailure());
  window_->list()->moveCursor(0);
  window_->perform(CommandId::replyAll);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->composeFlow()->composer() != nullptr; }, kLong));
  auto* composer = window_->composeFlow()->composer();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !composer->detail().edit.to.empty(); }, kLong));
  const auto& edit = composer->detail().edit;
  std::vector<std::string> everyone;
  for (const auto* list : {&edit.to, &edit.cc, &edit.bcc})
    for (const auto& a : *list) everyone.push_back(a.email);
  EXPECT_EQ(everyone, std::vector<std::string>{"ann@example.org"});

  // Signing the account in again offers its login name to Microsoft's page, and keeps the one
  // account with its address.
  delegate_->startSignIn(bindings::ProviderKind::graph, accounts().front().id, std::nullopt);
  ASSERT_TRUE(QTest::qWaitFor([&] { return opener_->visits().size() == 2 && !delegate_->signingIn(); }, kLong))
      << story();
  opener_->settle();
  EXPECT_NE(opener_->visits().back().authorizeUrl.find("&login_hint=m.example@contoso.onmicrosoft.example"),
            std::string::npos)
      << opener_->visits().back().authorizeUrl;
  EXPECT_TRUE(alerts_.empty()) << story();
  ASSERT_EQ(accounts().size(), 1U) << story();
  EXPECT_EQ(accounts().front().email, "morgan@contoso.example");
}

// An organisation where users may not consent: the admin-approval link, opened by the browser,
// reaches the service's consent endpoint and is taken; then the sign-in goes through.
TEST_F(SignInEndToEnd, MicrosoftConsentOnlyAnAdministratorCanGive) {
  start({false, R"({"admin_consent": true})"});
  ASSERT_FALSE(HasFatalFailure());
  launch(environment());
  ASSERT_FALSE(HasFatalFailure());
  QGuiApplication::clipboard()->clear();
  addAccount();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(alerts_.size(), 1U) << story();
  EXPECT_TRUE(accounts().empty());
  const QString link = QGuiApplication::clipboard()->text();
  ASSERT_TRUE(link.startsWith(QString::fromStdString(server_.ready("login_address")))) << link.toStdString();
  EXPECT_TRUE(link.contains(QStringLiteral("/organizations/v2.0/adminconsent?"))) << link.toStdString();
  EXPECT_FALSE(link.contains(QStringLiteral("%7Bport%7D"))) << link.toStdString();

  // The administrator opens it.
  QDesktopServices::openUrl(QUrl(link));
  ASSERT_TRUE(QTest::qWaitFor([&] { return opener_->visits().size() == 2; }, kLong)) << story();
  opener_->settle();
  const auto approval = opener_->visits().back();
  EXPECT_EQ(approval.authorizeStatus, 302) << story();
  EXPECT_TRUE(approval.location.starts_with("http://localhost/oauth2redirect?admin_consent=True")) << approval.location;

  alerts_.clear();
  addAccount();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(alerts_.empty()) << story();
  EXPECT_EQ(accounts().size(), 1U) << story();
  waitForInbox();
}

// The same case on each service.
class SignInEachService : public SignInEndToEnd, public ::testing::WithParamInterface<bool> {
 protected:
  bool gmail() const { return GetParam(); }
  bindings::ProviderKind kind() const { return gmail() ? bindings::ProviderKind::gmail : bindings::ProviderKind::graph; }
};

std::string serviceName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Google" : "Microsoft"; }

// A "No" on the provider's consent page comes back as error=access_denied (Google:
// https://developers.google.com/identity/protocols/oauth2/native-app, "Handle the OAuth 2.0 server
// response"; Entra: AADSTS65004): the sign-in is cancelled, with nothing to say in the program,
// and the browser's page says it was cancelled (Google's said that its answer couldn't be used).
TEST_P(SignInEachService, ANoOnTheConsentPageIsACancelledSignIn) {
  ASSERT_NO_FATAL_FAILURE(addAccountTo({gmail(), R"({"declines": true})"}));
  EXPECT_TRUE(alerts_.empty()) << story();
  EXPECT_TRUE(accounts().empty());
  const auto visits = opener_->visits();
  ASSERT_EQ(visits.size(), 1U) << story();
  EXPECT_EQ(visits[0].callbackStatus, 200);
  EXPECT_EQ(visits[0].callbackBody, signin::loopbackPage(std::string(signin::kSignInCancelledText))) << story();
  EXPECT_EQ(server_.state().value(QLatin1String("exchanges")).toInt(), 0);
}

// The token service answers the code exchange 429, then 503: the sign-in says each time that it
// is the service's state, and offers Try Again (a 429 or 5xx at Google's exchange read as the
// client's set-up being wrong).
TEST_P(SignInEachService, AServiceBusyAtTheCodeExchangeIsSaidAsTheServicesState) {
  start({gmail()});
  ASSERT_FALSE(HasFatalFailure());
  launch(environment());
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    QByteArray how;
    signin::TokenServiceState state;
  };
  bool first = true;
  for (const Case& c : {Case{"throttle 60", signin::TokenServiceState::throttled},
                        Case{"busy", signin::TokenServiceState::busy}}) {
    SCOPED_TRACE(c.how.toStdString());
    ASSERT_EQ(server_.command("token " + c.how), "token " + c.how);
    if (first) {
      addAccount();
      ASSERT_FALSE(HasFatalFailure());
    } else {
      // The sheet's Try Again signs in again.
      QTest::mouseClick(delegate_->signInSheet()->tryAgainButton(), Qt::LeftButton);
      ASSERT_TRUE(QTest::qWaitFor([&] { return opener_->visits().size() == 2 && !delegate_->signingIn(); }, kLong))
          << story();
      recordFailedSheet();
    }
    first = false;
    const std::string sentence = signin::serviceStateText(kind(), c.state).sentence;
    ASSERT_EQ(alerts_.size(), 1U) << story();
    EXPECT_NE(alerts_[0].find(sentence), std::string::npos) << alerts_[0];
    EXPECT_EQ(alerts_[0].find("sign-in.conf"), std::string::npos) << alerts_[0];
    EXPECT_TRUE(accounts().empty());
    // The redirect carried a code: the browser's page said the sign-in goes on.
    EXPECT_EQ(opener_->visits().back().callbackBody, signin::loopbackPage(std::nullopt));
    expectRemedyInSignInConf(false);
    alerts_.clear();
  }
}

// A stored account whose client id is no longer set (sign-in.conf lost it after the sign-in): the
// account names sign-in.conf and where the id goes, and sends nothing, where it said that the
// sign-in service can't be reached.
TEST_P(SignInEachService, AnAccountWithoutItsClientIdNamesSignInConf) {
  ASSERT_NO_FATAL_FAILURE(addAccountTo({gmail()}));
  waitForInbox();
  ASSERT_FALSE(HasFatalFailure());
  closeProgram();
  const int refreshes = server_.state().value(QLatin1String("refreshes")).toInt();
  launch(environment({gmail() ? "VELMORANT_GOOGLE_CLIENT_ID" : "VELMORANT_MICROSOFT_CLIENT_ID"}));
  ASSERT_FALSE(HasFatalFailure());
  const std::string sentence = signin::missingClientId(kind()).sentence;
  const QString line = QString::fromStdString(sentence.substr(0, sentence.find(". ")));
  auto* bar = window_->status();
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->stateLabel()->text() == line; }, kLong))
      << bar->stateLabel()->text().toStdString();
  EXPECT_EQ(bar->toolTip().toStdString(), sentence);
  EXPECT_EQ(server_.state().value(QLatin1String("refreshes")).toInt(), refreshes) << "nothing was sent";
  for (const bool dark : {false, true}) {
    screen::showAppearance(dark);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window_->grab().save(QStringLiteral("e2e-signin-no-client-id-%1-%2.png")
                                         .arg(gmail() ? QStringLiteral("google") : QStringLiteral("microsoft"),
                                              dark ? QStringLiteral("dark") : QStringLiteral("light"))));
    for (const auto& problem : screen::checkShown(name() + (dark ? "/dark" : "/light"))) ADD_FAILURE() << problem.describe();
  }
  screen::showAppearance(false);
}

INSTANTIATE_TEST_SUITE_P(Services, SignInEachService, ::testing::Bool(), serviceName);

}  // namespace
}  // namespace velmorant::window

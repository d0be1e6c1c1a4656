// The on-device intelligence in the window: the lifecycle the application makes once an account
// is signed in, a rule from a sentence, the model's reading of a search, the triage panel's model
// rows, and the About dialog. The engine here fetches nothing and no model is ever present.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <velmorant/models/search_controller.hpp>
#include <velmorant/platform/user_defaults.hpp>
#include <velmorant/shell/intelligence/ai_lifecycle.hpp>
#include <velmorant/shell/list/list_view_controller.hpp>
#include <velmorant/shell/palette/toast_view.hpp>
#include <velmorant/shell/reader/triage_panel_view.hpp>
#include <velmorant/shell/session/timer_source.hpp>
#include <velmorant/window/about_dialog.hpp>
#include <velmorant/window/app_delegate.hpp>
#include <velmorant/window/main_toolbar.hpp>
#include <velmorant/window/main_window_controller.hpp>

#include "demo_options.hpp"

namespace velmorant::window {
namespace {

using bindings::CommandId;

// An engine over the models folder with no download, no generation and no embedding port.
class AiWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    const std::string root = folder_.path().toStdString();
    AppDelegate::Options options = demoWindowOptions(root);
    options.timers = std::make_shared<shell::ManualTimers>();
    options.makeEngine = [this](const std::filesystem::path& models) {
      ++enginesMade_;
      return offlineEngine(models);
    };
    options.powerSources = quietPowerSources(root);
    delegate_ = std::make_unique<AppDelegate>(options);
    launchWithoutModels(*delegate_);
    if (HasFatalFailure()) return;
    window_ = delegate_->mainWindow();
    ASSERT_TRUE(waitForRows(*window_));
    QCoreApplication::processEvents();  // the deferred start-up
  }

  void TearDown() override {
    if (auto* about = AboutDialog::shown()) delete about;
    delegate_.reset();
    QCoreApplication::processEvents();
  }

  QString toastText() { return window_->toast()->text(); }

  void giveEngine() { window_->setAiEngine(offlineEngine(folder_.path().toStdString() + "/models")); }

  // The sentence sheet, typed into and answered.
  void answerSentence(const QString& sentence, bool proceed) {
    auto* sheet = window_->ruleSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    auto* field = sheet->findChild<QLineEdit*>(QStringLiteral("ruleSentence"));
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));
    QTest::keyClicks(field, sentence);
    EXPECT_EQ(field->text(), sentence);  // the window's keys leave the sheet's field alone
    if (proceed) {  // Return is Continue
      QTest::keyClick(field, Qt::Key_Return);
      return;
    }
    auto* buttons = sheet->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    for (auto* button : buttons->buttons())
      if (button->text() == (proceed ? QStringLiteral("Continue") : QStringLiteral("Cancel"))) button->click();
  }

  QTemporaryDir folder_;
  std::unique_ptr<AppDelegate> delegate_;
  MainWindowController* window_ = nullptr;
  int enginesMade_ = 0;
};

TEST_F(AiWindow, NobodySignedInMeansNoLifecycleAndRulesSayTheModelIsNotSetUp) {
  EXPECT_EQ(delegate_->ai(), nullptr);
  EXPECT_EQ(enginesMade_, 0);
  EXPECT_FALSE(window_->aiEngine().has_value());
  window_->perform(CommandId::newRule);
  EXPECT_EQ(window_->ruleSheet(), nullptr);
  EXPECT_EQ(toastText(), QStringLiteral("Rules in your own words need the on-device model, which isn't set up yet."));
}

TEST_F(AiWindow, TheFirstSignedInAccountMakesOneLifecycleThatStaysAfterSignOut) {
  const auto& core = *delegate_->core();
  bindings::SignedInAccount signedIn;
  signedIn.providerAccount = "provider-1";
  signedIn.username = "ann@example.com";
  auto added = core.addAccount(bindings::ProviderKind::fake, signedIn, bindings::AccountColour::teal);
  ASSERT_TRUE(added.has_value()) << bindings::describe(added.error());
  delegate_->refreshIntelligence();
  ASSERT_NE(delegate_->ai(), nullptr);
  EXPECT_TRUE(delegate_->ai()->signedIn);
  EXPECT_TRUE(delegate_->ai()->monitoring());
  EXPECT_TRUE(window_->aiEngine().has_value());
  EXPECT_TRUE(std::filesystem::is_directory(folder_.path().toStdString() + "/data"));
  // A second refresh (another sign-in) keeps the same lifecycle and engine.
  auto* first = delegate_->ai();
  delegate_->refreshIntelligence();
  EXPECT_EQ(delegate_->ai(), first);
  EXPECT_EQ(enginesMade_, 1);
  // Removing the signed-in account keeps the lifecycle, no longer signed in.
  ASSERT_TRUE(core.removeAccount(*added, true).has_value());
  delegate_->refreshIntelligence();
  EXPECT_EQ(delegate_->ai(), first);
  EXPECT_FALSE(delegate_->ai()->signedIn);
  EXPECT_TRUE(window_->aiEngine().has_value());
}

TEST_F(AiWindow, ASentenceWithoutAModelEndsInTheModelsToastAndCancelAsksNothing) {
  giveEngine();
  // Cancel: no toast, no model call.
  window_->showToast(QStringLiteral("before"), false);
  window_->perform(CommandId::newRule);
  answerSentence(QStringLiteral("anything from ann goes to read"), false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->ruleSheet() == nullptr; }));
  EXPECT_EQ(toastText(), QStringLiteral("before"));
  // Continue: the model is asked; with no model on this computer it cannot answer.
  window_->perform(CommandId::newRule);
  answerSentence(QStringLiteral("anything from ann@example.com goes to read"), true);
  const QStringList unavailable{QStringLiteral("The on-device model isn't ready yet."),
                                QStringLiteral("The on-device model is busy. Try again in a moment."),
                                QStringLiteral("Something went wrong working out the rule.")};
  EXPECT_TRUE(QTest::qWaitFor([&] { return unavailable.contains(toastText()); }, 10000)) << toastText().toStdString();
  EXPECT_EQ(window_->ruleSheet(), nullptr);  // no confirmation without a proposal
}

TEST_F(AiWindow, AProposalIsConfirmedForItsAccountOrCancelledWithoutStoring) {
  const auto& core = *delegate_->core();
  const std::int64_t account = *window_->account();
  const auto before = core.rules(account);
  ASSERT_TRUE(before.has_value());
  auto proposal = bindings::proposeRule({bindings::RuleCondition{bindings::RuleCondition::SubjectContains{"<b>sale</b>"}}},
                                        bindings::RuleSplit::discard, true);
  ASSERT_TRUE(proposal.has_value()) << bindings::describe(proposal.error());

  window_->showToast(QStringLiteral("before"), false);
  window_->confirmProposedRule(*proposal, core, account);
  auto* sheet = qobject_cast<QMessageBox*>(window_->ruleSheet());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->text(), QStringLiteral("Add this rule?"));
  EXPECT_TRUE(sheet->informativeText().endsWith(QStringLiteral("\n\nGoes to: Discard")))
      << sheet->informativeText().toStdString();
  EXPECT_TRUE(sheet->informativeText().startsWith(QString::fromStdString(proposal->description())));
  // What the user typed shows as typed, never as markup.
  for (auto* label : sheet->findChildren<QLabel*>()) {
    if (label->text() == sheet->informativeText()) {
      EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
  }
  for (auto* button : sheet->buttons())
    if (button->text() == QStringLiteral("Cancel")) button->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->ruleSheet() == nullptr; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(toastText(), QStringLiteral("before"));
  EXPECT_EQ(core.rules(account)->size(), before->size());

  window_->confirmProposedRule(*proposal, core, account);
  sheet = qobject_cast<QMessageBox*>(window_->ruleSheet());
  ASSERT_NE(sheet, nullptr);
  for (auto* button : sheet->buttons())
    if (button->text() == QStringLiteral("Add Rule")) button->click();
  EXPECT_TRUE(QTest::qWaitFor([&] { return toastText() == QStringLiteral("Rule added"); }, 10000))
      << toastText().toStdString();
  EXPECT_EQ(core.rules(account)->size(), before->size() + 1);
}

TEST_F(AiWindow, CompileErrorsHaveTheirOwnToasts) {
  using E = bindings::RuleCompileError;
  const std::vector<std::pair<E, QString>> cases{
      {E{E::Empty{}}, QStringLiteral("Describe a rule first.")},
      {E{E::TooLong{}}, QStringLiteral("That's too long for a rule. Try something shorter.")},
      {E{E::CannotExpress{}}, QStringLiteral("A rule can only go by the sender, the subject or how a mail was sent.")},
      {E{E::Rejected{}}, QStringLiteral("Couldn't turn that into a rule. Try saying it differently.")},
      {E{E::NotConfigured{"no weights"}}, QStringLiteral("The on-device model isn't ready yet.")},
      {E{E::Busy{}}, QStringLiteral("The on-device model is busy. Try again in a moment.")},
      {E{E::Failed{"boom"}}, QStringLiteral("Something went wrong working out the rule.")},
  };
  for (const auto& [error, text] : cases)
    EXPECT_EQ(MainWindowController::ruleCompileMessage(bindings::Failure<E>(error)), text) << text.toStdString();
  EXPECT_EQ(MainWindowController::ruleCompileMessage(
                bindings::bindingFailure<E>(bindings::BindingError::cancelled())),
            QStringLiteral("Something went wrong working out the rule."));
}

TEST_F(AiWindow, ReturnInTheSearchFieldAsksTheModelOnlyWithAnEngine) {
  auto* field = window_->mainToolbar()->searchField();
  window_->setSearchText(QStringLiteral("invoice"));
  ASSERT_NE(window_->search(), nullptr);
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_FALSE(window_->search()->isReadingWithModel());
  EXPECT_FALSE(window_->search()->modelNote().has_value());

  giveEngine();
  window_->setSearchText(QStringLiteral("documents she shared about the garden"));
  QTest::keyClick(window_->mainToolbar()->searchField(), Qt::Key_Return);
  // The reading was asked for: it is running, or it has come back with the model's note.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return window_->search()->isReadingWithModel() || window_->search()->modelNote().has_value(); }, 10000));
}

TEST_F(AiWindow, TheTriagePanelShowsAndRefreshesTheModelsWithAnEngine) {
  window_->perform(CommandId::triagePanel);
  ASSERT_NE(window_->triagePanelView(), nullptr);
  EXPECT_FALSE(window_->triagePanelView()->models().has_value());
  EXPECT_EQ(window_->triagePanelView()->refreshTimer(), nullptr);
  window_->closeTriagePanel();

  giveEngine();
  window_->perform(CommandId::triagePanel);
  auto* panel = window_->triagePanelView();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->models().has_value());
  ASSERT_NE(panel->refreshTimer(), nullptr);
  EXPECT_EQ(panel->refreshTimer()->interval(), 1000);
  EXPECT_TRUE(panel->refreshTimer()->isActive());
}

TEST_F(AiWindow, AboutShowsTheNameAndVersionApplicationModal) {
  window_->about();
  auto* about = AboutDialog::shown();
  ASSERT_NE(about, nullptr);
  EXPECT_TRUE(about->isVisible());
  EXPECT_EQ(about->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(about->windowTitle(), QStringLiteral("About Velmorant"));
  EXPECT_FALSE(buildVersion().isEmpty());
  EXPECT_EQ(about->version()->text(), QStringLiteral("Version ") + buildVersion());
  for (auto* widget : about->findChildren<QWidget*>()) {
    if (qobject_cast<QLabel*>(widget) || qobject_cast<QPushButton*>(widget)) {
      EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->metaObject()->className();
    }
  }
  // Asking again brings the same dialog forward.
  window_->about();
  EXPECT_EQ(AboutDialog::shown(), about);
}

}  // namespace
}  // namespace velmorant::window

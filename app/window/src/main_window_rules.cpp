// A rule from a sentence: the sentence sheet, the model's proposal, the confirmation and the
// storing. Each step carries what the next needs (engine, core, account, proposal) and holds the
// window only through a QPointer; a window closed meanwhile drops the result silently.
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

#include <velmorant/models/triage_rules.hpp>
#include <velmorant/shell/theme/theme.hpp>

#include "plain_alert.hpp"
#include "velmorant/window/main_window_controller.hpp"

namespace velmorant::window {

namespace {

// Runs `work` on the main thread when the window still exists.
template <class Work>
void onMainThread(QPointer<MainWindowController> weak, Work work) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [weak, work = std::move(work)]() mutable {
        if (weak) work(*weak);
      },
      Qt::QueuedConnection);
}

}  // namespace

QString MainWindowController::ruleCompileMessage(const bindings::Failure<bindings::RuleCompileError>& error) {
  const auto* compile = std::get_if<bindings::RuleCompileError>(&error);
  if (!compile) return QStringLiteral("Something went wrong working out the rule.");
  return std::visit(
      [](const auto& value) -> QString {
        using Case = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Case, bindings::RuleCompileError::Empty>)
          return QStringLiteral("Describe a rule first.");
        else if constexpr (std::is_same_v<Case, bindings::RuleCompileError::TooLong>)
          return QStringLiteral("That's too long for a rule. Try something shorter.");
        else if constexpr (std::is_same_v<Case, bindings::RuleCompileError::CannotExpress>)
          return QStringLiteral("A rule can only go by the sender, the subject or how a mail was sent.");
        else if constexpr (std::is_same_v<Case, bindings::RuleCompileError::Rejected>)
          return QStringLiteral("Couldn't turn that into a rule. Try saying it differently.");
        else if constexpr (std::is_same_v<Case, bindings::RuleCompileError::NotConfigured>)
          return QStringLiteral("The on-device model isn't ready yet.");
        else if constexpr (std::is_same_v<Case, bindings::RuleCompileError::Busy>)
          return QStringLiteral("The on-device model is busy. Try again in a moment.");
        else
          return QStringLiteral("Something went wrong working out the rule.");
      },
      compile->value);
}

void MainWindowController::newRule() {
  if (!core_ || ruleSheet_) return;
  if (!account_) {
    showToast(QStringLiteral("Add an account first: a rule sorts one account's mail."), false);
    return;
  }
  if (!aiEngine_) {
    showToast(QStringLiteral("Rules in your own words need the on-device model, which isn't set up yet."), false);
    return;
  }
  // What the answer uses, even if the window's account or engine change while the sheet is open.
  const bindings::AiEngine engine = *aiEngine_;
  const bindings::Core core = *core_;
  const std::int64_t account = *account_;

  auto* sheet = new QDialog(this);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setWindowTitle(QStringLiteral("New rule"));
  sheet->setAccessibleName(QStringLiteral("New rule"));
  auto* layout = new QVBoxLayout(sheet);
  auto* message = new QLabel(QStringLiteral("New rule"), sheet);
  QFont bold = message->font();
  bold.setBold(true);
  message->setFont(bold);
  auto* informative = new QLabel(
      QStringLiteral("Say where mail should go, going by who sent it, its subject, or how it was sent."), sheet);
  informative->setWordWrap(true);
  auto* field = new QLineEdit(sheet);
  field->setObjectName(QStringLiteral("ruleSentence"));
  field->setFixedSize(340, 24);
  field->setPlaceholderText(QStringLiteral("Anything from news@example.com goes to Read"));
  field->setAccessibleName(QStringLiteral("Rule"));
  auto* buttons = new QDialogButtonBox(sheet);
  auto* proceed = buttons->addButton(QStringLiteral("Continue"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  proceed->setDefault(true);
  layout->addWidget(message);
  layout->addWidget(informative);
  layout->addWidget(field);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, sheet, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
  QPointer<MainWindowController> weak(this);
  connect(sheet, &QDialog::finished, this, [weak, field, engine, core, account](int result) {
    if (!weak || result != QDialog::Accepted) return;
    // The text as typed: an empty one goes to the model too, which says what is wrong with it.
    weak->workOutRule(field->text().toStdString(), engine, core, account);
  });
  ruleSheet_ = sheet;
  sheet->open();
  field->setFocus();
}

void MainWindowController::workOutRule(const std::string& sentence, bindings::AiEngine engine, bindings::Core core,
                                       std::int64_t account) {
  showToast(QStringLiteral("Working out the rule…"), false);
  using Call = bindings::AsyncCall<bindings::ProposedRule, bindings::RuleCompileError>;
  auto call = std::make_shared<Call>(engine.compileRule(sentence));
  ruleCalls_.push_back(call);
  std::weak_ptr<Call> weakCall = call;
  QPointer<MainWindowController> weak(this);
  // Called on a pool thread; the answer is taken to the main thread.
  call->onComplete([weak, weakCall, core, account](const Call::Outcome& outcome) {
    onMainThread(weak, [weakCall, outcome, core, account](MainWindowController& window) {
      std::erase_if(window.ruleCalls_, [&](const auto& held) { return held == weakCall.lock(); });
      if (outcome)
        window.confirmProposedRule(*outcome, core, account);
      else
        window.showToast(ruleCompileMessage(outcome.error()), false);
    });
  });
}

void MainWindowController::confirmProposedRule(bindings::ProposedRule rule, bindings::Core core, std::int64_t account) {
  auto* sheet = new QMessageBox(this);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setAccessibleName(QStringLiteral("Add this rule?"));
  sheet->setText(QStringLiteral("Add this rule?"));
  sheet->setInformativeText(QString::fromStdString(rule.description()) + QStringLiteral("\n\nGoes to: ") +
                            QString::fromStdString(shell::Theme::triageName(models::TriageRules::split(rule.route()))));
  // The description quotes what the user typed (a subject, a sender): never read as markup.
  showAsPlainText(*sheet);
  auto* add = sheet->addButton(QStringLiteral("Add Rule"), QMessageBox::AcceptRole);
  sheet->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  sheet->setDefaultButton(add);
  QPointer<MainWindowController> weak(this);
  connect(sheet, &QMessageBox::finished, this, [weak, sheet, add, rule, core, account](int) {
    if (!weak || sheet->clickedButton() != add) return;
    QThreadPool::globalInstance()->start([weak, rule, core, account] {
      const bool added = core.confirmRule(account, rule).has_value();
      onMainThread(weak, [added](MainWindowController& window) {
        window.showToast(added ? QStringLiteral("Rule added") : QStringLiteral("Couldn't add the rule."), false);
      });
    });
  });
  ruleSheet_ = sheet;
  sheet->open();
}

}  // namespace velmorant::window

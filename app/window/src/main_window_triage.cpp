// The triage panel over the window's content ("How triage is doing"): statistics, rules and what
// triage has learnt, removing a rule or a learnt entry, its keys; and "Why is this here?".
#include <QCoreApplication>
#include <QThreadPool>

#include <velmorant/shell/list/list_view_controller.hpp>
#include <velmorant/shell/reader/triage_panel_data.hpp>
#include <velmorant/shell/reader/triage_panel_view.hpp>
#include <velmorant/shell/text/failure_reason.hpp>

#include "velmorant/window/main_window_controller.hpp"

namespace velmorant::window {

using bindings::CommandId;

void MainWindowController::openTriagePanel() {
  if (triagePanel_) return;
  if (!core_) {
    showToast(QString::fromUtf8(shell::kMailNotOpenedToast), false);
    return;
  }
  closeShortcutSheet();
  triagePanelAccount_ = account_;
  const bindings::AiEngine* engine = aiEngine_ ? &*aiEngine_ : nullptr;
  auto data = shell::reader::TriagePanelData::load(*core_, triagePanelAccount_, engine);
  auto* panel = new shell::reader::TriagePanelView(data, *registry_);
  QPointer<MainWindowController> weak(this);
  panel->onClose = [weak] {
    if (weak) weak->closeTriagePanel();
  };
  panel->onRemove = [weak](const models::PanelRule& rule) {
    if (weak) weak->removePanelRule(rule);
  };
  if (aiEngine_) {
    // The models' states are read again every second while the panel is shown.
    panel->scheduleRefresh(
        [engine = *aiEngine_] { return std::optional(shell::reader::PanelModels::read(engine)); }, 1.0);
  }
  pinOverlay(panel);
  panel->show();
  panel->raise();
  triagePanel_ = panel;
  // The search index's progress is read off the main thread and shown when it comes back.
  QPointer<shell::reader::TriagePanelView> shown(panel);
  bindings::Core core = *core_;
  QThreadPool::globalInstance()->start([core, shown] {
    auto progress = core.searchIndexProgress();
    std::optional<bindings::SearchIndexProgress> index;
    if (progress) index = *progress;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [shown, index] {
      if (!shown) return;
      shown->setIndex(index);
      shown->showModels();
    }, Qt::QueuedConnection);
  });
}

void MainWindowController::closeTriagePanel() {
  if (auto* panel = triagePanelView()) {
    panel->stopRefresh();
    panel->hide();
    panel->deleteLater();
  }
  triagePanel_ = nullptr;
  triagePanelAccount_.reset();
  focusMain();
}

shell::reader::TriagePanelView* MainWindowController::triagePanelView() const {
  return static_cast<shell::reader::TriagePanelView*>(triagePanel_.data());
}

void MainWindowController::removePanelRule(const models::PanelRule& rule) {
  auto* panel = triagePanelView();
  if (!core_ || !panel) return;
  bindings::Core core = *core_;
  const auto account = triagePanelAccount_;
  panel->removeRule(
      rule,
      [core](const models::PanelRule& removed) {
        if (const auto* ruleSource = std::get_if<models::PanelRule::Rule>(&removed.source))
          return core.removeRule(ruleSource->id).has_value();
        const auto& memory = std::get<models::PanelRule::Memory>(removed.source);
        return core.removeTriageMemory(memory.account, memory.scope, memory.key).has_value();
      },
      [core, account] { return models::TriageRules::panelRules(core, account); });
  if (list_->model()) list_->model()->applyPendingChanges();
}

bool MainWindowController::triagePanelKey(const shell::KeyStroke& stroke) {
  auto* panel = triagePanelView();
  if (!panel) return false;
  auto match = registry_->match(stroke, std::nullopt, shell::FocusContext::list);
  if (const auto* command = std::get_if<shell::CommandRegistry::Match::Command>(&match.value)) {
    if (command->id == CommandId::back) {
      closeTriagePanel();
      return true;
    }
    if (command->id == CommandId::nextThread || command->id == CommandId::previousThread ||
        command->id == CommandId::trash) {
      (void)panel->command(command->id);
      return true;
    }
  }
  return !stroke.command;
}

void MainWindowController::whyHere() {
  if (!core_) {
    showToast(QStringLiteral("Nothing selected"), false);
    return;
  }
  const auto threads = targetThreads();
  if (threads.empty()) {
    showToast(QStringLiteral("Nothing selected"), false);
    return;
  }
  auto why = core_->triageWhy(threads.front());
  if (!why) {
    showToast(QString::fromStdString("Couldn't tell why this is here: " + shell::failureReason(why.error(), "Window")), false);
    return;
  }
  showToast(QString::fromStdString(why->text), false);
}

}  // namespace velmorant::window

// Labels on threads: the label picker inside the palette for the threads a command acts on,
// adding and removing a label with undo, and making a new label from the typed name.
#include <QLineEdit>

#include <velmorant/models/label_catalog_text.hpp>
#include <velmorant/shell/labels/label_book.hpp>
#include <velmorant/shell/labels/label_picker.hpp>
#include <velmorant/shell/list/list_view_controller.hpp>
#include <velmorant/shell/palette/palette_view.hpp>
#include <velmorant/shell/text/failure_reason.hpp>

#include "velmorant/window/main_window_controller.hpp"

namespace velmorant::window {

using bindings::CommandId;

std::string MainWindowController::labelPickerContext(const std::vector<std::int64_t>& threads) {
  if (threads.size() >= 2) return "Acts on: " + std::to_string(threads.size()) + " threads";
  if (threads.size() == 1)
    if (auto row = list_->cursorRow(); row && row->threadId == threads.front()) return "Acts on: " + row->subject;
  return "Acts on the open thread";
}

void MainWindowController::openLabelPicker() {
  const auto threads = targetThreads();
  if (!core_ || !account_ || threads.empty()) {
    showToast(QStringLiteral("Nothing selected"), false);
    return;
  }
  if (paletteShown_) return;
  const auto interval = platform::Signposts::interaction().beginInterval(platform::Signposts::Name::LabelPickerOpen);
  auto catalogue = core_->labels(*account_);
  if (!catalogue) {
    showToast(QStringLiteral("Couldn't read this account's labels"), false);
    platform::Signposts::interaction().endInterval(interval);
    return;
  }
  std::optional<shell::labels::LabelPicker::Provider> provider;
  if (auto accounts = core_->accounts())
    for (const auto& account : *accounts)
      if (account.id == *account_)
        provider = shell::labels::LabelPicker::Provider{
            account.providerName, account.capabilities.labelCatalog == bindings::LabelCatalog::full ? "label" : "category"};
  QPointer<MainWindowController> weak(this);
  const std::int64_t account = *account_;
  auto readUse = [weak, threads]() -> std::vector<bindings::LabelUse> {
    if (!weak || !weak->core_) return {};
    auto uses = weak->core_->labelUses(threads);
    return uses ? *uses : std::vector<bindings::LabelUse>{};
  };
  auto apply = [weak, threads](std::int64_t label, bool on) {
    if (weak) weak->applyLabel(label, on, threads, false);
  };
  auto readList = [read = shell::labels::LabelBook::coreReader(*core_), account]() mutable { return read(account); };
  auto create = [weak, account](const std::string& name, bool local) -> std::optional<std::int64_t> {
    return weak ? weak->createLabel(name, local, account) : std::nullopt;
  };
  auto picker = std::make_shared<shell::labels::LabelPicker>(static_cast<int>(threads.size()), *catalogue, readUse, apply,
                                                              provider, readList, create);
  auto* view = paletteView();
  view->show();
  view->raise();
  paletteShown_ = true;
  view->showPicker(picker, labelPickerContext(threads), "Labels");
  view->field()->setFocus();
  displayNow();
  platform::Signposts::interaction().endInterval(interval);
}

void MainWindowController::applyLabel(std::int64_t label, bool on, const std::vector<std::int64_t>& threads, bool isRedo) {
  if (!core_ || threads.empty()) return;
  const auto interval = platform::Signposts::interaction().beginInterval(platform::Signposts::Name::Command);
  auto outcome = core_->setLabel(threads, label, on);
  if (!outcome) {
    showToast(QString::fromStdString("Couldn't change the label: " + shell::failureReason(outcome.error(), "Window")), false);
  } else {
    if (list_->model()) list_->model()->applyPendingChanges();
    if (outcome->undoToken) {
      pushDone(Done{*outcome->undoToken, CommandId::labelPicker, threads, outcome->message, std::nullopt, std::nullopt,
                    std::make_pair(label, on), std::nullopt, std::nullopt});
      if (!isRedo) redoStack_.clear();
    }
    QString text = QString::fromStdString(outcome->message);
    if (outcome->undoToken && isOffline()) text += QStringLiteral(" · syncs when you're back online");
    showToast(text, outcome->undoToken.has_value());
    if (isRedo && paletteShown_) paletteView_->reloadPicker();
  }
  displayNow();
  platform::Signposts::interaction().endInterval(interval);
}

std::optional<std::int64_t> MainWindowController::createLabel(const std::string& name, bool localOnly,
                                                              std::int64_t account) {
  if (!core_) return std::nullopt;
  std::vector<bindings::LabelInfo> labels;
  if (auto list = core_->labels(account)) labels = list->labels;
  auto made = core_->createLabel(account, name, models::LabelCatalogText::nextColour(labels),
                                 localOnly ? bindings::LabelScope::local : bindings::LabelScope::server, std::nullopt);
  if (!made) {
    showToast(QString::fromStdString("Couldn't create “" + name + "”: " + shell::failureReason(made.error(), "Window")), false);
    return std::nullopt;
  }
  return *made;
}

}  // namespace velmorant::window

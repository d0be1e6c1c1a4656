// The overlays over the window's content: the command palette, the move picker shown inside it,
// and the keyboard shortcut sheet.
#include <QEvent>
#include <QLineEdit>
#include <QResizeEvent>
#include <QSplitter>

#include <velmorant/models/label_catalog_text.hpp>
#include <velmorant/models/search_controller.hpp>
#include <velmorant/shell/list/list_table_view.hpp>
#include <velmorant/shell/list/list_view_controller.hpp>
#include <velmorant/shell/palette/move_picker.hpp>
#include <velmorant/shell/palette/palette_view.hpp>
#include <velmorant/shell/palette/shortcut_sheet_view.hpp>
#include <velmorant/shell/palette/palette_model.hpp>
#include <velmorant/shell/reader/thread_view_controller.hpp>
#include <velmorant/shell/text/failure_reason.hpp>

#include "velmorant/window/main_toolbar.hpp"
#include "velmorant/window/main_window_controller.hpp"

namespace velmorant::window {

using bindings::CommandId;

namespace {

// Keeps an overlay over the whole of its parent.
class OverlayFit final : public QObject {
 public:
  OverlayFit(QWidget* overlay, QWidget* parent) : QObject(overlay), overlay_(overlay) { parent->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) overlay_->setGeometry(static_cast<QWidget*>(watched)->rect());
    return false;
  }

 private:
  QWidget* overlay_;
};

}  // namespace

void MainWindowController::pinOverlay(QWidget* overlay) {
  overlay->setParent(central_);
  overlay->setGeometry(central_->rect());
  new OverlayFit(overlay, central_);
}

shell::PaletteView* MainWindowController::paletteView() {
  if (paletteView_) return paletteView_;
  auto* view = new shell::PaletteView(shell::PaletteModel(*registry_));
  QPointer<MainWindowController> weak(this);
  view->reason = [weak](CommandId command) -> std::optional<std::string> {
    if (!weak) return std::string("Updates are off in this build");
    return weak->paletteReason(command);
  };
  view->onClose = [weak] {
    if (weak) weak->closePalette();
  };
  view->onRun = [weak](CommandId command) {
    if (!weak) return;
    weak->closePalette();
    weak->perform(command);
  };
  if (core_)
    view->onSearch = [weak](const std::string& text) {
      if (!weak) return;
      weak->closePalette();
      weak->setSearchText(QString::fromStdString(text));
    };
  view->onFiltered = [weak] {
    if (weak) weak->displayNow();
  };
  view->hide();
  pinOverlay(view);
  paletteView_ = view;
  return view;
}

std::optional<std::string> MainWindowController::paletteReason(CommandId command) {
  if (command != CommandId::checkForUpdates) return std::nullopt;
  if (!mailbox_) return std::string("Updates are off in this build");
  return mailbox_->unavailableReason(command);
}

void MainWindowController::showPalette(const QString& filter) {
  if (paletteShown_) return;
  const auto interval = platform::Signposts::interaction().beginInterval(platform::Signposts::Name::PaletteOpen);
  auto* view = paletteView();
  view->show();
  view->raise();
  paletteShown_ = true;
  const auto threads = targetThreads();
  std::string context;
  if (!list_->checked().empty()) {
    context = "Acts on " + std::to_string(list_->checked().size()) + " selected threads";
  } else if (threads.empty()) {
    context = "No thread selected";
  } else if (auto row = list_->cursorRow(); list_->model() && row && row->threadId == threads.front()) {
    context = "Acts on: " + row->subject;
  } else {
    context = "Acts on the open thread";
  }
  view->showCommands(filter.toStdString(), context, !threads.empty());
  displayNow();
  platform::Signposts::interaction().endInterval(interval);
}

void MainWindowController::closePalette() {
  if (!paletteShown_) return;
  paletteShown_ = false;
  paletteView_->hide();
  if (compose_ && compose_->composer())
    compose_->composer()->editor()->setFocus();
  else
    focusMain();
}

void MainWindowController::openMovePicker() {
  if (paletteShown_ || !core_ || !account_) return;
  const auto threads = targetThreads();
  if (threads.empty()) {
    showToast(QStringLiteral("Nothing selected"), false);
    return;
  }
  const auto interval = platform::Signposts::interaction().beginInterval(platform::Signposts::Name::MovePickerOpen);
  std::optional<std::int64_t> labelShown;
  if (const auto* label = source_.label(); label && !search_) labelShown = label->id;
  auto destinations = core_->moveDestinations(*account_, currentFolder(), labelShown);
  if (!destinations) {
    showToast(QString::fromStdString("Couldn't list the folders: " + shell::failureReason(destinations.error(), "Window")), false);
    platform::Signposts::interaction().endInterval(interval);
    return;
  }
  std::optional<shell::MovePicker::Creates> creates;
  if (auto accounts = core_->accounts()) {
    for (const auto& account : *accounts) {
      if (account.id != *account_) continue;
      if (account.capabilities.membership == bindings::Membership::multi)
        creates = shell::MovePicker::Creates::label;
      else if (account.capabilities.createFolders)
        creates = shell::MovePicker::Creates::folder;
    }
  }
  std::string context;
  if (!list_->checked().empty())
    context = "Move " + std::to_string(list_->checked().size()) + " selected threads";
  else if (isThreadOpen_)
    context = "Move the open thread";
  else if (auto row = list_->cursorRow(); row && row->threadId == threads.front())
    context = "Move “" + row->subject + "”";
  else
    context = "Move the thread";
  const bool offersLabel = std::any_of(destinations->begin(), destinations->end(), [](const auto& d) {
    return std::holds_alternative<bindings::Destination::Label>(d.destination.value);
  });
  if (!search_) {
    if (const auto* label = source_.label(); label && offersLabel)
      context += " out of " + label->name;
    else if (source_.split())
      context += " from Inbox";
    else if (const auto* container = source_.container())
      context += " from " + container->name;
  }

  std::optional<std::int64_t> keptFolder;
  if (const auto* container = source_.container(); container && !search_) keptFolder = container->id;
  QPointer<MainWindowController> weak(this);
  const std::int64_t account = *account_;
  auto move = [weak, threads, keptFolder, labelShown](const bindings::Destination& destination) {
    if (!weak) return;
    weak->closePalette();
    (void)weak->runThreadCommand(CommandId::moveToFolder, threads, true, false, keptFolder, destination, labelShown);
  };
  auto create = [weak, threads, keptFolder, labelShown, creates, account, move](const std::string& name) {
    if (!weak || !weak->core_ || !creates) return;
    weak->closePalette();
    std::optional<bindings::Destination> destination;
    std::string error;
    if (*creates == shell::MovePicker::Creates::label) {
      auto made = weak->createLabel(name, false, account);  // says itself why it failed
      if (!made) return;
      destination = bindings::Destination{bindings::Destination::Label{*made}};
    } else {
      auto made = weak->core_->createFolder(account, name);
      if (made)
        destination = bindings::Destination{bindings::Destination::Folder{*made}};
      else
        error = shell::failureReason(made.error(), "Window");
    }
    if (!destination) {
      weak->showToast(QString::fromStdString("Couldn't create “" + name + "”: " + error), false);
      return;
    }
    move(*destination);
  };
  auto picker = std::make_shared<shell::MovePicker>(std::move(*destinations), creates, move, create);
  picker->setHint("↑↓ choose · ↩ move · esc cancel · Z undoes");
  auto* view = paletteView();
  view->show();
  view->raise();
  paletteShown_ = true;
  view->showPicker(picker, context, offersLabel ? "Move to label" : "Move to folder");
  view->field()->setFocus();
  displayNow();
  platform::Signposts::interaction().endInterval(interval);
}

void MainWindowController::showShortcutSheet() {
  if (sheet_) return;
  auto* sheet = new shell::ShortcutSheetView(*registry_);
  QPointer<MainWindowController> weak(this);
  sheet->onClose = [weak] {
    if (weak) weak->closeShortcutSheet();
  };
  pinOverlay(sheet);
  sheet->show();
  sheet->raise();
  sheet_ = sheet;
}

shell::ShortcutSheetView* MainWindowController::shortcutSheet() const {
  return static_cast<shell::ShortcutSheetView*>(sheet_.data());
}

void MainWindowController::closeShortcutSheet() {
  if (!sheet_) return;
  sheet_->hide();
  sheet_->deleteLater();
  sheet_ = nullptr;
}

}  // namespace velmorant::window

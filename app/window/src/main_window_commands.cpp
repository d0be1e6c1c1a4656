// Every command of the window goes through `perform`: routing by the catalogue, thread commands
// with undo and redo, keys and two-key chords from the one application event filter, and the
// enabled state of menu items.
#include <QAbstractButton>

#include <algorithm>
#include <cctype>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>

#include <velmorant/models/search_controller.hpp>
#include <velmorant/platform/user_defaults.hpp>
#include <velmorant/shell/commands/main_menu.hpp>
#include <velmorant/shell/list/list_table_view.hpp>
#include <velmorant/shell/list/list_view_controller.hpp>
#include <velmorant/shell/palette/palette_view.hpp>
#include <velmorant/shell/palette/shortcut_sheet_view.hpp>
#include <velmorant/shell/palette/status_bar_view.hpp>
#include <velmorant/shell/reader/thread_view_controller.hpp>
#include <velmorant/shell/sidebar/sidebar_view_controller.hpp>
#include <velmorant/shell/text/failure_reason.hpp>
#include <velmorant/shell/theme/theme.hpp>

#include "velmorant/window/main_toolbar.hpp"
#include "velmorant/window/main_window_controller.hpp"
#include "velmorant/text/ascii.hpp"

namespace velmorant::window {

using bindings::CommandId;
using shell::sidebar::InboxSplit;

namespace {


std::string roleName(bindings::ContainerRole role) {
  switch (role) {
    case bindings::ContainerRole::inbox: return "inbox";
    case bindings::ContainerRole::archive: return "archive";
    case bindings::ContainerRole::sent: return "sent";
    case bindings::ContainerRole::drafts: return "drafts";
    case bindings::ContainerRole::trash: return "trash";
    case bindings::ContainerRole::junk: return "junk";
    case bindings::ContainerRole::snoozed: return "snoozed";
  }
  return "";
}

int accountPosition(CommandId command) {
  switch (command) {
    case CommandId::goToAccount1: return 1;
    case CommandId::goToAccount2: return 2;
    case CommandId::goToAccount3: return 3;
    case CommandId::goToAccount4: return 4;
    case CommandId::goToAccount5: return 5;
    case CommandId::goToAccount6: return 6;
    case CommandId::goToAccount7: return 7;
    case CommandId::goToAccount8: return 8;
    case CommandId::goToAccount9: return 9;
    default: return 0;
  }
}

bool isTextWidget(const QWidget* widget) {
  return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
         qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
         (qobject_cast<const QComboBox*>(widget) && static_cast<const QComboBox*>(widget)->isEditable());
}

// Whether the focused text field can undo (or redo) its typing; none when the keyboard is not in one.
std::optional<bool> fieldHistory(bool redo) {
  QWidget* focus = QApplication::focusWidget();
  if (auto* line = qobject_cast<QLineEdit*>(focus))
    return !line->isReadOnly() && (redo ? line->isRedoAvailable() : line->isUndoAvailable());
  const QTextDocument* document = nullptr;
  bool readOnly = false;
  if (auto* text = qobject_cast<QTextEdit*>(focus)) {
    document = text->document();
    readOnly = text->isReadOnly();
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) {
    document = plain->document();
    readOnly = plain->isReadOnly();
  }
  if (!document) return std::nullopt;
  return !readOnly && (redo ? document->isRedoAvailable() : document->isUndoAvailable());
}

}  // namespace

// --- Routing ---------------------------------------------------------------------------------

void MainWindowController::perform(CommandId command) {
  const auto* info = registry_->info(command);
  if (info && info->group == bindings::CommandGroup::help && command != CommandId::checkForUpdates) {
    if (auto link = bindings::commandUrl(command)) {
      const QUrl url(QString::fromStdString(*link));
      if (url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")))
        QDesktopServices::openUrl(url);
    }
    return;
  }
  if (triagePanel_ && command != CommandId::triagePanel) closeTriagePanel();
  if (info && info->unavailable) {
    showToast(QString::fromStdString(*info->unavailable), false);
    return;
  }
  if (compose_ && compose_->signatureEditor() && !accountPosition(command) && command != CommandId::settings &&
      command != CommandId::checkForUpdates) {
    if (compose_->performInSignatureEditor(command)) return;
  }
  if ((info && info->group == bindings::CommandGroup::mailbox) || command == CommandId::checkForUpdates) {
    if (mailbox_) {
      if (auto reason = mailbox_->unavailableReason(command))
        showToast(QString::fromStdString(*reason), false);
      else
        mailbox_->perform(command);
      return;
    }
    switch (command) {
      case CommandId::refresh: showToast(QStringLiteral("Sync isn't running"), false); break;
      case CommandId::checkForUpdates: showToast(QStringLiteral("Updates are off in this build"), false); break;
      case CommandId::settings: showToast(QStringLiteral("Settings isn't available"), false); break;
      default: showToast(QStringLiteral("Signing in isn't available in this build"), false); break;
    }
    return;
  }
  if (info && info->scope == bindings::CommandScope::core) {
    (void)runThreadCommand(command, targetThreads(), true, false);
    return;
  }
  if (compose_ && compose_->performCompose(command)) return;

  if (const int position = accountPosition(command)) return goToAccount(position);
  switch (command) {
    case CommandId::nextThread: return stepThread(1);
    case CommandId::previousThread: return stepThread(-1);
    case CommandId::extendSelectionDown:
    case CommandId::extendSelectionUp: {
      if (isThreadOpen_ || !list_->model() || list_->model()->count() == 0) return;
      const int step = command == CommandId::extendSelectionDown ? 1 : -1;
      list_->check(list_->cursor());
      list_->moveCursor(std::clamp<int>(list_->cursor() + step, 0, static_cast<int>(list_->model()->count()) - 1));
      list_->check(list_->cursor());
      return;
    }
    case CommandId::openThread:
      if (list_->model()) openThread(list_->cursor());
      return;
    case CommandId::nextMessage:
    case CommandId::previousMessage:
      if (isThreadOpen_ && threadPane_)
        threadPane_->renderCurrent(threadPane_->currentIndex() + (command == CommandId::nextMessage ? 1 : -1));
      return;
    case CommandId::back: return goBack();
    case CommandId::nextSplit:
    case CommandId::previousSplit:
      if (const auto* split = source_.split())
        showSource(Source::inbox(InboxSplit::stepped(command == CommandId::nextSplit ? 1 : -1, *split)), true);
      return;
    case CommandId::nextPane:
    case CommandId::previousPane: return switchPane();
    case CommandId::goInbox: return showSource(Source::inbox(), true);
    case CommandId::goSnoozed: return goToFolder(bindings::ContainerRole::snoozed);
    case CommandId::goSent: return goToFolder(bindings::ContainerRole::sent);
    case CommandId::goDrafts: return goToFolder(bindings::ContainerRole::drafts);
    case CommandId::goArchive: return goToFolder(bindings::ContainerRole::archive);
    case CommandId::goTrash: return goToFolder(bindings::ContainerRole::trash);
    case CommandId::select: {
      if (!list_->model() || list_->model()->count() == 0) return;
      list_->toggleCheck(list_->cursor());
      list_->moveCursor(std::min<int>(list_->cursor() + 1, static_cast<int>(list_->model()->count()) - 1));
      return;
    }
    case CommandId::selectAll: {
      if (isThreadOpen_) return showToast(QStringLiteral("Select all works in the list."), false);
      const auto& model = list_->model();
      const bool synthetic = model && std::holds_alternative<bindings::ViewSpec::Synthetic>(model->spec().value);
      if (list_->allVisibleChecked() && model && !synthetic && !list_->allChecked())
        return perform(CommandId::selectAllInView);
      list_->checkVisible();
      return;
    }
    case CommandId::selectAllInView: {
      if (isThreadOpen_) return showToast(QStringLiteral("Select all works in the list."), false);
      const auto& model = list_->model();
      if (model && !std::holds_alternative<bindings::ViewSpec::Synthetic>(model->spec().value)) {
        if (!list_->checkAll()) showToast(QStringLiteral("The list isn't ready yet. Try again."), false);
        return;
      }
      QString text = QStringLiteral("This list can't select everything.");
      if (auto key = registry_->key(CommandId::selectAll))
        text += QLatin1Char(' ') + QString::fromStdString(*key) + QStringLiteral(" selects what is on screen.");
      return showToast(text, false);
    }
    case CommandId::undo: return undoLast();
    case CommandId::redo: return redoLast();
    case CommandId::toggleSidebar: {
      setSidebarCollapsed(!sidebarCollapsed());
      return;
    }
    case CommandId::toggleDensity: {
      // The choice is read back from the settings it is written to, so that each toggle flips it.
      if (options_.defaults) {
        const bool twoLines = options_.defaults->integer(shell::Theme::rowLinesKey).value_or(0) == 1;
        (void)options_.defaults->setInteger(shell::Theme::rowLinesKey, twoLines ? 0 : 1);
      }
      emit shell::Theme::notifier().densityChanged();
      return;
    }
    case CommandId::showMainWindow: return showAndActivate();
    case CommandId::hideSummary: {
      auto threads = targetThreads();
      if (threads.empty() || !core_) return;
      if (auto hidden = core_->hideSummary(threads.front()); hidden && *hidden) summaryHidden(threads.front());
      return;
    }
    case CommandId::reportSummary: {
      auto threads = targetThreads();
      const QString none = QStringLiteral("There is no summary to report.");
      if (threads.empty() || !core_) return showToast(none, false);
      auto reported = core_->reportSummary(threads.front());
      if (!reported || !*reported) return showToast(none, false);
      summaryHidden(threads.front());
      return showToast(QStringLiteral("Thanks. The summary is hidden and your report stays on this computer."), false);
    }
    case CommandId::loadImages:
      if (isThreadOpen_ && threadPane_) threadPane_->loadImages();
      return;
    case CommandId::alwaysLoadImages:
      if (isThreadOpen_ && threadPane_) threadPane_->alwaysLoadImages();
      return;
    case CommandId::search: return focusSearchField();
    case CommandId::searchSender: return searchBySender();
    case CommandId::commandPalette: return showPalette(QString());
    case CommandId::moveToFolder: return openMovePicker();
    case CommandId::labelPicker: return openLabelPicker();
    case CommandId::triagePanel: return openTriagePanel();
    case CommandId::whyHere: return whyHere();
    case CommandId::newRule: return newRule();
    case CommandId::shortcutSheet: return showShortcutSheet();
    case CommandId::quickLookAttachment:
    case CommandId::openAttachment:
    case CommandId::saveAttachments: return runAttachmentCommand(command, std::nullopt);
    case CommandId::searchServer:
      if (core_ && search_) return search_->searchServer(*core_);
      return showToast(QStringLiteral("Type a search first, then search the server for it"), false);
    default:
      return;
  }
}

std::vector<std::int64_t> MainWindowController::targetThreads() {
  if (isThreadOpen_ && openThreadId_) return {*openThreadId_};
  return list_->targetThreads();
}

std::optional<std::int64_t> MainWindowController::currentFolder() const {
  if (search_) return std::nullopt;
  if (const auto* container = source_.container()) return container->id;
  if (source_.label()) return std::nullopt;
  for (const auto& container : containers_)
    if (container.role == bindings::ContainerRole::inbox) return container.id;
  return std::nullopt;
}

void MainWindowController::stepThread(int step) {
  const auto interval = platform::Signposts::interaction().beginInterval(platform::Signposts::Name::CursorMove);
  steppingThreads_ = true;
  const auto& model = list_->model();
  if (model && model->count() > 0)
    list_->moveCursor(std::clamp<int>(list_->cursor() + step, 0, static_cast<int>(model->count()) - 1));
  if (isThreadOpen_ && model) openThread(list_->cursor());
  steppingThreads_ = false;
  homeCursorOnOpenThread();
  displayNow();
  platform::Signposts::interaction().endInterval(interval);
}

void MainWindowController::goBack() {
  if (isThreadOpen_) return closeThread();
  if (!list_->checked().empty()) return clearChecks();
  if (search_) return endSearch(true);
  if (source_.container() || source_.label()) return showSource(Source::inbox(), true);
}

void MainWindowController::clearChecks() { list_->setChecked({}); }

void MainWindowController::goToFolder(bindings::ContainerRole role) {
  for (const auto& container : containers_)
    if (container.role == role) return showSource(Source{container}, true);
  showToast(QStringLiteral("This account has no ") + QString::fromStdString(roleName(role)) + QStringLiteral(" folder"), false);
}

void MainWindowController::goToAccount(int position) {
  std::vector<bindings::AccountInfo> accounts;
  if (core_)
    if (auto read = core_->accounts()) accounts = std::move(*read);
  if (position >= 1 && position <= static_cast<int>(accounts.size()))
    return switchAccount(accounts[static_cast<std::size_t>(position - 1)].id);
  showToast(accounts.empty() ? QStringLiteral("There is no account yet")
                             : QStringLiteral("There is no account ") + QString::number(position),
            false);
}

void MainWindowController::switchPane() {
  QWidget* focus = QApplication::focusWidget();
  const bool inSidebar = focus && (focus == sidebar_->table() || sidebar_->isAncestorOf(focus));
  if (inSidebar || sidebarCollapsed())
    focusMain();
  else
    sidebar_->table()->setFocus();
}

void MainWindowController::summaryHidden(std::int64_t thread) {
  details_.erase(thread);
  if (!isThreadOpen_ || openThreadId_ != thread || !threadPane_ || !core_) return;
  if (auto detail = core_->thread(thread)) {
    // The person hid it: it goes from the pane now, whatever the store says of it.
    detail->summary.reset();
    threadPane_->refresh(*detail);
  }
}

bool MainWindowController::isDraftsFolder(std::optional<std::int64_t> folder) const {
  if (!folder) return false;
  for (const auto& container : containers_)
    if (container.id == *folder) return container.role == bindings::ContainerRole::drafts;
  return false;
}

void MainWindowController::followCursor() {
  if (!isThreadOpen_) return;
  if (list_->cursorThread() && list_->cursorThread() == openThreadId_) return;
  if (list_->model() && list_->model()->count() > 0)
    openThread(list_->cursor());
  else
    closeThread();
}

// --- Thread commands, undo and redo ----------------------------------------------------------------

void MainWindowController::pushDone(Done entry) {
  if (undoStack_.size() >= kUndoCap) undoStack_.erase(undoStack_.begin());
  undoStack_.push_back(std::move(entry));
}

bool MainWindowController::runThreadCommand(CommandId command, std::vector<std::int64_t> threads, bool recordUndo,
                                            bool fromRedo, std::optional<std::optional<std::int64_t>> givenFolder,
                                            std::optional<bindings::Destination> destination,
                                            std::optional<std::int64_t> labelShown) {
  restoring_.clear();
  const auto* info = registry_->info(command);
  if (!core_ || threads.empty()) {
    if (info && info->needsThreads) showToast(QStringLiteral("Nothing selected"), false);
    return true;
  }
  std::optional<std::int64_t> folder;
  if (givenFolder)
    folder = *givenFolder;
  else if (const auto* container = source_.container(); container && !search_)
    folder = container->id;

  if (command == CommandId::trash && isDraftsFolder(folder) && compose_ && compose_->composer() &&
      std::find(threads.begin(), threads.end(), compose_->composer()->detail().thread) != threads.end()) {
    auto* composer = compose_->composer();
    if (composer->saveNow()) {
      (void)compose_->closeComposer(false);
    } else if (!composer->warnedUnsavedForDelete) {
      composer->warnedUnsavedForDelete = true;
      showToast(QStringLiteral("Couldn't save this draft. Delete again to delete it without your last changes."), false);
      return false;
    } else {
      (void)compose_->closeComposer(false);
    }
  }

  const auto interval = platform::Signposts::interaction().beginInterval(platform::Signposts::Name::Command);
  std::expected<bindings::CommandOutcome, bindings::Failure<bindings::CoreError>> outcome =
      destination ? core_->moveThreads(threads, *destination, folder, labelShown)
                  : core_->runCommand(command, threads, folder);
  if (!outcome) {
    const std::string verb = destination ? "move" : (info ? ascii_lower(info->title) : "do that");
    showToast(QString::fromStdString("Couldn't " + verb + ": " + shell::failureReason(outcome.error(), "Window")), false);
  } else {
    if (list_->model()) list_->model()->applyPendingChanges();
    clearChecks();
    if (command == CommandId::archive || command == CommandId::trash || command == CommandId::moveToFolder)
      cleared_ += static_cast<std::int64_t>(threads.size());
    if (recordUndo && outcome->undoToken) {
      pushDone(Done{*outcome->undoToken, command, threads, outcome->message, std::nullopt, folder, std::nullopt,
                    destination, labelShown});
      if (!fromRedo) redoStack_.clear();
    }
    followCursor();
    QString text = QString::fromStdString(outcome->message);
    if (outcome->undoToken && isOffline()) text += QStringLiteral(" · syncs when you're back online");
    showToast(text, outcome->undoToken.has_value());
  }
  displayNow();
  platform::Signposts::interaction().endInterval(interval);
  return true;
}

void MainWindowController::undoLast() {
  restoring_.clear();
  if (!core_ || undoStack_.empty()) {
    showToast(QStringLiteral("Nothing to undo"), false);
    return;
  }
  Done entry = std::move(undoStack_.back());
  undoStack_.pop_back();
  auto outcome = core_->undo(entry.token);
  if (!outcome) {
    showToast(QString::fromStdString("Couldn't undo: " + shell::failureReason(outcome.error(), "Window")), false);
    displayNow();
    return;
  }
  if (list_->model()) list_->model()->applyPendingChanges();
  const bool tooLate = *outcome == bindings::UndoOutcome::tooLate;
  if (entry.command == CommandId::discardDraft && !entry.draft) {
    showToast(tooLate ? QStringLiteral("It's already gone from the server") : QStringLiteral("Draft restored"), false);
    reloadOpenThread();
  } else if (entry.draft) {
    if (tooLate) {
      showToast(QStringLiteral("It's already on its way"), false);
    } else {
      showToast(entry.command == CommandId::send ? QStringLiteral("Send cancelled. Your draft is back.")
                                                 : QStringLiteral("Draft restored"),
                false);
      if (auto draft = core_->draft(*entry.draft); draft && compose_)
        compose_->presentComposer(*draft, draft->kind != bindings::ComposeKind::new_ && isThreadOpen_ &&
                                              openThreadId_ == draft->thread);
    }
  } else if (tooLate) {
    showToast(QStringLiteral("Too late to undo all of it"), false);
  } else {
    redoStack_.push_back(Redo{entry.command, entry.threads, entry.folder, entry.label, entry.destination, entry.labelShown});
    if (entry.label && paletteShown_) paletteView_->reloadPicker();
    // The list may hear of the threads' return only later, or hear of it twice (a thread that
    // changes is taken out and put back, and the cursor stays at its index, on the row after it):
    // until the next key the cursor goes back to them from the row it was on.
    restoring_ = entry.threads;
    restoringFrom_ = list_->cursorThread();
    keepCursorOnRestored();
    showToast(QString::fromStdString("Undone: " + entry.message), false);
  }
  displayNow();
}

void MainWindowController::keepCursorOnRestored() {
  if (restoring_.empty() || homingRestored_) return;
  const auto cursor = list_->cursorThread();
  if (cursor && std::find(restoring_.begin(), restoring_.end(), *cursor) != restoring_.end()) return;
  // Moved elsewhere by the person: the restored threads no longer take it.
  if (cursor && cursor != restoringFrom_) {
    restoring_.clear();
    return;
  }
  homingRestored_ = true;  // opening the thread the cursor lands on changes the list again
  const std::vector<std::int64_t> threads = restoring_;
  cursorOntoRestored(threads);
  homingRestored_ = false;
}

void MainWindowController::cursorOntoRestored(const std::vector<std::int64_t>& threads) {
  // The list keeps the cursor on the row it was on, which is the one after a thread that comes
  // back above it: a second archive would take that one. The cursor goes to the first of the
  // undone threads the list shows, and an open thread gives way to it.
  const auto& model = list_->model();
  if (!model) return;
  std::optional<std::int64_t> first;
  for (const std::int64_t thread : threads) {
    for (const std::int64_t near : {static_cast<std::int64_t>(list_->cursor()), std::int64_t{0}}) {
      if (auto found = model->indexOfThread(thread, near)) {
        if (!first || *found < *first) first = *found;
        break;
      }
    }
  }
  if (!first) return;
  // Opened, the thread moves the cursor onto itself (moved first, the cursor went back to the
  // open thread).
  if (isThreadOpen_)
    openThread(*first);
  else
    list_->moveCursor(static_cast<int>(*first));
}

void MainWindowController::redoLast() {
  if (redoStack_.empty()) return;
  Redo entry = std::move(redoStack_.back());
  redoStack_.pop_back();
  if (entry.label) {
    applyLabel(entry.label->first, entry.label->second, entry.threads, true);
    return;
  }
  if (!runThreadCommand(entry.command, entry.threads, true, true, entry.folder, entry.destination, entry.labelShown))
    redoStack_.push_back(std::move(entry));
}

void MainWindowController::undo() {
  QWidget* focus = QApplication::focusWidget();
  if (auto* line = qobject_cast<QLineEdit*>(focus)) return line->undo();
  if (auto* text = qobject_cast<QTextEdit*>(focus)) return text->undo();
  if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) return plain->undo();
  perform(CommandId::undo);
}

void MainWindowController::redo() {
  QWidget* focus = QApplication::focusWidget();
  if (auto* line = qobject_cast<QLineEdit*>(focus)) return line->redo();
  if (auto* text = qobject_cast<QTextEdit*>(focus)) return text->redo();
  if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) return plain->redo();
  perform(CommandId::redo);
}

bool MainWindowController::canUndo() {
  if (const auto field = fieldHistory(false)) return *field;
  return core_ && !undoStack_.empty();
}

bool MainWindowController::canRedo() {
  if (const auto field = fieldHistory(true)) return *field;
  return !redoStack_.empty();
}

// --- Dragging threads onto the sidebar ------------------------------------------------------------

void MainWindowController::prepareDrag() {
  dragFolder_.reset();
  dragLabel_.reset();
  if (!search_) {
    if (const auto* container = source_.container()) dragFolder_ = container->id;
    if (const auto* label = source_.label()) dragLabel_ = label->id;
  }
  dragDestinations_.clear();
  if (!core_ || !account_) return;
  auto destinations = core_->moveDestinations(*account_, currentFolder(), dragLabel_);
  if (destinations) dragDestinations_ = std::move(*destinations);
}

std::optional<bindings::Destination> MainWindowController::dropDestination(
    const shell::sidebar::SidebarViewController::Row& row) const {
  for (const auto& candidate : dragDestinations_) {
    const auto& value = candidate.destination.value;
    if (const auto* folder = row.folder()) {
      if (folder->role) {
        if (const auto* role = std::get_if<bindings::Destination::Role>(&value); role && role->role == *folder->role)
          return candidate.destination;
      } else if (const auto* id = std::get_if<bindings::Destination::Folder>(&value); id && id->id == folder->id) {
        return candidate.destination;
      }
    } else if (const auto* label = row.label()) {
      if (const auto* id = std::get_if<bindings::Destination::Label>(&value); id && id->id == label->id)
        return candidate.destination;
    }
  }
  return std::nullopt;
}

// --- Keys -----------------------------------------------------------------------------------------

bool MainWindowController::focusIsText() const { return isTextWidget(QApplication::focusWidget()); }

bool MainWindowController::focusInSidebar() const {
  QWidget* focus = QApplication::focusWidget();
  return focus && focus == sidebar_->table();
}

bool MainWindowController::handleKey(const shell::KeyStroke& stroke) {
  // A key is the person going on: an undone thread that comes back later no longer takes the cursor.
  restoring_.clear();
  if (paletteShown_) {
    if (!stroke.command) return false;
    if (stroke.key == "k") {
      closePalette();
      return true;
    }
    return false;
  }
  if (sheet_) {
    if (stroke.command) return false;
    if (stroke.key == "Escape" || stroke.key == "?") closeShortcutSheet();
    return true;
  }
  if (triagePanel_) return triagePanelKey(stroke);
  if (compose_ && compose_->signatureEditor()) return compose_->signatureEditorKeyDown(stroke);
  QWidget* focus = QApplication::focusWidget();
  if (compose_ && compose_->composer() && (compose_->composeSheet() || focusInComposer())) {
    if (stroke.key == "Escape" && !stroke.command) {
      compose_->escapeInComposer();
      return true;
    }
    if (!stroke.command && !stroke.control) return false;
    auto match = registry_->match(stroke, std::nullopt, shell::FocusContext::compose);
    const auto* command = std::get_if<shell::CommandRegistry::Match::Command>(&match.value);
    if (!command) return false;
    if ((command->id == CommandId::undo || command->id == CommandId::redo) && isTextWidget(focus)) return false;
    // With text selected the palette opens on what one does with a selection: linking it.
    if (command->id == CommandId::commandPalette && compose_->composer()->editor()->textCursor().hasSelection()) {
      showPalette(QStringLiteral("add link"));
      return true;
    }
    performKey(stroke, command->id);
    return true;
  }
  // In a text field the text-editing keys edit text (Ctrl+A selects the field's text, not threads).
  if (isTextWidget(focus)) return false;
  if (focusInSidebar() && !stroke.command && (stroke.key == "Up" || stroke.key == "Down" || stroke.key == "Return"))
    return false;

  auto match = registry_->match(stroke, chordPrefix_, isThreadOpen_ ? shell::FocusContext::thread : shell::FocusContext::list);
  if (const auto* command = std::get_if<shell::CommandRegistry::Match::Command>(&match.value)) {
    clearChord();
    if (command->id == CommandId::trash && stroke.key == "Delete" && compose_ && compose_->composer()) {
      showToast(QStringLiteral("Backspace doesn't delete a conversation while you're writing in it. Use #."), false);
      return true;
    }
    performKey(stroke, command->id);
    return true;
  }
  if (const auto* prefix = std::get_if<shell::CommandRegistry::Match::Prefix>(&match.value)) {
    setChordPrefix(prefix->key);
    return true;
  }
  if (chordPrefix_) {
    clearChord();
    return !stroke.command;
  }
  return false;
}

void MainWindowController::performKey(const shell::KeyStroke& stroke, CommandId command) {
  if (stroke.command || stroke.control) {
    const auto* info = registry_->info(command);
    if (info && !validateCommand(*info)) {
      QApplication::beep();
      return;
    }
  }
  perform(command);
}

void MainWindowController::setChordPrefix(const std::optional<std::string>& prefix) {
  chordPrefix_ = prefix;
  status_->setChordHint(prefix ? registry_->chordHint(*prefix) : std::nullopt);
  chordTimer_.reset();
  if (!prefix) return;
  QPointer<MainWindowController> weak(this);
  chordTimer_ = options_.timers->once(kChordExpiry, [weak] {
    if (weak) weak->chordExpired();
  });
}

void MainWindowController::chordExpired() {
  chordPrefix_.reset();
  status_->setChordHint(std::nullopt);
  // The timer that called this is released on the next turn (it may be running now).
  QPointer<MainWindowController> weak(this);
  QMetaObject::invokeMethod(this, [weak] {
    if (weak && !weak->chordPrefix_) weak->chordTimer_.reset();
  }, Qt::QueuedConnection);
}

void MainWindowController::clearChord() {
  if (!chordPrefix_ && !chordTimer_) return;
  chordPrefix_.reset();
  status_->setChordHint(std::nullopt);
  chordTimer_.reset();
}

// Keys typed into a mail body reach this filter also on the web engine's own items, built without
// type information: the sanitizer's type check is not run on the object asked whether it is a
// widget (only what it answers is used).
__attribute__((no_sanitize("vptr"))) bool MainWindowController::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) return QMainWindow::eventFilter(watched, event);
  if (watched == nullptr || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  if (widget->window() != this || !isActiveWindow()) return false;
  // A key press comes first as a shortcut override: the window decides there, so that a key it
  // uses never reaches a menu shortcut, and the press that follows takes that decision.
  auto* key = static_cast<QKeyEvent*>(event);
  if (type == QEvent::KeyPress && pressDecision_) {
    const bool used = *pressDecision_;
    pressDecision_.reset();
    return used;
  }
  auto stroke = shell::KeyStroke::fromEvent(*key);
  const bool used = stroke && handleKey(*stroke);
  if (type == QEvent::ShortcutOverride) {
    pressDecision_ = used;
    if (used) event->accept();
    // A key the window leaves may be a menu item's shortcut: the item is settled as its menu
    // would settle it before the shortcut is looked up.
    else if (auto* bar = menuBar()) shell::MainMenu::validateShortcut(*bar, *key, *registry_, *this);
  }
  return used;
}

// --- Menu validation -----------------------------------------------------------------------------------

bool MainWindowController::validateCommand(const bindings::CommandInfo& command, QAction* item) {
  if (command.unavailable) return false;
  if (const int position = accountPosition(command.id)) {
    std::vector<bindings::AccountInfo> accounts;
    if (core_)
      if (auto read = core_->accounts()) accounts = std::move(*read);
    const auto index = static_cast<std::size_t>(position - 1);
    if (index >= accounts.size()) {
      if (item) item->setVisible(false);
      return false;
    }
    if (item) {
      item->setVisible(true);
      const auto& account = accounts[index];
      item->setText(QString::fromStdString(account.label ? *account.label : account.email));
      item->setCheckable(true);
      item->setChecked(account_ && *account_ == account.id);
    }
    return true;
  }
  if (command.id == CommandId::checkForUpdates || command.group == bindings::CommandGroup::mailbox) {
    std::optional<std::string> reason =
        mailbox_ ? mailbox_->unavailableReason(command.id) : std::optional<std::string>("Updates are off in this build");
    if (item && command.id == CommandId::checkForUpdates)
      item->setToolTip(reason ? QString::fromStdString(*reason) : QString());
    return !reason;
  }
  // The window's own history; the Edit menu's items also answer for a focused text field's.
  if (command.id == CommandId::undo) return core_ && !undoStack_.empty();
  if (command.id == CommandId::redo) return !redoStack_.empty();
  if (command.id == CommandId::quickLookAttachment || command.id == CommandId::openAttachment ||
      command.id == CommandId::saveAttachments)
    return isThreadOpen_ && threadPane_ && !threadPane_->currentAttachments().empty();
  if (command.needsThreads) {
    if (isThreadOpen_ && openThreadId_) return true;
    return !list_->targetThreads().empty();
  }
  if (command.id == CommandId::discardDraft) {
    if (compose_ && compose_->composer()) return true;
    return currentDraftMessage().has_value();
  }
  // Send and Send and archive belong with the composer's own commands: nothing to run while
  // nothing is being written.
  if (shell::ComposeFlow::composeMenuCommands().contains(command.id))
    return compose_ && (compose_->composer() || compose_->signatureEditor());
  return true;
}

}  // namespace velmorant::window

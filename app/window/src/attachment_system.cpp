#include "velmorant/window/attachment_system.hpp"

#include <memory>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QScreen>
#include <QStandardPaths>

#include <velmorant/shell/commands/key_stroke.hpp>
#include <velmorant/shell/reader/attachment_strip.hpp>
#include <velmorant/shell/reader/thread_view_controller.hpp>

#include "velmorant/window/attachment_preview.hpp"
#include "velmorant/window/main_window_controller.hpp"

namespace velmorant::window {

using bindings::CommandId;

namespace {
// How long the file manager may take to answer before the folder is opened instead.
constexpr int kRevealTimeoutMs = 3000;
}  // namespace

AttachmentSystem::AttachmentSystem(MainWindowController* window) : window_(window) {}

AttachmentSystem::~AttachmentSystem() {
  if (preview_) preview_->onClosed = nullptr;
  delete preview_.data();
}

bool AttachmentSystem::isPreviewing() const { return preview_ && preview_->isVisible(); }

void AttachmentSystem::preview(const QList<QUrl>& files, int index) {
  if (!window_) return;
  if (!preview_) {
    preview_ = new AttachmentPreview(window_);
    auto* self = this;
    QPointer<MainWindowController> window = window_;
    preview_->onKey = [self, window](QKeyEvent* event, const QUrl& file) {
      return window && self->previewKey(event, file);
    };
    preview_->onQuit = [window] {
      if (window) window->quit();
    };
    preview_->onMoved = [window](const QUrl& file) {
      if (!window) return;
      if (auto* actions = window->attachmentActionsIfReady()) actions->notePreviewed(file);
    };
    // Closed, the preview hands the keyboard back to its window and to the widget that had it; a
    // desktop without a window manager would leave no window taking keys.
    preview_->onClosed = [self, window] {
      if (!window || !window->isVisible()) return;
      if (self->returnFocus_ && self->returnFocus_->window() == window) {
        self->returnFocus_->setFocus(Qt::ActiveWindowFocusReason);
      }
      window->activateWindow();
    };
  }
  preview_->setFiles(files, index);
  if (!preview_->isVisible()) {
    returnFocus_ = QApplication::focusWidget();
    // Over its window, on the window's screen (not wherever the desktop starts new windows).
    QRect frame(QPoint(), preview_->size());
    frame.moveCenter(window_->frameGeometry().center());
    if (const QScreen* screen = window_->screen()) {
      frame = MainWindowController::placedOnScreen(frame, screen->availableGeometry(), preview_->minimumSize());
    }
    preview_->move(frame.topLeft());
    preview_->show();
    preview_->raise();
    preview_->activateWindow();
  }
}

void AttachmentSystem::closePreview() {
  if (preview_) preview_->hide();
}

void AttachmentSystem::open(const QUrl& file) {
  if (!models::openWithDefaultApplication(file) && window_)
    window_->showToast(QStringLiteral("Couldn't open ") + file.fileName(), false);
}

void AttachmentSystem::reveal(const QUrl& file) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{file.toString()} << QString();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected() && bus.call(call, QDBus::Block, kRevealTimeoutMs).type() == QDBusMessage::ReplyMessage) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath()));
}

void AttachmentSystem::chooseDestination(const QStringList& names,
                                         std::function<void(std::optional<models::AttachmentDestination>)> done) {
  if (!window_ || names.isEmpty()) return done(std::nullopt);
  auto* dialog = new QFileDialog(window_);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
  const bool one = names.size() == 1;
  if (one) {
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(names.front());
  } else {
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Save"));
    dialog->setWindowTitle(QStringLiteral("Choose where to save ") + QString::number(names.size()) +
                           QStringLiteral(" attachments"));
  }
  auto pending = std::make_shared<std::function<void(std::optional<models::AttachmentDestination>)>>(std::move(done));
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, one, pending](int result) {
    if (!*pending) return;
    auto finish = std::move(*pending);
    *pending = nullptr;
    const auto urls = dialog->selectedUrls();
    if (result != QDialog::Accepted || urls.isEmpty() || !urls.front().isLocalFile()) return finish(std::nullopt);
    finish(one ? models::AttachmentDestination::file(urls.front())
               : models::AttachmentDestination::folder(urls.front()));
  });
  dialog_ = dialog;
  dialog->open();
}

void AttachmentSystem::show(const QString& message) {
  if (window_) window_->showToast(message, false);
}

void AttachmentSystem::attachmentStateChanged(models::AttachmentId id, models::AttachmentChipModel::State state) {
  if (!window_ || !window_->isThreadOpen()) return;
  auto* pane = window_->threadPane();
  pane->attachmentStates[id] = state;
  if (auto* strip = pane->attachments()) strip->setState(id, state);
}

bool AttachmentSystem::previewKey(QKeyEvent* event, const QUrl& file) {
  if (!window_ || !file.isValid()) return false;
  const auto stroke = shell::KeyStroke::fromEvent(*event);
  if (!stroke) return false;
  const auto match = window_->registry().match(*stroke, std::nullopt, shell::FocusContext::thread);
  const auto* command = std::get_if<shell::CommandRegistry::Match::Command>(&match.value);
  if (!command || (command->id != CommandId::openAttachment && command->id != CommandId::saveAttachments)) return false;
  auto* actions = window_->attachmentActionsIfReady();
  if (!actions) return false;
  actions->notePreviewed(file);
  const auto id = actions->attachmentId(file);
  if (!id) return false;
  window_->runAttachmentCommand(command->id, *id);
  return true;
}

}  // namespace velmorant::window

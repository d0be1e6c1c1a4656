#include "velmorant/shell/compose/compose_flow.hpp"

#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include <velmorant/platform/signposts.hpp>
#include <velmorant/text/bidi_isolate.hpp>

#include "velmorant/shell/commands/command_registry.hpp"
#include "velmorant/shell/session/quit_wait.hpp"
#include "velmorant/shell/theme/theme.hpp"
#include "velmorant/shell/text/failure_reason.hpp"

namespace velmorant::shell {
namespace {

using bindings::CommandId;

// Ends a signpost interval when the operation returns, whichever way.
class Interval {
 public:
  explicit Interval(const char* name)
      : interval_(platform::Signposts::interaction().beginInterval(name)) {}
  ~Interval() { platform::Signposts::interaction().endInterval(interval_); }
  Interval(const Interval&) = delete;
  Interval& operator=(const Interval&) = delete;

 private:
  platform::SignpostInterval interval_;
};

bool isNotFound(const bindings::Failure<bindings::CoreError>& failure) {
  const auto* error = std::get_if<bindings::CoreError>(&failure);
  return error != nullptr && std::holds_alternative<bindings::CoreError::NotFound>(error->value);
}

}  // namespace

// What went wrong, in the words a person reads (the settings' wording: "drafts folder isn't set up",
// never the interface's own names).
QString failureText(const bindings::Failure<bindings::CoreError>& failure) {
  return QString::fromStdString(failureReason(failure));
}

// --- Sheet --------------------------------------------------------------------------------------

ComposeSheetHost::ComposeSheetHost(QWidget* content, int width, int height, QWidget* parent)
    : QWidget(parent), panel_(new QWidget(this)), content_(content), width_(width), height_(height) {
  setAttribute(Qt::WA_NoMousePropagation);
  setAccessibleName(QStringLiteral("Sheet"));
  auto* layout = new QVBoxLayout(panel_);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->addWidget(content);
  panel_->setAutoFillBackground(false);
  panel_->installEventFilter(this);
  if (parent != nullptr) {
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
  place();
}

void ComposeSheetHost::place() {
  // Top 16 below the host's top, the given width unless the window is narrower, the given height
  // unless the window is shorter: then 16 is kept beside and below the panel, so no part of it is
  // cut off at the window's edges.
  const int width = std::max(0, std::min(width_, this->width() - 32));
  const int height = std::max(0, std::min(height_, this->height() - 32));
  panel_->setGeometry((this->width() - width) / 2, 16, width, height);
}

void ComposeSheetHost::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

bool ComposeSheetHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  if (watched == panel_ && event->type() == QEvent::Paint) {
    QPainter painter(panel_);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(panel_->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    painter.fillPath(path, Theme::surfaceList().resolve());
    painter.setPen(QPen(Theme::separator().resolve(), 1));
    painter.drawPath(path);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void ComposeSheetHost::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor dim = Theme::isDark(Theme::appearance()) ? QColor::fromRgbF(0, 0, 0, 0.5f)
                                                        : QColor::fromRgbF(20 / 255.0f, 18 / 255.0f, 15 / 255.0f, 0.28f);
  painter.fillRect(rect(), dim);
}

void ComposeSheetHost::mousePressEvent(QMouseEvent* event) { event->accept(); }

void pushCapped(std::vector<ComposeDone>& stack, ComposeDone entry) {
  stack.push_back(std::move(entry));
  if (stack.size() > 50) stack.erase(stack.begin());
}

// --- Core ---------------------------------------------------------------------------------------

ComposerCore::Result<bindings::ComposeDetail> ComposeFlowCore::openCompose(const bindings::ComposeSpec& spec) const {
  return core().openCompose(spec);
}
ComposerCore::Result<bool> ComposeFlowCore::takeSignatureOffer(std::int64_t account) const {
  return core().takeSignatureOffer(account);
}
ComposerCore::Result<std::optional<std::string>> ComposeFlowCore::preSendWarning(std::int64_t draft,
                                                                                 const bindings::ComposeEdit& edit) const {
  return core().preSendWarning(draft, edit);
}
ComposerCore::Result<bindings::SendOutcome> ComposeFlowCore::sendDraft(std::int64_t draft,
                                                                       const bindings::ComposeEdit& edit,
                                                                       bool archive) const {
  return core().sendDraft(draft, edit, archive);
}
ComposerCore::Result<std::string> ComposeFlowCore::discardDraft(std::int64_t draft) const {
  return core().discardDraft(draft);
}
ComposerCore::Result<std::string> ComposeFlowCore::discardDraftMessage(std::int64_t thread, std::int64_t message) const {
  return core().discardDraftMessage(thread, message);
}
ComposerCore::Result<bool> ComposeFlowCore::closeDraft(std::int64_t draft) const { return core().closeDraft(draft); }
ComposerCore::Result<std::uint32_t> ComposeFlowCore::flushHeldSends() const { return core().flushHeldSends(); }
ComposerCore::Result<std::uint32_t> ComposeFlowCore::sendsPending() const { return core().sendsPending(); }
ComposerCore::Result<bindings::ComposeDoc> ComposeFlowCore::signature(std::int64_t account) const {
  return core().signature(account);
}
ComposerCore::Result<void> ComposeFlowCore::setSignature(std::int64_t account,
                                                         const std::optional<bindings::ComposeDoc>& doc,
                                                         const std::optional<std::int64_t>& openDraft) const {
  return core().setSignature(account, doc, openDraft);
}

// --- Flow ---------------------------------------------------------------------------------------

ComposeFlow::ComposeFlow(std::shared_ptr<const ComposeFlowCore> core, ComposeWindow& window, ComposerServices services)
    : core_(std::move(core)), window_(window), services_(std::move(services)) {}

ComposeFlow::~ComposeFlow() {
  delete composeSheet_.data();
  delete composer_.data();
  delete signatureSheet_.data();
}

const std::set<CommandId>& ComposeFlow::composerCommands() {
  static const std::set<CommandId> commands = {
      CommandId::attachFile,   CommandId::showCc,        CommandId::showBcc,     CommandId::editRecipients,
      CommandId::toggleQuote,  CommandId::removeQuote,   CommandId::toggleSignature, CommandId::addLink,
      CommandId::bold,         CommandId::italic,        CommandId::underline,   CommandId::bulletList,
      CommandId::numberedList, CommandId::quoteBlock,    CommandId::clearFormatting, CommandId::fontDefault,
      CommandId::fontSans,     CommandId::fontSerif,     CommandId::fontMono,    CommandId::sizeUp,
      CommandId::sizeDown,     CommandId::colorDefault,  CommandId::colorRed,    CommandId::colorOrange,
      CommandId::colorGreen,   CommandId::colorTeal,     CommandId::colorBlue,   CommandId::colorPurple};
  return commands;
}

const std::set<CommandId>& ComposeFlow::composeMenuCommands() {
  static const std::set<CommandId> commands = [] {
    std::set<CommandId> all = composerCommands();
    all.insert({CommandId::send, CommandId::sendAndArchive, CommandId::discardDraft});
    return all;
  }();
  return commands;
}

void ComposeFlow::toast(const QString& text, bool withUndo) { window_.showToast(text, withUndo); }

ComposeSheetHost* ComposeFlow::attachSheet(QWidget* content, int width, int height) {
  QWidget* area = window_.sheetArea();
  auto* host = new ComposeSheetHost(content, width, height, area);
  host->show();
  host->raise();
  return host;
}

bool ComposeFlow::performCompose(CommandId command) {
  switch (command) {
    case CommandId::compose: {
      const auto account = window_.currentAccount();
      if (!account) {
        toast(QStringLiteral("Sign in to write mail"));
      } else {
        startCompose(bindings::ComposeSpec{bindings::ComposeSpec::New{*account}}, false);
      }
      return true;
    }
    case CommandId::reply:
    case CommandId::replyAll:
    case CommandId::forward: {
      const auto target = window_.replyTargetMessage();
      if (!target) {
        toast(QStringLiteral("Nothing selected"));
        return true;
      }
      if (command == CommandId::forward) {
        startCompose(bindings::ComposeSpec{bindings::ComposeSpec::Forward{*target}}, true);
      } else {
        startCompose(bindings::ComposeSpec{bindings::ComposeSpec::Reply{*target, command == CommandId::replyAll}}, true);
      }
      return true;
    }
    case CommandId::send: sendComposer(false); return true;
    case CommandId::sendAndArchive: sendComposer(true); return true;
    case CommandId::discardDraft: discardComposer(); return true;
    case CommandId::editSignature: {
      const std::optional<std::int64_t> account =
          composer_ ? std::optional(composer_->detail().account) : window_.currentAccount();
      if (account) openSignatureEditor(*account);
      return true;
    }
    default: break;
  }
  if (composerCommands().contains(command)) {
    if (composer_) {
      composer_->perform(command);
    } else {
      toast(QStringLiteral("Nothing is being written"));
    }
    return true;
  }
  return false;
}

void ComposeFlow::startCompose(const bindings::ComposeSpec& spec, bool dock) {
  const Interval interval(dock ? "ComposeReplyOpen" : "ComposeOpen");
  if (!closeComposer(true)) return;
  auto detail = core_->openCompose(spec);
  if (!detail) {
    toast(QStringLiteral("Couldn't start the message: ") + failureText(detail.error()));
    return;
  }
  presentComposer(*detail, dock);
}

void ComposeFlow::presentComposer(const bindings::ComposeDetail& detail, bool dock) {
  if (!closeComposer(true)) return;
  auto* composer = new ComposerViewController(core_, detail,
                                              dock ? ComposerViewController::Host::dock : ComposerViewController::Host::sheet,
                                              services_);
  const QPointer<ComposeFlow> self(this);
  composer->onToast = [self](const QString& text) {
    if (self) self->toast(text);
  };
  composer->onCommand = [self](CommandId command) {
    if (self) self->window_.perform(command);
  };
  composer->onDockHeight = [self](int height) {
    if (self) self->window_.setDockHeight(height);
  };
  composer_ = composer;
  if (dock) {
    window_.dock(composer);
  } else {
    composeSheet_ = attachSheet(composer, 780, 672);
  }
  const auto offer = core_->takeSignatureOffer(detail.account);
  if (offer && *offer && !detail.signature) composer->showSignatureOffer(true);
  composer->focusFirstField();
}

void ComposeFlow::sendComposer(bool archive) {
  const Interval interval("ComposeSendCommit");
  if (!composer_) {
    toast(QStringLiteral("Nothing is being written"));
    return;
  }
  ComposerViewController& composer = *composer_;
  if (!composer.hasRecipients()) {
    composer.revealRecipients();
    toast(QStringLiteral("Add a recipient first"));
    return;
  }
  composer.commitTypedRecipients();
  if (composer.hasInvalidRecipient()) {
    composer.revealRecipients();
    toast(QStringLiteral("Fix the address marked in red"));
    return;
  }
  if (composer.addingFiles() > 0) {
    toast(QStringLiteral("Still adding a file. Send again in a moment."));
    return;
  }
  const bindings::ComposeEdit edit = composer.currentEdit();
  const std::int64_t draft = composer.detail().id;
  const auto warning = core_->preSendWarning(draft, edit);
  if (warning && *warning) {
    const QString text = QString::fromStdString(**warning);
    if (composer.nudge() != text) {
      composer.showNudge(text);
      return;
    }
  }
  const auto outcome = core_->sendDraft(draft, edit, archive);
  if (!outcome) {
    toast(QStringLiteral("Couldn't send: ") + failureText(outcome.error()));
    return;
  }
  QString recipients = QStringLiteral("your recipients");
  if (!edit.to.empty()) {
    const bindings::MailAddress& first = edit.to.front();
    // Set into "Sending to …" and "Sent to …": isolated, so that a right-to-left name keeps the
    // countdown's seconds after it.
    recipients = QString::fromStdString(bidi_isolated(first.name && !first.name->empty() ? *first.name : first.email));
  }
  const std::int64_t thread = composer.detail().thread;
  composer.shutDown();
  close(false, true);
  window_.pushUndo(ComposeDone{outcome->undoToken, CommandId::send, {thread}, "Send", draft});
  window_.showHold(archive ? QStringLiteral("Sending and archiving") : QStringLiteral("Sending to ") + recipients,
                   outcome->holdMs);
  const std::int64_t now = services_.timers->now().count();
  const double seconds = std::max(static_cast<double>(outcome->holdMs) / 1000.0 + 1.0, 1.0);
  scheduleOutcome(draft, recipients, now, static_cast<int>(std::lround(seconds * 1000.0)));
  window_.followCursor();
}

void ComposeFlow::scheduleOutcome(std::int64_t draft, const QString& recipients, std::int64_t sentAtMs, int delayMs) {
  const QPointer<ComposeFlow> self(this);
  // One pending check per draft; a check that schedules the next replaces its own handle.
  outcomeTimers_[draft] = services_.timers->once(std::chrono::milliseconds(delayMs), [self, draft, recipients, sentAtMs] {
    if (self) self->checkSendOutcome(draft, recipients, sentAtMs);
  });
}

void ComposeFlow::checkSendOutcome(std::int64_t draft, const QString& recipients, std::int64_t sentAtMs) {
  outcomeTimers_.erase(draft);  // this check is the pending one, or replaces it
  const bool inWindow = services_.timers->now().count() - sentAtMs < outcomeWindowMs;
  const auto detail = core_->draft(draft);
  if (!detail) {
    // Only a draft that no longer exists was sent; any other failure is read again later.
    if (isNotFound(detail.error())) {
      toast(QStringLiteral("Sent to ") + recipients);
      window_.applyPendingChanges();
    } else if (inWindow) {
      scheduleOutcome(draft, recipients, sentAtMs, outcomeRetryMs);
    }
    return;
  }
  switch (detail->state) {
    case bindings::ComposeState::editing:
    case bindings::ComposeState::discarded: return;
    case bindings::ComposeState::held:
    case bindings::ComposeState::sending:
      if (window_.isOffline()) toast(QStringLiteral("Queued. Sends when you're back online."));
      if (inWindow) scheduleOutcome(draft, recipients, sentAtMs, outcomeRetryMs);
      return;
    case bindings::ComposeState::failed: {
      // A reason that is a whole sentence of its own (a send that may have gone out says so, and
      // what to do) stands alone; a bare reason is told as the cause.
      const QString reason =
          detail->lastError ? QString::fromStdString(*detail->lastError) : QStringLiteral("the server refused it");
      const bool sentence = !reason.isEmpty() && reason.front().isUpper() && reason.endsWith(QLatin1Char('.')) &&
                            !reason.contains(QLatin1Char(':'));
      if (!sentence) {
        const QString cause = reason.endsWith(QLatin1Char('.')) ? reason.chopped(1) : reason;
        toast(QStringLiteral("Couldn't send: ") + cause + QStringLiteral(". It's in Drafts."));
      } else if (reason.contains(QStringLiteral("Drafts"))) {
        toast(reason);
      } else {
        toast(reason + QStringLiteral(" It's in Drafts."));
      }
      window_.applyPendingChanges();
      return;
    }
  }
}

void ComposeFlow::discardComposer() {
  const bool dockedElsewhere = composer_ && !composeSheet_ && !window_.focusInComposer();
  if (!composer_ || dockedElsewhere) {
    if (window_.openThread()) {
      if (const auto message = window_.currentDraftMessage()) {
        discardDraft(*message);
        return;
      }
    }
  }
  if (!composer_) {
    toast(QStringLiteral("Nothing is being written"));
    return;
  }
  const std::int64_t draft = composer_->detail().id;
  const auto token = core_->discardDraft(draft);
  if (!token) {
    toast(QStringLiteral("Couldn't discard: ") + failureText(token.error()));
    return;
  }
  composer_->shutDown();
  closeComposer(false);
  window_.pushUndo(ComposeDone{*token, CommandId::discardDraft, {}, "Discard", draft});
  toast(QStringLiteral("Draft discarded"), true);
}

void ComposeFlow::discardDraft(std::int64_t message) {
  const auto thread = window_.openThread();
  if (!thread) return;
  if (composer_ && composer_->detail().message == message) {
    if (!composer_->saveNow() && !composer_->warnedUnsavedForDelete) {
      composer_->warnedUnsavedForDelete = true;
      toast(QStringLiteral("Couldn't save this draft. Delete again to delete it without your last changes."));
      return;
    }
    closeComposer(false);
  }
  const auto token = core_->discardDraftMessage(*thread, message);
  if (!token) {
    toast(QStringLiteral("Couldn't discard: ") + failureText(token.error()));
    return;
  }
  window_.pushUndo(ComposeDone{*token, CommandId::discardDraft, {*thread}, "Discard", std::nullopt});
  window_.applyPendingChanges();
  window_.reloadOpenThread();
  toast(QStringLiteral("Draft discarded"), true);
}

bool ComposeFlow::closeComposer(bool save) { return close(save, false); }

bool ComposeFlow::close(bool save, bool sent) {
  if (!composer_) return true;
  closedWithoutADraft_ = false;
  ComposerViewController& composer = *composer_;
  // What the close leaves in the thread: the message sent, or the draft kept.
  std::optional<std::int64_t> left;
  if (sent) left = composer.detail().message;
  if (save) {
    if (composer.isBlank()) {
      (void)core_->discardDraft(composer.detail().id);
      closedWithoutADraft_ = true;
    } else {
      if (!composer.saveNow() && !composer.warnedUnsaved) {
        composer.warnedUnsaved = true;
        toast(QStringLiteral("Couldn't save this draft. Close again to lose your changes."));
        return false;
      }
      const auto removed = core_->closeDraft(composer.detail().id);
      closedWithoutADraft_ = removed.value_or(false);
      if (!closedWithoutADraft_) left = composer.detail().message;
    }
  }
  composer.shutDown();
  const bool docked = composer.host() == ComposerViewController::Host::dock;
  composer_ = nullptr;
  if (docked) window_.undock(left);
  // Files still being copied into the draft come back to the composer: it goes once they have.
  if (composeSheet_) {
    composeSheet_->hide();
    composer.deleteWhenCopied(composeSheet_.data());
    composeSheet_ = nullptr;
  } else {
    composer.hide();
    composer.deleteWhenCopied(&composer);
  }
  window_.applyPendingChanges();
  window_.focusMain();
  return true;
}

void ComposeFlow::escapeInComposer() {
  if (!composer_) return;
  if (!composer_->suggestions()->popup()->isHidden()) {
    composer_->closeAutocomplete();
    return;
  }
  const bool warned = composer_->warnedUnsaved;
  if (closeComposer(true) && !closedWithoutADraft_ && !warned) toast(QStringLiteral("Draft saved"));
}

bool ComposeFlow::canQuit() {
  if (signatureEditor_) {
    SignatureEditorController& editor = *signatureEditor_;
    if (!closeSignatureEditor(true) && !editor.warnedUnsaved) {
      editor.warnedUnsaved = true;
      toast(QStringLiteral("Couldn't save the signature. Quit again to lose your changes."));
      return false;
    }
  }
  if (composer_ && !composer_->saveNow() && !composer_->warnedUnsaved) {
    composer_->warnedUnsaved = true;
    toast(QStringLiteral("Couldn't save this draft. Quit again to lose your changes."));
    return false;
  }
  return true;
}

bool ComposeFlow::holdQuitForSends() {
  const auto flushed = core_->flushHeldSends();
  if (!flushed || *flushed == 0) return false;
  toast(sendingBeforeQuitText(*flushed));
  return true;
}

std::uint32_t ComposeFlow::pendingSendCount() { return core_->sendsPending().value_or(0); }

void ComposeFlow::openSignatureEditor(std::int64_t account) {
  if (signatureEditor_) {
    if (signatureAccount_ == account) {
      signatureEditor_->editor()->setFocus(Qt::OtherFocusReason);
      return;
    }
    if (!closeSignatureEditor(true)) return;
  }
  const auto stored = core_->signature(account);
  if (!stored) {
    toast(QStringLiteral("Couldn't open the signature: ") + failureText(stored.error()));
    return;
  }
  signatureAccount_ = account;
  const QString saveKey = services_.registry ? QString::fromStdString(services_.registry->sendKey()) : QString();
  auto* editor = new SignatureEditorController(*stored, saveKey);
  const QPointer<ComposeFlow> self(this);
  editor->onSave = [self] {
    if (self) self->closeSignatureEditor(true);
  };
  editor->onCancel = [self] {
    if (self) self->closeSignatureEditor(false);
  };
  editor->onUnsupportedPaste = [self] {
    if (self) self->toast(QStringLiteral("A signature can't hold files or images"));
  };
  signatureEditor_ = editor;
  signatureSheet_ = attachSheet(editor, 560, 320);
  editor->editor()->setFocus(Qt::OtherFocusReason);
}

bool ComposeFlow::closeSignatureEditor(bool save) {
  if (!signatureEditor_) return true;
  SignatureEditorController& editor = *signatureEditor_;
  if (save && signatureAccount_) {
    const bindings::ComposeDoc doc = editor.editor()->composeDoc();
    const bool sameAccount = composer_ && composer_->detail().account == *signatureAccount_;
    const std::optional<std::int64_t> openDraft = sameAccount ? std::optional(composer_->detail().id) : std::nullopt;
    const auto saved = core_->setSignature(*signatureAccount_, doc, openDraft);
    if (!saved) {
      toast(QStringLiteral("Couldn't save the signature: ") + failureText(saved.error()));
      return false;
    }
    if (sameAccount) {
      if (auto fresh = core_->draft(composer_->detail().id)) composer_->setDetail(std::move(*fresh));
      composer_->showSignatureOffer(false);
      composer_->refreshSignatureRow();
    }
    toast(editor.editor()->isBlank() ? QStringLiteral("Signature removed") : QStringLiteral("Signature saved"));
  }
  signatureEditor_ = nullptr;
  signatureAccount_.reset();
  if (signatureSheet_) {
    signatureSheet_->hide();
    signatureSheet_->deleteLater();
    signatureSheet_ = nullptr;
  }
  if (composer_) {
    composer_->editor()->setFocus(Qt::OtherFocusReason);
  } else {
    window_.focusMain();
  }
  return true;
}

bool ComposeFlow::signatureEditorKeyDown(const KeyStroke& stroke) {
  if (!signatureEditor_) return false;
  if (stroke.key == "Escape" && !stroke.command) {
    closeSignatureEditor(false);
    return true;
  }
  if (!stroke.command && !stroke.control) return false;
  if (!services_.registry) return false;
  const CommandRegistry::Match match = services_.registry->match(stroke, std::nullopt, FocusContext::compose);
  const auto* command = std::get_if<CommandRegistry::Match::Command>(&match.value);
  if (command == nullptr) return false;
  if (command->id == CommandId::undo || command->id == CommandId::redo) return false;
  if (command->id == CommandId::commandPalette) {
    if (signatureEditor_->editor()->textCursor().hasSelection()) window_.showPalette(QStringLiteral("add link"));
    return true;
  }
  if (!performInSignatureEditor(command->id)) window_.perform(command->id);
  return true;
}

bool ComposeFlow::performInSignatureEditor(CommandId command) {
  if (!signatureEditor_) return false;
  switch (command) {
    case CommandId::goToAccount1:
    case CommandId::goToAccount2:
    case CommandId::goToAccount3:
    case CommandId::goToAccount4:
    case CommandId::goToAccount5:
    case CommandId::goToAccount6:
    case CommandId::goToAccount7:
    case CommandId::goToAccount8:
    case CommandId::goToAccount9:
    case CommandId::settings:
    case CommandId::checkForUpdates: return false;
    case CommandId::send:
    case CommandId::sendAndArchive: closeSignatureEditor(true); return true;
    case CommandId::addLink: {
      const QPointer<ComposeFlow> self(this);
      signatureEditor_->editor()->addLink(this, [self](const QString& hint) {
        if (self) self->toast(hint);
      });
      return true;
    }
    default: signatureEditor_->editor()->performFormat(command); return true;
  }
}

void ComposeFlow::insertIntoComposer(const QString& text) {
  if (!composer_) return;
  composer_->editor()->textCursor().insertText(text);
}

void ComposeFlow::fillComposer(const bindings::MailAddress& address, const QString& subject, const QString& body) {
  if (!composer_) return;
  composer_->toField()->add(address);
  composer_->subjectField()->setText(subject);
  composer_->editor()->textCursor().insertText(body);
  composer_->markChanged();
}

}  // namespace velmorant::shell

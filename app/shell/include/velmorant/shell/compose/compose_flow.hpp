// Everything between a compose command and a finished, discarded or closed draft: opening the one
// composer (a sheet for new messages, docked under the thread for replies and forwards), sending
// with the undo-send hold and watching the outcome, discarding with undo, closing while saving,
// holding a quit while sends are pending, and the per-account signature editor. The window it
// works in is reached through `ComposeWindow`; the core through `ComposeFlowCore`.
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <velmorant/bindings/interface.hpp>

#include "velmorant/shell/compose/composer.hpp"
#include "velmorant/shell/compose/signature_editor.hpp"
#include "velmorant/shell/commands/key_stroke.hpp"

namespace velmorant::shell {

class CommandRegistry;

// The sheet the composer and the signature editor are shown in: a dimmed overlay over the
// window's content with a centred, rounded panel holding the content. Clicks around the panel
// stop at the overlay.
class ComposeSheetHost final : public QWidget {
  Q_OBJECT

 public:
  ComposeSheetHost(QWidget* content, int width, int height, QWidget* parent = nullptr);
  [[nodiscard]] QWidget* panelView() const { return panel_; }
  [[nodiscard]] QWidget* content() const { return content_; }
  [[nodiscard]] QSize panelSize() const { return {width_, height_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  QWidget* panel_;
  QWidget* content_;
  int width_;
  int height_;
};

// One entry of the window's undo list made by a send or a discard.
struct ComposeDone {
  std::string token;
  bindings::CommandId command = bindings::CommandId::send;
  std::vector<std::int64_t> threads;
  std::string message;  // "Send" or "Discard"
  std::optional<std::int64_t> draft;
  friend bool operator==(const ComposeDone&, const ComposeDone&) = default;
};
// Appends to an undo list that keeps at most 50 entries (the oldest goes).
void pushCapped(std::vector<ComposeDone>& stack, ComposeDone entry);

// What the compose flow needs of its window.
class ComposeWindow {
 public:
  virtual ~ComposeWindow() = default;
  // The area sheets cover (the window's content below its toolbar).
  [[nodiscard]] virtual QWidget* sheetArea() = 0;
  virtual void showToast(const QString& text, bool withUndo) = 0;
  // The undo-send countdown.
  virtual void showHold(const QString& text, std::int64_t holdMs) = 0;
  [[nodiscard]] virtual std::optional<std::int64_t> currentAccount() const = 0;
  // The message a reply or forward goes to (opening the list cursor's thread when none is open).
  [[nodiscard]] virtual std::optional<std::int64_t> replyTargetMessage() = 0;
  [[nodiscard]] virtual std::optional<std::int64_t> openThread() const = 0;
  // The open thread's draft a discard throws away: its current message when that is a draft,
  // else its latest draft.
  [[nodiscard]] virtual std::optional<std::int64_t> currentDraftMessage() const = 0;
  // Whether the keyboard focus is inside the composer's view.
  [[nodiscard]] virtual bool focusInComposer() const = 0;
  [[nodiscard]] virtual bool isOffline() const = 0;
  virtual void dock(QWidget* composer) = 0;
  // The docked composer closed; `left`: the message it sent or kept as a draft (none when it left
  // nothing: a blank one dropped, a draft thrown away or gone with its close).
  virtual void undock(std::optional<std::int64_t> left) = 0;
  virtual void setDockHeight(int height) = 0;
  virtual void pushUndo(ComposeDone entry) = 0;
  virtual void applyPendingChanges() = 0;
  virtual void reloadOpenThread() = 0;
  virtual void followCursor() = 0;
  // Runs a command as the window does (the composer's buttons come back this way).
  virtual void perform(bindings::CommandId command) = 0;
  virtual void showPalette(const QString& filter) = 0;
  // The focus after a composer or signature editor closes: the thread, else the list.
  virtual void focusMain() = 0;
};

// What the compose flow asks of the core besides the composer's own calls.
class ComposeFlowCore : public CoreComposer {
 public:
  using CoreComposer::CoreComposer;
  [[nodiscard]] virtual Result<bindings::ComposeDetail> openCompose(const bindings::ComposeSpec& spec) const;
  [[nodiscard]] virtual Result<bool> takeSignatureOffer(std::int64_t account) const;
  [[nodiscard]] virtual Result<std::optional<std::string>> preSendWarning(std::int64_t draft,
                                                                          const bindings::ComposeEdit& edit) const;
  [[nodiscard]] virtual Result<bindings::SendOutcome> sendDraft(std::int64_t draft, const bindings::ComposeEdit& edit,
                                                                bool archive) const;
  [[nodiscard]] virtual Result<std::string> discardDraft(std::int64_t draft) const;
  [[nodiscard]] virtual Result<std::string> discardDraftMessage(std::int64_t thread, std::int64_t message) const;
  [[nodiscard]] virtual Result<bool> closeDraft(std::int64_t draft) const;
  [[nodiscard]] virtual Result<std::uint32_t> flushHeldSends() const;
  [[nodiscard]] virtual Result<std::uint32_t> sendsPending() const;
  [[nodiscard]] virtual Result<bindings::ComposeDoc> signature(std::int64_t account) const;
  [[nodiscard]] virtual Result<void> setSignature(std::int64_t account, const std::optional<bindings::ComposeDoc>& doc,
                                                  const std::optional<std::int64_t>& openDraft) const;
};

// The text of a core failure for a message ("Couldn't send: " + this).
QString failureText(const bindings::Failure<bindings::CoreError>& failure);

class ComposeFlow final : public QObject {
  Q_OBJECT

 public:
  static constexpr int outcomeRetryMs = 2000;
  static constexpr std::int64_t outcomeWindowMs = 900'000;

  ComposeFlow(std::shared_ptr<const ComposeFlowCore> core, ComposeWindow& window, ComposerServices services);
  ~ComposeFlow() override;

  // The commands an open composer takes as they are, and those plus send and discard.
  static const std::set<bindings::CommandId>& composerCommands();
  static const std::set<bindings::CommandId>& composeMenuCommands();

  bool performCompose(bindings::CommandId command);
  void startCompose(const bindings::ComposeSpec& spec, bool dock);
  void presentComposer(const bindings::ComposeDetail& detail, bool dock);
  void sendComposer(bool archive);
  void discardComposer();
  void discardDraft(std::int64_t message);
  bool closeComposer(bool save);
  // Escape in the composer: closes the suggestions, else closes while saving and says "Draft saved"
  // when a draft was left.
  void escapeInComposer();
  bool canQuit();
  bool holdQuitForSends();
  std::uint32_t pendingSendCount();
  void openSignatureEditor(std::int64_t account);
  bool closeSignatureEditor(bool save);
  bool signatureEditorKeyDown(const KeyStroke& stroke);
  // The signature editor's share of the window's command dispatch; false when the window runs it.
  bool performInSignatureEditor(bindings::CommandId command);
  void checkSendOutcome(std::int64_t draft, const QString& recipients, std::int64_t sentAtMs);

  [[nodiscard]] ComposerViewController* composer() const { return composer_; }
  [[nodiscard]] ComposeSheetHost* composeSheet() const { return composeSheet_; }
  [[nodiscard]] SignatureEditorController* signatureEditor() const { return signatureEditor_; }
  [[nodiscard]] ComposeSheetHost* signatureSheet() const { return signatureSheet_; }
  [[nodiscard]] std::optional<std::int64_t> signatureAccount() const { return signatureAccount_; }
  [[nodiscard]] bool closedWithoutADraft() const { return closedWithoutADraft_; }
  [[nodiscard]] bool hasComposer() const { return composer_ != nullptr; }
  void insertIntoComposer(const QString& text);
  void fillComposer(const bindings::MailAddress& address, const QString& subject, const QString& body);

 private:
  ComposeSheetHost* attachSheet(QWidget* content, int width, int height);
  // closeComposer; `sent`: the composer's message has just been sent.
  bool close(bool save, bool sent);
  void toast(const QString& text, bool withUndo = false);
  void scheduleOutcome(std::int64_t draft, const QString& recipients, std::int64_t sentAtMs, int delayMs);

  std::shared_ptr<const ComposeFlowCore> core_;
  ComposeWindow& window_;
  ComposerServices services_;
  QPointer<ComposerViewController> composer_;
  QPointer<ComposeSheetHost> composeSheet_;
  QPointer<SignatureEditorController> signatureEditor_;
  QPointer<ComposeSheetHost> signatureSheet_;
  std::optional<std::int64_t> signatureAccount_;
  bool closedWithoutADraft_ = false;
  std::map<std::int64_t, std::unique_ptr<Timer>> outcomeTimers_;  // by draft
};

}  // namespace velmorant::shell

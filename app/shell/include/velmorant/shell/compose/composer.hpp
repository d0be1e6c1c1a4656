// The composer of one draft: recipient rows, subject, the rich-text editor, the signature preview
// and offer, the quoted original, the attachment strip and the footer with the send buttons. It
// saves the draft 0.4 s after the last change, copies attached files into the draft off the main
// thread, follows uploads once a second, and runs the composer's own commands. It is shown in the
// window's sheet (new messages, reopened drafts) or docked under a thread (replies, forwards).
#pragma once

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <velmorant/bindings/interface.hpp>

#include "velmorant/shell/compose/compose_text_view.hpp"
#include "velmorant/shell/compose/format_bar.hpp"
#include "velmorant/shell/compose/format_panel.hpp"
#include "velmorant/shell/compose/pressable_label.hpp"
#include "velmorant/shell/compose/pasted_pictures.hpp"
#include "velmorant/shell/compose/recipient_suggestions.hpp"
#include "velmorant/shell/compose/recipients.hpp"
#include "velmorant/shell/session/timer_source.hpp"

#include <QFileDialog>
class QLabel;
class QLineEdit;
#include <QMenu>
class QPushButton;
class QScrollArea;
class QTextBrowser;
class QToolButton;
class QVBoxLayout;

namespace velmorant::render {
class MailView;
class MailViewPool;
}  // namespace velmorant::render

namespace velmorant::shell {

class CommandRegistry;
class MenuHandler;

// What the composer asks of the core; the application's is `CoreComposer`.
class ComposerCore {
 public:
  template <class T>
  using Result = std::expected<T, bindings::Failure<bindings::CoreError>>;
  virtual ~ComposerCore() = default;
  [[nodiscard]] virtual Result<void> saveDraft(std::int64_t draft, const bindings::ComposeEdit& edit) const = 0;
  [[nodiscard]] virtual Result<bindings::ComposeDetail> draft(std::int64_t draft) const = 0;
  [[nodiscard]] virtual Result<std::vector<bindings::AccountInfo>> accounts() const = 0;
  [[nodiscard]] virtual Result<bindings::BodyResult> messageBody(std::int64_t message) const = 0;
  // Called off the main thread.
  [[nodiscard]] virtual Result<std::int64_t> addAttachment(std::int64_t draft, const std::string& path,
                                                           const std::string& filename,
                                                           const std::optional<std::string>& mime) const = 0;
  [[nodiscard]] virtual Result<void> removeCarriedFile(std::int64_t draft, std::int64_t file) const = 0;
  [[nodiscard]] virtual Result<void> removeDraftAttachment(std::int64_t attachment) const = 0;
};

class CoreComposer : public ComposerCore {
 public:
  explicit CoreComposer(bindings::Core core) : core_(std::move(core)) {}
  [[nodiscard]] const bindings::Core& core() const { return core_; }
  Result<void> saveDraft(std::int64_t draft, const bindings::ComposeEdit& edit) const override;
  Result<bindings::ComposeDetail> draft(std::int64_t draft) const override;
  Result<std::vector<bindings::AccountInfo>> accounts() const override;
  Result<bindings::BodyResult> messageBody(std::int64_t message) const override;
  Result<std::int64_t> addAttachment(std::int64_t draft, const std::string& path, const std::string& filename,
                                     const std::optional<std::string>& mime) const override;
  Result<void> removeCarriedFile(std::int64_t draft, std::int64_t file) const override;
  Result<void> removeDraftAttachment(std::int64_t attachment) const override;

 private:
  bindings::Core core_;
};

// "Upload failed", "Uploading · 2 MB", "Waiting to upload · 2 MB" or the size alone.
QString attachmentDetail(std::uint64_t size, const std::string& state);

// One file of the draft in the attachment strip; Delete or its × button removes it.
class AttachmentChip final : public QFrame {
  Q_OBJECT

 public:
  AttachmentChip(std::int64_t id, const QString& filename, const QString& detail, bool failed,
                 std::function<void(std::int64_t)> onRemove, QWidget* parent = nullptr);
  [[nodiscard]] std::int64_t id() const { return id_; }
  [[nodiscard]] bool failed() const { return failed_; }
  [[nodiscard]] QString filename() const;
  [[nodiscard]] QString detail() const;
  [[nodiscard]] QSize sizeHint() const override { return {238, 42}; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  std::int64_t id_;
  bool failed_;
  std::function<void(std::int64_t)> onRemove_;
  QLabel* name_;
  QLabel* detail_;
};

// What a composer is built with besides its core and draft.
struct ComposerServices {
  std::shared_ptr<TimerSource> timers = TimerSource::system();
  std::shared_ptr<const ContactSource> contacts;
  std::shared_ptr<PastedPictures> pictures;
  std::shared_ptr<const CommandRegistry> registry;
  // The window's pool of mail views, for the quoted original; held weakly.
  std::weak_ptr<render::MailViewPool> pool;
  // Asked for the pool when the quoted original is to be shown and there is none yet (the window
  // loads the mail engine then); the error is told to the user.
  std::function<std::expected<std::shared_ptr<render::MailViewPool>, QString>()> loadPool;
};

class ComposerViewController final : public QWidget {
  Q_OBJECT

 public:
  enum class Host { sheet, dock };
  static constexpr int saveDelayMs = 400;
  static constexpr int uploadPollMs = 1000;
  static constexpr std::uint64_t attachmentLimit = 157'286'400;  // 150 MiB
  static constexpr std::uint64_t footerWarningBytes = 36'700'160;  // 35 MiB

  ComposerViewController(std::shared_ptr<const ComposerCore> core, bindings::ComposeDetail detail, Host host,
                         ComposerServices services, QWidget* parent = nullptr);
  ~ComposerViewController() override;

  std::function<void(const QString&)> onToast;
  std::function<void(bindings::CommandId)> onCommand;
  std::function<void(int)> onDockHeight;

  // --- Used by the compose flow ----------------------------------------------------------------
  bool perform(bindings::CommandId command);
  [[nodiscard]] bool isBlank() const;
  [[nodiscard]] bool hasRecipients() const;
  [[nodiscard]] bool hasInvalidRecipient() const;
  // Turns the text typed in To, Cc and Bcc into chips, addresses or not (those are drawn in red).
  void commitTypedRecipients();
  void revealRecipients();
  [[nodiscard]] bindings::ComposeEdit currentEdit();
  bool saveNow();
  void markChanged();
  void showNudge(const QString& text);
  void focusFirstField();
  void refreshSignatureRow();
  void reloadDetail();
  void closeAutocomplete();
  // Stops every timer and search and gives the quoted original's view back; called when the
  // composer closes.
  void shutDown();
  // Deletes `target` (this composer or the sheet holding it) once no file is being copied into the
  // draft: at once when none is, else when the last copy has come back.
  void deleteWhenCopied(QObject* target);

  // --- Attachments ------------------------------------------------------------------------------
  void attach(const QList<QUrl>& urls);
  void chooseFiles();
  void rebuildChips();

  // --- State ------------------------------------------------------------------------------------
  [[nodiscard]] Host host() const { return host_; }
  [[nodiscard]] const bindings::ComposeDetail& detail() const { return detail_; }
  void setDetail(bindings::ComposeDetail detail);
  [[nodiscard]] bool dirty() const { return dirty_; }
  [[nodiscard]] int addingFiles() const { return addingFiles_; }
  [[nodiscard]] bool includeQuote() const { return includeQuote_; }
  [[nodiscard]] bool includeSignature() const { return includeSignature_; }
  [[nodiscard]] const std::optional<QString>& nudge() const { return nudge_; }
  bool warnedUnsaved = false;
  bool warnedUnsavedForDelete = false;
  void showSignatureOffer(bool shown);

  // --- Parts, for the compose flow and tests -----------------------------------------------------
  [[nodiscard]] ComposeTextView* editor() const { return editor_; }
  [[nodiscard]] RecipientField* toField() const { return to_; }
  [[nodiscard]] RecipientField* ccField() const { return cc_; }
  [[nodiscard]] RecipientField* bccField() const { return bcc_; }
  [[nodiscard]] QLineEdit* subjectField() const { return subject_; }
  [[nodiscard]] QWidget* toRow() const { return toRow_; }
  [[nodiscard]] QWidget* ccRow() const { return ccRow_; }
  [[nodiscard]] QWidget* bccRow() const { return bccRow_; }
  [[nodiscard]] QWidget* subjectRow() const { return subjectRow_; }
  [[nodiscard]] QWidget* fromRow() const { return fromRow_; }
  [[nodiscard]] QWidget* signatureRow() const { return signatureRow_; }
  [[nodiscard]] QWidget* offerRow() const { return offerRow_; }
  [[nodiscard]] QWidget* quoteBar() const { return quoteBar_; }
  [[nodiscard]] QWidget* quoteHost() const { return quoteHost_; }
  [[nodiscard]] render::MailView* quoteView() const { return quoteView_; }
  [[nodiscard]] QTextBrowser* signatureText() const { return signatureText_; }
  [[nodiscard]] PressableLabel* head() const { return head_; }
  [[nodiscard]] QWidget* headRow() const { return headRow_; }
  [[nodiscard]] FormatBar* formatBar() const { return formatBar_; }
  [[nodiscard]] FormatPanel* formatPanel() const { return formatPanel_; }
  [[nodiscard]] QPushButton* formatButton() const { return formatButton_; }
  [[nodiscard]] QMenu* formatMenu() const { return formatMenu_; }
  // The rows between the head and the footer, which scroll in a composer lower than they need.
  [[nodiscard]] QScrollArea* rowsArea() const { return rowsArea_; }
  [[nodiscard]] QWidget* chipsBox() const { return chipsBox_; }
  [[nodiscard]] FlowView* chipsRow() const { return chipsRow_; }
  [[nodiscard]] QString title() const;
  [[nodiscard]] QString savedText() const;
  [[nodiscard]] QString footerText() const;
  [[nodiscard]] QString fromLine() const { return fromLine_; }
  [[nodiscard]] QFileDialog* fileChooser() const { return chooser_; }
  [[nodiscard]] RecipientSuggestions* suggestions() const { return suggestions_; }
  [[nodiscard]] QPushButton* sendButton() const { return send_; }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Docked, the composer asks for its height once it is shown (its rows were filled before the
  // dock was there to ask).
  void showEvent(QShowEvent* event) override;

 private:
  // Builds the rows top to bottom, one function a section, then what floats over them.
  void build();
  void buildHead(QVBoxLayout& stack);
  void buildRecipients(QVBoxLayout& stack);
  void buildSubject(QVBoxLayout& stack);
  void buildEditor(QVBoxLayout& stack);
  void buildSignature(QVBoxLayout& stack);
  void buildQuote(QVBoxLayout& stack);
  void buildAttachmentStrip(QVBoxLayout& stack);
  void buildFooter(QVBoxLayout& stack);
  void buildFloatingParts();
  void fill();
  void refreshTitle();
  void refreshFooter();
  void setFooterNote(const QString& text);
  // Fits the footer to its width: the buttons' keys go to their tooltips first, then the buttons
  // take two lines, then the note is shortened (its whole text in its tooltip).
  void fitFooter();
  void showAllRecipients();
  void revealRow(QWidget* row, RecipientField* field);
  void toggleSignature();
  void toggleQuote();
  void hideQuote();
  void removeQuote();
  void selectionMoved();
  void formatAction(const FormatBar::Action& action);
  void flipDirection();
  void togglePanel();
  void closePanel();
  void formatTapped();
  void copyFinished(bool added, const QString& name);
  void editorTabOut(bool backwards);
  void reportDockHeight();
  void scheduleUploadPoll();
  void toast(const QString& text);
  [[nodiscard]] QString key(bindings::CommandId command) const;
  [[nodiscard]] QString sendKey() const;

  std::shared_ptr<const ComposerCore> core_;
  bindings::ComposeDetail detail_;
  Host host_;
  ComposerServices services_;

  ComposeTextView* editor_ = nullptr;
  RecipientField* to_ = nullptr;
  RecipientField* cc_ = nullptr;
  RecipientField* bcc_ = nullptr;
  QLineEdit* subject_ = nullptr;
  std::optional<qsizetype> subjectCursor_;  // where the subject's caret was when the keyboard left it
  QWidget* toRow_ = nullptr;
  QWidget* ccRow_ = nullptr;
  QWidget* bccRow_ = nullptr;
  QWidget* subjectRow_ = nullptr;
  QWidget* fromRow_ = nullptr;
  QWidget* headRow_ = nullptr;
  PressableLabel* head_ = nullptr;
  QLabel* saved_ = nullptr;
  FlowView* footer_ = nullptr;
  QWidget* footerTail_ = nullptr;
  QLabel* footerNote_ = nullptr;
  QString footerNoteText_;
  struct FooterButton {
    QPushButton* button;
    QString title;
    QString key;
  };
  std::vector<FooterButton> footerButtons_;
  QWidget* signatureRow_ = nullptr;
  QTextBrowser* signatureText_ = nullptr;
  QWidget* offerRow_ = nullptr;
  QWidget* quoteBar_ = nullptr;
  QWidget* quoteHost_ = nullptr;
  render::MailView* quoteView_ = nullptr;
  FormatBar* formatBar_ = nullptr;
  QPointer<FormatPanel> formatPanel_;
  QPushButton* formatButton_ = nullptr;
  QPointer<QMenu> formatMenu_;
  std::unique_ptr<MenuHandler> menuHandler_;
  std::shared_ptr<const CommandRegistry> menuRegistry_;
  QPointer<QObject> deleteWhenCopied_;
  bool closed_ = false;
  QScrollArea* rowsArea_ = nullptr;
  QWidget* chipsBox_ = nullptr;
  FlowView* chipsRow_ = nullptr;
  QPushButton* send_ = nullptr;
  QPointer<QFileDialog> chooser_;
  RecipientSuggestions* suggestions_ = nullptr;

  QString fromLine_;
  std::optional<QString> nudge_;
  bool dirty_ = false;
  int addingFiles_ = 0;
  bool includeQuote_ = false;
  bool includeSignature_ = false;
  std::unique_ptr<Timer> saveTimer_;    // the pending autosave
  std::unique_ptr<Timer> uploadTimer_;  // the pending upload check
  bool filling_ = false;
};

}  // namespace velmorant::shell

// The right-hand pane of the main window: one thread at a time. From top to bottom the thread bar,
// the subject and meta line, then a scrolling column with the summary card, the messages' header
// rows, the attachment strip, the blocked-images bar, a status note and the body of the current
// message, and at the bottom the reply bar, which gives way to a docked composer. One message of
// the thread is current; only its body is shown, and replies and image commands act on it.
//
// The reader owns no data: the window sets its closures, hands it `ThreadDetail`s and calls its
// operations; every user action goes back out through a closure, and it never calls the core
// itself. Bodies render in web views borrowed from the shared pool: a body can be rendered ahead
// into a spare view, remote images are offered through the bar and swapped in by rendering the
// remote-enabled body into a second view. Main thread only; every task and callback holds the
// reader weakly.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <velmorant/bindings/interface.hpp>
#include <velmorant/models/attachment_actions.hpp>

#include "velmorant/render/cid_resolver.hpp"
#include "velmorant/render/mail_view.hpp"
#include "velmorant/shell/commands/command_registry.hpp"
#include "velmorant/shell/reader/attachment_strip.hpp"
#include "velmorant/shell/reader/blocked_images_bar.hpp"
#include "velmorant/shell/reader/message_header_row.hpp"
#include "velmorant/shell/reader/reply_bar.hpp"
#include "velmorant/shell/reader/summary_card.hpp"
#include "velmorant/shell/reader/surfaces.hpp"
#include "velmorant/shell/reader/thread_bar.hpp"
#include "velmorant/shell/reader/thread_meta_line.hpp"

namespace velmorant::shell::reader {

class BodyHost;

class ThreadViewController : public SurfaceView {
 public:
  explicit ThreadViewController(CommandRegistry registry, QWidget* parent = nullptr);
  ~ThreadViewController() override;

  // --- Closures set by the window (all optional) ----------------------------------------------
  std::function<std::optional<bindings::BodyResult>(std::int64_t)> bodyFor;
  std::function<std::shared_ptr<render::CidResolver>(std::int64_t)> imagesFor;
  std::function<std::optional<bindings::BodyResult>(std::int64_t)> remoteBodyFor;
  std::function<bindings::ImageDecision(std::int64_t)> imagesDecision;
  // Trusts the message's sender for remote images; the text naming the sender, none on failure.
  std::function<std::optional<QString>(std::int64_t)> onTrustSender;
  std::function<void(const QString&)> onImagesNote;
  std::function<void()> onBodyShown;
  // Only http, https and mailto links reach it.
  std::function<void(const QUrl&)> onLink;
  std::function<void(bindings::CommandId)> onCommand;
  std::function<void(bindings::CommandId, std::int64_t)> onDraftCommand;
  std::function<void(bindings::CommandId)> onSummaryCommand;
  std::function<void(std::int64_t)> onAttachmentPreview;
  std::function<void(bindings::CommandId, std::int64_t)> onAttachmentCommand;
  // Chip states by attachment id while attachments download (written by the window).
  std::map<std::int64_t, models::AttachmentChipModel::State> attachmentStates;

  // --- Operations -------------------------------------------------------------------------------
  // Shows a thread; `message` picks the current message when the thread has it.
  void show(const bindings::ThreadDetail& detail, std::optional<std::int64_t> message = std::nullopt);
  // A changed version of the thread shown (ignored when its messages differ).
  void refresh(const bindings::ThreadDetail& detail);
  // Makes the message at `index` (clamped) current and renders it.
  void renderCurrent(long long index);
  // A body of the thread changed.
  void messageBodyChanged(std::int64_t message);
  // The user asks to display images in this thread / always from this sender.
  void loadImages();
  void alwaysLoadImages();
  // Renders a body ahead of time into a spare view.
  void prerenderSpare(std::int64_t message, const QString& document);
  // The shared pool (it outlives the reader). A thread shown before the first pool renders once
  // the pool arrives.
  void setPool(render::MailViewPool* pool);
  // Asked for the shared pool, on the next turn of the event loop, when a body is to be shown and
  // there is none yet (the window loads the mail engine then); an error is shown in place of the
  // body.
  std::function<std::expected<render::MailViewPool*, QString>()> loadPool;
  // Empties the reader.
  void clear();
  // Shows a composer's view in the dock (replacing one docked before) / takes it away; `left`: the
  // message the composer sent or kept as a draft, whose row is then scrolled into view.
  void dock(QWidget* view);
  void undock(std::optional<std::int64_t> left = std::nullopt);
  // The docked view's wanted height, while a view is docked (300 when it docks); the dock takes
  // at most 0.55 of the pane's height.
  void setDockHeight(int height);

  // --- Answers ----------------------------------------------------------------------------------
  [[nodiscard]] std::vector<bindings::AttachmentInfo> currentAttachments() const;
  [[nodiscard]] std::optional<bindings::MessageHeader> currentDraft() const;
  // The draft that discarding from the thread throws away: the current message when it is a
  // draft, else the thread's latest draft (a thread shows its reply being written below the
  // message the reader is on).
  [[nodiscard]] std::optional<bindings::MessageHeader> draftToDiscard() const;
  [[nodiscard]] std::optional<bindings::MessageHeader> replyTarget() const;
  // The name a reply goes to (empty without a reply target).
  [[nodiscard]] QString replyRecipient() const;

  // --- Readable state ---------------------------------------------------------------------------
  [[nodiscard]] const std::optional<bindings::ThreadDetail>& detail() const { return detail_; }
  [[nodiscard]] long long currentIndex() const { return currentIndex_; }
  [[nodiscard]] const std::optional<QString>& shownSummary() const { return shownSummary_; }
  [[nodiscard]] render::MailViewPool* pool() const { return pool_; }
  [[nodiscard]] render::MailView* current() const { return current_; }
  [[nodiscard]] std::optional<std::int64_t> spareMessage() const;
  [[nodiscard]] render::MailView* upgrade() const { return upgrade_; }
  [[nodiscard]] const std::set<std::int64_t>& imagesThreads() const { return imagesThreads_; }
  [[nodiscard]] int blockedCount() const { return blockedCount_; }
  [[nodiscard]] const std::optional<QString>& blockedDocument() const { return blockedDocument_; }
  [[nodiscard]] std::optional<std::pair<std::int64_t, bool>> awaitingImages() const { return awaitingImages_; }
  [[nodiscard]] double lastBodyWidth() const { return lastBodyWidth_; }
  // How many clip releases have run on the current body.
  [[nodiscard]] int clipReleases() const { return clipReleases_; }
  [[nodiscard]] bool isDocked() const { return docked_ != nullptr; }

  // --- Child views --------------------------------------------------------------------------------
  [[nodiscard]] ThreadBar* bar() const { return bar_; }
  [[nodiscard]] QLabel* subject() const { return subject_; }
  [[nodiscard]] ThreadMetaLine* meta() const { return meta_; }
  [[nodiscard]] SummaryCard* summaryCard() const { return summaryCard_; }
  [[nodiscard]] AttachmentStrip* attachments() const { return attachments_; }
  [[nodiscard]] ReplyBar* replyBar() const { return replyBar_; }
  // The rows down to the current message's, above its files and body; the rows of the messages
  // after it, below its body.
  [[nodiscard]] QWidget* messages() const { return messages_; }
  [[nodiscard]] QWidget* laterMessages() const { return later_; }
  // The header rows in the order shown, and the label counting hidden earlier messages (none when
  // nothing is hidden).
  [[nodiscard]] const std::vector<MessageHeaderRow*>& headerRows() const { return rows_; }
  [[nodiscard]] QLabel* earlierLabel() const { return earlier_; }
  [[nodiscard]] BlockedImagesBar* imagesBar() const { return imagesBar_; }
  [[nodiscard]] QLabel* pendingNote() const { return pendingNote_; }
  [[nodiscard]] QWidget* bodyHost() const;
  [[nodiscard]] DockHost* dockHost() const { return dockHost_; }
  [[nodiscard]] QScrollArea* scroll() const { return scroll_; }
  [[nodiscard]] QWidget* column() const { return stack_; }
  // The body's height as laid out now: its page's (the visible height until the page tells it).
  [[nodiscard]] int bodyHeight() const;
  // Where the body's web view lies in the body (it is at most two visible heights tall).
  [[nodiscard]] int bodyViewTop() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A main-thread task the reader can cancel: it checks its ticket before touching the reader.
  struct Ticket {
    bool cancelled = false;
  };

  void buildViews();
  void styleViews();
  void layoutPane();
  void bodyLayoutStep();
  void relayoutColumn();
  [[nodiscard]] const bindings::MessageHeader* currentMessage() const;
  [[nodiscard]] double visibleHeight() const;
  [[nodiscard]] int bodyHeightFor(const render::MailView& view) const;
  // Scrolls the row of a message just added to the thread into view.
  void revealIfPending();
  // Reveals it (and shows the body's start) once more, now that the body has its height; both
  // hold until the person scrolls.
  void finishReveal();
  // Scrolls the column, when the parts above the body leave it out of view, so that the body's
  // first lines show.
  void showBodyStart();
  void updateMeta();
  void rebuildRows();
  void showNoMessage();
  // The summary card as the thread's detail has it.
  void showSummary();
  void showSubject();
  void updateAttachments();

  // The body half.
  // `another`: the message is not the one shown before.
  void bodyStep(bool another);
  void cancelImageLoad();
  // Makes `view` the body view; `rendering`: a render into it follows (its height is not known).
  void install(render::MailView* view, bool rendering = false);
  // A view from the pool for a body of this reader (its page scrolled by the column).
  render::MailView* takeView();
  // The pool; without one, `loadPool` is asked on the next turn of the event loop (after the
  // thread is drawn), and the current body renders or tells the failure then.
  render::MailViewPool* usablePool();
  void loadPoolNow();
  void scheduleClipRelease();
  void imageGate(std::int64_t message, const std::optional<bindings::BodyResult>& body);
  void loadImagesFor(std::int64_t message, bool quiet);
  void failImageLoad(const QString& note, bool quiet);
  void imageRender(std::int64_t message, const QString& document, bool quiet);
  void giveBack(render::MailView* view);
  void note(const QString& text);
  [[nodiscard]] QString senderAddress(std::int64_t message) const;
  [[nodiscard]] bindings::ImageDecision decisionFor(std::int64_t message) const;

  CommandRegistry registry_;
  render::MailViewPool* pool_ = nullptr;
  bool loadingPool_ = false;
  bool poolQueued_ = false;
  std::optional<QString> poolFailure_;  // why no body can be shown, once loading failed

  ThreadBar* bar_ = nullptr;
  ReplyBar* replyBar_ = nullptr;
  QWidget* header_ = nullptr;
  QLabel* subject_ = nullptr;
  ThreadMetaLine* meta_ = nullptr;
  SummaryCard* summaryCard_ = nullptr;
  QWidget* messages_ = nullptr;
  QVBoxLayout* messagesLayout_ = nullptr;
  QWidget* later_ = nullptr;
  QVBoxLayout* laterLayout_ = nullptr;
  std::vector<MessageHeaderRow*> rows_;
  QLabel* earlier_ = nullptr;
  AttachmentStrip* attachments_ = nullptr;
  std::optional<std::int64_t> stripMessage_;
  QScrollArea* scroll_ = nullptr;
  FlippedView* document_ = nullptr;
  QWidget* stack_ = nullptr;
  QVBoxLayout* stackLayout_ = nullptr;
  BlockedImagesBar* imagesBar_ = nullptr;
  QLabel* pendingNote_ = nullptr;
  // Where the body lies in the column and what the column is to show.
  BodyHost* body_ = nullptr;
  bool revealing_ = false;
  DockHost* dockHost_ = nullptr;
  QPointer<QWidget> docked_;
  int dockHeight_ = 300;
  bool fittingColumn_ = false;  // the column is being fitted to its parts
  bool subjectRtl_ = false;

  render::MailView* current_ = nullptr;
  std::optional<std::pair<std::int64_t, render::MailView*>> spare_;
  std::shared_ptr<Ticket> renderTask_;
  QTimer releaseTimer_;
  int clipReleases_ = 0;
  double lastBodyWidth_ = 0;
  std::optional<bindings::ThreadDetail> detail_;
  long long currentIndex_ = 0;
  std::optional<QString> shownSummary_;
  std::set<std::int64_t> imagesThreads_;
  std::optional<QString> blockedDocument_;
  int blockedCount_ = 0;
  std::optional<std::pair<std::int64_t, bool>> awaitingImages_;
  render::MailView* upgrade_ = nullptr;
  std::shared_ptr<Ticket> upgradeTask_;
};

// The default message of a thread: the latest message that is not a draft, else the last one,
// else 0 for an empty thread.
[[nodiscard]] long long defaultMessageIndex(const bindings::ThreadDetail& detail);

// The text shown instead of a body that is pending, unavailable or unknown.
[[nodiscard]] QString bodyStateText(const std::optional<bindings::BodyResult>& body);

}  // namespace velmorant::shell::reader

#include "velmorant/shell/reader/thread_view_controller.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <variant>

#include <QEvent>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextOption>

#include <velmorant/models/thread_names.hpp>

#include "body_host.hpp"
#include "main_thread.hpp"
#include "velmorant/render/wheel_route.hpp"
#include "velmorant/shell/widgets/themed_label.hpp"
#include "velmorant/shell/links/link_route.hpp"
#include "velmorant/shell/reader/body_views.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::reader {
namespace {

constexpr int kColumnWidth = 880;
constexpr int kInset = 36;
constexpr int kBarHeight = 46;
constexpr int kReplyBarHeight = 44;
constexpr int kDockHeight = 300;

QString text(const std::string& value) { return QString::fromStdString(value); }

// The column's layout. Qt places the parts again the moment one of them shows (before the
// column's own layout request comes round), so the column's height is fitted to them right
// there, not one turn of the event loop later with the parts below cut off meanwhile.
class ColumnLayout final : public QVBoxLayout {
 public:
  using QVBoxLayout::QVBoxLayout;
  std::function<void()> onPlaced;
  void setGeometry(const QRect& rect) override {
    QVBoxLayout::setGeometry(rect);
    if (onPlaced) onPlaced();
  }
};

// The scrolling column. Its keys are the body's (the same move for each), so a key scrolls the
// reader alike whether the keyboard is in the body or anywhere else in the column; a key a part of
// the column leaves comes here too.
class ColumnScroll final : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (const std::optional<QAbstractSlider::SliderAction> action = render::scrollKeyAction(*event)) {
      verticalScrollBar()->triggerAction(*action);
      event->accept();
      return;
    }
    QScrollArea::keyPressEvent(event);
  }
};

const bindings::SanitizedHtml* readyBody(const std::optional<bindings::BodyResult>& body) {
  if (!body) return nullptr;
  const auto* ready = std::get_if<bindings::BodyResult::Ready>(&body->value);
  return ready != nullptr ? &ready->body : nullptr;
}

}  // namespace

long long defaultMessageIndex(const bindings::ThreadDetail& detail) {
  const auto& messages = detail.messages;
  for (long long i = static_cast<long long>(messages.size()) - 1; i >= 0; --i) {
    if (!messages[static_cast<std::size_t>(i)].isDraft) return i;
  }
  return messages.empty() ? 0 : static_cast<long long>(messages.size()) - 1;
}

QString bodyStateText(const std::optional<bindings::BodyResult>& body) {
  if (body) {
    if (const auto* unavailable = std::get_if<bindings::BodyResult::Unavailable>(&body->value)) {
      switch (unavailable->reason) {
        case bindings::BodyUnavailable::offline:
          return QStringLiteral("This message isn't on this computer yet. It downloads when you're back online.");
        case bindings::BodyUnavailable::notFound:
          return QStringLiteral("This message is no longer on the server.");
        case bindings::BodyUnavailable::failed:
          return QStringLiteral("This message couldn't be downloaded. Open it again to retry.");
      }
    }
  }
  return QStringLiteral("Downloading message…");
}

// --- Creation and layout --------------------------------------------------------------------------

ThreadViewController::ThreadViewController(CommandRegistry registry, QWidget* parent)
    : SurfaceView(Theme::surfaceList(), parent), registry_(std::move(registry)) {
  requireMainThread("ThreadViewController");
  buildViews();
  styleViews();
  releaseTimer_.setSingleShot(true);
  releaseTimer_.setInterval(150);
  connect(&releaseTimer_, &QTimer::timeout, this, [this] {
    if (current_ == nullptr) return;
    ++clipReleases_;
    current_->releaseClips([](int) {});
  });
  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, this, [this] {
    styleViews();
    // The pages shown (here and in the composer, which borrows from the same pool) follow.
    if (pool_ != nullptr) pool_->setDarkScheme(bodiesDark());
  });
}

ThreadViewController::~ThreadViewController() {
  // The column's parts go down after this object: none of them may fit the column then.
  static_cast<ColumnLayout*>(stackLayout_)->onPlaced = nullptr;
  // Borrowed web views go back to the pool rather than down with this widget tree.
  if (renderTask_) renderTask_->cancelled = true;
  if (upgradeTask_) upgradeTask_->cancelled = true;
  giveBack(upgrade_);
  upgrade_ = nullptr;
  if (spare_) giveBack(spare_->second);
  spare_.reset();
  body_->setView(nullptr);
  giveBack(current_);
  current_ = nullptr;
}

void ThreadViewController::buildViews() {
  setAccessibleName(QStringLiteral("Thread"));

  QPointer<ThreadViewController> self(this);
  header_ = new QWidget(this);
  subject_ = new QLabel(header_);
  subject_->setWordWrap(true);
  subject_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  subject_->setAccessibleName(QStringLiteral("Subject"));
  meta_ = new ThreadMetaLine(header_);

  scroll_ = new ColumnScroll(this);
  // The pane's keyboard is the column's: whoever gives the pane the keyboard (a thread opened,
  // a composer or the palette closed) gives it to the column, whose keys scroll the reader.
  setFocusProxy(scroll_);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setWidgetResizable(true);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setAutoFillBackground(false);
  document_ = new FlippedView;
  stack_ = new QWidget(document_);
  auto* column = new ColumnLayout(stack_);
  column->onPlaced = [this] {
    if (!fittingColumn_) relayoutColumn();
  };
  stackLayout_ = column;
  stackLayout_->setContentsMargins(kInset, 0, kInset, 16);
  stackLayout_->setSpacing(12);
  stackLayout_->setSizeConstraint(QLayout::SetNoConstraint);

  summaryCard_ = new SummaryCard(stack_);
  summaryCard_->hide();
  summaryCard_->onCommand = [self](bindings::CommandId command) {
    if (self && self->onSummaryCommand) self->onSummaryCommand(command);
  };
  messages_ = new QWidget(stack_);
  messagesLayout_ = new QVBoxLayout(messages_);
  messagesLayout_->setContentsMargins(0, 0, 0, 0);
  messagesLayout_->setSpacing(6);
  messages_->hide();
  later_ = new QWidget(stack_);
  later_->setObjectName(QStringLiteral("laterMessages"));
  laterLayout_ = new QVBoxLayout(later_);
  laterLayout_->setContentsMargins(0, 0, 0, 0);
  laterLayout_->setSpacing(6);
  later_->hide();
  attachments_ = new AttachmentStrip(registry_, stack_);
  attachments_->onPreview = [self](std::int64_t id) {
    if (self && self->onAttachmentPreview) self->onAttachmentPreview(id);
  };
  attachments_->onCommand = [self](bindings::CommandId command, std::int64_t id) {
    if (self && self->onAttachmentCommand) self->onAttachmentCommand(command, id);
  };
  imagesBar_ = new BlockedImagesBar(stack_);
  imagesBar_->hide();
  imagesBar_->onLoad = [self] {
    if (self) self->loadImages();
  };
  imagesBar_->onAlways = [self] {
    if (self) self->alwaysLoadImages();
  };
  pendingNote_ = new QLabel(stack_);
  pendingNote_->setWordWrap(true);
  pendingNote_->hide();
  // The body's page is as tall as its text; the web view in it is placed by hand.
  body_ = new BodyHost(*scroll_, stack_);
  body_->hide();

  stackLayout_->addWidget(summaryCard_);
  stackLayout_->addWidget(messages_);
  stackLayout_->addWidget(attachments_);
  stackLayout_->addWidget(imagesBar_);
  stackLayout_->addWidget(pendingNote_);
  stackLayout_->addWidget(body_);
  stackLayout_->addWidget(later_);
  stackLayout_->addStretch(1);
  scroll_->setWidget(document_);
  document_->setAutoFillBackground(false);  // the scroll area turns it on: the surface beneath shows
  scroll_->viewport()->installEventFilter(this);
  stack_->installEventFilter(this);
  meta_->installEventFilter(this);

  dockHost_ = new DockHost(this);
  bar_ = new ThreadBar(registry_, this);
  bar_->onCommand = [self](bindings::CommandId command) {
    if (self && self->onCommand) self->onCommand(command);
  };
  replyBar_ = new ReplyBar(registry_, this);
  replyBar_->onReply = [self] {
    if (self && self->onCommand) self->onCommand(bindings::CommandId::reply);
  };
}

void ThreadViewController::styleViews() {
  pendingNote_->setFont(Theme::font(13));
  QPalette note = pendingNote_->palette();
  note.setColor(QPalette::WindowText, Theme::textSecondary().resolve());
  pendingNote_->setPalette(note);
  QPalette subject = subject_->palette();
  subject.setColor(QPalette::WindowText, Theme::textPrimary().resolve());
  subject_->setPalette(subject);
}

void ThreadViewController::resizeEvent(QResizeEvent* event) {
  requireMainThread("ThreadViewController::resizeEvent");
  SurfaceView::resizeEvent(event);
  layoutPane();
}

bool ThreadViewController::eventFilter(QObject* watched, QEvent* event) {
  // The column follows the viewport's width; its content decides the height, again whenever
  // one of its views shows, hides or changes size.
  if (watched == scroll_->viewport() && event->type() == QEvent::Resize) bodyLayoutStep();
  if (watched == stack_ && event->type() == QEvent::LayoutRequest) relayoutColumn();
  // The meta line grows or shrinks once its labels come (after the thread is shown): the header
  // and the column below it are laid out again then, not at the next resize.
  if (watched == meta_ && event->type() == QEvent::LayoutRequest) layoutPane();
  return SurfaceView::eventFilter(watched, event);
}

void ThreadViewController::layoutPane() {
  const int w = width();
  const int h = height();
  const int headerWidth = std::min(w, kColumnWidth);
  const int headerX = (w - headerWidth) / 2;
  const int top = kBarHeight;

  // Subject: at most three lines.
  const int inner = std::max(0, headerWidth - 2 * kInset);
  const QFontMetrics metrics(subject_->font());
  const int subjectHeight =
      subject_->text().isEmpty() ? 0 : std::min(subject_->heightForWidth(inner), metrics.lineSpacing() * 3);
  int metaHeight = detail_ ? meta_->sizeHint().height() : 0;
  const auto headerFor = [&] { return 22 + subjectHeight + (metaHeight > 0 ? 12 + metaHeight : 0) + 12; };
  int headerHeight = headerFor();

  // Dock and reply area at the bottom.
  const int rowX = headerX + kInset;
  const int rowWidth = std::max(0, headerWidth - 2 * kInset);
  // The dock takes at most 55% of the pane, more where the composer's rows need it (up to all but
  // the bar and a little of the thread above). What they need is the docked view's own word: the
  // dock's layout tells it only once it has been laid out again, and a row shown meanwhile (the
  // signature's offer) was left out.
  const int least = docked_ ? docked_->minimumSizeHint().height() : 0;
  const int dockLimit = std::max(static_cast<int>(0.55 * h), std::min(least, h - kBarHeight - 96));
  const int dockHeight = docked_ ? std::min(dockHeight_, dockLimit) : 0;
  const int dockBottom = h - 12;
  // A header the dock would reach gives way, its labels' line first, then the whole of it (the
  // subject is the window's title and the draft's too): it was drawn over the dock's head in a
  // low pane.
  if (docked_ && top + headerHeight > dockBottom - dockHeight) {
    metaHeight = 0;
    headerHeight = top + headerFor() <= dockBottom - dockHeight ? headerFor() : 0;
  }
  bar_->setGeometry(0, 0, w, kBarHeight);
  header_->setGeometry(headerX, top, headerWidth, headerHeight);
  header_->setVisible(headerHeight > 0);
  subject_->setGeometry(kInset, 22, inner, subjectHeight);
  meta_->setGeometry(kInset, 22 + subjectHeight + 12, inner, metaHeight);
  meta_->setVisible(metaHeight > 0);
  dockHost_->setGeometry(rowX, dockBottom - dockHeight, rowWidth, dockHeight);
  const int replyHeight = docked_ ? 0 : kReplyBarHeight;
  const int replyTop = dockBottom - dockHeight - replyHeight;
  replyBar_->setGeometry(rowX, replyTop, rowWidth, replyHeight);
  replyBar_->setVisible(!docked_ && currentMessage() != nullptr);

  const int scrollTop = top + headerHeight;
  scroll_->setGeometry(0, scrollTop, w, std::max(0, replyTop - 8 - scrollTop));
  bodyLayoutStep();
}

void ThreadViewController::bodyLayoutStep() {
  if (current_ != nullptr && !body_->isHidden()) body_->setBodyHeight(bodyHeightFor(*current_));
  relayoutColumn();
  const double bodyWidth = stack_->width() - 2 * kInset;
  if (bodyWidth > 0 && bodyWidth != lastBodyWidth_) {
    lastBodyWidth_ = bodyWidth;
    scheduleClipRelease();
  }
}

void ThreadViewController::relayoutColumn() {
  // At most 880 wide and centred; as tall as its content, which the document is at least.
  // Placing the column lays its parts out again: that pass needs no second fitting.
  const QScopedValueRollback fitting(fittingColumn_, true);
  const int width = scroll_->viewport()->width();
  const int columnWidth = std::min(width, kColumnWidth);
  stackLayout_->activate();
  const int height = stackLayout_->hasHeightForWidth() ? stackLayout_->totalHeightForWidth(columnWidth)
                                                       : stackLayout_->totalSizeHint().height();
  stack_->setGeometry((width - columnWidth) / 2, 0, columnWidth, height);
  document_->setMinimumHeight(height);
  showBodyStart();
  body_->place();
  revealIfPending();
}

int ThreadViewController::bodyHeightFor(const render::MailView& view) const {
  // As tall as the page (its height is bounded by the layout's largest); the visible height
  // until the page has told it.
  if (const std::optional<double> content = view.contentHeight()) return static_cast<int>(std::ceil(*content));
  return body_->heldHeight().value_or(static_cast<int>(visibleHeight()));
}

QWidget* ThreadViewController::bodyHost() const { return body_; }

int ThreadViewController::bodyHeight() const { return body_->bodyHeight(); }

int ThreadViewController::bodyViewTop() const { return body_->viewTop(); }

void ThreadViewController::revealIfPending() {
  const std::optional<std::int64_t> reveal = body_->revealed();
  if (!reveal || revealing_) return;
  const QScopedValueRollback revealing(revealing_, true);
  const auto row = std::find_if(rows_.begin(), rows_.end(),
                                [&](const MessageHeaderRow* r) { return r->messageId() == *reveal; });
  if (row == rows_.end()) return;  // its row is yet to be made
  messagesLayout_->activate();  // the rows just made have their places
  laterLayout_->activate();
  scroll_->ensureWidgetVisible(*row, 0, 24);
}

void ThreadViewController::finishReveal() {
  if (!body_->revealed() && !body_->bodyStartWanted()) return;
  relayoutColumn();
}

double ThreadViewController::visibleHeight() const { return body_->visibleHeight(); }

// --- Showing threads --------------------------------------------------------------------------------

const bindings::MessageHeader* ThreadViewController::currentMessage() const {
  if (!detail_ || currentIndex_ < 0 || currentIndex_ >= static_cast<long long>(detail_->messages.size())) {
    return nullptr;
  }
  return &detail_->messages[static_cast<std::size_t>(currentIndex_)];
}

void ThreadViewController::show(const bindings::ThreadDetail& detail, std::optional<std::int64_t> message) {
  requireMainThread("ThreadViewController::show");
  // A message new to the thread shown (a reply sent, a draft kept) is scrolled into view.
  std::optional<std::int64_t> added;
  if (detail_) {
    bool kept = false;  // the thread shown goes on (it keeps a message)
    for (const auto& message : detail.messages) {
      const bool known = std::any_of(detail_->messages.begin(), detail_->messages.end(),
                                     [&](const bindings::MessageHeader& m) { return m.id == message.id; });
      kept = kept || known;
      if (!known) added = message.id;
    }
    if (!kept) added.reset();
  }
  body_->reveal(added);

  detail_ = detail;
  currentIndex_ = defaultMessageIndex(detail);
  if (message) {
    const auto& messages = detail.messages;
    const auto it = std::find_if(messages.begin(), messages.end(),
                                 [&](const bindings::MessageHeader& m) { return m.id == *message; });
    if (it != messages.end()) currentIndex_ = it - messages.begin();
  }

  showSubject();
  updateMeta();
  const bool flagged = std::any_of(detail.messages.begin(), detail.messages.end(),
                                   [](const bindings::MessageHeader& m) { return m.flagged; });
  meta_->flag()->setVisible(flagged);
  showSummary();
  layoutPane();
  renderCurrent(currentIndex_);
}

void ThreadViewController::showSubject() {
  const bool lastRtl = !detail_->messages.empty() && detail_->messages.back().rtl;
  subjectRtl_ = lastRtl;
  subject_->setText(text(detail_->subject));
  subject_->setFont(Theme::font(lastRtl ? 22 : 21, QFont::Bold));
  subject_->setAlignment(lastRtl ? (Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignTop)
                                 : (Qt::AlignLeading | Qt::AlignTop));
  subject_->setLayoutDirection(lastRtl ? Qt::RightToLeft : Qt::LayoutDirectionAuto);
  setAccessibleName(QStringLiteral("Thread: ") + text(detail_->subject));
}

void ThreadViewController::refresh(const bindings::ThreadDetail& detail) {
  requireMainThread("ThreadViewController::refresh");
  if (!detail_) return;
  const auto& shown = detail_->messages;
  if (shown.size() != detail.messages.size() ||
      !std::equal(shown.begin(), shown.end(), detail.messages.begin(),
                  [](const auto& a, const auto& b) { return a.id == b.id; })) {
    return;
  }
  const bool draftsChanged =
      !std::equal(shown.begin(), shown.end(), detail.messages.begin(),
                  [](const auto& a, const auto& b) { return a.isDraft == b.isDraft; });
  const bool summaryChanged = detail_->summary != detail.summary || detail_->summaryRtl != detail.summaryRtl;
  const bool subjectChanged = detail_->subject != detail.subject;
  if (draftsChanged) {
    // A draft sent (or a message that became a draft) is scrolled into view.
    for (std::size_t i = 0; i < shown.size(); ++i)
      if (shown[i].isDraft != detail.messages[i].isDraft) body_->reveal(detail.messages[i].id);
  }
  detail_ = detail;
  if (subjectChanged) showSubject();
  if (draftsChanged) {
    rebuildRows();
    replyBar_->setRecipient(replyRecipient());
    updateMeta();
  }
  updateAttachments();
  if (summaryChanged) {
    // A summary hidden or reported goes at once; one made meanwhile appears.
    showSummary();
    layoutPane();
  }
}

void ThreadViewController::showSummary() {
  shownSummary_ = detail_ && detail_->summary ? std::optional<QString>(text(*detail_->summary)) : std::nullopt;
  if (shownSummary_) summaryCard_->setSummary(*shownSummary_, detail_->summaryRtl);
  summaryCard_->setVisible(shownSummary_.has_value());
}

void ThreadViewController::updateMeta() {
  if (!detail_) return;
  const models::ThreadNames names(detail_->ownAddress);
  std::vector<QString> senders;
  long long count = 0;
  for (const bindings::MessageHeader& message : detail_->messages) {
    if (message.isDraft) continue;
    ++count;
    const QString name = text(names.displayName(message));
    if (std::find(senders.begin(), senders.end(), name) == senders.end()) senders.push_back(name);
  }
  const bool rtl = !detail_->messages.empty() && detail_->messages.back().rtl;
  meta_->configure(detail_->triage, senders, count, rtl);
}

void ThreadViewController::rebuildRows() {
  // Rows go later rather than now: a row's own click can land here.
  for (MessageHeaderRow* row : rows_) {
    messagesLayout_->removeWidget(row);
    laterLayout_->removeWidget(row);
    row->hide();
    row->onClick = nullptr;
    row->onDiscard = nullptr;
    row->deleteLater();
  }
  rows_.clear();
  if (earlier_ != nullptr) {
    messagesLayout_->removeWidget(earlier_);
    earlier_->hide();
    earlier_->deleteLater();
    earlier_ = nullptr;
  }
  const bindings::MessageHeader* current = currentMessage();
  if (current == nullptr) {
    messages_->hide();
    later_->hide();
    return;
  }

  // The others around the current message: at most six before it and six after it, the earliest
  // hidden behind a count.
  const long long count = static_cast<long long>(detail_->messages.size());
  const long long others = count - 1;
  const long long hidden = std::max(0LL, others - 6);
  std::vector<long long> shown;
  long long skipped = 0;
  for (long long i = 0; i < count; ++i) {
    if (i == currentIndex_) {
      shown.push_back(i);
      continue;
    }
    if (skipped < hidden) {
      ++skipped;
      continue;
    }
    shown.push_back(i);
  }
  if (hidden > 0) {
    // Its colour follows the appearance while it is shown.
    earlier_ = new ThemedLabel(QString::number(hidden) + QStringLiteral(" earlier messages \u00B7 P to go back"),
                               Theme::textTertiary(), messages_);
    earlier_->setFont(Theme::font(12));
    messagesLayout_->addWidget(earlier_);
  }

  const models::ThreadNames names(detail_->ownAddress);
  const std::vector<std::string> discardKeys = registry_.keys(bindings::CommandId::discardDraft);
  QPointer<ThreadViewController> self(this);
  bool anyLater = false;
  for (const long long index : shown) {
    const bindings::MessageHeader& message = detail_->messages[static_cast<std::size_t>(index)];
    const bool mine = message.from && names.isOwnAddress(message.from->email);
    const std::optional<QString> help =
        message.isDraft ? std::optional<QString>(discardDraftHelp(discardKeys)) : std::nullopt;
    // A message after the current one (a reply sent, a draft being written) comes below the
    // current message's files and body, not between its header and them.
    const bool later = index > currentIndex_;
    anyLater = anyLater || later;
    auto* row = new MessageHeaderRow(message, text(names.displayName(message)), mine,
                                     text(names.recipientsText(message)), index == currentIndex_, help,
                                     later ? later_ : messages_);
    row->onClick = [self, index] {
      if (self) self->renderCurrent(index);
    };
    const std::int64_t id = message.id;
    row->onDiscard = [self, id] {
      if (self && self->onDraftCommand) self->onDraftCommand(bindings::CommandId::discardDraft, id);
    };
    (later ? laterLayout_ : messagesLayout_)->addWidget(row);
    rows_.push_back(row);
  }
  messages_->show();
  later_->setVisible(anyLater);
  if (body_->revealed()) relayoutColumn();
}

void ThreadViewController::updateAttachments() {
  const bindings::MessageHeader* message = currentMessage();
  if (message == nullptr) {
    attachments_->setAttachments({}, false, false);
    return;
  }
  std::vector<models::AttachmentChipModel> chips;
  for (const bindings::AttachmentInfo& attachment : message->attachments) {
    if (attachment.inline_) continue;
    const auto state = attachmentStates.find(attachment.id);
    chips.emplace_back(attachment, state == attachmentStates.end()
                                       ? std::nullopt
                                       : std::optional<models::AttachmentChipModel::State>(state->second));
  }
  attachments_->setAttachments(std::move(chips), message->rtl, stripMessage_ == message->id);
  stripMessage_ = message->id;
}

void ThreadViewController::renderCurrent(long long index) {
  requireMainThread("ThreadViewController::renderCurrent");
  if (!detail_) return;
  if (detail_->messages.empty()) {
    showNoMessage();
    return;
  }
  const long long count = static_cast<long long>(detail_->messages.size());
  currentIndex_ = std::clamp(index, 0LL, count - 1);
  rebuildRows();
  // Another message is read from its top: nothing added is scrolled to.
  const bool another = body_->showMessage(currentMessage()->id);
  replyBar_->setRecipient(replyRecipient());
  updateAttachments();
  bodyStep(another);
  relayoutColumn();
}

void ThreadViewController::showBodyStart() {
  // In a low pane the summary and the rows above can fill the view: the column then starts at the
  // current message's row, or lower still, so that the first lines of its body are in view. Done
  // once the body (or the note in its place) shows.
  if (!body_->bodyStartWanted()) return;
  QWidget* start = !body_->isHidden() ? static_cast<QWidget*>(body_) : (!pendingNote_->isHidden() ? pendingNote_ : nullptr);
  const auto row = std::find_if(rows_.begin(), rows_.end(), [](const MessageHeaderRow* r) { return r->isCurrent(); });
  const int view = scroll_->viewport()->height();
  if (start == nullptr || row == rows_.end() || view <= 1) return;
  messagesLayout_->activate();  // the rows just made have their places
  const int lines = 3 * QFontMetrics(Theme::font(13)).lineSpacing();
  const int startTop = start->mapTo(document_, QPoint()).y();
  if (startTop + lines <= view) return;
  const int rowTop = (*row)->mapTo(document_, QPoint()).y();
  scroll_->verticalScrollBar()->setValue(std::max(rowTop, startTop + lines - view));
}

void ThreadViewController::showNoMessage() {
  // Nothing of the thread shown before may stay: its rows, files, images bar, body and reply.
  if (renderTask_) renderTask_->cancelled = true;
  renderTask_.reset();
  cancelImageLoad();
  giveBack(current_);
  current_ = nullptr;
  body_->setView(nullptr);
  body_->forget();
  currentIndex_ = 0;
  stripMessage_.reset();
  rebuildRows();
  replyBar_->setRecipient({});
  updateAttachments();
  blockedDocument_.reset();
  blockedCount_ = 0;
  imagesBar_->hide();
  body_->hide();
  pendingNote_->setText(QStringLiteral("This thread has no messages to show."));
  pendingNote_->show();
  layoutPane();
  if (onBodyShown) onBodyShown();
}

void ThreadViewController::clear() {
  requireMainThread("ThreadViewController::clear");
  if (renderTask_) renderTask_->cancelled = true;
  renderTask_.reset();
  cancelImageLoad();
  giveBack(current_);
  current_ = nullptr;
  body_->setView(nullptr);
  body_->forget();
  detail_.reset();
  stripMessage_.reset();
  body_->hide();
}

std::vector<bindings::AttachmentInfo> ThreadViewController::currentAttachments() const {
  std::vector<bindings::AttachmentInfo> shown;
  const bindings::MessageHeader* message = currentMessage();
  if (message == nullptr) return shown;
  for (const auto& attachment : message->attachments) {
    if (!attachment.inline_) shown.push_back(attachment);
  }
  return shown;
}

std::optional<bindings::MessageHeader> ThreadViewController::currentDraft() const {
  const bindings::MessageHeader* message = currentMessage();
  if (message == nullptr || !message->isDraft) return std::nullopt;
  return *message;
}

std::optional<bindings::MessageHeader> ThreadViewController::draftToDiscard() const {
  if (auto current = currentDraft()) return current;
  if (!detail_) return std::nullopt;
  const auto& messages = detail_->messages;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->isDraft) return *it;
  }
  return std::nullopt;
}

std::optional<bindings::MessageHeader> ThreadViewController::replyTarget() const {
  const bindings::MessageHeader* message = currentMessage();
  if (message == nullptr) return std::nullopt;
  if (!message->isDraft) return *message;
  const auto& messages = detail_->messages;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (!it->isDraft) return *it;
  }
  return std::nullopt;
}

QString ThreadViewController::replyRecipient() const {
  const auto target = replyTarget();
  if (!target) return {};
  const models::ThreadNames names(detail_->ownAddress);
  if (target->from && names.isOwnAddress(target->from->email)) {
    for (const auto& to : target->to) {
      if (!names.isOwnAddress(to.email)) return text(models::ThreadNames::nameOrEmail(to.name, to.email));
    }
  }
  return text(names.displayName(*target));
}

// --- Dock -------------------------------------------------------------------------------------------

void ThreadViewController::dock(QWidget* view) {
  requireMainThread("ThreadViewController::dock");
  undock();
  if (view == nullptr) return;
  body_->composerOpened();
  dockHost_->setDocked(true);
  docked_ = view;
  dockHeight_ = kDockHeight;
  view->setParent(dockHost_);
  auto* pin = dockHost_->layout() != nullptr ? static_cast<QVBoxLayout*>(dockHost_->layout()) : new QVBoxLayout(dockHost_);
  pin->setContentsMargins(0, 0, 0, 0);
  pin->addWidget(view);
  view->show();
  layoutPane();
}

void ThreadViewController::undock(std::optional<std::int64_t> left) {
  requireMainThread("ThreadViewController::undock");
  if (QLayout* pin = dockHost_->layout()) {
    while (QLayoutItem* item = pin->takeAt(0)) delete item;
  }
  for (QWidget* child : dockHost_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (child->objectName() == QLatin1String("dockBorder")) continue;
    child->hide();
    child->setParent(nullptr);
  }
  const bool wasDocked = docked_ != nullptr;
  docked_ = nullptr;
  dockHost_->setDocked(false);
  dockHeight_ = kDockHeight;
  layoutPane();
  // The composer closed: the reply it sent or the draft it kept is scrolled into view; a close that
  // left nothing puts the column back where it was before the composer.
  if (wasDocked) body_->composerClosed(left);
  if (body_->revealed() && current_ != nullptr && !current_->isRendering() && current_->contentHeight()) finishReveal();
}

void ThreadViewController::setDockHeight(int height) {
  if (!docked_ || height == dockHeight_) return;
  dockHeight_ = height;
  layoutPane();
}

// --- Body ---------------------------------------------------------------------------------------------

void ThreadViewController::setPool(render::MailViewPool* pool) {
  requireMainThread("ThreadViewController::setPool");
  const bool first = pool_ == nullptr;
  pool_ = pool;
  if (first && pool_ != nullptr && detail_ && !loadingPool_) renderCurrent(currentIndex_);
}

render::MailViewPool* ThreadViewController::usablePool() {
  if (pool_ != nullptr || !loadPool || poolFailure_) return pool_;
  if (!poolQueued_) {
    // Loading the engine blocks for a moment: it runs on the next turn, after the thread is drawn.
    poolQueued_ = true;
    QTimer::singleShot(0, this, [this] { loadPoolNow(); });
  }
  return nullptr;
}

void ThreadViewController::loadPoolNow() {
  poolQueued_ = false;
  if (pool_ != nullptr || !loadPool || poolFailure_) return;
  if (isVisible()) repaint();  // the thread shows before the wait
  loadingPool_ = true;
  auto loaded = loadPool();
  loadingPool_ = false;
  if (!loaded) {
    poolFailure_ = QStringLiteral("This message can't be shown: %1").arg(loaded.error());
  } else {
    pool_ = *loaded;
  }
  if ((pool_ != nullptr || poolFailure_) && detail_) renderCurrent(currentIndex_);
}

std::optional<std::int64_t> ThreadViewController::spareMessage() const {
  if (!spare_) return std::nullopt;
  return spare_->first;
}

void ThreadViewController::giveBack(render::MailView* view) {
  if (view == nullptr) return;
  if (pool_ != nullptr) pool_->recycle(view);
}

void ThreadViewController::cancelImageLoad() {
  awaitingImages_.reset();
  if (upgradeTask_) upgradeTask_->cancelled = true;
  upgradeTask_.reset();
  giveBack(upgrade_);
  upgrade_ = nullptr;
}

void ThreadViewController::bodyStep(bool another) {
  const bindings::MessageHeader* message = currentMessage();
  if (message == nullptr) return;
  const std::int64_t m = message->id;
  if (renderTask_) renderTask_->cancelled = true;
  renderTask_.reset();
  cancelImageLoad();
  body_->holdHeight(false);
  const std::optional<bindings::BodyResult> body = bodyFor ? bodyFor(m) : std::nullopt;

  if (spare_ && spare_->first == m) {
    render::MailView* view = spare_->second;
    spare_.reset();
    pendingNote_->hide();
    install(view);
    finishReveal();
    scheduleClipRelease();
    view->retryInlineImages();
    if (onBodyShown) onBodyShown();
    imageGate(m, body);
    return;
  }

  if (const bindings::SanitizedHtml* ready = readyBody(body)) {
    pendingNote_->hide();
    if (usablePool() == nullptr) {
      if (!poolFailure_) return;  // rendered once the pool arrives (or says why it cannot be)
      body_->hide();
      pendingNote_->setText(*poolFailure_);
      pendingNote_->show();
      finishReveal();
      imageGate(m, body);
      if (onBodyShown) onBodyShown();
      return;
    }
    // The message shown rendered again keeps its body's height until the page tells it.
    body_->holdHeight(current_ != nullptr && !another && !body_->isHidden());
    render::MailView* view = current_ != nullptr ? current_ : takeView();
    install(view, true);
    auto ticket = std::make_shared<Ticket>();
    renderTask_ = ticket;
    QPointer<ThreadViewController> self(this);
    view->render(text(ready->document), false, imagesFor ? imagesFor(m) : nullptr,
                 [self, ticket](render::RenderResult result) {
                   if (!self || ticket->cancelled || !result) return;
                   // The page loaded at its top: scrolled again to where its view is.
                   self->body_->pageLoaded();
                   if (self->onBodyShown) self->onBodyShown();
                 });
    imageGate(m, body);
    return;
  }

  body_->hide();
  pendingNote_->setText(bodyStateText(body));
  pendingNote_->show();
  finishReveal();
  imageGate(m, body);
  if (onBodyShown) onBodyShown();
}

render::MailView* ThreadViewController::takeView() {
  // Scrolled by the column from its first page on (the page then has no scroll bar of its own).
  render::MailView* view = pool_->take();
  view->setScrolledByOwner(true);
  return view;
}

void ThreadViewController::install(render::MailView* view, bool rendering) {
  if (current_ != nullptr && current_ != view) giveBack(current_);
  current_ = view;
  QPointer<ThreadViewController> self(this);
  view->onLinkActivated = [self](const QUrl& url) {
    // Only web and mail addresses leave a mail page; file:, tel:, javascript: and the rest stop here.
    if (!self || linkRoute(url) == LinkRoute::ignored) return;
    if (self->onLink) self->onLink(url);
  };
  // The body is as tall as its page, whose view follows the column's scroll (BodyHost): the
  // page scrolls only with the column.
  view->setScrolledByOwner(true);
  view->onContentHeight = [self, view](double) {
    if (!self || self->current_ != view) return;
    self->bodyLayoutStep();
    // A row waiting to be shown below the body is where it stays once the body has its height.
    self->finishReveal();
  };
  body_->show();
  body_->setBodyHeight(rendering ? body_->heldHeight().value_or(static_cast<int>(visibleHeight())) : bodyHeightFor(*view));
  body_->setView(view);
  if (view->widget() == nullptr) return;
  relayoutColumn();
}

void ThreadViewController::scheduleClipRelease() { releaseTimer_.start(); }

QString ThreadViewController::senderAddress(std::int64_t message) const {
  if (!detail_) return {};
  for (const auto& m : detail_->messages) {
    if (m.id == message) return m.from ? text(m.from->email) : QString();
  }
  return {};
}

bindings::ImageDecision ThreadViewController::decisionFor(std::int64_t message) const {
  return imagesDecision ? imagesDecision(message) : bindings::ImageDecision::ask;
}

void ThreadViewController::note(const QString& value) {
  if (onImagesNote) onImagesNote(value);
}

void ThreadViewController::imageGate(std::int64_t message, const std::optional<bindings::BodyResult>& body) {
  const bindings::SanitizedHtml* ready = readyBody(body);
  if (ready == nullptr || ready->remoteImagesBlocked == 0) {
    blockedDocument_.reset();
    blockedCount_ = 0;
    imagesBar_->hide();
    return;
  }
  blockedDocument_ = text(ready->document);
  blockedCount_ = static_cast<int>(std::min<std::uint32_t>(ready->remoteImagesBlocked, INT32_MAX));
  const bindings::ImageDecision decision = decisionFor(message);
  if (decision == bindings::ImageDecision::never) {
    imagesBar_->label()->setText(QStringLiteral("Images in Junk are not displayed."));
    imagesBar_->showNote();
    return;
  }
  imagesBar_->showOffer(senderAddress(message));
  if (detail_ && imagesThreads_.contains(detail_->id)) {
    loadImagesFor(message, false);
    return;
  }
  if (decision == bindings::ImageDecision::show) loadImagesFor(message, true);
}

void ThreadViewController::loadImages() {
  requireMainThread("ThreadViewController::loadImages");
  const bindings::MessageHeader* message = currentMessage();
  if (message == nullptr) return;
  if (decisionFor(message->id) == bindings::ImageDecision::never) {
    note(QStringLiteral("Images in Junk are never displayed. Move the message out of Junk to see them."));
    return;
  }
  imagesThreads_.insert(detail_->id);
  if (blockedCount_ < 1) {
    note(QStringLiteral("This message has no blocked images."));
    return;
  }
  loadImagesFor(message->id, false);
}

void ThreadViewController::alwaysLoadImages() {
  requireMainThread("ThreadViewController::alwaysLoadImages");
  const bindings::MessageHeader* message = currentMessage();
  if (message == nullptr) return;
  const std::int64_t m = message->id;
  if (decisionFor(m) == bindings::ImageDecision::never) {
    note(QStringLiteral("Images in Junk are never displayed. Move the message out of Junk to see them."));
    return;
  }
  const std::optional<QString> sender = onTrustSender ? onTrustSender(m) : std::nullopt;
  if (!sender) {
    note(QStringLiteral("Couldn't save the change. Images from this sender still ask first."));
    return;
  }
  note(QStringLiteral("Images from ") + *sender + QStringLiteral(" will always display."));
  if (blockedCount_ > 0) loadImagesFor(m, false);
}

void ThreadViewController::loadImagesFor(std::int64_t message, bool quiet) {
  const std::optional<bindings::BodyResult> remote = remoteBodyFor ? remoteBodyFor(message) : std::nullopt;
  if (!remote) {
    failImageLoad(QStringLiteral("Couldn't load the images in this message."), quiet);
    return;
  }
  if (const bindings::SanitizedHtml* ready = readyBody(remote)) {
    const QString document = text(ready->document);
    if (!blockedDocument_ || *blockedDocument_ != document) {
      imageRender(message, document, quiet);
    } else {
      failImageLoad(QStringLiteral("Images can't load while you're offline."), quiet);
    }
    return;
  }
  if (const auto* unavailable = std::get_if<bindings::BodyResult::Unavailable>(&remote->value)) {
    failImageLoad(unavailable->reason == bindings::BodyUnavailable::offline
                      ? QStringLiteral("Images can't load while you're offline.")
                      : QStringLiteral("Couldn't load the images in this message."),
                  quiet);
    return;
  }
  awaitingImages_ = std::pair{message, quiet};
  imagesBar_->label()->setText(QStringLiteral("Loading images…"));
  imagesBar_->showNote();
}

void ThreadViewController::failImageLoad(const QString& value, bool quiet) {
  const bindings::MessageHeader* message = currentMessage();
  imagesBar_->showOffer(message != nullptr && message->from ? text(message->from->email) : QString());
  if (!quiet) note(value);
}

void ThreadViewController::imageRender(std::int64_t message, const QString& document, bool quiet) {
  if (pool_ == nullptr) return;
  cancelImageLoad();
  imagesBar_->label()->setText(QStringLiteral("Loading images…"));
  imagesBar_->showNote();
  render::MailView* view = takeView();
  if (QWidget* widget = view->widget()) {
    const int w = lastBodyWidth_ > 0 ? static_cast<int>(lastBodyWidth_) : 800;
    const int h = body_->viewHeight() > 1 ? body_->viewHeight() : 1;
    widget->setGeometry(0, 0, w, h);
  }
  upgrade_ = view;
  auto ticket = std::make_shared<Ticket>();
  upgradeTask_ = ticket;
  QPointer<ThreadViewController> self(this);
  view->render(document, true, imagesFor ? imagesFor(message) : nullptr,
               [self, ticket, view, quiet](render::RenderResult result) {
                 if (!self || ticket->cancelled || self->upgrade_ != view) return;
                 self->upgrade_ = nullptr;
                 if (!result) {
                   self->giveBack(view);
                   self->upgradeTask_.reset();
                   self->failImageLoad(QStringLiteral("Couldn't load the images in this message."), quiet);
                   return;
                 }
                 // The column keeps its place: the new view is placed and its page scrolled where
                 // the column shows the body.
                 self->upgradeTask_.reset();
                 self->install(view);
                 self->finishReveal();
                 view->retryInlineImages();
                 self->imagesBar_->hide();
                 self->blockedCount_ = 0;
                 self->blockedDocument_.reset();
                 self->scheduleClipRelease();
               });
}

void ThreadViewController::messageBodyChanged(std::int64_t message) {
  requireMainThread("ThreadViewController::messageBodyChanged");
  const bindings::MessageHeader* shown = currentMessage();
  if (shown == nullptr || shown->id != message) return;
  if (awaitingImages_ && awaitingImages_->first == message) {
    const bool quiet = awaitingImages_->second;
    awaitingImages_.reset();
    loadImagesFor(message, quiet);
    return;
  }
  renderCurrent(currentIndex_);
}

void ThreadViewController::prerenderSpare(std::int64_t message, const QString& document) {
  requireMainThread("ThreadViewController::prerenderSpare");
  if (pool_ == nullptr || (spare_ && spare_->first == message)) return;
  if (spare_) giveBack(spare_->second);
  spare_.reset();
  render::MailView* view = takeView();
  if (QWidget* widget = view->widget()) {
    const int w = lastBodyWidth_ > 0 ? static_cast<int>(lastBodyWidth_) : 800;
    const int h = scroll_->viewport()->height() > 1 ? scroll_->viewport()->height() : 600;
    widget->setGeometry(0, 0, w, h);
  }
  spare_ = std::pair{message, view};
  view->render(document, false, imagesFor ? imagesFor(message) : nullptr, [](render::RenderResult) {});
}

}  // namespace velmorant::shell::reader

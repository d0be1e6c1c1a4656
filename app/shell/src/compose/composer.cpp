#include "velmorant/shell/compose/composer.hpp"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QTextBlock>
#include <QTextBrowser>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include <velmorant/models/app_number.hpp>
#include <velmorant/models/compose_markup.hpp>
#include <velmorant/render/mail_view.hpp>

#include "velmorant/shell/commands/command_registry.hpp"
#include "velmorant/shell/commands/main_menu.hpp"
#include "velmorant/shell/widgets/themed_label.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {
namespace {

using bindings::CommandId;

// A label in a theme colour, which follows a change of appearance while the composer is open (drawn
// in the colours of the appearance it was made in, its texts were dark on dark after a switch).
QLabel* label(const QString& text, double size, const ThemeColour& colour, QFont::Weight weight = QFont::Normal) {
  auto* made = new ThemedLabel(text, colour, nullptr);
  made->setFont(Theme::font(size, weight));
  return made;
}

// The width of the recipient and subject titles' column: the layout's 58 points, or more when the
// widest title needs it in the titles' own font (a larger font or another typeface must not cut
// "Subject" short). Every row uses it, so the fields stay lined up.
int titleColumnWidth(const QFont& font) {
  const QFontMetrics metrics(font);
  int widest = 0;
  for (const char* title : {"To", "Cc", "Bcc", "Subject"}) {
    widest = std::max(widest, metrics.horizontalAdvance(QString::fromLatin1(title)));
  }
  return std::max(58, widest + 8);
}

void recolour(QLabel* target, const ThemeColour& colour) {
  if (auto* themed = dynamic_cast<ThemedLabel*>(target)) {
    themed->setColour(colour);
    return;
  }
  QPalette palette = target->palette();
  palette.setColor(QPalette::WindowText, colour.resolve());
  target->setPalette(palette);
}

// A row with a one-point separator along its bottom edge.
class SeparatedRow final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(QRect(0, height() - 1, width(), 1), Theme::separator().resolve());
  }
};

// The rows between the head and the footer. In a composer with the room they need they are laid out
// as if it held them itself; in one made lower (a dock in the smallest window) they keep their least
// heights and scroll, so that none is cut (the file chips were, the lowest first) and the head and
// the footer with Send stay in view. It asks for its rows' own sizes, so that a host still gives
// the composer the room its rows need where it has it, and it brings into view whatever in the
// rows takes the keyboard's focus.
class RowsArea final : public QScrollArea {
 public:
  explicit RowsArea(QWidget* rows) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    viewport()->setAutoFillBackground(false);
    rows->setAutoFillBackground(false);
    setWidget(rows);
    rows->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
      if (now != nullptr && widget() != nullptr && widget()->isAncestorOf(now)) ensureWidgetVisible(now, 0, 0);
    });
  }

  // Called when the rows' least height has changed (a dock then asks for the room again).
  std::function<void()> onLeastChanged;

  [[nodiscard]] QSize sizeHint() const override { return widget()->sizeHint(); }
  [[nodiscard]] QSize minimumSizeHint() const override { return widget()->minimumSizeHint(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A row shown, hidden or grown changes what the composer needs and how high the rows are held.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
      updateGeometry();
      QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
      const int least = minimumSizeHint().height();
      if (least != least_ && onLeastChanged) {
        least_ = least;
        onLeastChanged();
      }
    }
    return QScrollArea::eventFilter(watched, event);
  }

 private:
  int least_ = -1;
};

// The rows' layout places its rows for their width as any box layout does, but tells the scroll
// area it has no height for width: the area then holds the rows at their least heights (a row of
// chips at the lines it wraps to) where it has less room, not at their preferred heights, which
// are taller than a composer with room for every row gives them.
class RowsLayout final : public QVBoxLayout {
 public:
  using QVBoxLayout::QVBoxLayout;
  [[nodiscard]] bool hasHeightForWidth() const override { return false; }
};

// Shows sanitised mail HTML and loads nothing it refers to.
class InertBrowser final : public QTextBrowser {
 public:
  using QTextBrowser::QTextBrowser;
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

QPushButton* flatButton(const QString& text) {
  auto* button = new QPushButton(text);
  button->setFlat(true);
  button->setFocusPolicy(Qt::TabFocus);
  return button;
}

QString namesOf(const std::vector<bindings::MailAddress>& addresses) {
  QStringList names;
  for (const bindings::MailAddress& address : addresses) {
    names << QString::fromStdString(address.name && !address.name->empty() ? *address.name : address.email);
  }
  return names.join(QStringLiteral(", "));
}

bool invalidEmail(const std::string& email) { return !isValidAddress(QString::fromStdString(email)); }

// The "Aa" menu's items run through the composer; the menu holds nothing but format commands.
class ComposerMenuHandler final : public MenuHandler {
 public:
  explicit ComposerMenuHandler(ComposerViewController* composer) : composer_(composer) {}
  void performCommand(const bindings::CommandInfo& command) override {
    if (composer_) composer_->perform(command.id);
  }
  bool commandEnabled(const bindings::CommandInfo&, QAction&) override { return composer_ != nullptr; }
  bool canUndo() override { return false; }
  bool canRedo() override { return false; }
  void about() override {}
  void quit() override {}
  void undo() override {}
  void redo() override {}
  void minimize() override {}
  void closeWindow() override {}

 private:
  QPointer<ComposerViewController> composer_;
};

}  // namespace

// --- Core ---------------------------------------------------------------------------------------

ComposerCore::Result<void> CoreComposer::saveDraft(std::int64_t draft, const bindings::ComposeEdit& edit) const {
  return core_.saveDraft(draft, edit);
}
ComposerCore::Result<bindings::ComposeDetail> CoreComposer::draft(std::int64_t draft) const { return core_.draft(draft); }
ComposerCore::Result<std::vector<bindings::AccountInfo>> CoreComposer::accounts() const { return core_.accounts(); }
ComposerCore::Result<bindings::BodyResult> CoreComposer::messageBody(std::int64_t message) const {
  return core_.messageBody(message, false, false);
}
ComposerCore::Result<std::int64_t> CoreComposer::addAttachment(std::int64_t draft, const std::string& path,
                                                               const std::string& filename,
                                                               const std::optional<std::string>& mime) const {
  return core_.addAttachment(draft, path, filename, mime);
}
ComposerCore::Result<void> CoreComposer::removeCarriedFile(std::int64_t draft, std::int64_t file) const {
  return core_.removeCarriedFile(draft, file);
}
ComposerCore::Result<void> CoreComposer::removeDraftAttachment(std::int64_t attachment) const {
  return core_.removeDraftAttachment(attachment);
}

// --- Attachment chip ----------------------------------------------------------------------------

QString attachmentDetail(std::uint64_t size, const std::string& state) {
  const QString bytes = QString::fromStdString(models::AppNumber::byteCountText(size));
  if (state == "failed") return QStringLiteral("Upload failed");
  if (state == "uploading") return QStringLiteral("Uploading \u00B7 ") + bytes;
  if (state == "pending") return QStringLiteral("Waiting to upload \u00B7 ") + bytes;
  return bytes;
}

AttachmentChip::AttachmentChip(std::int64_t id, const QString& filename, const QString& detail, bool failed,
                               std::function<void(std::int64_t)> onRemove, QWidget* parent)
    : QFrame(parent), id_(id), failed_(failed), onRemove_(std::move(onRemove)) {
  setFocusPolicy(Qt::StrongFocus);
  name_ = label(QString(), 12.5, Theme::textPrimary(), QFont::Medium);
  name_->setText(name_->fontMetrics().elidedText(filename, Qt::ElideMiddle, 196));
  name_->setObjectName(QStringLiteral("name"));
  name_->setProperty("fullText", filename);
  detail_ = label(detail, 11.5, failed ? Theme::error() : Theme::textTertiary());
  detail_->setObjectName(QStringLiteral("detail"));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  texts->addWidget(name_);
  texts->addWidget(detail_);
  auto* remove = new QToolButton;
  remove->setText(QStringLiteral("\u00D7"));
  remove->setAutoRaise(true);
  remove->setAccessibleName(QStringLiteral("Remove ") + filename);
  remove->setObjectName(QStringLiteral("remove"));
  connect(remove, &QToolButton::clicked, this, [this] {
    if (onRemove_) onRemove_(id_);
  });
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 0, 8, 0);
  row->setSpacing(6);
  row->addLayout(texts);
  row->addStretch(1);
  row->addWidget(remove);
  // The name is cut to its 196; the detail line, a state and a size, shows whole: the chip grows
  // past its usual width when the desktop's font makes the line longer than the room beside the
  // remove button.
  const int textWidth = std::max(name_->sizeHint().width(), detail_->sizeHint().width());
  setFixedSize(std::max(238, 10 + textWidth + 2 * 6 + remove->sizeHint().width() + 8), 42);
  setAccessibleName(QStringLiteral("Attachment ") + filename + QStringLiteral(", ") + detail);
}

QString AttachmentChip::filename() const { return name_->property("fullText").toString(); }
QString AttachmentChip::detail() const { return detail_->text(); }

void AttachmentChip::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && onRemove_) {
    onRemove_(id_);
    return;
  }
  QFrame::keyPressEvent(event);
}

void AttachmentChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  painter.fillPath(path, Theme::surfaceCard().resolve());
  const ThemeColour& border = hasFocus() ? Theme::accentColour() : failed_ ? Theme::error() : Theme::separator();
  painter.setPen(QPen(border.resolve(), 1));
  painter.drawPath(path);
}

void AttachmentChip::focusInEvent(QFocusEvent* event) {
  QFrame::focusInEvent(event);
  update();
}

void AttachmentChip::focusOutEvent(QFocusEvent* event) {
  QFrame::focusOutEvent(event);
  update();
}

// --- Building -----------------------------------------------------------------------------------

ComposerViewController::ComposerViewController(std::shared_ptr<const ComposerCore> core,
                                               bindings::ComposeDetail detail, Host host, ComposerServices services,
                                               QWidget* parent)
    : QWidget(parent),
      core_(std::move(core)),
      detail_(std::move(detail)),
      host_(host),
      services_(std::move(services)),
      includeQuote_(detail_.edit.includeQuote),
      includeSignature_(detail_.edit.includeSignature) {
  setAcceptDrops(true);
  setAccessibleName(QStringLiteral("Composer"));
  menuHandler_ = std::make_unique<ComposerMenuHandler>(this);
  build();
  fill();
}

ComposerViewController::~ComposerViewController() { shutDown(); }

void ComposerViewController::shutDown() {
  closed_ = true;
  saveTimer_.reset();
  uploadTimer_.reset();
  if (suggestions_ != nullptr) suggestions_->closeAutocomplete();
  hideQuote();
  closePanel();
  if (formatMenu_) formatMenu_->close();
}

void ComposerViewController::deleteWhenCopied(QObject* target) {
  if (target == nullptr) return;
  if (addingFiles_ == 0) {
    target->deleteLater();
    return;
  }
  deleteWhenCopied_ = target;
}

void ComposerViewController::copyFinished(bool added, const QString& name) {
  --addingFiles_;
  if (closed_) {
    // The draft was closed while its files were copied: nothing left to show them in.
    if (addingFiles_ == 0 && deleteWhenCopied_) deleteWhenCopied_->deleteLater();
    return;
  }
  if (!added) toast(name + QStringLiteral(" couldn't be attached"));
  reloadDetail();
}

QString ComposerViewController::key(CommandId command) const {
  if (!services_.registry) return {};
  const std::vector<std::string> keys = services_.registry->keys(command);
  return keys.empty() ? QString() : QString::fromStdString(keys.front());
}

QString ComposerViewController::sendKey() const {
  return services_.registry ? QString::fromStdString(services_.registry->sendKey()) : QString();
}

void ComposerViewController::build() {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  buildHead(*stack);
  auto* rows = new QWidget;
  auto* rowStack = new RowsLayout(rows);
  rowStack->setContentsMargins(0, 0, 0, 0);
  rowStack->setSpacing(0);
  buildRecipients(*rowStack);
  buildSubject(*rowStack);
  buildEditor(*rowStack);
  buildSignature(*rowStack);
  buildQuote(*rowStack);
  buildAttachmentStrip(*rowStack);
  auto* area = new RowsArea(rows);
  area->onLeastChanged = [this] { reportDockHeight(); };
  rowsArea_ = area;
  stack->addWidget(rowsArea_, 1);
  buildFooter(*stack);
  buildFloatingParts();
}

// The head row: the title, when the draft was saved and the key hint; docked, a press on it shows
// every recipient row.
void ComposerViewController::buildHead(QVBoxLayout& stack) {
  const bool docked = host_ == Host::dock;
  auto* headRow = new SeparatedRow;
  headRow_ = headRow;
  headRow->setFixedHeight(docked ? 36 : 44);
  auto* headLayout = new QHBoxLayout(headRow);
  headLayout->setContentsMargins(16, 0, 16, 0);
  headLayout->setSpacing(10);
  head_ = new PressableLabel;
  head_->setFont(Theme::font(docked ? 12 : 13, docked ? QFont::Normal : QFont::DemiBold));
  const ThemeColour headColour = docked ? Theme::textSecondary() : Theme::textPrimary();
  recolour(head_, headColour);
  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, head_,
          [head = head_, headColour] { recolour(head, headColour); });
  head_->setObjectName(QStringLiteral("head"));
  // The sheet's title is the subject, which ends at a whole word where it is long; the dock's says
  // whom the reply goes to and keeps its room before the key hint.
  head_->setCutsAtWords(!docked);
  saved_ = label(QString(), 12, Theme::textTertiary());
  saved_->setObjectName(QStringLiteral("saved"));
  // The key hint gives way to the head's own words in a narrow dock: cut at its tail, whole in its
  // tooltip (it ran past the dock's edge in the smallest window).
  auto* hint = new ThemedLabel(docked ? QStringLiteral("Edit recipients ") + key(CommandId::editRecipients) : QStringLiteral("Esc"),
                               Theme::textTertiary(), nullptr, true);
  hint->setFont(Theme::font(11.5));
  hint->setObjectName(QStringLiteral("headHint"));
  headLayout->addWidget(head_, 1);
  headLayout->addWidget(saved_);
  headLayout->addWidget(hint);
  if (docked) {
    headRow->setToolTip(QStringLiteral("Edit recipients"));
    headRow->installEventFilter(this);
    head_->setAccessibleRole(QAccessible::Button);
    head_->setAccessibleDescription(QStringLiteral("Edit recipients"));
    const QPointer<ComposerViewController> pressed(this);
    head_->onPress = [pressed] {
      if (pressed) pressed->showAllRecipients();
    };
  }
  stack.addWidget(headRow);
}

// The From row, shown only with two or more accounts, one of them the draft's; then To, Cc and Bcc.
void ComposerViewController::buildRecipients(QVBoxLayout& stack) {
  const bool docked = host_ == Host::dock;
  fromRow_ = new SeparatedRow;
  fromRow_->setFixedHeight(docked ? 32 : 40);
  fromRow_->hide();
  const auto accounts = core_->accounts();
  if (accounts && accounts->size() >= 2) {
    const auto mine = std::find_if(accounts->begin(), accounts->end(),
                                   [&](const bindings::AccountInfo& a) { return a.id == detail_.account; });
    if (mine != accounts->end()) {
      const QString email = QString::fromStdString(mine->email);
      const QString name = mine->label ? QString::fromStdString(*mine->label) : email;
      fromLine_ = name == email ? name : name + QStringLiteral(" \u00B7 ") + email;
      auto* layout = new QHBoxLayout(fromRow_);
      layout->setContentsMargins(16, 0, 16, 0);
      layout->setSpacing(6);
      QLabel* title = label(QStringLiteral("From"), docked ? 12 : 13, Theme::textTertiary());
      title->setFixedWidth((docked ? 60 : 74) - 16);
      layout->addWidget(title);
      auto* dot = new QLabel;
      const int side = docked ? 8 : 9;
      QPixmap pixmap(side * 2, side * 2);
      pixmap.fill(Qt::transparent);
      {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Theme::accent(mine->colour).resolve());
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(0, 0, side * 2, side * 2));
      }
      pixmap.setDevicePixelRatio(2);
      dot->setPixmap(pixmap);
      layout->addWidget(dot);
      QLabel* who = label(name, docked ? 12 : 13, Theme::textPrimary(), QFont::DemiBold);
      layout->addWidget(who);
      if (name != email) layout->addWidget(label(QStringLiteral("\u00B7 ") + email, docked ? 12 : 13, Theme::textSecondary()));
      layout->addStretch(1);
      fromRow_->setAccessibleName(QStringLiteral("From ") + fromLine_);
      fromRow_->show();
    }
  }
  stack.addWidget(fromRow_);

  const auto recipientRow = [&](const QString& title, RecipientField*& field, const QString& hintText) {
    auto* row = new SeparatedRow;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(0);
    QLabel* name = label(title, 13, Theme::textTertiary());
    name->setFixedWidth(titleColumnWidth(name->font()));
    name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(name, 0, Qt::AlignTop);
    field = new RecipientField(title);
    layout->addWidget(field, 1);
    if (!hintText.isEmpty()) layout->addWidget(label(hintText, 11.5, Theme::textTertiary()), 0, Qt::AlignTop);
    stack.addWidget(row);
    return row;
  };
  toRow_ = recipientRow(QStringLiteral("To"), to_, QStringLiteral("Bcc ") + key(CommandId::showBcc));
  ccRow_ = recipientRow(QStringLiteral("Cc"), cc_, QString());
  bccRow_ = recipientRow(QStringLiteral("Bcc"), bcc_, QString());
}

void ComposerViewController::buildSubject(QVBoxLayout& stack) {
  subjectRow_ = new SeparatedRow;
  subjectRow_->setFixedHeight(44);
  auto* subjectLayout = new QHBoxLayout(subjectRow_);
  subjectLayout->setContentsMargins(16, 0, 16, 0);
  QLabel* subjectTitle = label(QStringLiteral("Subject"), 13, Theme::textTertiary());
  subjectTitle->setFixedWidth(titleColumnWidth(subjectTitle->font()));
  subjectLayout->addWidget(subjectTitle);
  subject_ = new QLineEdit;
  subject_->setFrame(false);
  clearFieldBackground(*subject_);
  // Left by the keyboard, the field shows the subject's start (it showed the tail, where the
  // typing ended); back in it, the typing goes on where it was.
  subject_->installEventFilter(this);
  subject_->setFont(Theme::font(13, QFont::DemiBold));
  subject_->setAccessibleName(QStringLiteral("Subject"));
  subjectLayout->addWidget(subject_, 1);
  stack.addWidget(subjectRow_);
  connect(subject_, &QLineEdit::textEdited, this, [this] { markChanged(); });
}

// The editor, which takes the height the other rows leave.
void ComposerViewController::buildEditor(QVBoxLayout& stack) {
  const bool docked = host_ == Host::dock;
  editor_ = new ComposeTextView;
  configureComposeEditor(*editor_);
  editor_->setTextInsets(QMargins(16, 10, 16, 8));
  // The sheet gives the text what its rows leave; in the smallest window (720x480, a file
  // attached, the signature offer shown) that is about four lines, and the text scrolls.
  editor_->setMinimumHeight(docked ? 110 : 80);
  editor_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  if (services_.pictures) editor_->setPastedPictures(services_.pictures);
  const QPointer<ComposerViewController> self(this);
  editor_->onPasteFiles = [self](const QList<QUrl>& urls) {
    if (self) self->attach(urls);
  };
  editor_->onTabOut = [self](bool backwards) {
    if (self) self->editorTabOut(backwards);
  };
  editor_->onEdited = [self] {
    if (self) self->markChanged();
  };
  connect(editor_, &ComposeTextView::changed, this, [this] {
    markChanged();
    reportDockHeight();
  });
  connect(editor_, &QTextEdit::selectionChanged, this, [this] { selectionMoved(); });
  stack.addWidget(editor_, 1);
}

// The signature's faded preview with its remove button, and the offer to set one up.
void ComposerViewController::buildSignature(QVBoxLayout& stack) {
  const bool docked = host_ == Host::dock;
  signatureRow_ = new QWidget;
  auto* signatureLayout = new QHBoxLayout(signatureRow_);
  signatureLayout->setContentsMargins(21, 2, 16, 8);
  signatureLayout->setSpacing(8);
  signatureText_ = new InertBrowser;
  signatureText_->setFrameShape(QFrame::NoFrame);
  signatureText_->setTextInteractionFlags(Qt::NoTextInteraction);
  signatureText_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  signatureText_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  signatureText_->setFixedHeight((docked ? 2 : 4) * 20);
  signatureText_->setAccessibleName(QStringLiteral("Signature"));
  signatureText_->viewport()->setAutoFillBackground(false);
  // The preview is drawn at 70% so that it reads as what follows the message, not part of it.
  auto* opacity = new QGraphicsOpacityEffect(signatureText_);
  opacity->setOpacity(0.7);
  signatureText_->setGraphicsEffect(opacity);
  signatureLayout->addWidget(signatureText_, 1);
  auto* removeSignature = new QToolButton;
  removeSignature->setText(QStringLiteral("\u00D7"));
  removeSignature->setAutoRaise(true);
  removeSignature->setToolTip(QStringLiteral("Leave the signature off this message"));
  removeSignature->setAccessibleName(QStringLiteral("Leave the signature off this message"));
  connect(removeSignature, &QToolButton::clicked, this, [this] { toggleSignature(); });
  signatureLayout->addWidget(removeSignature, 0, Qt::AlignTop);
  stack.addWidget(signatureRow_);

  offerRow_ = new QWidget;
  auto* offerLayout = new QHBoxLayout(offerRow_);
  offerLayout->setContentsMargins(16, 2, 16, 8);
  offerLayout->setSpacing(12);
  QPushButton* setUp = flatButton(QStringLiteral("Add a signature\u2026"));
  QPushButton* notNow = flatButton(QStringLiteral("Not now"));
  connect(setUp, &QPushButton::clicked, this, [this] {
    if (onCommand) onCommand(CommandId::editSignature);
  });
  connect(notNow, &QPushButton::clicked, offerRow_, &QWidget::hide);
  offerLayout->addWidget(setUp);
  offerLayout->addWidget(notNow);
  offerLayout->addStretch(1);
  offerRow_->hide();
  stack.addWidget(offerRow_);
}

// The quoted original: the bar that shows or hides it, and the host its mail view is lent to.
void ComposerViewController::buildQuote(QVBoxLayout& stack) {
  quoteBar_ = new QWidget;
  auto* quoteLayout = new QHBoxLayout(quoteBar_);
  quoteLayout->setContentsMargins(16, 2, 16, 8);
  quoteLayout->setSpacing(8);
  QPushButton* dots = flatButton(QStringLiteral("\u00B7\u00B7\u00B7"));
  dots->setFont(Theme::font(13, QFont::Bold));
  dots->setAccessibleName(QStringLiteral("Show or hide quoted text"));
  connect(dots, &QPushButton::clicked, this, [this] { toggleQuote(); });
  quoteLayout->addWidget(dots);
  quoteLayout->addWidget(label(QStringLiteral("Quoted text hidden  ") + key(CommandId::toggleQuote), 12, Theme::textTertiary()));
  quoteLayout->addStretch(1);
  stack.addWidget(quoteBar_);
  quoteHost_ = new QWidget;
  quoteHost_->setFixedHeight(160);
  quoteHost_->setAccessibleName(QStringLiteral("Quoted text"));
  auto* quoteHostLayout = new QHBoxLayout(quoteHost_);
  quoteHostLayout->setContentsMargins(16, 0, 16, 0);
  quoteHost_->hide();
  stack.addWidget(quoteHost_);
}

// The attachment strip, hidden until the draft has a file.
void ComposerViewController::buildAttachmentStrip(QVBoxLayout& stack) {
  chipsBox_ = new SeparatedRow;
  auto* chipsLayout = new QVBoxLayout(chipsBox_);
  chipsLayout->setContentsMargins(16, 10, 16, 10);
  chipsRow_ = new FlowView;
  chipsRow_->spacing = 8;
  chipsLayout->addWidget(chipsRow_);
  chipsBox_->hide();
  stack.addWidget(chipsBox_);
}

// The footer: its buttons flow onto a second line where one is not enough, the note and the last
// button keeping to the right of the last line.
void ComposerViewController::buildFooter(QVBoxLayout& stack) {
  const bool docked = host_ == Host::dock;
  auto* footer = new QWidget;
  auto* footerLayout = new QVBoxLayout(footer);
  footerLayout->setContentsMargins(12, 10, 12, 10);
  footer_ = new FlowView;
  footer_->spacing = 8;
  footer_->fillsLastLine = true;
  footer_->installEventFilter(this);
  footerLayout->addWidget(footer_);
  send_ = new QPushButton;
  send_->setObjectName(QStringLiteral("send"));
  send_->setAutoDefault(false);
  connect(send_, &QPushButton::clicked, this, [this] {
    if (onCommand) onCommand(CommandId::send);
  });
  footer_->addItem(send_);
  footerButtons_.push_back({send_, QStringLiteral("Send"), sendKey()});
  if (docked) {
    auto* archive = new QPushButton;
    archive->setObjectName(QStringLiteral("sendAndArchive"));
    connect(archive, &QPushButton::clicked, this, [this] {
      if (onCommand) onCommand(CommandId::sendAndArchive);
    });
    footer_->addItem(archive);
    footerButtons_.push_back({archive, QStringLiteral("Send and archive"), key(CommandId::sendAndArchive)});
  }
  QPushButton* attachButton = flatButton(QString());
  attachButton->setObjectName(QStringLiteral("attach"));
  connect(attachButton, &QPushButton::clicked, this, [this] { chooseFiles(); });
  footer_->addItem(attachButton);
  footerButtons_.push_back({attachButton, QStringLiteral("Attach"), key(CommandId::attachFile)});
  formatButton_ = flatButton(QStringLiteral("Aa"));
  formatButton_->setObjectName(QStringLiteral("format"));
  formatButton_->setToolTip(QStringLiteral("Font, size and colour"));
  formatButton_->setAccessibleName(QStringLiteral("Format"));
  connect(formatButton_, &QPushButton::clicked, this, [this] { formatTapped(); });
  footer_->addItem(formatButton_);
  footerTail_ = new QWidget;
  auto* tailLayout = new QHBoxLayout(footerTail_);
  tailLayout->setContentsMargins(0, 0, 0, 0);
  tailLayout->setSpacing(8);
  tailLayout->addStretch(1);
  footerNote_ = label(QString(), 12, Theme::textTertiary());
  footerNote_->setObjectName(QStringLiteral("footerNote"));
  tailLayout->addWidget(footerNote_);
  QPushButton* last = flatButton(QString());
  last->setObjectName(docked ? QStringLiteral("close") : QStringLiteral("discard"));
  connect(last, &QPushButton::clicked, this, [this, docked] {
    if (onCommand) onCommand(docked ? CommandId::back : CommandId::discardDraft);
  });
  tailLayout->addWidget(last);
  footer_->addItem(footerTail_);
  footerButtons_.push_back(docked ? FooterButton{last, QStringLiteral("Close"), QStringLiteral("Esc")}
                                  : FooterButton{last, QStringLiteral("Discard"), key(CommandId::discardDraft)});
  stack.addWidget(footer);
  setFooterNote(QStringLiteral("Undo send for 10 s"));
}

// What floats over the rows instead of standing in the stack.
void ComposerViewController::buildFloatingParts() {
  const QPointer<ComposerViewController> self(this);
  // The format bar floats over the selection, outside the stack.
  formatBar_ = new FormatBar(this);
  formatBar_->hide();
  formatBar_->onAction = [self](const FormatBar::Action& action) {
    if (self) self->formatAction(action);
  };

  // Suggestions, floating over the rows.
  suggestions_ = new RecipientSuggestions(this, services_.contacts ? services_.contacts : nullptr,
                                          services_.timers ? services_.timers : TimerSource::system(), detail_.account);
  suggestions_->wire(
      to_, cc_, bcc_, [self] {
        if (self) self->markChanged();
      },
      [self] {
        if (!self) return;
        if (self->subjectRow_->isVisible() || !self->subjectRow_->isHidden()) {
          self->subject_->setFocus(Qt::TabFocusReason);
        } else {
          self->editor_->setFocus(Qt::TabFocusReason);
        }
      });
}

void ComposerViewController::fill() {
  filling_ = true;
  to_->setAddresses(detail_.edit.to);
  cc_->setAddresses(detail_.edit.cc);
  bcc_->setAddresses(detail_.edit.bcc);
  subject_->setText(QString::fromStdString(detail_.edit.subject));
  subject_->setCursorPosition(0);
  editor_->load(detail_.edit.doc);
  ccRow_->setVisible(!detail_.edit.cc.empty());
  bccRow_->setVisible(!detail_.edit.bcc.empty());
  const bool collapse = host_ == Host::dock && detail_.kind != bindings::ComposeKind::forward && !detail_.edit.to.empty();
  if (collapse) {
    toRow_->hide();
    subjectRow_->hide();
    ccRow_->hide();
    bccRow_->hide();
  } else {
    toRow_->show();
    subjectRow_->show();
  }
  quoteBar_->setVisible(detail_.source.has_value() && includeQuote_);
  refreshTitle();
  rebuildChips();
  refreshSignatureRow();
  filling_ = false;
}

// --- Title, footer, change tracking -------------------------------------------------------------

QString ComposerViewController::title() const { return head_->text(); }
QString ComposerViewController::savedText() const { return saved_->text(); }
QString ComposerViewController::footerText() const { return footerNoteText_; }

void ComposerViewController::refreshTitle() {
  QString text;
  if (host_ == Host::sheet) {
    text = subject_->text().isEmpty() ? QStringLiteral("New message") : subject_->text();
  } else {
    text = detail_.kind == bindings::ComposeKind::forward ? QStringLiteral("Forward") : QStringLiteral("Reply");
    const auto toAddresses = to_->addresses();
    const auto ccAddresses = cc_->addresses();
    if (!toAddresses.empty()) text += QStringLiteral(" to ") + namesOf(toAddresses);
    if (!ccAddresses.empty()) text += QStringLiteral(" \u00B7 Cc ") + namesOf(ccAddresses);
  }
  head_->setText(text);
  head_->setAccessibleName(text);
}

void ComposerViewController::refreshFooter() {
  std::uint64_t total = 0;
  for (const auto& attachment : detail_.attachments) total += attachment.size;
  for (const auto& carried : detail_.carried) total += carried.size;
  if (nudge_) {
    setFooterNote(*nudge_ + QStringLiteral(". ") + sendKey() + QStringLiteral(" again to send"));
    recolour(footerNote_, Theme::warningText());
  } else if (detail_.lastError) {
    setFooterNote(QString::fromStdString(*detail_.lastError));
    recolour(footerNote_, Theme::error());
  } else if (total <= footerWarningBytes) {
    setFooterNote(QStringLiteral("Undo send for 10 s"));
    recolour(footerNote_, Theme::textTertiary());
  } else {
    setFooterNote(QStringLiteral("Over 35 MB may be refused by the server"));
    recolour(footerNote_, Theme::warningText());
  }
}

void ComposerViewController::setFooterNote(const QString& text) {
  footerNoteText_ = text;
  footerNote_->setAccessibleName(text);
  fitFooter();
}

void ComposerViewController::fitFooter() {
  if (footer_ == nullptr) return;
  const int room = footer_->width();
  footerNote_->setText(footerNoteText_);
  footerNote_->setToolTip(QString());
  // The note and the last button on one line: the note's whole text, however it shows now.
  const int noteLine = static_cast<int>(std::ceil(QFontMetricsF(footerNote_->font()).horizontalAdvance(footerNoteText_)));
  const auto tailLine = [&] { return footerTail_->sizeHint().width() - footerNote_->sizeHint().width() + noteLine; };
  // The width the footer's items need on one line.
  const auto needed = [&] {
    int width = static_cast<int>(footer_->spacing) * (static_cast<int>(footer_->items().size()) - 1);
    for (const QPointer<QWidget>& item : footer_->items()) {
      if (item && !item->isHidden()) width += item == footerTail_ ? tailLine() : item->sizeHint().width();
    }
    return width;
  };
  for (const FooterButton& item : footerButtons_) {
    item.button->setText(item.key.isEmpty() ? item.title : item.title + QStringLiteral("  ") + item.key);
    item.button->setToolTip(QString());
  }
  bool wrap = false;
  if (needed() > room) {
    for (const FooterButton& item : footerButtons_) {
      item.button->setText(item.title);
      if (!item.key.isEmpty()) item.button->setToolTip(item.title + QStringLiteral(" (") + item.key + QStringLiteral(")"));
    }
    // The note and the last button share a line of their own at most; a note longer than that
    // line wraps between words on it, whole (a warning of what to do was cut mid-word).
    wrap = needed() > room && tailLine() > room;
  }
  if (footerNote_->wordWrap() != wrap) footerNote_->setWordWrap(wrap);
  const int least = wrap ? room : 0;
  if (footerTail_->minimumWidth() != least) footerTail_->setMinimumWidth(least);
}

void ComposerViewController::showNudge(const QString& text) {
  nudge_ = text;
  refreshFooter();
  QAccessibleEvent event(footerNote_, QAccessible::Alert);
  QAccessible::updateAccessibility(&event);
}

void ComposerViewController::markChanged() {
  if (filling_) return;
  dirty_ = true;
  saved_->clear();
  if (nudge_) {
    nudge_.reset();
    refreshFooter();
  }
  refreshTitle();
  const QPointer<ComposerViewController> self(this);
  saveTimer_ = services_.timers->once(std::chrono::milliseconds(saveDelayMs), [self] {
    if (self) self->saveNow();
  });
}

bool ComposerViewController::saveNow() {
  saveTimer_.reset();
  if (!dirty_) return true;
  dirty_ = false;
  const bindings::ComposeEdit edit = currentEdit();
  if (!core_->saveDraft(detail_.id, edit)) {
    dirty_ = true;
    saved_->setText(QStringLiteral("Couldn't save"));
    return false;
  }
  saved_->setText(QStringLiteral("Saved"));
  warnedUnsaved = false;
  warnedUnsavedForDelete = false;
  return true;
}

bindings::ComposeEdit ComposerViewController::currentEdit() {
  bindings::ComposeEdit edit;
  const bool wasFilling = filling_;
  filling_ = true;  // turning typed text into chips is part of reading, not a change
  for (RecipientField* field : {to_, cc_, bcc_}) field->commitTyped();
  filling_ = wasFilling;
  edit.to = to_->addresses();
  edit.cc = cc_->addresses();
  edit.bcc = bcc_->addresses();
  edit.subject = subject_->text().toStdString();
  edit.doc = editor_->composeDoc();
  edit.includeQuote = includeQuote_;
  edit.includeSignature = includeSignature_;
  return edit;
}

// --- Tests the compose flow asks ----------------------------------------------------------------

bool ComposerViewController::hasRecipients() const {
  const std::array<const RecipientField*, 3> fields{to_, cc_, bcc_};
  return std::any_of(fields.begin(), fields.end(), [](const RecipientField* field) {
    return !field->chips().empty() || !field->field()->text().isEmpty();
  });
}

bool ComposerViewController::hasInvalidRecipient() const {
  for (const RecipientField* field : {to_, cc_, bcc_}) {
    for (const bindings::MailAddress& address : field->addresses()) {
      if (invalidEmail(address.email)) return true;
    }
    const QString typed = field->field()->text();
    if (!typed.trimmed().isEmpty()) {
      const auto parsed = parseAddresses(typed);
      if (parsed.empty()) return true;
      if (std::any_of(parsed.begin(), parsed.end(), [](const auto& a) { return invalidEmail(a.email); })) return true;
    }
  }
  return false;
}

bool ComposerViewController::isBlank() const {
  if (detail_.kind != bindings::ComposeKind::new_) return false;
  for (const RecipientField* field : {to_, cc_, bcc_}) {
    if (!field->chips().empty()) return false;
  }
  return to_->field()->text().isEmpty() && subject_->text().isEmpty() && detail_.attachments.empty() &&
         addingFiles_ == 0 && editor_->isBlank();
}

// --- Rows and focus -----------------------------------------------------------------------------

void ComposerViewController::showAllRecipients() {
  for (QWidget* row : {toRow_, ccRow_, bccRow_, subjectRow_}) row->show();
  if (window()->isVisible()) to_->field()->setFocus(Qt::OtherFocusReason);
}

void ComposerViewController::revealRow(QWidget* row, RecipientField* field) {
  if (host_ == Host::dock) {
    for (QWidget* shown : {toRow_, ccRow_, subjectRow_}) shown->show();
  }
  row->show();
  if (window()->isVisible()) field->field()->setFocus(Qt::OtherFocusReason);
}

void ComposerViewController::commitTypedRecipients() {
  for (RecipientField* field : {to_, cc_, bcc_}) field->commitTyped();
}

void ComposerViewController::revealRecipients() {
  if (host_ == Host::dock) {
    for (QWidget* shown : {toRow_, ccRow_, subjectRow_}) shown->show();
  }
  if (window()->isVisible()) to_->field()->setFocus(Qt::OtherFocusReason);
}

void ComposerViewController::focusFirstField() {
  if (!window()->isVisible()) return;
  if (!toRow_->isHidden() && to_->chips().empty()) {
    to_->field()->setFocus(Qt::OtherFocusReason);
    return;
  }
  editor_->setFocus(Qt::OtherFocusReason);
  QTextCursor cursor = editor_->textCursor();
  cursor.movePosition(QTextCursor::End);
  editor_->setTextCursor(cursor);
}

void ComposerViewController::editorTabOut(bool backwards) {
  if (!window()->isVisible()) return;
  if (backwards) {
    if (!subjectRow_->isHidden()) {
      subject_->setFocus(Qt::BacktabFocusReason);
    } else {
      to_->field()->setFocus(Qt::BacktabFocusReason);
    }
    return;
  }
  for (const QPointer<QWidget>& item : chipsRow_->items()) {
    if (auto* chip = qobject_cast<AttachmentChip*>(item.data())) {
      chip->setFocus(Qt::TabFocusReason);
      return;
    }
  }
}

void ComposerViewController::closeAutocomplete() { suggestions_->closeAutocomplete(); }

// --- Commands -----------------------------------------------------------------------------------

bool ComposerViewController::perform(CommandId command) {
  switch (command) {
    case CommandId::attachFile: chooseFiles(); return true;
    case CommandId::showCc: revealRow(ccRow_, cc_); return true;
    case CommandId::showBcc: revealRow(bccRow_, bcc_); return true;
    case CommandId::editRecipients: showAllRecipients(); return true;
    case CommandId::toggleQuote: toggleQuote(); return true;
    case CommandId::removeQuote: removeQuote(); return true;
    case CommandId::toggleSignature: toggleSignature(); return true;
    case CommandId::addLink: {
      const QPointer<ComposerViewController> self(this);
      editor_->addLink(this, [self](const QString& hint) {
        if (self) self->toast(hint);
      });
      return true;
    }
    default: return editor_->performFormat(command);
  }
}

void ComposerViewController::toast(const QString& text) {
  if (onToast) onToast(text);
}

void ComposerViewController::refreshSignatureRow() {
  const bool shown = includeSignature_ && detail_.signature.has_value();
  signatureRow_->setVisible(shown);
  if (!detail_.signature) return;
  QtComposeRenderer renderer;
  const auto text = models::ComposeMarkup::attributedText(detail_.signature->blocks, renderer);
  signatureText_->setDocument(alignedForDisplay(*text).release());
  signatureText_->document()->setParent(signatureText_);
}

void ComposerViewController::showSignatureOffer(bool shown) { offerRow_->setVisible(shown); }

void ComposerViewController::toggleSignature() {
  if (!detail_.signature) {
    toast(QStringLiteral("No signature yet. Edit signature\u2026 sets one."));
    return;
  }
  includeSignature_ = !includeSignature_;
  refreshSignatureRow();
  markChanged();
}

void ComposerViewController::removeQuote() {
  includeQuote_ = false;
  quoteBar_->hide();
  hideQuote();
  markChanged();
}

void ComposerViewController::hideQuote() {
  if (quoteView_ == nullptr) return;
  render::MailView* view = std::exchange(quoteView_, nullptr);
  quoteHost_->hide();
  // The pool owns its views: a pool that is gone took this one with it.
  if (const auto pool = services_.pool.lock()) {
    pool->recycle(view);
  }
}

void ComposerViewController::toggleQuote() {
  if (!detail_.source) return;
  auto pool = services_.pool.lock();
  if (!pool && services_.loadPool && quoteView_ == nullptr) {
    auto loaded = services_.loadPool();
    if (!loaded) {
      toast(QStringLiteral("The original can't be shown: %1").arg(loaded.error()));
      return;
    }
    pool = *loaded;
    services_.pool = pool;
  }
  if (!pool) return;
  if (quoteView_ != nullptr) {
    hideQuote();
    return;
  }
  const auto body = core_->messageBody(*detail_.source);
  const auto* ready = body ? std::get_if<bindings::BodyResult::Ready>(&body->value) : nullptr;
  if (ready == nullptr) {
    toast(QStringLiteral("The original isn't on this computer yet"));
    return;
  }
  quoteView_ = pool->take();
  QWidget* web = quoteView_->widget();
  quoteHost_->layout()->addWidget(web);
  web->show();
  quoteHost_->show();
  const QPointer<ComposerViewController> self(this);
  render::MailView* shown = quoteView_;
  const QString document = QString::fromStdString(ready->body.document);
  QMetaObject::invokeMethod(
      this,
      [self, shown, document] {
        // Hidden again (or shown in another view) before the render began: nothing to do.
        if (!self || self->quoteView_ != shown) return;
        shown->render(document, false, nullptr, [](const render::RenderResult&) {});
      },
      Qt::QueuedConnection);
}

// --- Format bar, panel and menu ------------------------------------------------------------------

void ComposerViewController::selectionMoved() {
  const QTextCursor cursor = editor_->textCursor();
  if (!cursor.hasSelection() || !isVisible()) {
    formatBar_->hide();
    closePanel();
    return;
  }
  QTextCursor start(editor_->document());
  start.setPosition(cursor.selectionStart());
  const QRect line = editor_->cursorRect(start);
  const QPoint top = editor_->viewport()->mapTo(this, line.topLeft());
  const QSize size = formatBar_->sizeHint();
  const int x = std::max(std::min(top.x(), width() - size.width() - 8), 8);
  const int y = std::max(top.y() - size.height() - 6, 4);
  formatBar_->setGeometry(x, y, size.width(), size.height());
  formatBar_->show();
  formatBar_->raise();
}

void ComposerViewController::formatAction(const FormatBar::Action& action) {
  switch (action.kind) {
    case FormatBar::Action::Kind::command: perform(action.command); return;
    case FormatBar::Action::Kind::direction: flipDirection(); return;
    case FormatBar::Action::Kind::panel: togglePanel(); return;
  }
}

void ComposerViewController::flipDirection() {
  QTextDocument* document = editor_->document();
  QTextCursor cursor = editor_->textCursor();
  bool rightToLeft = false;
  if (!document->isEmpty()) {
    int at = cursor.selectionStart();
    const int end = document->characterCount() - 1;  // the position after the last character
    if (at >= end && at > 0) at = end - 1;
    rightToLeft = document->findBlock(at).blockFormat().layoutDirection() == Qt::RightToLeft;
  }
  QTextBlockFormat format;
  format.setLayoutDirection(rightToLeft ? Qt::LeftToRight : Qt::RightToLeft);
  cursor.mergeBlockFormat(format);
}

void ComposerViewController::togglePanel() {
  if (formatPanel_) {
    closePanel();
    return;
  }
  const QPointer<ComposerViewController> self(this);
  auto* panel = new FormatPanel(services_.registry.get(), [self](CommandId command) {
    if (self) self->perform(command);
  }, this);
  const QSize size = panel->sizeHint();
  panel->setGeometry(formatBar_->x(), formatBar_->y() + formatBar_->height() + 4, size.width(), size.height());
  panel->show();
  panel->raise();
  formatPanel_ = panel;
}

void ComposerViewController::closePanel() {
  if (formatPanel_) formatPanel_->deleteLater();
  formatPanel_ = nullptr;
}

void ComposerViewController::formatTapped() {
  editor_->setFocus(Qt::OtherFocusReason);
  std::shared_ptr<const CommandRegistry> registry = services_.registry;
  if (!registry) {
    if (!menuRegistry_) menuRegistry_ = std::make_shared<const CommandRegistry>(CommandRegistry::fromCore());
    registry = menuRegistry_;
  }
  if (formatMenu_) formatMenu_->close();
  QMenu* menu = MainMenu::formatMenu(*registry, *menuHandler_, this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  formatMenu_ = menu;
  menu->popup(formatButton_->mapToGlobal(QPoint(0, formatButton_->height() + 4)));
}

bool ComposerViewController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == footer_ && event->type() == QEvent::Resize) fitFooter();
  if (watched == subject_ && (event->type() == QEvent::FocusOut || event->type() == QEvent::FocusIn)) {
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    // A menu or another window taking the keyboard for a moment leaves the field as it is.
    const bool forAMoment = reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason;
    if (event->type() == QEvent::FocusOut && !forAMoment) {
      subjectCursor_ = subject_->cursorPosition();
      subject_->setCursorPosition(0);
    } else if (event->type() == QEvent::FocusIn && subjectCursor_ && reason != Qt::MouseFocusReason && !forAMoment) {
      subject_->setCursorPosition(static_cast<int>(std::min<qsizetype>(*subjectCursor_, subject_->text().size())));
    }
    if (event->type() == QEvent::FocusIn) subjectCursor_.reset();
  }
  if (watched == headRow_ && event->type() == QEvent::MouseButtonRelease && host_ == Host::dock) {
    showAllRecipients();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void ComposerViewController::reportDockHeight() {
  if (host_ != Host::dock || !onDockHeight) return;
  QTextDocument* document = editor_->document();
  document->setTextWidth(editor_->viewport()->width());
  const int used = static_cast<int>(std::ceil(document->size().height()));
  const int wanted = used + height() - editor_->viewport()->height();
  // Never less than the rows need at their smallest: squeezed below it they were cut (the chips of
  // a forward's files first).
  onDockHeight(std::max({wanted, 300, minimumSizeHint().height()}));
}

// --- Attachments --------------------------------------------------------------------------------

void ComposerViewController::chooseFiles() {
  if (!window()->isVisible() || chooser_) return;
  auto* chooser = new QFileDialog(window(), QStringLiteral("Attach files"));
  chooser->setFileMode(QFileDialog::ExistingFiles);
  chooser->setOption(QFileDialog::DontUseNativeDialog, qEnvironmentVariableIsSet("VELMORANT_PLAIN_DIALOGS"));
  chooser->setWindowModality(Qt::WindowModal);
  chooser->setAttribute(Qt::WA_DeleteOnClose);
  // Qt's own dialog tells its choice as file names only; the desktop portal's tells it as
  // addresses and again as file names. Each file chosen is attached once, whichever comes.
  const QPointer<ComposerViewController> self(this);
  const auto taken = std::make_shared<QSet<QString>>();
  const auto take = [self, taken](const QList<QUrl>& urls) {
    QList<QUrl> fresh;
    for (const QUrl& url : urls) {
      if (!url.isLocalFile() || taken->contains(url.toLocalFile())) continue;
      taken->insert(url.toLocalFile());
      fresh << url;
    }
    if (self && !fresh.isEmpty()) self->attach(fresh);
  };
  connect(chooser, &QFileDialog::urlsSelected, this, take);
  connect(chooser, &QFileDialog::filesSelected, this, [take](const QStringList& files) {
    QList<QUrl> urls;
    for (const QString& file : files) urls << QUrl::fromLocalFile(file);
    take(urls);
  });
  chooser_ = chooser;
  chooser->open();
}

void ComposerViewController::attach(const QList<QUrl>& urls) {
  static const QMimeDatabase types;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    const QFileInfo info(url.toLocalFile());
    const QString name = info.fileName();
    if (info.exists() && static_cast<std::uint64_t>(info.size()) > attachmentLimit) {
      toast(name + QStringLiteral(" is over the 150 MB limit"));
      continue;
    }
    const QMimeType type = types.mimeTypeForFile(info, QMimeDatabase::MatchExtension);
    std::optional<std::string> mime;
    if (type.isValid() && !type.isDefault()) mime = type.name().toStdString();
    ++addingFiles_;
    const std::shared_ptr<const ComposerCore> core = core_;
    const std::shared_ptr<PastedPictures> pictures = services_.pictures;
    const QPointer<ComposerViewController> self(this);
    const std::int64_t draft = detail_.id;
    const std::string path = info.filePath().toStdString();
    QThreadPool::globalInstance()->start([self, core, pictures, draft, path, name, mime] {
      const bool added = core->addAttachment(draft, path, name.toStdString(), mime).has_value();
      // A pasted picture's private copy is no longer needed once the draft has its own.
      if (pictures) pictures->release(path);
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [self, added, name] {
            if (self) self->copyFinished(added, name);
          },
          Qt::QueuedConnection);
    });
  }
}

void ComposerViewController::setDetail(bindings::ComposeDetail detail) {
  detail_ = std::move(detail);
  rebuildChips();
  refreshSignatureRow();
}

void ComposerViewController::reloadDetail() {
  auto fresh = core_->draft(detail_.id);
  if (!fresh) return;
  const auto ids = [](const auto& list) {
    std::vector<std::int64_t> out;
    for (const auto& item : list) out.push_back(item.id);
    return out;
  };
  const bool filesChanged =
      ids(fresh->attachments) != ids(detail_.attachments) || ids(fresh->carried) != ids(detail_.carried);
  if (filesChanged && nudge_) {
    nudge_.reset();
    refreshFooter();
  }
  detail_ = std::move(*fresh);
  rebuildChips();
  scheduleUploadPoll();
}

void ComposerViewController::scheduleUploadPoll() {
  uploadTimer_.reset();
  const bool uploading = std::any_of(detail_.attachments.begin(), detail_.attachments.end(),
                                     [](const bindings::ComposeAttachment& a) { return a.state != "done" && a.state != "failed"; });
  if (!uploading) return;
  const QPointer<ComposerViewController> self(this);
  uploadTimer_ = services_.timers->once(std::chrono::milliseconds(uploadPollMs), [self] {
    if (self) self->reloadDetail();
  });
}

void ComposerViewController::rebuildChips() {
  for (const QPointer<QWidget>& item : std::vector<QPointer<QWidget>>(chipsRow_->items())) {
    chipsRow_->removeItem(item);
    delete item.data();
  }
  const QPointer<ComposerViewController> self(this);
  for (const bindings::CarriedFile& file : detail_.carried) {
    const QString name = QString::fromStdString(file.filename);
    chipsRow_->addItem(new AttachmentChip(
        file.id, name,
        QStringLiteral("From the original \u00B7 ") + QString::fromStdString(models::AppNumber::byteCountText(file.size)),
        false, [self, name](std::int64_t id) {
          if (!self) return;
          if (!self->core_->removeCarriedFile(self->detail_.id, id)) {
            self->toast(name + QStringLiteral(" couldn't be taken off"));
          }
          self->reloadDetail();
          if (self->window()->isVisible()) self->editor_->setFocus(Qt::OtherFocusReason);
        }));
  }
  for (const bindings::ComposeAttachment& attachment : detail_.attachments) {
    chipsRow_->addItem(new AttachmentChip(attachment.id, QString::fromStdString(attachment.filename),
                                          attachmentDetail(attachment.size, attachment.state),
                                          attachment.state == "failed", [self](std::int64_t id) {
                                            if (!self) return;
                                            (void)self->core_->removeDraftAttachment(id);
                                            self->reloadDetail();
                                            if (self->window()->isVisible()) self->editor_->setFocus(Qt::OtherFocusReason);
                                          }));
  }
  if (detail_.carriedUnlisted) {
    const QString text = QStringLiteral("The original's files go with this. They will be listed here once it has loaded.");
    QLabel* note = label(text, 12, Theme::textTertiary());
    note->setAccessibleName(text);
    note->setObjectName(QStringLiteral("carriedNote"));
    chipsRow_->addItem(note);
  }
  chipsBox_->setVisible(!chipsRow_->items().empty());
  refreshFooter();
  reportDockHeight();
}

void ComposerViewController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (host_ != Host::dock) return;
  QTimer::singleShot(0, this, [self = QPointer<ComposerViewController>(this)] {
    if (self) self->reportDockHeight();
  });
}

void ComposerViewController::dragEnterEvent(QDragEnterEvent* event) { event->acceptProposedAction(); }

void ComposerViewController::dropEvent(QDropEvent* event) {
  QList<QUrl> files;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) files << url;
  }
  attach(files);
  if (files.isEmpty()) {
    event->ignore();
  } else {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  }
}

}  // namespace velmorant::shell

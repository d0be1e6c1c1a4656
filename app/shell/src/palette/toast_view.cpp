#include "velmorant/shell/palette/toast_view.hpp"

#include <QAccessible>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

#include "palette/floating_panel.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {
namespace {

constexpr double kRadius = 10.0;
constexpr int kShadowSteps = 8;

QFont toastFont(QFont::Weight weight = QFont::Normal) { return Theme::font(12.5, weight); }

bool endsInSeconds(const std::string& text) { return text.size() >= 2 && text.ends_with(" s"); }

std::string countdownLine(const std::string& message, int left) {
  return message + " · " + std::to_string(left) + " s";
}

}  // namespace

ToastView::ToastView(QWidget* parent, std::shared_ptr<TimerSource> timers)
    : QWidget(parent), timers_(timers ? std::move(timers) : TimerSource::system()), label_(new QLabel(this)),
      undo_(new QPushButton(this)), fade_(new QGraphicsOpacityEffect(this)) {
  shadow_ = std::make_unique<PanelShadow>(kShadowSteps, 24.0 / kShadowSteps, kRadius, 12.0);
  setAttribute(Qt::WA_TranslucentBackground);
  announce = [this](const QString&) {
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
  };
  setAccessibleName(QString());
  label_->setFont(toastFont());
  label_->setWordWrap(true);
  label_->setTextFormat(Qt::PlainText);
  label_->setAccessibleName(QString());
  undo_->setFlat(true);
  // A click undoes and leaves the keyboard where it was (the list or the reader): the button
  // goes as the toast changes, and focus would otherwise move on to the next widget in the window.
  undo_->setFocusPolicy(Qt::NoFocus);
  undo_->setCursor(Qt::PointingHandCursor);
  undo_->setText(QStringLiteral("Undo"));
  undo_->setAccessibleName(QStringLiteral("Undo"));
  connect(undo_, &QPushButton::clicked, this, [this] { undoTapped(); });

  auto* row = new QHBoxLayout(this);
  row->setSpacing(14);
  row->setContentsMargins(kShadowMargins.left() + 14, kShadowMargins.top() + 8, kShadowMargins.right() + 14,
                          kShadowMargins.bottom() + 8);
  row->addWidget(label_, 1);
  row->addWidget(undo_, 0, Qt::AlignVCenter);
  row->setSizeConstraint(QLayout::SetFixedSize);

  fade_->setOpacity(0.0);
  setGraphicsEffect(fade_);
  applyColours();
  const auto recolour = [this] {
    applyColours();
    update();
  };
  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, this, recolour);
  connect(&Theme::notifier(), &ThemeSignals::accentChanged, this, recolour);
  QWidget::setVisible(false);
}

ToastView::~ToastView() = default;

std::chrono::milliseconds ToastView::fadeDuration() {
  return std::chrono::milliseconds(static_cast<long long>(std::lround(Theme::fadeDuration() * 1000.0)));
}

double ToastView::opacity() const { return fade_->opacity(); }

bool ToastView::fading() const { return animation_ && animation_->state() == QAbstractAnimation::Running; }

QRect ToastView::panelRect() const { return rect().marginsRemoved(kShadowMargins); }

QString ToastView::text() const { return text_; }

QString ToastView::cutToLines(const QString& text, const QFont& font, int width) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  int lines = 0;
  int lastStart = 0;
  bool more = false;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    if (lines == kMaxLines) {
      more = true;
      break;
    }
    lastStart = line.textStart();
    ++lines;
  }
  layout.endLayout();
  if (!more) return text;
  // The fourth line ends in an ellipsis where the rest would not fit.
  const QFontMetrics metrics(font);
  const QString last = metrics.elidedText(text.mid(lastStart) + QChar(0x2026), Qt::ElideRight, width);
  QString shown = text.left(lastStart);
  shown += last.endsWith(QChar(0x2026)) ? last : last + QChar(0x2026);
  return shown;
}

void ToastView::setMessage(const QString& text) {
  text_ = text;
  const int room = textRoom();
  const QString shown = cutToLines(text, label_->font(), room);
  // As wide as the text wants, up to the room, so that a short message stays on one line.
  int widest = 0;
  for (const QString& line : shown.split(QLatin1Char('\n'))) {
    widest = std::max(widest, label_->fontMetrics().horizontalAdvance(line));
  }
  label_->setFixedWidth(std::min(widest + 2, room));
  label_->setText(shown);
}

void ToastView::updateUndoTitle() {
  const QString title = undoKey ? QStringLiteral("Undo · ") + QString::fromStdString(*undoKey) : QStringLiteral("Undo");
  QFont font = toastFont(QFont::Bold);
  font.setUnderline(true);
  undo_->setFont(font);
  undo_->setText(title);
  undo_->setAccessibleName(title);
  QPalette palette = undo_->palette();
  const QColor text = Theme::toastText().resolve();
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::WindowText, text);
  undo_->setPalette(palette);
}

void ToastView::undoTapped() {
  if (onUndo) onUndo();
}

void ToastView::show(const std::string& text, bool undoable) {
  if (!endsInSeconds(text)) {
    holdTimer_.reset();
    if (holdBar_) holdBar_->hide();
  }
  undo_->setVisible(undoable);  // first: the text's room depends on it
  setMessage(QString::fromStdString(text));

  std::string spoken = text;
  if (undoable) spoken += undoKey ? ". " + *undoKey + " to undo." : ". Undo available.";
  setAccessibleName(QString::fromStdString(spoken));
  QWidget::setVisible(true);
  raise();
  adjustSize();
  centre();  // centred for this message's width, not the last one's
  if (announce) announce(accessibleName());
  fadeTo(1.0);

  hideWork_.reset();
  hideWork_ = timers_->once(kHideAfter, [this] {
    // Dropping the handle from inside its own run is safe for both sources.
    hideWork_.reset();
    hideToast();
  });
}

void ToastView::hideToast() { fadeTo(0.0); }

void ToastView::fadeTo(double target) {
  if (animation_) {
    animation_->stop();
    delete animation_.data();
  }
  const auto duration = fadeDuration();
  auto* animation = new QPropertyAnimation(fade_, "opacity", this);
  animation->setDuration(static_cast<int>(duration.count()));
  animation->setStartValue(fade_->opacity());
  animation->setEndValue(target);
  if (target == 0.0) {
    // Hidden only when the fade really ended at zero: a show during the fade wins.
    connect(animation, &QPropertyAnimation::finished, this, [this] {
      if (fade_->opacity() == 0.0) QWidget::setVisible(false);
    });
  }
  animation_ = animation;
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ToastView::showHold(const std::string& message, long long holdMs) {
  holdTimer_.reset();
  holdLeft_ = static_cast<int>(std::clamp<long long>((holdMs + 999) / 1000, 0, 1'000'000));
  if (holdMs <= 0) holdLeft_ = 0;
  show(countdownLine(message, holdLeft_), true);
  hideWork_.reset();
  if (!holdBar_) {
    holdBar_ = new QWidget(this);
    holdBar_->setObjectName(QStringLiteral("holdBar"));
    holdBar_->setAttribute(Qt::WA_TransparentForMouseEvents);
    holdBar_->setAutoFillBackground(true);
    applyColours();
  }
  setHoldBarWidth(panelRect().width());
  holdBar_->show();
  holdBar_->raise();
  holdTimer_ = timers_->repeating(kTick, [this, message, holdMs] { tickHold(message, holdMs); });
}

void ToastView::tickHold(const std::string& message, long long holdMs) {
  --holdLeft_;
  if (holdLeft_ <= 0) {
    holdTimer_.reset();
    if (holdBar_) holdBar_->hide();
    show("Sending…", false);
    return;
  }
  setMessage(QString::fromStdString(countdownLine(message, holdLeft_)));
  const double width = static_cast<double>(holdLeft_) * panelRect().width() * 1000.0 / static_cast<double>(holdMs);
  setHoldBarWidth(static_cast<int>(std::lround(width)));
}

void ToastView::setHoldBarWidth(int width) {
  if (!holdBar_) return;
  const QRect panel = panelRect();
  holdBar_->setGeometry(panel.left(), panel.bottom() - 1, std::clamp(width, 0, panel.width()), 2);
}

int ToastView::textRoom() const {
  const QWidget* host = parentWidget();
  if (host == nullptr || layout() == nullptr) return kMaxTextWidth;
  const QMargins row = layout()->contentsMargins();
  int around = row.left() + row.right();
  if (undo_->isVisibleTo(this)) around += undo_->sizeHint().width() + layout()->spacing();
  return std::clamp(host->width() - around, kMinTextWidth, kMaxTextWidth);
}

void ToastView::placeAbove(int bottom) {
  QWidget* host = parentWidget();
  if (host != nullptr && !placedGap_) host->installEventFilter(this);
  placedGap_ = (host ? host->height() : height()) - bottom;
  refit();
}

void ToastView::refit() {
  if (!text_.isEmpty()) setMessage(text_);  // wrapped anew for the parent's width
  adjustSize();
  centre();
}

void ToastView::centre() {
  if (!placedGap_) return;
  const QWidget* host = parentWidget();
  const int width = host ? host->width() : this->width();
  const int bottom = (host ? host->height() : height()) - *placedGap_;
  move(std::max(0, (width - this->width()) / 2), bottom - (height() - kShadowMargins.bottom()));
}

bool ToastView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize && placedGap_) refit();
  return QWidget::eventFilter(watched, event);
}

void ToastView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A resized toast keeps the bar's share of the width.
  if (holdBar_ && holdBar_->isVisible()) {
    const QRect panel = panelRect();
    holdBar_->setGeometry(panel.left(), panel.bottom() - 1, std::min(holdBar_->width(), panel.width()), 2);
  }
}

void ToastView::applyColours() {
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, Theme::toastText().resolve());
  label_->setPalette(palette);
  if (holdBar_) {
    QPalette bar = holdBar_->palette();
    bar.setColor(QPalette::Window, Theme::accentColour().resolve());
    holdBar_->setPalette(bar);
  }
  updateUndoTitle();
}

void ToastView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
    // The application palette follows the desktop's scheme: recolour at once.
    static thread_local bool applying = false;
    if (!applying) {
      applying = true;
      applyColours();
      update();
      applying = false;
    }
  }
  QWidget::changeEvent(event);
}

void ToastView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QRectF panel = QRectF(panelRect());
  // A soft shadow below the panel: rings of the shadow colour fading outwards.
  QColor shadow = Theme::toastShadow().resolve();
  shadow.setAlphaF(shadow.alphaF() / (kShadowSteps * 1.5));
  shadow_->paint(painter, panel, shadow);
  QPainterPath body;
  body.addRoundedRect(panel, kRadius, kRadius);
  painter.fillPath(body, Theme::toastFill().resolve());
}

}  // namespace velmorant::shell

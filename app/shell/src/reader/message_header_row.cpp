#include "velmorant/shell/reader/message_header_row.hpp"

#include <cmath>

#include <QDateTime>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <velmorant/models/mail_date.hpp>

#include "main_thread.hpp"
#include "widgets/accessible_view.hpp"
#include "velmorant/shell/list/symbol_images.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::reader {
namespace {

constexpr double kInitialsSide = 24;

// A one-line label cut at its tail when the row runs short; it gives way before anything else.
class TailLabel final : public QWidget {
 public:
  TailLabel(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  [[nodiscard]] QSize sizeHint() const override {
    const QFontMetricsF metrics(font());
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))), static_cast<int>(std::ceil(metrics.height()))};
  }
  [[nodiscard]] QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }
  [[nodiscard]] QString shownText() const {
    return QFontMetricsF(font()).elidedText(text_, Qt::ElideRight, width());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), static_cast<int>(QStyle::visualAlignment(layoutDirection(), Qt::AlignLeading | Qt::AlignVCenter)) |
                                 Qt::TextSingleLine,
                     shownText());
  }

 private:
  QString text_;
};

void colour(QWidget* widget, const ThemeColour& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour.resolve());
  palette.setColor(QPalette::ButtonText, colour.resolve());
  widget->setPalette(palette);
}

}  // namespace

QString discardDraftHelp(const std::vector<std::string>& keys) {
  if (keys.empty()) return QStringLiteral("Discard draft");
  return QStringLiteral("Discard draft (") + QString::fromStdString(keys.front()) + QStringLiteral(")");
}

MessageHeaderRow::MessageHeaderRow(const bindings::MessageHeader& message, const QString& sender, bool mine,
                                   const QString& detail, bool current, const std::optional<QString>& discardHelp,
                                   QWidget* parent)
    : QWidget(parent), messageId_(message.id), current_(current), draft_(message.isDraft) {
  requireMainThread("MessageHeaderRow");
  static const bool registered = [] {
    registerAccessibleView("velmorant::shell::reader::MessageHeaderRow");
    return true;
  }();
  (void)registered;

  const QString recipients = detail.isEmpty() ? QString() : QStringLiteral("to ") + detail;
  senderText_ = draft_ ? QStringLiteral("Draft") : sender;
  detailText_ = (draft_ || current_) ? recipients : QString::fromStdString(message.snippet);
  const bool paperclip = !current_ && message.hasAttachments;

  initials_ = new InitialsView(sender, mine, kInitialsSide, this);
  senderLabel_ = new QLabel(senderText_, this);
  senderLabel_->setTextFormat(Qt::PlainText);
  senderLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
  detailLabel_ = new TailLabel(detailText_, this);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->setSpacing(10);
  layout->addWidget(initials_, 0, Qt::AlignVCenter);
  layout->addWidget(senderLabel_, 0, Qt::AlignVCenter);
  layout->addWidget(detailLabel_, 0, Qt::AlignVCenter);
  layout->addStretch(1);
  if (paperclip) {
    paperclip_ = new QLabel(this);
    paperclip_->setPixmap(list::symbolImage(QStringLiteral("paperclip"), 12, Theme::textTertiary()));
    paperclip_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(paperclip_, 0, Qt::AlignVCenter);
  }
  if (draft_) {
    discardButton_ = new QPushButton(QStringLiteral("Discard"), this);
    discardButton_->setFlat(true);
    discardButton_->setCursor(Qt::PointingHandCursor);
    discardButton_->setFocusPolicy(Qt::NoFocus);
    if (discardHelp) discardButton_->setToolTip(*discardHelp);
    discardButton_->setAccessibleName(QStringLiteral("Discard draft"));
    connect(discardButton_, &QPushButton::clicked, this, &MessageHeaderRow::discardTapped);
    layout->addWidget(discardButton_, 0, Qt::AlignVCenter);
  }
  const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
  timeText_ = QString::fromStdString(models::MailDate::text(message.dateUnixMs, models::MailDate::Style::thread, now));
  timeLabel_ = new QLabel(timeText_, this);
  timeLabel_->setTextFormat(Qt::PlainText);
  timeLabel_->setToolTip(QString::fromStdString(models::MailDate::fullText(message.dateUnixMs)));
  layout->addWidget(timeLabel_, 0, Qt::AlignVCenter);
  setLayoutDirection(message.rtl ? Qt::RightToLeft : Qt::LeftToRight);

  // Read out as one element: a button for the rows around the current one.
  setAccessibleRole(*this, current_ ? QAccessible::Grouping : QAccessible::Button);
  setProperty(kAccessiblePressProperty, true);
  QString spoken = current_ ? QString() : QStringLiteral("Earlier message. ");
  if (draft_) {
    spoken += QStringLiteral("Draft, not sent");
    if (!detail.isEmpty()) spoken += QStringLiteral(", to ") + detail;
  } else {
    spoken += sender;
  }
  spoken += QStringLiteral(", ") + timeText_ + QStringLiteral(".");
  if (paperclip) spoken += QStringLiteral(" Has attachments.");
  spoken += QStringLiteral(" ") + QString::fromStdString(message.snippet);
  setAccessibleName(spoken);
  if (!current_) setCursor(Qt::PointingHandCursor);

  style();
  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, this, [this] { style(); });
  connect(&Theme::notifier(), &ThemeSignals::accentChanged, initials_, [this] { initials_->update(); });
}

void MessageHeaderRow::style() {
  senderLabel_->setFont(Theme::font(13, QFont::DemiBold));
  if (draft_) {
    colour(senderLabel_, Theme::error());
  } else {
    colour(senderLabel_, Theme::textPrimary());
  }
  detailLabel_->setFont(Theme::font(12.5));
  colour(detailLabel_, Theme::textSecondary());
  timeLabel_->setFont(Theme::digitsFont(12));
  colour(timeLabel_, Theme::textTertiary());
  if (discardButton_ != nullptr) {
    discardButton_->setFont(Theme::font(12));
    colour(discardButton_, Theme::textSecondary());
  }
  if (paperclip_ != nullptr) {
    paperclip_->setPixmap(list::symbolImage(QStringLiteral("paperclip"), 12, Theme::textTertiary()));
  }
  updateGeometry();
  update();
}

void MessageHeaderRow::paintEvent(QPaintEvent*) {
  requireMainThread("MessageHeaderRow::paintEvent");
  if (current_) return;  // no fill, and no border on the current row
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath border;
  border.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  painter.setPen(QPen(Theme::separator().resolve(), borderWidth()));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(border);
}

void MessageHeaderRow::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (!current_ && onClick) onClick();
}

void MessageHeaderRow::performAccessiblePress() {
  if (onClick) onClick();
}

void MessageHeaderRow::discardTapped() {
  if (onDiscard) onDiscard();
}

}  // namespace velmorant::shell::reader

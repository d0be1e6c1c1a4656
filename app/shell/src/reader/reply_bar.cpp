#include "velmorant/shell/reader/reply_bar.hpp"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "main_thread.hpp"
#include "widgets/accessible_view.hpp"
#include "velmorant/shell/reader/key_cap.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::reader {
namespace {

int roundOff(double value) { return static_cast<int>(std::lround(value)); }

int ceilWidth(const QFont& font, const QString& text) {
  return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

}  // namespace

ReplyBar::ReplyBar(const CommandRegistry& registry, QWidget* parent) : QWidget(parent) {
  requireMainThread("ReplyBar");
  static const bool registered = [] {
    registerAccessibleView("velmorant::shell::reader::ReplyBar");
    return true;
  }();
  (void)registered;
  const std::pair<bindings::CommandId, const char*> table[] = {
      {bindings::CommandId::reply, "reply"},
      {bindings::CommandId::replyAll, "all"},
      {bindings::CommandId::forward, "forward"},
  };
  QStringList help;
  for (const auto& [id, word] : table) {
    const std::vector<std::string> keys = registry.keys(id);
    if (keys.empty()) continue;
    hints_.emplace_back(QString::fromStdString(keys.front()), QString::fromUtf8(word));
    help << hints_.back().first + QStringLiteral(": ") + hints_.back().second;
  }
  setAccessibleRole(*this, QAccessible::Button);
  setProperty(kAccessiblePressProperty, true);
  setAccessibleDescription(help.join(QStringLiteral(". ")));
  setCursor(Qt::PointingHandCursor);
  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, this, [this] { update(); });
}

void ReplyBar::setRecipient(const QString& recipient) {
  if (recipient == recipient_) return;
  recipient_ = recipient;
  setAccessibleName(QStringLiteral("Reply to ") + recipient_);
  accessibleChanged(*this);
  update();
}

std::vector<ReplyBar::Part> ReplyBar::parts() const {
  const QFont font = Theme::font(12);
  std::vector<Part> made;
  for (std::size_t i = 0; i < hints_.size(); ++i) {
    if (i > 0) made.push_back({QStringLiteral("\u00B7"), false, ceilWidth(font, QStringLiteral("\u00B7"))});
    made.push_back({hints_[i].first, true, keyCapWidth(hints_[i].first)});
    made.push_back({hints_[i].second, false, ceilWidth(font, hints_[i].second)});
  }
  return made;
}

int ReplyBar::hintsWidth() const {
  int width = 0;
  for (const Part& part : parts()) width += 5 + part.width;
  return width;
}

int ReplyBar::textStart() const {
  const int iconWidth = icon.isNull() ? 0 : static_cast<int>(std::ceil(icon.deviceIndependentSize().width()));
  return iconWidth + 14 + 10;
}

bool ReplyBar::showsHints() const { return width() - textStart() - hintsWidth() - 14 >= 160; }

int ReplyBar::recipientLimit() const { return showsHints() ? width() - 14 - hintsWidth() - 10 : width() - 14; }

QString ReplyBar::recipientText() const {
  return QStringLiteral("Reply to \u2068") + recipient_ + QStringLiteral("\u2069\u2026");
}

QString ReplyBar::shownRecipientText() const {
  return QFontMetricsF(Theme::font(13)).elidedText(recipientText(), Qt::ElideRight,
                                                    std::max(0, recipientLimit() - textStart()));
}

void ReplyBar::paintEvent(QPaintEvent*) {
  requireMainThread("ReplyBar::paintEvent");
  if (height() < 20) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath border;
  border.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  painter.setPen(QPen(Theme::separator().resolve(), 1));
  painter.drawPath(border);
  if (!icon.isNull()) {
    painter.drawImage(QPointF(14, height() / 2.0 - icon.deviceIndependentSize().height() / 2), icon);
  }
  const QColor tertiary = Theme::textTertiary().resolve();
  if (showsHints()) {
    const QFont font = Theme::font(12);
    const QFontMetricsF metrics(font);
    double x = width() - 14 - hintsWidth() + 5;
    for (const Part& part : parts()) {
      if (part.cap) {
        drawKeyCap(painter, part.text, QPointF(x, roundOff((height() - 18) / 2.0)));
      } else {
        painter.setFont(font);
        painter.setPen(tertiary);
        painter.drawText(QRectF(x, roundOff((height() - metrics.height()) / 2), part.width + 1, metrics.height()),
                         Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignTop | Qt::TextSingleLine, part.text);
      }
      x += part.width + 5;
    }
  }
  const QFont font = Theme::font(13);
  const int textHeight = static_cast<int>(std::ceil(QFontMetricsF(font).height()));
  painter.setFont(font);
  painter.setPen(tertiary);
  painter.drawText(QRectF(textStart(), roundOff((height() - textHeight) / 2.0),
                          std::max(0, recipientLimit() - textStart()), textHeight),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shownRecipientText());
}

void ReplyBar::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (onReply) onReply();
}

void ReplyBar::performAccessiblePress() {
  if (onReply) onReply();
}

}  // namespace velmorant::shell::reader

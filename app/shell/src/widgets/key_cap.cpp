#include "velmorant/shell/widgets/key_cap.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {
namespace {

// Caps are left out of the accessible tree: the view holding one names its keys itself.
class HiddenCap final : public QAccessibleWidget {
 public:
  explicit HiddenCap(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}
  [[nodiscard]] QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.invisible = true;
    return state;
  }
  [[nodiscard]] QString text(QAccessible::Text) const override { return {}; }
};

QAccessibleInterface* capAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String("velmorant::shell::KeyCap") && object && object->isWidgetType()) {
    return new HiddenCap(static_cast<QWidget*>(object));
  }
  return nullptr;
}

void installAccessibleFactory() {
  static const bool installed = [] {
    QAccessible::installFactory(capAccessible);
    return true;
  }();
  (void)installed;
}

}  // namespace

KeyCap::KeyCap(const QString& text, QWidget* parent) : QLabel(text, parent) {
  installAccessibleFactory();
  setAlignment(Qt::AlignCenter);
  setTextFormat(Qt::PlainText);
  setFont(capFont());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont KeyCap::capFont() { return Theme::font(11, QFont::DemiBold); }

QSize KeyCap::sizeFor(const QString& text) {
  const QFontMetrics metrics(capFont());
  return {metrics.horizontalAdvance(text) + kPadding, kHeight};
}

QSize KeyCap::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(text()) + kPadding, kHeight};
}

QSize KeyCap::minimumSizeHint() const { return sizeHint(); }

QRect KeyCap::textRect(const QRect& bounds, int lineHeight) {
  const int h = std::min(lineHeight, bounds.height());
  return {bounds.x(), bounds.y() + (bounds.height() - h) / 2, bounds.width(), h};
}

void KeyCap::draw(QPainter& painter, const QRectF& rect, const QString& text, bool onCursor) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  // A one-point outline drawn inside the cap's bounds.
  const QRectF outline = rect.adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(outline, kRadius, kRadius);
  painter.fillPath(path, Theme::keyCapFill().resolve());
  painter.setPen(QPen(Theme::keyCapStroke().resolve(), 1.0));
  painter.drawPath(path);
  const QFont font = capFont();
  painter.setFont(font);
  painter.setPen((onCursor ? Theme::textPrimary() : Theme::textSecondary()).resolve());
  const QRect box = textRect(rect.toAlignedRect(), QFontMetrics(font).height());
  painter.drawText(box, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, text);
  painter.restore();
}

void KeyCap::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  draw(painter, QRectF(rect()), text(), onCursor_);
}

void KeyCap::setOnCursor(bool onCursor) {
  if (onCursor == onCursor_) return;
  onCursor_ = onCursor;
  update();
}

void KeyCap::changeEvent(QEvent* event) {
  // The text size may have changed with the desktop's settings: take the font again.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    if (font() != capFont()) setFont(capFont());
  }
  QLabel::changeEvent(event);
}

}  // namespace velmorant::shell

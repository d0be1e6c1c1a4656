#include "velmorant/shell/widgets/colour_swatch.hpp"

#include <QPainter>

#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {

ColourSwatch::ColourSwatch(bindings::AccountColour colour, QWidget* parent) : QAbstractButton(parent), colour_(colour) {
  setCheckable(true);
  setFixedSize(kWidth, kHeight);
  setFocusPolicy(Qt::StrongFocus);
  const QString name = QString::fromStdString(Theme::accountColourName(colour));
  setToolTip(name);
  setAccessibleName(name);
  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, this, [this] { update(); });
  connect(&Theme::notifier(), &ThemeSignals::accentChanged, this, [this] { update(); });
}

QColor ColourSwatch::dotColour() const { return Theme::accent(colour_).resolve(); }

QColor ColourSwatch::ringColour() const { return Theme::textPrimary().resolve(); }

void ColourSwatch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QPointF centre = QRectF(rect()).center();
  if (isDown() || underMouse()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush((isDown() ? Theme::pressedFill() : Theme::hoverFill()).resolve());
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
  }
  if (isChecked()) {
    QPen ring(ringColour());
    ring.setWidthF(2);
    painter.setPen(ring);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, kRing / 2 - 1, kRing / 2 - 1);
  }
  if (hasFocus()) {
    QPen focus(Theme::accentColour().resolve());
    focus.setWidthF(1.5);
    painter.setPen(focus);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 6, 6);
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(dotColour());
  painter.drawEllipse(centre, kDot / 2, kDot / 2);
}

}  // namespace velmorant::shell

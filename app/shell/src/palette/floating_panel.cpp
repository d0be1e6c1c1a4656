#include "palette/floating_panel.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "velmorant/shell/theme.hpp"

namespace velmorant::shell {

QRegion solidInside(const QRect& bounds, double radius) {
  // Past a corner's arc only the outermost pixel row or column is partly covered.
  const int corner = static_cast<int>(std::ceil(radius)) + 1;
  if (bounds.width() <= 2 * corner || bounds.height() <= 2 * corner) return {};
  return QRegion(bounds.adjusted(corner, 1, -corner, -1)) + QRegion(bounds.adjusted(1, corner, -1, -corner));
}

void FloatingPanel::mousePressEvent(QMouseEvent* event) { event->accept(); }

void FloatingPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
  painter.fillPath(path, Theme::surfaceList().resolve());
  painter.setPen(QPen(Theme::separator().resolve(), 1));
  painter.drawPath(path);
}

}  // namespace velmorant::shell

#include "palette/floating_panel.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "velmorant/shell/theme.hpp"

namespace velmorant::shell {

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

#include "palette/floating_panel.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {

void PanelShadow::paintRings(QPainter& painter, const QRectF& panel, const QColor& colour) const {
  for (int ring = rings_; ring >= 1; --ring) {
    const double spread = ring * spread_;
    QPainterPath path;
    path.addRoundedRect(panel.adjusted(-spread / 2, -spread / 2 + drop_, spread / 2, spread / 2 + drop_),
                        radius_ + spread / 2, radius_ + spread / 2);
    painter.fillPath(path, colour);
  }
}

void PanelShadow::paint(QPainter& painter, const QRectF& panel, const QColor& colour) {
  // The image's bounds around the panel, in whole pixels so that it lands on the same pixel grid.
  const double margin = std::ceil(rings_ * spread_ / 2);
  const QRect bounds = QRectF(-margin, drop_ - margin, panel.width() + 2 * margin, panel.height() + 2 * margin)
                           .toAlignedRect();
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  if (image_.isNull() || size_ != panel.size() || colour_ != colour || ratio_ != ratio) {
    image_ = QImage((QSizeF(bounds.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image_.setDevicePixelRatio(ratio);
    image_.fill(Qt::transparent);
    QPainter drawing(&image_);
    drawing.setRenderHint(QPainter::Antialiasing, true);
    drawing.translate(-bounds.topLeft());
    paintRings(drawing, QRectF(QPointF(0, 0), panel.size()), colour);
    size_ = panel.size();
    colour_ = colour;
    ratio_ = ratio;
  }
  painter.drawImage(panel.topLeft() + QPointF(bounds.topLeft()), image_);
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

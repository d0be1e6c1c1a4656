// The rounded outline of the composer's floating views (the format bar and its panel).
#pragma once

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {

inline void paintFloatingFrame(QWidget& widget, double radius) {
  QPainter painter(&widget);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(widget.rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  painter.fillPath(path, Theme::surfaceList().resolve());
  painter.setPen(QPen(Theme::separator().resolve(), 1));
  painter.drawPath(path);
}

}  // namespace velmorant::shell

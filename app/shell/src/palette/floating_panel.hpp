// The rounded panel the palette and the shortcut sheet float over the window: it takes every click
// on it, so that only clicks beside it close what it shows.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

class QPainter;

namespace velmorant::shell {

// The soft shadow beneath a rounded panel: `rings` rounded rectangles of one colour, each `spread`
// wider and taller than the one inside it (and its corners half that rounder), `drop` lower than
// the panel, the outermost drawn first. So many antialiased shapes cost more than the rest of the
// palette's own paint: they are drawn once into an image for each panel size, colour and pixel
// ratio, and each paint copies it (the same shadow, but for rounding: within 2 of 255 a channel).
class PanelShadow {
 public:
  PanelShadow(int rings, double spread, double radius, double drop)
      : rings_(rings), spread_(spread), radius_(radius), drop_(drop) {}

  void paint(QPainter& painter, const QRectF& panel, const QColor& colour);
  // The rings drawn one by one, as the cached image holds them.
  void paintRings(QPainter& painter, const QRectF& panel, const QColor& colour) const;

 private:
  int rings_;
  double spread_;
  double radius_;
  double drop_;
  QImage image_;
  QSizeF size_;
  QColor colour_;
  qreal ratio_ = 0;
};

class FloatingPanel final : public QWidget {
 public:
  static constexpr double kRadius = 14.0;

  explicit FloatingPanel(QWidget* parent) : QWidget(parent) {}

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace velmorant::shell

// The rounded panel the palette and the shortcut sheet float over the window: it takes every click
// on it, so that only clicks beside it close what it shows.
#pragma once

#include <QRegion>
#include <QWidget>

namespace velmorant::shell {

// Where an opaque fill of a rounded rectangle of `radius`, antialiased half a pixel inside
// `bounds`, covers every pixel in full: what is painted beneath it there is never seen, so the
// shadows and dims under a panel or a toast leave it out.
QRegion solidInside(const QRect& bounds, double radius);

class FloatingPanel final : public QWidget {
 public:
  static constexpr double kRadius = 14.0;

  explicit FloatingPanel(QWidget* parent) : QWidget(parent) {}

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace velmorant::shell

// The rounded panel the palette and the shortcut sheet float over the window: it takes every click
// on it, so that only clicks beside it close what it shows.
#pragma once

#include <QWidget>

namespace velmorant::shell {

class FloatingPanel final : public QWidget {
 public:
  static constexpr double kRadius = 14.0;

  explicit FloatingPanel(QWidget* parent) : QWidget(parent) {}

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace velmorant::shell

// One choice of a row of account colours: a dot in the colour, drawn in the theme's value of it
// for the appearance shown now (a live switch repaints it), and, when chosen, a ring around it in
// the primary text colour, which stands out from the window in the light and the dark appearance
// alike (the style's checked frame did not show on a dark window). Checkable; the owner groups
// the swatches.
#pragma once

#include <QAbstractButton>

#include <velmorant/bindings/interface.hpp>

namespace velmorant::shell {

class ColourSwatch final : public QAbstractButton {
 public:
  static constexpr int kWidth = 34;
  static constexpr int kHeight = 26;
  static constexpr double kDot = 12;   // the dot's diameter
  static constexpr double kRing = 20;  // the chosen ring's diameter

  ColourSwatch(bindings::AccountColour colour, QWidget* parent);

  [[nodiscard]] bindings::AccountColour colour() const { return colour_; }
  // The colours it is drawn in now: the dot, and the ring of a chosen swatch.
  [[nodiscard]] QColor dotColour() const;
  [[nodiscard]] QColor ringColour() const;

  [[nodiscard]] QSize sizeHint() const override { return {kWidth, kHeight}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bindings::AccountColour colour_;
};

}  // namespace velmorant::shell

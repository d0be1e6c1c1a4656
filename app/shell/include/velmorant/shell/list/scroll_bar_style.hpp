// The thread list's scroll bar style: the application's own style, except that a scroll bar's
// groove (the track under the slider, as long as the bar) is drawn once into a kept picture and
// copied from it afterwards. The bar looks exactly as the style draws it; only the cost changes.
// The groove is a gradient and an outline over the whole bar, and the raster engine hands a fill
// that tall to its drawing threads and waits for them; the bar repaints on every frame of a scroll.
//
// A picture is kept per bar rectangle, orientation, direction, state, palette (its identity and
// colour group), render hints and device pixel ratio; the last `kKept` are kept. The style draws
// the groove itself where a copy could differ: transient (overlay) bars, painters that rotate,
// fade or composite otherwise, fractional pixel ratios, and grooves that are not wholly opaque.
//
// Main thread only.
#pragma once

#include <QImage>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleOption>

#include <vector>

namespace velmorant::shell::list {

class ScrollBarStyle final : public QProxyStyle {
  Q_OBJECT

 public:
  // Over a new instance of the application's current style (Fusion when that cannot be made).
  ScrollBarStyle();

  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget = nullptr) const override;

  // Grooves the style has drawn into pictures so far.
  [[nodiscard]] int groovesDrawn() const { return groovesDrawn_; }
  static constexpr std::size_t kKept = 4;

 private:
  struct Groove {
    QRect rect;
    int orientation = 0;
    int direction = 0;
    int state = 0;
    qint64 palette = 0;
    int colourGroup = 0;
    int hints = 0;
    int ratio = 1;
    QImage picture;  // null: the groove is not opaque and is drawn by the style
    [[nodiscard]] bool sameAs(const Groove& other) const;
  };

  // The kept groove for `key`, drawn now if none is kept.
  const Groove& groove(Groove key, const QStyleOptionSlider& bar, const QWidget* widget) const;

  mutable std::vector<Groove> kept_;  // the most recently used first
  mutable int groovesDrawn_ = 0;
};

}  // namespace velmorant::shell::list

// Where one scroll gesture over a body goes: to the page or to the column around it, and what the
// scrolling keys do to that column. Kept apart from the body view so that it is decided (and
// tested) without the web engine.
#pragma once

#include <optional>

#include <QAbstractSlider>

class QKeyEvent;

namespace velmorant::render {

// What one scroll event is decided on.
struct WheelFacts {
  double deltaX = 0;
  double deltaY = 0;
  bool hasEnclosingScroll = false;
  bool mailExists = false;
  bool reportsHeights = false;            // the mail view's page heights have a listener
  bool scrolledByOwner = false;           // the owner scrolls the page with the scroll view
  std::optional<double> pageHeight;       // the page's height before magnification
  double magnification = 1;
  double boundsHeight = 0;
};

// True when the gesture goes to the enclosing scroll view: it is vertical, there is one, the mail
// view still exists, and either its owner scrolls the page with that scroll view or it reports
// heights and the whole page fits the view.
[[nodiscard]] bool wheelGoesOut(const WheelFacts& facts);

// The column's move for one of the reader's scrolling keys, wherever in the reader it is pressed:
// Space and Page Down a page down, Shift+Space and Page Up a page up, the up and down arrows a
// line, Home and End to the column's ends (the keypad's own keys alike). None for any other key
// or with other modifiers held.
[[nodiscard]] std::optional<QAbstractSlider::SliderAction> scrollKeyAction(const QKeyEvent& event);

}  // namespace velmorant::render

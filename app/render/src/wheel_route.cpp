#include "velmorant/render/wheel_route.hpp"

#include <cmath>

#include <QKeyEvent>

namespace velmorant::render {

bool wheelGoesOut(const WheelFacts& facts) {
  if (std::abs(facts.deltaY) < std::abs(facts.deltaX)) return false;
  if (!facts.hasEnclosingScroll || !facts.mailExists) return false;
  // A page its owner scrolls never scrolls itself up or down: the scroll view shows the rest of it.
  if (facts.scrolledByOwner) return true;
  if (!facts.reportsHeights) return false;
  if (!facts.pageHeight) return false;
  return *facts.pageHeight * facts.magnification <= facts.boundsHeight + 1;
}

std::optional<QAbstractSlider::SliderAction> scrollKeyAction(const QKeyEvent& event) {
  const Qt::KeyboardModifiers held = event.modifiers() & ~Qt::KeypadModifier;
  const bool shift = held == Qt::ShiftModifier;
  if (held != Qt::NoModifier && !(shift && event.key() == Qt::Key_Space)) return std::nullopt;
  switch (event.key()) {
    case Qt::Key_Space: return shift ? QAbstractSlider::SliderPageStepSub : QAbstractSlider::SliderPageStepAdd;
    case Qt::Key_PageDown: return QAbstractSlider::SliderPageStepAdd;
    case Qt::Key_PageUp: return QAbstractSlider::SliderPageStepSub;
    case Qt::Key_Down: return QAbstractSlider::SliderSingleStepAdd;
    case Qt::Key_Up: return QAbstractSlider::SliderSingleStepSub;
    case Qt::Key_Home: return QAbstractSlider::SliderToMinimum;
    case Qt::Key_End: return QAbstractSlider::SliderToMaximum;
    default: return std::nullopt;
  }
}

}  // namespace velmorant::render

#include "velmorant/render/wheel_route.hpp"

#include <cmath>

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

}  // namespace velmorant::render

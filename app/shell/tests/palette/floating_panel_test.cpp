#include "palette/floating_panel.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdlib>

namespace velmorant::shell {
namespace {

// The largest difference of one channel between two images of one size.
int largestDifference(const QImage& a, const QImage& b) {
  int largest = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y);
      const QRgb q = b.pixel(x, y);
      largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q))});
    }
  return largest;
}

// The shadow copied from its image looks as its rings drawn one by one, whatever lies beneath, and
// a new size, colour or pixel ratio draws the image again rather than showing the last one.
TEST(PanelShadowTest, CopiesLookAsTheRingsDrawnOneByOne) {
  struct Case {
    const char* name;
    PanelShadow shadow;
    QRectF panel;
    QColor colour;
    QColor beneath;
    qreal ratio;
  };
  Case cases[] = {
      {"palette, light", PanelShadow(6, 4.0, 14.0, 12.0), QRectF(172, 44, 620, 412), QColor(0, 0, 0, 9),
       QColor(0xF4, 0xF2, 0xEE), 1.0},
      {"palette, dark", PanelShadow(6, 4.0, 14.0, 12.0), QRectF(172, 44, 620, 412), QColor(0, 0, 0, 9),
       QColor(0x1C, 0x1C, 0x1E), 1.0},
      {"toast", PanelShadow(8, 3.0, 10.0, 12.0), QRectF(24, 12, 262, 43), QColor(0x1E, 0x19, 0x0F, 5),
       QColor(0xFF, 0xFF, 0xFF), 1.0},
      {"toast, twice the pixels", PanelShadow(8, 3.0, 10.0, 12.0), QRectF(24, 12, 262, 43),
       QColor(0, 0, 0, 17), QColor(0x80, 0x40, 0x20), 2.0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto render = [&](bool copied, const QRectF& panel, const QColor& colour) {
      const QSize size(static_cast<int>(panel.right()) + 40, static_cast<int>(panel.bottom()) + 60);
      QImage image(size * c.ratio, QImage::Format_RGB32);
      image.setDevicePixelRatio(c.ratio);
      image.fill(c.beneath);
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing, true);
      if (copied)
        c.shadow.paint(painter, panel, colour);
      else
        c.shadow.paintRings(painter, panel, colour);
      return image;
    };
    const QImage plain = render(false, c.panel, c.colour);
    EXPECT_LE(largestDifference(render(true, c.panel, c.colour), plain), 2);
    EXPECT_LE(largestDifference(render(true, c.panel, c.colour), plain), 2);  // from the kept image
    // The shadow shows: far from blank beneath the panel's lower edge.
    const QImage blank = render(false, QRectF(), Qt::transparent);
    EXPECT_GT(largestDifference(plain, blank), 4);

    const QRectF taller = c.panel.adjusted(0, 0, 0, 30);
    EXPECT_LE(largestDifference(render(true, taller, c.colour), render(false, taller, c.colour)), 2);
    QColor darker = c.colour;
    darker.setAlpha(c.colour.alpha() * 3);
    EXPECT_LE(largestDifference(render(true, taller, darker), render(false, taller, darker)), 2);
  }
}

}  // namespace
}  // namespace velmorant::shell

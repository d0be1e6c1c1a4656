#include "palette/floating_panel.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace velmorant::shell {
namespace {

struct Case {
  const char* name;
  QRect bounds;
  double radius;
  double inset;  // where the path runs inside the bounds: the panel's half pixel, or on them (the toast)
};

// The shadows and dims beneath a panel or a toast are left out where `solidInside` says the
// opaque fill covers: every such pixel must come out in the fill's own colour, or the look changed.
TEST(SolidInsideTest, EveryPixelItNamesIsCoveredInFullByTheRoundedFill) {
  const Case cases[] = {
      {"palette panel", QRect(140, 44, 620, 412), FloatingPanel::kRadius, 0.5},
      {"toast", QRect(24, 12, 262, 43), 10.0, 0.0},
      {"odd radius", QRect(3, 5, 97, 61), 7.3, 0.5},
      {"radius past half the height", QRect(0, 0, 200, 20), 14.0, 0.5},
  };
  const QColor fill(0x1D, 0x1C, 0x1A);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QImage image(c.bounds.right() + 20, c.bounds.bottom() + 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    {
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing, true);
      QPainterPath path;
      path.addRoundedRect(QRectF(c.bounds).adjusted(c.inset, c.inset, -c.inset, -c.inset), c.radius, c.radius);
      painter.fillPath(path, fill);
    }
    const QRegion solid = solidInside(c.bounds, c.radius);
    int checked = 0;
    for (const QRect& rect : solid) {
      EXPECT_TRUE(c.bounds.contains(rect));
      for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x, ++checked)
          ASSERT_EQ(image.pixel(x, y), fill.rgba()) << "at " << x << "," << y;
    }
    // Nearly all of a large panel is left out; a shape too small for its corners leaves nothing.
    const int area = c.bounds.width() * c.bounds.height();
    if (c.bounds.height() > 4 * c.radius) {
      EXPECT_GT(checked, area * 8 / 10);
    } else if (c.bounds.height() <= 2 * (c.radius + 2)) {
      EXPECT_EQ(checked, 0);
    }
  }
}

}  // namespace
}  // namespace velmorant::shell

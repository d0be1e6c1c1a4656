#include "velmorant/shell/reader/key_cap.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>

#include <velmorant/platform/user_defaults.hpp>

#include "support/qt_app.hpp"
#include "support/temp_folder.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::reader {
namespace {

TEST(KeyCap, MeasuredOncePerTextAndAgainAfterATextSizeChange) {
  platform::testing::app();
  platform::testing::TempFolder folder;
  auto defaults = std::make_shared<platform::UserDefaults>(folder.path() / "velmorant.conf");
  Theme::useDefaults(defaults);

  const KeyCapText& first = keyCapText("Shift+I");
  EXPECT_EQ(&keyCapText("Shift+I"), &first);  // from the cache
  EXPECT_EQ(first.font.pointSize(), 11);
  EXPECT_EQ(first.font.weight(), QFont::DemiBold);
  const int textWidth = static_cast<int>(std::ceil(QFontMetricsF(first.font).horizontalAdvance("Shift+I")));
  EXPECT_EQ(first.size.width(), textWidth);
  EXPECT_EQ(keyCapWidth("Shift+I"), textWidth + 10);

  ASSERT_TRUE(defaults->setInteger(Theme::textSizeKey, 2));  // large: base 11 is 13 points
  EXPECT_EQ(keyCapText("Shift+I").font.pointSize(), 13);
  EXPECT_GT(keyCapWidth("Shift+I"), textWidth + 10);
  ASSERT_TRUE(defaults->setInteger(Theme::textSizeKey, 0));  // small: 10 points
  EXPECT_EQ(keyCapText("Shift+I").font.pointSize(), 10);
  Theme::useDefaults(nullptr);
}

TEST(KeyCap, DrawsAFilledOutlinedBoxEighteenHigh) {
  platform::testing::app();
  QImage image(60, 30, QImage::Format_ARGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    drawKeyCap(painter, "J", QPointF(10, 5));
  }
  const int width = keyCapWidth("J");
  // Inside the box: the grey fill over white; outside it: untouched.
  EXPECT_NE(image.pixel(12, 14), QColor(Qt::white).rgb());
  EXPECT_EQ(image.pixel(10 + width + 2, 14), QColor(Qt::white).rgb());
  EXPECT_EQ(image.pixel(12, 5 + kKeyCapHeight + 2), QColor(Qt::white).rgb());
  EXPECT_NE(image.pixel(10 + width / 2, 5), QColor(Qt::white).rgb());  // the outline's top edge
}

}  // namespace
}  // namespace velmorant::shell::reader

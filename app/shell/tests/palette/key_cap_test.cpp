#include "velmorant/shell/widgets/key_cap.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include "palette/theme_scope.hpp"

namespace velmorant::shell {
namespace {

class KeyCapTest : public ::testing::Test {
 protected:
  testing::ThemeScope theme_;
};

TEST_F(KeyCapTest, SizeIsTextWidthPlusTenAndEighteenHighAtEveryTextSize) {
  struct Case {
    Theme::TextSize size;
    int points;
  };
  for (const Case c : {Case{Theme::TextSize::small, 10}, Case{Theme::TextSize::medium, 11},
                       Case{Theme::TextSize::large, 13}}) {
    theme_.setTextSize(c.size);
    for (const QString& text : {QString(), QStringLiteral("Ctrl+K"), QStringLiteral("G I")}) {
      KeyCap cap(text);
      EXPECT_EQ(cap.font().pointSize(), c.points) << c.points;
      EXPECT_EQ(cap.font().weight(), QFont::DemiBold);
      EXPECT_EQ(cap.sizeHint().height(), KeyCap::kHeight) << text.toStdString();
      EXPECT_EQ(cap.sizeHint().width(), QFontMetrics(cap.font()).horizontalAdvance(text) + 10) << text.toStdString();
      EXPECT_EQ(KeyCap::sizeFor(text), cap.sizeHint());
    }
  }
  KeyCap empty;
  EXPECT_EQ(empty.sizeHint(), QSize(10, 18));
}

TEST_F(KeyCapTest, ChangingTheTextKeepsTheLookAndFollowsTheWidth) {
  KeyCap cap(QStringLiteral("J"));
  const QFont font = cap.font();
  const int narrow = cap.sizeHint().width();
  cap.setText(QStringLiteral("Ctrl+Shift+K"));
  EXPECT_GT(cap.sizeHint().width(), narrow);
  EXPECT_EQ(cap.sizeHint().height(), 18);
  EXPECT_EQ(cap.font(), font);
  EXPECT_EQ(cap.alignment(), Qt::AlignCenter);
}

TEST_F(KeyCapTest, TextSitsInTheVerticalMiddleRoundedDownAbove) {
  struct Case {
    QRect bounds;
    int line;
    QRect expected;
  };
  const Case cases[] = {
      {QRect(0, 0, 40, 18), 15, QRect(0, 1, 40, 15)},   // spare 3: 1 above
      {QRect(0, 0, 40, 30), 15, QRect(0, 7, 40, 15)},   // a stretched cap stays centred
      {QRect(5, 10, 40, 12), 15, QRect(5, 10, 40, 12)}, // never taller than the cap
      {QRect(0, 0, 40, 18), 18, QRect(0, 0, 40, 18)},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyCap::textRect(c.bounds, c.line), c.expected);
}

TEST_F(KeyCapTest, FillAndOutlineAreTheSameGreysInLightAndDark) {
  const auto draw = [](Appearance appearance) {
    Theme::setAppearance(appearance, false);
    QImage image(40, 18, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    KeyCap::draw(painter, QRectF(0, 0, 40, 18), QString());
    painter.end();
    return image;
  };
  const QImage light = draw(Appearance{false, false});
  const QImage dark = draw(Appearance{true, false});
  EXPECT_EQ(light, dark);
  // Inside: the 14 % grey; on the outline: more opaque.
  const QColor fill = light.pixelColor(20, 9);
  const QColor edge = light.pixelColor(20, 0);
  EXPECT_NEAR(fill.alphaF(), 0.14, 0.01);
  EXPECT_NEAR(fill.redF(), 0.5, 0.02);
  EXPECT_GT(edge.alphaF(), fill.alphaF());
}

TEST_F(KeyCapTest, IsNotAnAccessibleElementOfItsOwn) {
  KeyCap cap(QStringLiteral("Ctrl+K"));
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&cap);
  ASSERT_NE(accessible, nullptr);
  EXPECT_TRUE(accessible->state().invisible);
  EXPECT_TRUE(accessible->text(QAccessible::Name).isEmpty());
}

}  // namespace
}  // namespace velmorant::shell

#include "velmorant/shell/sidebar/folder_symbol.hpp"

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPainter>

#include <velmorant/models/theme_tokens.hpp>

#include "support/qt_app.hpp"

namespace velmorant::shell::sidebar {
namespace {

using bindings::ContainerRole;

// The symbol as Qt's SVG icon engine draws the same artwork, tinted the same way: what the rows
// showed before their symbols were drawn without that engine.
QPixmap throughIcon(std::optional<ContainerRole> role, const QColor& tint, qreal ratio) {
  QPixmap image = QIcon(QString::fromStdString(models::ContainerSymbol::iconPath(role))).pixmap(QSize(16, 16), ratio);
  if (!image.isNull()) {
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRect(QPoint(0, 0), image.size()), tint);
  }
  return image;
}

class FolderSymbolTest : public ::testing::Test {
 protected:
  FolderSymbolTest() { platform::testing::app(); }
};

TEST_F(FolderSymbolTest, EveryRoleTintAndRatioMatchesTheIconEnginesPixels) {
  const std::vector<std::optional<ContainerRole>> roles{std::nullopt,         ContainerRole::inbox,
                                                        ContainerRole::archive, ContainerRole::sent,
                                                        ContainerRole::drafts,  ContainerRole::trash,
                                                        ContainerRole::junk,    ContainerRole::snoozed};
  struct Case {
    const char* name;
    QColor tint;
    qreal ratio;
    QSize pixels;
  };
  // The light and the dark look's secondary text, at scale 1, 2 and a fractional 1.5.
  const std::vector<Case> cases{{"light, scale 1", QColor(0x3c, 0x3c, 0x43, 0x99), 1.0, {16, 16}},
                                {"dark, scale 1", QColor(0xeb, 0xeb, 0xf5, 0x99), 1.0, {16, 16}},
                                {"light, scale 2", QColor(0x3c, 0x3c, 0x43, 0x99), 2.0, {32, 32}},
                                {"dark, scale 2", QColor(0xeb, 0xeb, 0xf5, 0x99), 2.0, {32, 32}},
                                {"accent, scale 1.5", QColor(0x00, 0x7a, 0xff), 1.5, {24, 24}}};
  for (const auto& role : roles) {
    for (const Case& c : cases) {
      const std::string where = models::ContainerSymbol::name(role) + ", " + c.name;
      const QPixmap drawn = folderSymbol(role, c.tint, c.ratio);
      const QPixmap expected = throughIcon(role, c.tint, c.ratio);
      ASSERT_FALSE(drawn.isNull()) << where;
      EXPECT_EQ(drawn.size(), c.pixels) << where;
      EXPECT_EQ(drawn.devicePixelRatio(), expected.devicePixelRatio()) << where;
      EXPECT_EQ(drawn.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                expected.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied))
          << where;
    }
  }
}

TEST_F(FolderSymbolTest, EachRoleTintAndRatioIsDrawnOnce) {
  const QColor light(0x3c, 0x3c, 0x43, 0x99);
  const QColor dark(0xeb, 0xeb, 0xf5, 0x99);
  const QPixmap first = folderSymbol(ContainerRole::sent, light, 2.0);
  EXPECT_EQ(folderSymbol(ContainerRole::sent, light, 2.0).cacheKey(), first.cacheKey());
  // Another tint, ratio or role is a picture of its own.
  const QPixmap darker = folderSymbol(ContainerRole::sent, dark, 2.0);
  const QPixmap single = folderSymbol(ContainerRole::sent, light, 1.0);
  EXPECT_NE(darker.cacheKey(), first.cacheKey());
  EXPECT_NE(darker.toImage(), first.toImage());
  EXPECT_EQ(single.size(), QSize(16, 16));
  EXPECT_EQ(single.devicePixelRatio(), 1.0);
  EXPECT_EQ(first.devicePixelRatio(), 2.0);
  EXPECT_NE(folderSymbol(ContainerRole::trash, light, 2.0).toImage(), first.toImage());
}

}  // namespace
}  // namespace velmorant::shell::sidebar

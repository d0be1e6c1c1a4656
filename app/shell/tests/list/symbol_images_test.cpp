// Symbol images: every name the views use has artwork, unknown names draw nothing, the tint and
// the pixel ratio reach the pixels, and the cache keys on the name, size, resolved colour and ratio.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

#include "palette/theme_scope.hpp"
#include "velmorant/shell/list/symbol_images.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::list {
namespace {

// Counts pixels with some ink, and checks that every inked pixel has the tint's hue.
struct Ink {
  int pixels = 0;
  bool allTint = true;
};

Ink inkOf(const QPixmap& pixmap, const QColor& tint) {
  Ink ink;
  const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = QColor::fromRgba(image.pixel(x, y));
      if (c.alpha() < 200) continue;
      ++ink.pixels;
      if (std::abs(c.red() - tint.red()) > 8 || std::abs(c.green() - tint.green()) > 8 ||
          std::abs(c.blue() - tint.blue()) > 8) {
        ink.allTint = false;
      }
    }
  }
  return ink;
}

TEST(SymbolImages, EveryNameTheViewsUseHasArtwork) {
  testing::ThemeScope theme;
  for (const char* name : {"tray", "archivebox", "paperplane", "square.and.pencil", "trash", "xmark.bin", "clock",
                           "folder", "flag", "flag.fill", "paperclip", "sparkle", "envelope", "tag", "chevron.left",
                           "chevron.up.chevron.down", "arrowshape.turn.up.left", "icloud.and.arrow.down",
                           "exclamationmark.triangle", "xmark", "network", "sun.horizon", "checkmark.circle", "lock",
                           "magnifyingglass", "exclamationmark.magnifyingglass", "arrow.down.circle"}) {
    EXPECT_TRUE(hasSymbol(name)) << name;
    const QPixmap image = symbolImage(name, 16, QColor(Qt::black), SymbolWeight::regular, 1.0);
    EXPECT_FALSE(image.isNull()) << name;
    EXPECT_GT(inkOf(image, Qt::black).pixels, 0) << name;
  }
}

TEST(SymbolImages, UnknownOrUnsafeNamesGiveEmptyImages) {
  testing::ThemeScope theme;
  for (const char* name : {"no.such.symbol", "", "../symbols/tray", "tray.svg", "Tray", ":/velmorant/symbols/tray",
                           "LICENSE"}) {
    EXPECT_FALSE(hasSymbol(name)) << name;
    EXPECT_TRUE(symbolImage(name, 12, QColor(Qt::red)).isNull()) << name;
  }
  EXPECT_TRUE(symbolImage("tray", 0, QColor(Qt::red)).isNull());
  EXPECT_TRUE(symbolImage("tray", -4, QColor(Qt::red)).isNull());
}

TEST(SymbolImages, TintSizeAndRatioReachThePixels) {
  testing::ThemeScope theme;
  const QColor tint(200, 40, 90);
  const QPixmap one = symbolImage("paperclip", 12, tint, SymbolWeight::regular, 1.0);
  const QPixmap two = symbolImage("paperclip", 12, tint, SymbolWeight::regular, 2.0);
  EXPECT_EQ(one.size(), QSize(12, 12));
  EXPECT_EQ(two.size(), QSize(24, 24));
  EXPECT_EQ(two.deviceIndependentSize(), QSizeF(12, 12));
  const Ink ink = inkOf(two, tint);
  EXPECT_GT(ink.pixels, 10);
  EXPECT_TRUE(ink.allTint);

  // A half-transparent tint draws half-transparent ink.
  const QImage faint = symbolImage("paperclip", 12, QColor(0, 0, 0, 100), SymbolWeight::regular, 2.0).toImage();
  int strongest = 0;
  for (int y = 0; y < faint.height(); ++y) {
    for (int x = 0; x < faint.width(); ++x) strongest = std::max(strongest, qAlpha(faint.pixel(x, y)));
  }
  EXPECT_GT(strongest, 60);
  EXPECT_LE(strongest, 101);
}

TEST(SymbolImages, FilledNamesFillTheirShapeAndWeightsChangeTheStroke) {
  testing::ThemeScope theme;
  const QColor tint(Qt::black);
  const int outline = inkOf(symbolImage("flag", 24, tint, SymbolWeight::regular, 1.0), tint).pixels;
  const int filled = inkOf(symbolImage("flag.fill", 24, tint, SymbolWeight::regular, 1.0), tint).pixels;
  EXPECT_GT(filled, outline * 3 / 2);
  const int light = inkOf(symbolImage("lock", 40, tint, SymbolWeight::light, 1.0), tint).pixels;
  const int heavy = inkOf(symbolImage("lock", 40, tint, SymbolWeight::semibold, 1.0), tint).pixels;
  EXPECT_GT(heavy, light);
}

TEST(SymbolImages, CacheKeysOnNameSizeResolvedColourAndRatio) {
  testing::ThemeScope theme;
  const QPixmap first = symbolImage("clock", 13, Theme::textSecondary(), SymbolWeight::regular, 1.0);
  const std::size_t entries = symbolCacheSize();
  const QPixmap again = symbolImage("clock", 13, Theme::textSecondary(), SymbolWeight::regular, 1.0);
  EXPECT_EQ(again.cacheKey(), first.cacheKey());
  EXPECT_EQ(symbolCacheSize(), entries);

  // The same colour value through another colour object shares the entry.
  EXPECT_EQ(symbolImage("clock", 13, Theme::textSecondary().resolve(), SymbolWeight::regular, 1.0).cacheKey(),
            first.cacheKey());

  // Another colour, size, ratio or appearance (the token resolves to another value) is an entry
  // of its own.
  (void)symbolImage("clock", 13, Theme::textTertiary(), SymbolWeight::regular, 1.0);
  (void)symbolImage("clock", 14, Theme::textSecondary(), SymbolWeight::regular, 1.0);
  (void)symbolImage("clock", 13, Theme::textSecondary(), SymbolWeight::regular, 2.0);
  Theme::setAppearance(Appearance{true, false}, false);
  const QPixmap dark = symbolImage("clock", 13, Theme::textSecondary(), SymbolWeight::regular, 1.0);
  EXPECT_NE(dark.cacheKey(), first.cacheKey());
  EXPECT_EQ(symbolCacheSize(), entries + 4);

  // Unknown names are cached too.
  (void)symbolImage("no.such.symbol", 13, Theme::textSecondary(), SymbolWeight::regular, 1.0);
  const std::size_t withUnknown = symbolCacheSize();
  (void)symbolImage("no.such.symbol", 13, Theme::textSecondary(), SymbolWeight::regular, 1.0);
  EXPECT_EQ(symbolCacheSize(), withUnknown);
}

}  // namespace
}  // namespace velmorant::shell::list

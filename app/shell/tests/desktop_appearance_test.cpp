#include "velmorant/shell/theme/desktop_appearance.hpp"

#include <gtest/gtest.h>

namespace velmorant::shell {
namespace {

constexpr Appearance kLight{false, false}, kDark{true, false}, kContrastLight{false, true};

// The appearance the desktop's settings ask for.
TEST(DesktopSettings, Appearance) {
  QPalette lightPalette, darkPalette;
  lightPalette.setColor(QPalette::Window, QColor(0xEE, 0xEE, 0xEE));
  darkPalette.setColor(QPalette::Window, QColor(0x22, 0x22, 0x22));
  struct Case {
    const char* name;
    DesktopSettings settings;
    const QPalette& palette;
    Appearance expected;
  };
  const Case cases[] = {
      {"dark", {1u, {}, {}}, lightPalette, kDark},
      {"light", {2u, {}, {}}, darkPalette, kLight},
      {"no preference, dark palette", {0u, {}, {}}, darkPalette, kDark},
      {"no preference, light palette", {0u, {}, {}}, lightPalette, kLight},
      {"nothing said", {}, darkPalette, kDark},
      {"unknown scheme", {7u, {}, {}}, lightPalette, kLight},
      {"high contrast", {2u, 1u, {}}, darkPalette, kContrastLight},
      {"contrast without preference", {1u, 0u, {}}, lightPalette, kDark},
  };
  for (const auto& c : cases) EXPECT_EQ(c.settings.appearance(c.palette), c.expected) << c.name;
}

TEST(DesktopSettings, TakesOnlyItsKeysWithTheirTypes) {
  DesktopSettings settings;
  EXPECT_TRUE(settings.take("org.freedesktop.appearance", "color-scheme", QVariant::fromValue(1u)));
  EXPECT_EQ(settings.colorScheme, 1u);
  EXPECT_TRUE(settings.take("org.freedesktop.appearance", "color-scheme", QVariant(QStringLiteral("dark"))));
  EXPECT_EQ(settings.colorScheme, std::nullopt) << "a value of the wrong type is not a scheme";
  EXPECT_TRUE(settings.take("org.freedesktop.appearance", "contrast", QVariant::fromValue(-1)));
  EXPECT_EQ(settings.contrast, std::nullopt);
  EXPECT_TRUE(settings.take("org.gnome.desktop.interface", "enable-animations", QVariant(false)));
  EXPECT_TRUE(settings.reduceMotion());
  EXPECT_TRUE(settings.take("org.gnome.desktop.interface", "enable-animations", QVariant(0u)));
  EXPECT_FALSE(settings.reduceMotion());
  EXPECT_FALSE(settings.take("org.freedesktop.appearance", "accent-color", QVariant(1.0)));
  EXPECT_FALSE(settings.take("org.gnome.desktop.interface", "color-scheme", QVariant::fromValue(1u)));
  EXPECT_EQ(settings.colorScheme, std::nullopt);
}

}  // namespace
}  // namespace velmorant::shell

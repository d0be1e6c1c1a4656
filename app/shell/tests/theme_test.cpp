#include "velmorant/shell/theme/theme.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>

#include <velmorant/platform/user_defaults.hpp>

#include "support/qt_app.hpp"
#include "support/temp_folder.hpp"

namespace velmorant::shell {
namespace {

using bindings::AccountColour;
using bindings::LabelColour;
using bindings::Triage;

constexpr Appearance kLight{false, false}, kDark{true, false}, kContrastLight{false, true}, kContrastDark{true, true};

// A colour as 0xRRGGBB and its opacity, for comparing.
struct Seen {
  std::uint32_t rgb;
  double alpha;
};

Seen seen(const QColor& colour) {
  return {static_cast<std::uint32_t>(colour.rgb() & 0xFFFFFF), colour.alphaF()};
}

void expectColour(const ThemeColour& colour, Appearance appearance, std::uint32_t rgb, double alpha,
                  const std::string& what) {
  const auto got = seen(colour.resolve(appearance));
  EXPECT_EQ(got.rgb, rgb) << what << std::hex << " got #" << got.rgb;
  EXPECT_NEAR(got.alpha, alpha, 0.002) << what;
}

// Each test starts from the defaults: no settings, light, teal, not following the desktop's accent.
class ThemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::app();
    defaults_ = std::make_shared<platform::UserDefaults>(folder_.path() / "velmorant.conf");
    Theme::useDefaults(defaults_);
    Theme::setAccountAccent(AccountColour::teal);
    Theme::setAppearance(kLight, false);
  }
  void TearDown() override { Theme::useDefaults(nullptr); }

  platform::testing::TempFolder folder_;
  std::shared_ptr<platform::UserDefaults> defaults_;
};

TEST_F(ThemeTest, NamedColoursResolveForEachAppearance) {
  struct Case {
    const ThemeColour& colour;
    const char* name;
    Appearance appearance;
    std::uint32_t rgb;
    double alpha;
  };
  const Case cases[] = {
      {Theme::surfaceList(), "surface.list", kLight, 0xFFFFFF, 1},
      {Theme::surfaceList(), "surface.list", kDark, 0x1C1C1E, 1},
      {Theme::surfaceList(), "surface.list", kContrastLight, 0xFFFFFF, 1},
      {Theme::separator(), "separator", kLight, 0xE7E5E1, 1},
      {Theme::separator(), "separator", kContrastLight, 0xC9C5BE, 1},
      {Theme::separator(), "separator", kContrastDark, 0x55555A, 1},
      {Theme::textTertiary(), "text.tertiary", kContrastLight, 0x55524C, 1},
      {Theme::textTertiary(), "text.tertiary", kDark, 0x9C9993, 1},
      {Theme::textTertiary(), "text.tertiary", kContrastDark, 0xB3B0AA, 1},
      {Theme::toastShadow(), "toast.shadow", kLight, 0x1E190F, 0.22},
      {Theme::toastShadow(), "toast.shadow", kDark, 0x000000, 0.55},
      {Theme::accentOn(), "accent.on", kDark, 0x0B1514, 1},
      {Theme::warningBackground(), "warning.background", kDark, 0x3A2F12, 1},
      {Theme::cursorInactive(), "cursor.inactive", kLight, 0x000000, 0.05},
      {Theme::cursorInactive(), "cursor.inactive", kDark, 0xFFFFFF, 0.08},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.colour.name(), c.name);
    expectColour(c.colour, c.appearance, c.rgb, c.alpha, c.name);
  }
  // Every token of the palette has its member, under its name.
  const ThemeColour* members[] = {&Theme::surfaceList(), &Theme::surfaceSidebar(), &Theme::surfaceChrome(),
                                  &Theme::surfaceCard(), &Theme::textPrimary(), &Theme::textSecondary(),
                                  &Theme::textTertiary(), &Theme::separator(), &Theme::flag(), &Theme::snooze(),
                                  &Theme::warningText(), &Theme::warningBackground(), &Theme::error(), &Theme::ok(),
                                  &Theme::toastFill(), &Theme::toastText(), &Theme::toastShadow(),
                                  &Theme::avatarOwn(), &Theme::accentOn()};
  const auto& tokens = models::ThemeTokens::named();
  ASSERT_EQ(tokens.size(), std::size(members));
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    EXPECT_EQ(members[i]->name(), tokens[i].name);
    EXPECT_EQ(*members[i], ThemeColour::fromValue(tokens[i].value, tokens[i].name));
  }
  // The fixed greys do not change with the appearance.
  EXPECT_EQ(Theme::hoverFill().resolve(kLight), Theme::hoverFill().resolve(kContrastDark));
  EXPECT_NEAR(Theme::keyCapStroke().resolve(kDark).alphaF(), 0.32, 0.002);
  EXPECT_TRUE(Theme::pressedFill().name().empty());
}

TEST_F(ThemeTest, TextSizeReadsOnlyTheThreeSizes) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    Theme::TextSize expected;
  };
  const Case cases[] = {
      {"absent", std::nullopt, Theme::TextSize::medium}, {"three", "3", Theme::TextSize::medium},
      {"negative", "-1", Theme::TextSize::medium},       {"text", "big", Theme::TextSize::medium},
      {"small", "0", Theme::TextSize::small},           {"large", "2", Theme::TextSize::large},
      {"huge number", "99999999999999999999", Theme::TextSize::medium},
  };
  for (const auto& c : cases) {
    if (c.stored) {
      ASSERT_TRUE(defaults_->setText(Theme::textSizeKey, *c.stored)) << c.name;
    } else {
      ASSERT_TRUE(defaults_->remove(Theme::textSizeKey)) << c.name;
    }
    EXPECT_EQ(Theme::textSize(), c.expected) << c.name;
  }
  EXPECT_FALSE(Theme::textSizeFromRaw(3));
  EXPECT_FALSE(Theme::densityFromRaw(-1));
  EXPECT_EQ(Theme::densityFromRaw(1), Theme::Density::twoLines);
}

TEST_F(ThemeTest, SizesAndRowHeightsScaleWithTheTextSize) {
  struct Case {
    std::int64_t textSize;
    std::int64_t rowLines;
    int font13, font11, font12Half, rowHeight;
  };
  const Case cases[] = {
      {0, 0, 12, 10, 12, 39}, {1, 0, 13, 11, 12, 42}, {2, 0, 15, 13, 14, 48},
      {0, 1, 12, 10, 12, 57}, {1, 1, 13, 11, 12, 62}, {2, 1, 15, 13, 14, 72},
      {2, 2, 15, 13, 14, 48},  // an unknown row-lines value reads as one line
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(defaults_->setInteger(Theme::textSizeKey, c.textSize));
    ASSERT_TRUE(defaults_->setInteger(Theme::rowLinesKey, c.rowLines));
    const auto label = "size " + std::to_string(c.textSize) + " lines " + std::to_string(c.rowLines);
    EXPECT_EQ(Theme::font(13).pointSize(), c.font13) << label;
    EXPECT_EQ(Theme::font(11).pointSize(), c.font11) << label;
    EXPECT_EQ(Theme::font(12.5).pointSize(), c.font12Half) << label;
    EXPECT_EQ(Theme::digitsFont(13, Theme::strongWeight).pointSize(), c.font13) << label;
    EXPECT_EQ(Theme::rowHeight(), c.rowHeight) << label;
  }
  EXPECT_EQ(Theme::digitsFont(13, Theme::strongWeight).weight(), QFont::Bold);
  // Ties go to the even point.
  ASSERT_TRUE(defaults_->setInteger(Theme::textSizeKey, 1));
  EXPECT_EQ(Theme::scaled(6.5), 6);
  EXPECT_EQ(Theme::scaled(7.5), 8);
}

TEST_F(ThemeTest, AccentFollowsTheAccountAtEveryDrawing) {
  const ThemeColour accent = Theme::accentColour();
  const ThemeColour cursor = Theme::cursorFill();
  expectColour(accent, kLight, 0x0B7A75, 1, "teal");
  Theme::setAccountAccent(AccountColour::plum);
  EXPECT_EQ(Theme::accountAccent(), AccountColour::plum);
  expectColour(Theme::accentNamed(), kLight, 0x8A3B74, 1, "plum light");
  expectColour(accent, kDark, 0xE59AD0, 1, "plum dark, through a colour made before the switch");
  expectColour(cursor, kLight, 0x8A3B74, 0.12, "cursor light");
  expectColour(cursor, kDark, 0xE59AD0, 0.22, "cursor dark");
  expectColour(cursor, kContrastLight, 0x8A3B74, 0.24, "cursor high contrast");
  expectColour(Theme::checkedFill(), kDark, 0xE59AD0, 0.16, "checked dark");
  expectColour(Theme::avatarFill(), kContrastLight, 0x8A3B74, 0.16, "avatar high contrast");
  // The snapshot keeps the colour current when it was made.
  const ThemeColour snapshot = Theme::accentSnapshot();
  Theme::setAccountAccent(AccountColour::graphite);
  expectColour(snapshot, kLight, 0x8A3B74, 1, "snapshot");
  expectColour(Theme::accent(AccountColour::blue), kDark, 0x5AA9FF, 1, "blue");
  EXPECT_EQ(Theme::accountColourName(AccountColour::graphite), "Graphite");
  // A colour outside the palette records teal.
  Theme::setAccountAccent(static_cast<AccountColour>(17));
  EXPECT_EQ(Theme::accountAccent(), AccountColour::teal);
}

TEST_F(ThemeTest, FollowingTheDesktopAccent) {
  Theme::setSystemAccent(QColor(0x12, 0x34, 0x56));
  Theme::setAccountAccent(AccountColour::green);
  ASSERT_TRUE(defaults_->setBoolean(Theme::followSystemAccentKey, true));
  EXPECT_TRUE(Theme::followsSystemAccent());
  expectColour(Theme::accentColour(), kDark, 0x123456, 1, "system accent");
  expectColour(Theme::accentSnapshot(), kLight, 0x123456, 1, "system snapshot");
  const ThemeColour followingTint = Theme::cursorFill();
  expectColour(followingTint, kDark, 0x123456, 0.22, "tint of the system accent");
  ASSERT_TRUE(defaults_->setBoolean(Theme::followSystemAccentKey, false));
  expectColour(Theme::cursorFill(), kLight, 0x2F7034, 0.12, "new tints follow the account again");
  expectColour(followingTint, kLight, 0x123456, 0.12, "a tint made while following keeps its base");
  ASSERT_TRUE(defaults_->setText(Theme::followSystemAccentKey, "yes"));
  EXPECT_FALSE(Theme::followsSystemAccent()) << "only true and false are Booleans";
}

TEST_F(ThemeTest, Chips) {
  const auto unsure = Theme::triageChip(Triage::unsure);
  EXPECT_TRUE(unsure.dashed);
  EXPECT_EQ(unsure.text.name(), "triage.unsure");
  EXPECT_TRUE(unsure.fill.name().empty());
  EXPECT_EQ(unsure.fill.resolve(kDark).alpha(), 0) << "the clear colour";
  const auto act = Theme::triageChip(Triage::act);
  EXPECT_FALSE(act.dashed);
  EXPECT_EQ(act.text.name(), "triage.act");
  EXPECT_EQ(act.fill.name(), "triage.act.fill");
  expectColour(act.fill, kLight, 0xFDEBE3, 1, "act fill light");
  expectColour(act.fill, kDark, 0xFF8054, 0.16, "act fill dark");
  expectColour(Theme::triageChip(Triage::decide).fill, kDark, 0xAA82FF, 0.18, "decide fill dark");
  EXPECT_EQ(Theme::triageName(Triage::discard), "Discard");

  const auto grey = Theme::labelChip(LabelColour::grey);
  expectColour(grey.fill, kDark, 0xFFFFFF, 0.08, "grey fill dark");
  expectColour(grey.text, kLight, 0x55524C, 1, "grey text");
  expectColour(grey.dot, kDark, 0x8F8C86, 1, "grey dot");
  expectColour(Theme::labelChip(LabelColour::indigo).fill, kLight, 0xE6E7FB, 1, "indigo fill");
  EXPECT_TRUE(grey.dot.name().empty());
  EXPECT_EQ(Theme::labelColourName(LabelColour::sky), "Sky");
}

TEST_F(ThemeTest, MotionDurations) {
  EXPECT_DOUBLE_EQ(Theme::quickDuration(), 0.08);
  EXPECT_DOUBLE_EQ(Theme::fadeDuration(), 0.15);
  Theme::setAppearance(kLight, true);
  EXPECT_TRUE(Theme::reduceMotion());
  EXPECT_DOUBLE_EQ(Theme::quickDuration(), 0.0);
  EXPECT_DOUBLE_EQ(Theme::fadeDuration(), 0.10);
}

TEST_F(ThemeTest, PaletteFollowsTheAppearanceAndTheAccent) {
  QSignalSpy appearance(&Theme::notifier(), &ThemeSignals::appearanceChanged);
  QSignalSpy accent(&Theme::notifier(), &ThemeSignals::accentChanged);
  Theme::setAppearance(kDark, false);
  EXPECT_TRUE(Theme::isDark(Theme::appearance()));
  EXPECT_FALSE(Theme::isHighContrast(Theme::appearance()));
  Theme::setAppearance(kDark, false);  // no change, no signal
  EXPECT_EQ(appearance.count(), 1);
  Theme::setAccountAccent(AccountColour::blue);
  EXPECT_EQ(accent.count(), 1);

  const QPalette dark = Theme::palette(kDark);
  EXPECT_EQ(dark.color(QPalette::Base), QColor(0x1C, 0x1C, 0x1E));
  EXPECT_EQ(dark.color(QPalette::WindowText), QColor(0xED, 0xEB, 0xE7));
  EXPECT_EQ(dark.color(QPalette::Highlight), QColor(0x5A, 0xA9, 0xFF));
  EXPECT_EQ(dark.color(QPalette::Disabled, QPalette::Text), QColor(0x9C, 0x99, 0x93));
  EXPECT_EQ(Theme::palette(kContrastLight).color(QPalette::Mid), QColor(0xC9, 0xC5, 0xBE));
}

}  // namespace
}  // namespace velmorant::shell

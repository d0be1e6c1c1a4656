#include "velmorant/core/compose/formatting.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmorant {
namespace {

TEST(Formatting, TheFixedSetInOrder) {
  const FormattingSet set = api::formatting();
  EXPECT_EQ(set.fonts, (std::vector<FontOption>{{FontChoice::sans, "Arial"},
                                                {FontChoice::serif, "Times New Roman"},
                                                {FontChoice::mono, "Courier New"}}));
  EXPECT_EQ(set.sizes, (std::vector<SizeOption>{{SizeStep::small, 12}, {SizeStep::large, 18}, {SizeStep::heading, 24}}));
  EXPECT_EQ(set.colors, (std::vector<ColorOption>{{TextColor::red, "#DA392E"},
                                                  {TextColor::orange, "#B75D20"},
                                                  {TextColor::green, "#228743"},
                                                  {TextColor::teal, "#178380"},
                                                  {TextColor::blue, "#2576D3"},
                                                  {TextColor::purple, "#974EEB"}}));
  EXPECT_EQ(set.normal_points, 14u);
  // Built afresh: changing one copy leaves the next call's set as it was.
  FormattingSet changed = api::formatting();
  changed.fonts.clear();
  EXPECT_EQ(api::formatting(), set);
}

TEST(PastedStyle, FontsAndSizes) {
  struct Case {
    const char* name;
    PastedRun run;
    SnappedStyle expected;
  };
  const auto sized = [](float points) { return PastedRun{false, false, points, std::nullopt}; };
  const Case cases[] = {
      {"plain run", PastedRun{}, SnappedStyle{}},
      {"serif", PastedRun{true, false, std::nullopt, std::nullopt}, {FontChoice::serif, std::nullopt, std::nullopt}},
      {"monospace", PastedRun{false, true, std::nullopt, std::nullopt}, {FontChoice::mono, std::nullopt, std::nullopt}},
      {"serif and monospace is mono", PastedRun{true, true, std::nullopt, std::nullopt},
       {FontChoice::mono, std::nullopt, std::nullopt}},
      {"13 ties 12 and 14: small", sized(13), {std::nullopt, SizeStep::small, std::nullopt}},
      {"14 is normal", sized(14), SnappedStyle{}},
      {"16 ties 14 and 18: normal", sized(16), SnappedStyle{}},
      {"16.5 is large", sized(16.5f), {std::nullopt, SizeStep::large, std::nullopt}},
      {"21 ties 18 and 24: large", sized(21), {std::nullopt, SizeStep::large, std::nullopt}},
      {"21.5 is heading", sized(21.5f), {std::nullopt, SizeStep::heading, std::nullopt}},
      {"30 is heading", sized(30), {std::nullopt, SizeStep::heading, std::nullopt}},
      {"tiny and negative sizes are small", sized(-4), {std::nullopt, SizeStep::small, std::nullopt}},
      {"not a number is normal", sized(std::numeric_limits<float>::quiet_NaN()), SnappedStyle{}},
      {"infinity is normal", sized(std::numeric_limits<float>::infinity()), SnappedStyle{}},
  };
  for (const Case& c : cases) EXPECT_EQ(style::snap_run(c.run), c.expected) << c.name;
}

TEST(PastedStyle, ColoursSnapToTheNearestPaletteHue) {
  struct Case {
    const char* name;
    std::uint32_t rgb;
    std::optional<TextColor> expected;
  };
  const Case cases[] = {
      {"grey", 0x808080, std::nullopt},
      {"black", 0x000000, std::nullopt},
      {"channels 47 apart count as grey", 0x5F3030, std::nullopt},
      {"channels 48 apart have a hue", 0x603030, TextColor::red},
      {"the palette red", 0xDA392E, TextColor::red},
      {"the palette orange", 0xB75D20, TextColor::orange},
      {"the palette green", 0x228743, TextColor::green},
      {"the palette teal", 0x178380, TextColor::teal},
      {"the palette blue", 0x2576D3, TextColor::blue},
      {"the palette purple", 0x974EEB, TextColor::purple},
      {"pure blue stays blue although purple is nearer by less than a degree", 0x0000FF, TextColor::blue},
      {"pure red", 0xFF0000, TextColor::red},
      {"magenta (hue 300) is purple", 0xFF00FF, TextColor::purple},
      {"rose near 350 degrees is red", 0xFF0033, TextColor::red},
      {"pure green", 0x00FF00, TextColor::green},
      {"yellow is nearer orange than green", 0xFFFF00, TextColor::orange},
      {"violet", 0x8000FF, TextColor::purple},
      {"high bits are ignored", 0xFF2576D3, TextColor::blue},
  };
  for (const Case& c : cases) {
    const PastedRun run{false, false, std::nullopt, c.rgb};
    EXPECT_EQ(style::snap_run(run).color, c.expected) << c.name;
  }
  EXPECT_EQ(style::snap_colour(0, 0, 255), TextColor::blue);
}

TEST(PastedStyle, OneStylePerRunInOrder) {
  const std::vector<PastedRun> runs = {PastedRun{true, false, 30.0f, 0xDA392E}, PastedRun{},
                                       PastedRun{false, true, 12.0f, 0x808080}};
  EXPECT_EQ(api::pasted_style(runs),
            (std::vector<SnappedStyle>{{FontChoice::serif, SizeStep::heading, TextColor::red},
                                       SnappedStyle{},
                                       {FontChoice::mono, SizeStep::small, std::nullopt}}));
  EXPECT_TRUE(api::pasted_style({}).empty());
}

}  // namespace
}  // namespace velmorant

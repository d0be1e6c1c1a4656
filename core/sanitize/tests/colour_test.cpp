/*
 * Tests colour handling from single values up to whole CSS declarations. Neutral values and
 * parsing are pinned first, then the choice of a light background for a colour, and last the same
 * choice for a declaration, where the property name matters too.
 */
#include "velmorant/sanitize/colour.hpp"

#include <gtest/gtest.h>

namespace velmorant::html {
namespace {

TEST(Colour, NeutralValues) {
  struct Case {
    std::string_view value;
    bool neutral;
  };
  // Case, outer spaces and !important are ignored, but the whole word must match, so
  // "transparentish" is not neutral.
  const Case cases[] = {
      {"", true},       {"Transparent !important", true}, {"currentColor", true},
      {" none ", true}, {"inherit", true},                {"black", false},
      {"#fff", false},  {"transparentish", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(is_neutral_colour(c.value), c.neutral);
  }
}

TEST(Colour, ParsesHexRgbAndNames) {
  struct Case {
    std::string_view value;
    std::optional<Rgba> colour;
  };
  // Short hex doubles each digit: "#aBc" is AA, BB, CC, or 170, 187, 204. Channels are clamped to
  // 0..255 (300 gives 255, -5 gives 0) and alpha to at most 1. Percentages are not rounded, so 50%
  // is 127.5.
  const Case cases[] = {
      {"#000", Rgba{0, 0, 0, 1}},
      {"#aBc", Rgba{170, 187, 204, 1}},
      {"#0000", Rgba{0, 0, 0, 0}},
      {"#FF8000", Rgba{255, 128, 0, 1}},
      {"#ff800000 !important", Rgba{255, 128, 0, 0}},
      {"rgb(1, 2, 3)", Rgba{1, 2, 3, 1}},
      {"RGBA(300 -5 10 / 50%)", Rgba{255, 0, 10, 0.5}},
      {"rgb(100%,0%,50%)", Rgba{255, 0, 127.5, 1}},
      {"rgba(1,2,3,4)", Rgba{1, 2, 3, 1}},
      {"rgb(1,2,3,0.25)", Rgba{1, 2, 3, 0.25}},
      {"Grey", Rgba{128, 128, 128, 1}},
      {"silver", Rgba{192, 192, 192, 1}},
      {"#12345", std::nullopt},
      {"#12g", std::nullopt},
      {"#", std::nullopt},
      {"rgb(1,2)", std::nullopt},
      {"rgb(1,2,3,4,5)", std::nullopt},
      {"rgb(a,b,c)", std::nullopt},
      {"rgb(1,2,3", std::nullopt},
      {"rgb(nan,0,0)", std::nullopt},
      {"rgb(inf,0,0)", std::nullopt},
      {"hsl(0,0%,100%)", std::nullopt},
      {"darkblue", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto got = parse_colour(c.value);
    // ASSERT leaves the test on a mismatch, so c.colour is never dereferenced below while empty.
    ASSERT_EQ(got.has_value(), c.colour.has_value());
    if (got) {
      EXPECT_DOUBLE_EQ(got->red, c.colour->red);
      EXPECT_DOUBLE_EQ(got->green, c.colour->green);
      EXPECT_DOUBLE_EQ(got->blue, c.colour->blue);
      EXPECT_DOUBLE_EQ(got->alpha, c.colour->alpha);
    }
  }
}

// Contrast against the dark page background decides; the ratios of the dark and borderline
// colours sit on both sides of 3.
TEST(Colour, LightBackgroundForDarkText) {
  struct Case {
    std::string_view value;
    bool light;
  };
  // Values that parse_colour refuses, such as "#12345" and "darkblue", count as needing light,
  // while the neutral "inherit" and "" do not. Alpha matters: opaque white needs no light
  // background, but white at alpha 0 does.
  const Case cases[] = {
      {"#000", true},          {"navy", true},           {"blue", true},
      {"#666666", true},       {"red", false},           {"gray", false},
      {"#777777", false},      {"white", false},         {"rgba(255,255,255,0)", true},
      {"rgb(100%, 100%, 100%)", false}, {"#12345", true}, {"hsl(0,0%,100%)", true},
      {"darkblue", true},      {"inherit", false},       {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(needs_light_background(c.value), c.light);
  }
}

TEST(Colour, DeclarationsThatForceALightBackground) {
  struct Case {
    std::string_view declaration;
    bool light;
  };
  // Backgrounds and text colours are judged differently: a background of #fff or an image asks for
  // light, whereas white text does not. A neutral background asks for nothing, border-color is
  // ignored, and a declaration lacking its colon or its name gives false.
  const Case cases[] = {
      {"background: url(x.png)", true},   {"background-color:#fff", true},
      {"background: none", false},        {"border-color: #000", false},
      {" COLOR : #000000", true},         {"color: white", false},
      {"color", false},                   {": #000", false},
      {"Background-Color: transparent !important", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declaration);
    EXPECT_EQ(declaration_needs_light_background(c.declaration), c.light);
  }
}

}  // namespace
}  // namespace velmorant::html

#include "velmorant/core/compose/formatting.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace velmorant {
namespace {

constexpr std::uint32_t kNormalPoints = 14;
constexpr std::array<std::uint32_t, 3> kStepPoints = {12, 18, 24};  // small, large, heading
constexpr int kGreyRange = 48;

// The hues of the palette's hex colours, in `TextColor` order.
constexpr std::array<float, 6> kPaletteHues = {3.8372092f, 24.23841f, 139.60396f, 178.33334f, 212.06897f, 267.8981f};

float hue_distance(float a, float b) {
  const float d = std::fabs(a - b);
  return std::min(d, 360.0f - d);
}

std::optional<SizeStep> snap_size(float points) {
  if (!std::isfinite(points)) return std::nullopt;
  const auto d = [&](std::uint32_t p) { return std::fabs(points - static_cast<float>(p)); };
  std::optional<SizeStep> choice;  // normal
  float distance = d(kNormalPoints);
  if (d(kStepPoints[0]) <= distance) {
    choice = SizeStep::small;
    distance = d(kStepPoints[0]);
  }
  if (d(kStepPoints[1]) < distance) {
    choice = SizeStep::large;
    distance = d(kStepPoints[1]);
  }
  if (d(kStepPoints[2]) < distance && d(kStepPoints[2]) < d(kStepPoints[1])) choice = SizeStep::heading;
  return choice;
}

}  // namespace

namespace api {

FormattingSet formatting() {
  FormattingSet set;
  for (std::size_t i = 0; i < kFontFamilies.size(); ++i) {
    set.fonts.push_back({static_cast<FontChoice>(i), std::string(kFontFamilies[i])});
  }
  for (std::size_t i = 0; i < kStepPoints.size(); ++i) {
    set.sizes.push_back({static_cast<SizeStep>(i), kStepPoints[i]});
  }
  for (std::size_t i = 0; i < kTextColorHex.size(); ++i) {
    set.colors.push_back({static_cast<TextColor>(i), std::string(kTextColorHex[i])});
  }
  set.normal_points = kNormalPoints;
  return set;
}

std::vector<SnappedStyle> pasted_style(std::span<const PastedRun> runs) {
  std::vector<SnappedStyle> out;
  out.reserve(runs.size());
  for (const PastedRun& run : runs) out.push_back(style::snap_run(run));
  return out;
}

}  // namespace api

namespace style {

SnappedStyle snap_run(const PastedRun& run) {
  SnappedStyle out;
  if (run.monospace) out.font = FontChoice::mono;
  else if (run.serif) out.font = FontChoice::serif;
  if (run.size) out.size = snap_size(*run.size);
  if (run.rgb) {
    const std::uint32_t rgb = *run.rgb;
    out.color = snap_colour(static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                            static_cast<std::uint8_t>(rgb));
  }
  return out;
}

std::optional<TextColor> snap_colour(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  const int hi = std::max({red, green, blue});
  const int lo = std::min({red, green, blue});
  if (hi - lo < kGreyRange) return std::nullopt;
  const float r = red, g = green, b = blue;
  const auto diff = static_cast<float>(hi - lo);
  float sector = 0;
  if (hi == red) sector = (g - b) / diff;
  else if (hi == green) sector = (b - r) / diff + 2.0f;
  else sector = (r - g) / diff + 4.0f;
  float hue = std::fmod(sector * 60.0f, 360.0f);
  if (hue < 0) hue += 360.0f;
  std::size_t best = 0;
  for (std::size_t i = 1; i < kPaletteHues.size(); ++i) {
    if (hue_distance(hue, kPaletteHues[i]) + 1.0f < hue_distance(hue, kPaletteHues[best])) best = i;
  }
  return static_cast<TextColor>(best);
}

}  // namespace style
}  // namespace velmorant

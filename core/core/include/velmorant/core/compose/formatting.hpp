// The composer's formatting set (the fonts, sizes and colours a run may use) and the snapping of
// pasted text's styles to that set. Built afresh on every call; nothing is cached.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmorant/sanitize/compose_doc.hpp"

namespace velmorant {

struct FontOption {
  FontChoice font = FontChoice::sans;
  std::string family;
  friend bool operator==(const FontOption&, const FontOption&) = default;
};

struct SizeOption {
  SizeStep size = SizeStep::small;
  std::uint32_t points = 0;
  friend bool operator==(const SizeOption&, const SizeOption&) = default;
};

struct ColorOption {
  TextColor color = TextColor::red;
  std::string hex;  // "#RRGGBB"
  friend bool operator==(const ColorOption&, const ColorOption&) = default;
};

struct FormattingSet {
  std::vector<FontOption> fonts;    // sans, serif, mono
  std::vector<SizeOption> sizes;    // small, large, heading
  std::vector<ColorOption> colors;  // red, orange, green, teal, blue, purple
  std::uint32_t normal_points = 14;  // the size a run without a step has
  friend bool operator==(const FormattingSet&, const FormattingSet&) = default;
};

// One run of pasted text as the application reads it.
struct PastedRun {
  bool serif = false;      // the font is a serif face
  bool monospace = false;  // the font is fixed-width
  std::optional<float> size;         // points
  std::optional<std::uint32_t> rgb;  // 0xRRGGBB
  friend bool operator==(const PastedRun&, const PastedRun&) = default;
};

// The composer's style for a pasted run; absent means the default.
struct SnappedStyle {
  std::optional<FontChoice> font;
  std::optional<SizeStep> size;
  std::optional<TextColor> color;
  friend bool operator==(const SnappedStyle&, const SnappedStyle&) = default;
};

namespace api {

// Arial, Times New Roman and Courier New; 12, 18 and 24 points; the six palette colours; 14
// points normal.
[[nodiscard]] FormattingSet formatting();
// One snapped style per run, in order.
[[nodiscard]] std::vector<SnappedStyle> pasted_style(std::span<const PastedRun> runs);

}  // namespace api

namespace style {

// Font: mono over serif over the default. Size: the nearest of 12, 14 (normal, no step), 18 and
// 24 points, a tie going to the smaller size; a size that is not a finite number is the normal
// size. Colour: `snap_colour`.
[[nodiscard]] SnappedStyle snap_run(const PastedRun& run);
// The palette colour whose hue is nearest, a later palette colour winning only when more than one
// degree nearer; none for greys (channels within 48 of each other).
[[nodiscard]] std::optional<TextColor> snap_colour(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

}  // namespace style
}  // namespace velmorant

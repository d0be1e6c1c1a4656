// Colour rules of the display path: which text and background colours force a message onto a
// light background when the reader is in dark mode.
#pragma once

#include <optional>
#include <string_view>

namespace velmorant::html {

// A colour with channels from 0 to 255 and alpha from 0 to 1.
struct Rgba {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// True for the values that set no colour of their own: empty, "none", "unset", "revert",
// "inherit", "initial", "transparent", "currentcolor" (any case, "!important" ignored).
[[nodiscard]] bool is_neutral_colour(std::string_view value);

// "#rgb", "#rgba", "#rrggbb", "#rrggbbaa", "rgb(...)", "rgba(...)" and nine names; nothing else.
[[nodiscard]] std::optional<Rgba> parse_colour(std::string_view value);

// True when text in this colour is too dark to read on the dark page background (contrast
// below 3); a colour that does not parse needs a light background, a neutral one does not.
[[nodiscard]] bool needs_light_background(std::string_view value);

// True when one declaration ("color: #000", "background-color: white") forces a light
// background.
[[nodiscard]] bool declaration_needs_light_background(std::string_view declaration);

}  // namespace velmorant::html

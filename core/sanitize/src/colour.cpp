/*
 * Decides whether a CSS colour or declaration calls for a light page background instead of the
 * dark one. A value is first lowered and stripped by prepared_value, then matched against keywords
 * that carry no colour of their own, then parsed as hex, rgb() or rgba(), or a name. A parsed
 * colour is blended over the dark background, and its contrast ratio against that background is
 * compared with kMinimumContrast. Values that cannot be parsed count as needing the light
 * background.
 */
#include "velmorant/sanitize/colour.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "css_text.hpp"

namespace velmorant::html {
namespace {

using namespace css_text;

constexpr std::array<std::string_view, 8> kNeutralValues = {
    "", "none", "unset", "revert", "inherit", "initial", "transparent", "currentcolor",
};

struct NamedColour {
  std::string_view name;
  double red, green, blue;
};
constexpr std::array<NamedColour, 9> kNamedColours = {{
    {"red", 255, 0, 0},
    {"gray", 128, 128, 128},
    {"grey", 128, 128, 128},
    {"blue", 0, 0, 255},
    {"navy", 0, 0, 128},
    {"white", 255, 255, 255},
    {"black", 0, 0, 0},
    {"silver", 192, 192, 192},
}};

// The dark page background, rgb(28, 28, 30), and its relative luminance plus 0.05.
constexpr double kDarkRed = 28;
constexpr double kDarkGreen = 28;
constexpr double kDarkBlue = 30;
constexpr double kDarkLuminancePlus = 0.06171121601287127;
constexpr double kMinimumContrast = 3.0;

// Lowered, trimmed, "!important" removed (repeatedly) and trimmed again.
std::string prepared_value(std::string_view value) {
  const std::string lower = lowered(value);
  return std::string(strip_suffixes(lower, "!important"));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Expects digits that are already lowered, since hex_value rejects A to F. Three or four digits
// are doubled by the factor 17, so "8" gives 136, the same as "88". A missing alpha keeps the
// preset 255, which becomes 1; other lengths, zero included, give nothing.
std::optional<Rgba> parse_hex(std::string_view digits) {
  for (const char c : digits)
    if (hex_value(c) < 0) return std::nullopt;
  std::array<double, 4> bytes{0, 0, 0, 255};
  if (digits.size() == 3 || digits.size() == 4) {
    for (std::size_t i = 0; i < digits.size(); ++i) bytes[i] = hex_value(digits[i]) * 17;
  } else if (digits.size() == 6 || digits.size() == 8) {
    for (std::size_t i = 0; i < digits.size() / 2; ++i)
      bytes[i] = hex_value(digits[2 * i]) * 16 + hex_value(digits[2 * i + 1]);
  } else {
    return std::nullopt;
  }
  return Rgba{bytes[0], bytes[1], bytes[2], bytes[3] / 255.0};
}

// Commas, slashes and white space all separate alike, and a run of them counts as one, so "1, 2 /
// 3" gives three items and no item is ever empty.
std::optional<Rgba> parse_rgb(std::string_view inner) {
  std::vector<std::string_view> items;
  std::size_t i = 0;
  while (i < inner.size()) {
    const char c = inner[i];
    const std::size_t space = white_at(inner, i);
    if (c == ',' || c == '/' || space > 0) {
      i += space > 0 ? space : 1;
      continue;
    }
    const std::size_t begin = i;
    while (i < inner.size() && inner[i] != ',' && inner[i] != '/' && white_at(inner, i) == 0) ++i;
    items.push_back(inner.substr(begin, i - begin));
    if (items.size() > 4) return std::nullopt;
  }
  if (items.size() != 3 && items.size() != 4) return std::nullopt;

  std::array<double, 4> values{0, 0, 0, 1};
  for (std::size_t k = 0; k < items.size(); ++k) {
    std::string_view item = items[k];
    const bool percent = item.ends_with('%');
    if (percent) item.remove_suffix(1);
    const auto n = parse_number(item);
    // NaN must stop here: std::clamp would pass it on into the contrast sum.
    if (!n || !std::isfinite(*n)) return std::nullopt;
    if (k < 3) {
      values[k] = std::clamp(percent ? *n * 2.55 : *n, 0.0, 255.0);
    } else {
      values[k] = std::clamp(percent ? *n / 100.0 : *n, 0.0, 1.0);
    }
  }
  return Rgba{values[0], values[1], values[2], values[3]};
}

// The sRGB transfer curve: 0 to 255 in, linear 0 to 1 out, so 128 gives about 0.216.
double linear_channel(double byte) {
  const double c = byte / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

bool is_neutral_colour(std::string_view value) {
  const std::string v = prepared_value(value);
  return std::find(kNeutralValues.begin(), kNeutralValues.end(), v) != kNeutralValues.end();
}

std::optional<Rgba> parse_colour(std::string_view value) {
  const std::string prepared = prepared_value(value);
  const std::string_view v = prepared;
  if (v.empty()) return std::nullopt;
  if (v.front() == '#') return parse_hex(v.substr(1));
  if (v.ends_with(')')) {
    // The lengths cannot wrap: the opening text and the closing bracket are both present by now.
    // Either spelling takes three or four values.
    if (v.starts_with("rgba(")) return parse_rgb(v.substr(5, v.size() - 6));
    if (v.starts_with("rgb(")) return parse_rgb(v.substr(4, v.size() - 5));
  }
  for (const auto& named : kNamedColours)
    if (v == named.name) return Rgba{named.red, named.green, named.blue, 1};
  return std::nullopt;
}

bool needs_light_background(std::string_view value) {
  if (is_neutral_colour(value)) return false;
  const auto colour = parse_colour(value);
  // A form the parser does not know, such as hsl(), leaves the contrast unknown and so asks for
  // light.
  if (!colour) return true;
  const double a = colour->alpha;
  const double red = colour->red * a + kDarkRed * (1 - a);
  const double green = colour->green * a + kDarkGreen * (1 - a);
  const double blue = colour->blue * a + kDarkBlue * (1 - a);
  const double luminance =
      0.2126 * linear_channel(red) + 0.7152 * linear_channel(green) + 0.0722 * linear_channel(blue);
  // Pure blue has luminance 0.0722: 0.1222 / 0.0617 is about 1.98, so it needs light; red at
  // 0.2126 reaches about 4.26 and does not.
  return (luminance + 0.05) / kDarkLuminancePlus < kMinimumContrast;
}

bool declaration_needs_light_background(std::string_view declaration) {
  const std::size_t colon = declaration.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string property = lowered(trim(declaration.substr(0, colon)));
  if (property.empty()) return false;
  const std::string_view value = declaration.substr(colon + 1);
  if (property == "color") return needs_light_background(value);
  // Any non-neutral background counts, whatever its shade: white and black both return true.
  if (property == "background" || property == "background-color") return !is_neutral_colour(value);
  return false;
}

}  // namespace velmorant::html

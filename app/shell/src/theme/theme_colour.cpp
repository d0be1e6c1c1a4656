#include "velmorant/shell/theme/theme_colour.hpp"

#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {
namespace {

QColor fromRgb(std::uint32_t rgb, double alpha) {
  QColor colour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
  colour.setAlphaF(static_cast<float>(alpha));
  return colour;
}

}  // namespace

ThemeColour::ThemeColour() = default;

ThemeColour ThemeColour::fromValue(const models::ColourValue& value, std::string name) {
  ThemeColour colour;
  colour.value_ = value;
  colour.name_ = std::move(name);
  return colour;
}

ThemeColour ThemeColour::accountAccent() {
  ThemeColour colour;
  colour.source_ = Source::accountAccent;
  colour.name_ = "accent";
  return colour;
}

ThemeColour ThemeColour::systemAccent() {
  ThemeColour colour;
  colour.source_ = Source::systemAccent;
  return colour;
}

ThemeColour ThemeColour::tint(const ThemeColour& base, models::TintStrength strength) {
  ThemeColour colour = base;
  colour.tint_ = strength;
  colour.name_.clear();
  return colour;
}

QColor ThemeColour::resolve(Appearance appearance) const {
  QColor colour;
  switch (source_) {
    case Source::value: {
      const auto resolved = value_.resolved(appearance.dark, appearance.highContrast);
      colour = fromRgb(resolved.colour, resolved.opacity);
      break;
    }
    case Source::accountAccent: {
      const auto resolved = models::ThemeTokens::account(Theme::accountAccent()).resolved(appearance.dark, false);
      colour = fromRgb(resolved.colour, resolved.opacity);
      break;
    }
    case Source::systemAccent:
      colour = Theme::systemAccentColour();
      break;
  }
  if (tint_) {
    // A colour Qt cannot express in sRGB is used as it is.
    QColor rgb = colour.toRgb();
    if (rgb.isValid()) colour = rgb;
    colour.setAlphaF(static_cast<float>(tint_->opacity(appearance.dark, appearance.highContrast)));
  }
  return colour;
}

QColor ThemeColour::resolve() const { return resolve(Theme::appearance()); }

}  // namespace velmorant::shell

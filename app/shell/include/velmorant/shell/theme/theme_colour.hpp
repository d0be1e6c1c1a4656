// A colour of the interface that depends on how it is drawn: light or dark, normal or high
// contrast. Views keep these and resolve them when they paint, so a switch of the desktop's
// scheme or of the account's accent shows at the next drawing.
#pragma once

#include <QColor>

#include <optional>
#include <string>

#include <velmorant/models/theme_tokens.hpp>

namespace velmorant::shell {

// How the interface is drawn now: the desktop's light or dark scheme and its contrast.
struct Appearance {
  bool dark = false;
  bool highContrast = false;
  friend bool operator==(const Appearance&, const Appearance&) = default;
};

class ThemeColour {
 public:
  // Transparent in every appearance.
  ThemeColour();

  // A light and a dark value with optional high-contrast values; `name` is the token's name, or
  // empty for a colour without one.
  static ThemeColour fromValue(const models::ColourValue& value, std::string name = {});
  // The current account's accent ("accent"), read at every resolution.
  static ThemeColour accountAccent();
  // The desktop's accent colour (its palette's highlight), read at every resolution.
  static ThemeColour systemAccent();
  // `base` at the opacity `strength` gives for the appearance (doubled in high contrast).
  static ThemeColour tint(const ThemeColour& base, models::TintStrength strength);

  // The colour in an appearance.
  [[nodiscard]] QColor resolve(Appearance appearance) const;
  // The colour in the appearance the interface is drawn in now.
  [[nodiscard]] QColor resolve() const;

  [[nodiscard]] const std::string& name() const { return name_; }

  friend bool operator==(const ThemeColour&, const ThemeColour&) = default;

 private:
  enum class Source : unsigned char { value, accountAccent, systemAccent };

  Source source_ = Source::value;
  models::ColourValue value_{0, 0, {}, {}, 0.0, 0.0};
  std::optional<models::TintStrength> tint_;
  std::string name_;
};

}  // namespace velmorant::shell

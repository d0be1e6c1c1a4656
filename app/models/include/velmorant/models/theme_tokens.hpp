// The application's palette as plain data: each colour as a light and a dark value, optional
// high-contrast values and an opacity per appearance. The theme turns each token into a colour
// for the appearance it draws in; nothing here draws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <velmorant/bindings/interface.hpp>

namespace velmorant::models {

struct ColourValue {
  std::uint32_t light = 0;  // 0xRRGGBB
  std::uint32_t dark = 0;
  std::optional<std::uint32_t> highContrastLight;
  std::optional<std::uint32_t> highContrastDark;
  double lightAlpha = 1.0;
  double darkAlpha = 1.0;

  struct Resolved {
    std::uint32_t colour = 0;  // 0xRRGGBB
    double opacity = 1.0;
    friend bool operator==(const Resolved&, const Resolved&) = default;
  };
  // The colour and opacity for an appearance.
  Resolved resolved(bool dark, bool highContrast) const;

  friend bool operator==(const ColourValue&, const ColourValue&) = default;
};

// A pair of accent opacities, light then dark, doubled in high contrast.
struct TintStrength {
  double light = 0;
  double dark = 0;
  double opacity(bool dark, bool highContrast) const;
  friend bool operator==(const TintStrength&, const TintStrength&) = default;
};

// One named token: the name the theme registers its colour under, and the value.
struct NamedColour {
  const char* name;
  ColourValue value;
};

class ThemeTokens {
 public:
  struct LabelValues {
    ColourValue fill;
    ColourValue text;
    ColourValue dot;
    friend bool operator==(const LabelValues&, const LabelValues&) = default;
  };
  struct TriageValues {
    ColourValue text;
    std::optional<ColourValue> fill;  // none: the chip has no fill
    bool dashed = false;
    friend bool operator==(const TriageValues&, const TriageValues&) = default;
  };

  static const ColourValue surfaceList;
  static const ColourValue surfaceSidebar;
  static const ColourValue surfaceChrome;
  static const ColourValue surfaceCard;
  static const ColourValue textPrimary;
  static const ColourValue textSecondary;
  static const ColourValue textTertiary;
  static const ColourValue separator;
  static const ColourValue flag;
  static const ColourValue snooze;
  static const ColourValue warningText;
  static const ColourValue warningBackground;
  static const ColourValue error;
  static const ColourValue ok;
  static const ColourValue toastFill;
  static const ColourValue toastText;
  static const ColourValue toastShadow;
  static const ColourValue avatarOwn;
  static const ColourValue accentOn;

  // Rows whose check mark is set, and the fill behind sender initials.
  static constexpr TintStrength accentTint{0.08, 0.16};
  // The row under the keyboard cursor.
  static constexpr TintStrength cursorTint{0.12, 0.22};

  // Every named token with its colour name ("surface.list" ... "accent.on"), in table order.
  static const std::vector<NamedColour>& named();

  static ColourValue account(bindings::AccountColour colour);
  // The accent palette: teal, blue, plum, green, graphite.
  static const std::vector<bindings::AccountColour>& accountOrder();

  static LabelValues label(bindings::LabelColour colour);
  // "Red" ... "Grey".
  static std::string colourName(bindings::LabelColour colour);

  static TriageValues triage(bindings::Triage triage);
};

// The id of the monochrome icon that stands for a folder role in the sidebar and the move picker.
class ContainerSymbol {
 public:
  static std::string name(std::optional<bindings::ContainerRole> role);
  // The Qt resource path of that icon (":/velmorant/icons/tray.svg"): a 16-unit monochrome
  // drawing in black strokes, which the theme tints.
  static std::string iconPath(std::optional<bindings::ContainerRole> role);
};

// A folder's name as shown: its name, or "Folder" when it has none.
std::string displayName(const bindings::ContainerInfo& container);

}  // namespace velmorant::models

// The interface's design tokens in one place: the named colours with their light, dark and
// high-contrast values, the accent that follows the current account (or the desktop's accent),
// the text size and the fonts scaled by it, the row density and height of the mail list, the
// chip colours of splits and labels, motion durations, and the appearance the interface is drawn
// in. Every view takes its colours and font sizes from here and resolves colours when it paints.
//
// The text size, density and accent switch are read from the user's settings at every call, so a
// change applies to whatever is laid out or drawn next.
#pragma once

#include <QColor>
#include <QDBusConnection>
#include <QFont>
#include <QObject>
#include <QPalette>

#include <memory>
#include <optional>
#include <string>

#include <velmorant/bindings/interface.hpp>

#include "velmorant/shell/theme/theme_colour.hpp"

class QApplication;

namespace velmorant::platform {
class UserDefaults;
}

namespace velmorant::shell {

// Tells views that something they draw with changed; on the main thread.
class ThemeSignals final : public QObject {
  Q_OBJECT
 Q_SIGNALS:
  // The desktop's scheme, contrast or motion setting changed (the palette is already applied).
  void appearanceChanged();
  // The current account's accent changed.
  void accentChanged();
  // The mail list's row lines changed (posted by whoever changes the setting).
  void densityChanged();
  // The spelling language chosen in Settings changed (posted by whoever changes the setting).
  void spellingChanged();
};

class Theme {
 public:
  enum class TextSize { small = 0, medium = 1, large = 2 };
  enum class Density { oneLine = 0, twoLines = 1 };

  struct Chip {
    ThemeColour text;
    ThemeColour fill;
    bool dashed = false;  // the outline is drawn dashed
    friend bool operator==(const Chip&, const Chip&) = default;
  };
  struct LabelChip {
    ThemeColour fill;
    ThemeColour text;
    ThemeColour dot;
    friend bool operator==(const LabelChip&, const LabelChip&) = default;
  };

  Theme() = delete;

  // --- Set-up, once at launch ----------------------------------------------------------------
  // Fusion style, the palette from the tokens, the user's settings, and the desktop's appearance
  // from the settings portal on `sessionBus`, followed live. The desktop's palette is read first:
  // its highlight is the system accent and its lightness decides when the desktop states no scheme.
  static void install(QApplication& app, std::shared_ptr<const platform::UserDefaults> defaults,
                      QDBusConnection sessionBus);
  // The settings the theme reads (none: every reading is its default).
  static void useDefaults(std::shared_ptr<const platform::UserDefaults> defaults);
  // Those settings, for the views that read a setting of their own at every use (none: defaults).
  [[nodiscard]] static std::shared_ptr<const platform::UserDefaults> settings();
  // Sets the appearance (and applies the palette when installed); tells views when it changed.
  static void setAppearance(Appearance appearance, bool reduceMotion);
  static void setSystemAccent(const QColor& colour);
  [[nodiscard]] static QColor systemAccentColour();
  // The application palette for an appearance, from the tokens and the accent.
  [[nodiscard]] static QPalette palette(Appearance appearance);
  [[nodiscard]] static ThemeSignals& notifier();

  // --- Appearance ----------------------------------------------------------------------------
  [[nodiscard]] static Appearance appearance();
  [[nodiscard]] static bool isDark(Appearance appearance) { return appearance.dark; }
  [[nodiscard]] static bool isHighContrast(Appearance appearance) { return appearance.highContrast; }
  [[nodiscard]] static bool reduceMotion();
  // 0.08 s, or 0 with reduce motion.
  [[nodiscard]] static double quickDuration();
  // 0.15 s, or 0.10 with reduce motion.
  [[nodiscard]] static double fadeDuration();

  // --- Text and rows -------------------------------------------------------------------------
  [[nodiscard]] static std::optional<TextSize> textSizeFromRaw(long long raw);
  [[nodiscard]] static std::optional<Density> densityFromRaw(long long raw);
  // "VelmorantTextSize"; absent, not a number or out of range: medium.
  [[nodiscard]] static TextSize textSize();
  // 12, 13 or 15.
  [[nodiscard]] static int pointSize(TextSize size);
  // A size written for the medium text size, scaled to the chosen one and rounded to a whole
  // point (ties to even).
  [[nodiscard]] static int scaled(double size);
  [[nodiscard]] static QFont font(double size, QFont::Weight weight = QFont::Normal);
  // The same with digits of equal width where the font offers them.
  [[nodiscard]] static QFont digitsFont(double size, QFont::Weight weight = QFont::Normal);
  static constexpr QFont::Weight strongWeight = QFont::Bold;

  static constexpr const char* rowLinesKey = "VelmorantRowLines";
  static constexpr const char* textSizeKey = "VelmorantTextSize";
  static constexpr const char* followSystemAccentKey = "VelmorantFollowSystemAccent";
  static constexpr const char* densityChangedName = "co.tevrin.velmorant.densityChanged";
  // twoLines when "VelmorantRowLines" holds 1, else oneLine.
  [[nodiscard]] static Density density();
  // 42 points for one line, 62 for two, scaled by the text size (halves away from zero).
  [[nodiscard]] static int rowHeight();

  // --- Accent --------------------------------------------------------------------------------
  [[nodiscard]] static ThemeColour accent(bindings::AccountColour colour);
  [[nodiscard]] static std::string accountColourName(bindings::AccountColour colour);
  static void setAccountAccent(bindings::AccountColour colour);
  [[nodiscard]] static bindings::AccountColour accountAccent();
  [[nodiscard]] static bool followsSystemAccent();
  // The system accent when following it, else the shared "accent" colour.
  [[nodiscard]] static ThemeColour accentColour();
  // The system accent when following it, else the account colour current now, fixed.
  [[nodiscard]] static ThemeColour accentSnapshot();
  // Tints of the accent: the cursor row, ticked rows, the fill behind a sender's initials.
  [[nodiscard]] static ThemeColour cursorFill();
  // A row's quieter text (a note, a group, an address): tertiary on a plain surface, secondary on
  // the cursor's tint, against which tertiary text does not stand out.
  [[nodiscard]] static const ThemeColour& quietText(bool onCursor);
  [[nodiscard]] static ThemeColour checkedFill();
  [[nodiscard]] static ThemeColour avatarFill();
  // A selected row in a list that does not have the focus: a neutral grey, so accent-tinted
  // symbols and counts on it stay readable.
  [[nodiscard]] static ThemeColour unemphasizedSelection();

  // --- Chips ---------------------------------------------------------------------------------
  [[nodiscard]] static Chip triageChip(bindings::Triage triage);
  // "Act", "Decide", "Read", "Discard", "Unsure".
  [[nodiscard]] static std::string triageName(bindings::Triage triage);
  [[nodiscard]] static LabelChip labelChip(bindings::LabelColour colour);
  [[nodiscard]] static std::string labelColourName(bindings::LabelColour colour);

  // --- Named colours -------------------------------------------------------------------------
  static const ThemeColour& surfaceList();
  static const ThemeColour& surfaceSidebar();
  static const ThemeColour& surfaceChrome();
  static const ThemeColour& surfaceCard();
  static const ThemeColour& textPrimary();
  static const ThemeColour& textSecondary();
  static const ThemeColour& textTertiary();
  static const ThemeColour& separator();
  static const ThemeColour& flag();
  static const ThemeColour& snooze();
  static const ThemeColour& warningText();
  static const ThemeColour& warningBackground();
  static const ThemeColour& error();
  static const ThemeColour& ok();
  static const ThemeColour& toastFill();
  static const ThemeColour& toastText();
  static const ThemeColour& toastShadow();
  static const ThemeColour& avatarOwn();
  static const ThemeColour& accentOn();
  // "accent": the current account's accent at every drawing.
  static const ThemeColour& accentNamed();
  // "cursor.inactive": the cursor row while the list does not have the keyboard.
  static const ThemeColour& cursorInactive();
  // Fixed greys: hover and pressed fills, and the fill and outline of drawn key caps.
  static const ThemeColour& hoverFill();
  static const ThemeColour& pressedFill();
  static const ThemeColour& keyCapFill();
  static const ThemeColour& keyCapStroke();
};

}  // namespace velmorant::shell

#include "velmorant/shell/theme/theme.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPointer>
#include <QStyleFactory>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include <velmorant/platform/user_defaults.hpp>

#include "velmorant/shell/theme/desktop_appearance.hpp"

namespace velmorant::shell {
namespace {

using bindings::AccountColour;
using models::ColourValue;
using models::ThemeTokens;

// The appearance packed in one word, so any thread may read it: bit 0 dark, bit 1 high contrast,
// bit 2 reduce motion.
std::atomic<unsigned> appearanceBits{0};
// The position of the current account's colour in the accent palette.
std::atomic<int> accentPosition{0};
std::atomic<bool> installed{false};

std::mutex stateLock;
std::shared_ptr<const platform::UserDefaults> userDefaults;  // guarded by stateLock
QColor systemAccent(0x30, 0x8C, 0xC6);                         // guarded by stateLock

std::shared_ptr<const platform::UserDefaults> defaults() {
  std::lock_guard lock(stateLock);
  return userDefaults;
}

std::optional<long long> integerSetting(const char* key) {
  auto settings = defaults();
  if (!settings) return std::nullopt;
  if (auto value = settings->integer(key)) return *value;
  return std::nullopt;
}

bool onMainThread() {
  auto* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

void applyPalette() {
  if (!installed.load() || !qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  QApplication::setPalette(Theme::palette(Theme::appearance()));
}

// Runs `work` on the main thread: at once when called there, else queued.
template <typename Work>
void onMain(Work work) {
  if (onMainThread()) {
    work();
  } else if (auto* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(app, work, Qt::QueuedConnection);
  }
}


ColourValue grey(double alpha) { return ColourValue{0x808080, 0x808080, {}, {}, alpha, alpha}; }

QPointer<DesktopAppearance>& desktopAppearance() {
  static QPointer<DesktopAppearance> watcher;
  return watcher;
}

}  // namespace

// --- Set-up ------------------------------------------------------------------------------------

std::shared_ptr<const platform::UserDefaults> Theme::settings() { return defaults(); }

void Theme::install(QApplication& app, std::shared_ptr<const platform::UserDefaults> defaults,
                    QDBusConnection sessionBus) {
  useDefaults(std::move(defaults));
  const QPalette desktopPalette = app.palette();
  setSystemAccent(desktopPalette.color(QPalette::Active, QPalette::Highlight));
  if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
  installed.store(true);

  auto& watcher = desktopAppearance();
  delete watcher.data();
  watcher = new DesktopAppearance(std::move(sessionBus), &app);
  watcher->onChange = [desktopPalette](const DesktopSettings& settings) {
    setAppearance(settings.appearance(desktopPalette), settings.reduceMotion());
  };
  watcher->start();
  const auto& settings = watcher->settings();
  setAppearance(settings.appearance(desktopPalette), settings.reduceMotion());
  applyPalette();
}

void Theme::useDefaults(std::shared_ptr<const platform::UserDefaults> settings) {
  std::lock_guard lock(stateLock);
  userDefaults = std::move(settings);
}

void Theme::setAppearance(Appearance appearance, bool reduceMotion) {
  const unsigned bits = (appearance.dark ? 1u : 0u) | (appearance.highContrast ? 2u : 0u) | (reduceMotion ? 4u : 0u);
  if (appearanceBits.exchange(bits) == bits) return;
  onMain([] {
    applyPalette();
    Q_EMIT notifier().appearanceChanged();
  });
}

void Theme::setSystemAccent(const QColor& colour) {
  {
    std::lock_guard lock(stateLock);
    systemAccent = colour;
  }
  if (followsSystemAccent()) onMain([] { applyPalette(); });
}

QColor Theme::systemAccentColour() {
  std::lock_guard lock(stateLock);
  return systemAccent;
}

QPalette Theme::palette(Appearance appearance) {
  QPalette palette;
  auto set = [&](QPalette::ColorRole role, const ThemeColour& colour) {
    palette.setColor(QPalette::All, role, colour.resolve(appearance));
  };
  set(QPalette::Window, surfaceChrome());
  set(QPalette::WindowText, textPrimary());
  set(QPalette::Base, surfaceList());
  set(QPalette::AlternateBase, surfaceCard());
  set(QPalette::ToolTipBase, surfaceCard());
  set(QPalette::ToolTipText, textPrimary());
  set(QPalette::PlaceholderText, textTertiary());
  set(QPalette::Text, textPrimary());
  set(QPalette::Button, surfaceChrome());
  set(QPalette::ButtonText, textPrimary());
  set(QPalette::BrightText, accentOn());
  set(QPalette::Light, surfaceList());
  set(QPalette::Midlight, separator());
  set(QPalette::Mid, separator());
  set(QPalette::Dark, textTertiary());
  set(QPalette::Shadow, toastShadow());
  set(QPalette::Highlight, accentColour());
  set(QPalette::HighlightedText, accentOn());
  set(QPalette::Link, accentColour());
  set(QPalette::LinkVisited, accentColour());
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, textTertiary().resolve(appearance));
  }
  return palette;
}

ThemeSignals& Theme::notifier() {
  static auto* instance = new ThemeSignals;  // lives for the whole process
  return *instance;
}

// --- Appearance --------------------------------------------------------------------------------

Appearance Theme::appearance() {
  const unsigned bits = appearanceBits.load();
  return Appearance{(bits & 1u) != 0, (bits & 2u) != 0};
}

bool Theme::reduceMotion() { return (appearanceBits.load() & 4u) != 0; }
double Theme::quickDuration() { return reduceMotion() ? 0.0 : 0.08; }
double Theme::fadeDuration() { return reduceMotion() ? 0.10 : 0.15; }

// --- Text and rows -----------------------------------------------------------------------------

std::optional<Theme::TextSize> Theme::textSizeFromRaw(long long raw) {
  if (raw < 0 || raw > 2) return std::nullopt;
  return static_cast<TextSize>(raw);
}

std::optional<Theme::Density> Theme::densityFromRaw(long long raw) {
  if (raw < 0 || raw > 1) return std::nullopt;
  return static_cast<Density>(raw);
}

Theme::TextSize Theme::textSize() {
  if (auto raw = integerSetting(textSizeKey)) {
    if (auto size = textSizeFromRaw(*raw)) return *size;
  }
  return TextSize::medium;
}

int Theme::pointSize(TextSize size) {
  switch (size) {
    case TextSize::small: return 12;
    case TextSize::medium: break;
    case TextSize::large: return 15;
  }
  return 13;
}

int Theme::scaled(double size) {
  // nearbyint rounds in the current mode, which is to nearest with ties to even.
  return static_cast<int>(std::nearbyint(size * pointSize(textSize()) / 13.0));
}

QFont Theme::font(double size, QFont::Weight weight) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPointSize(std::max(1, scaled(size)));
  font.setWeight(weight);
  return font;
}

QFont Theme::digitsFont(double size, QFont::Weight weight) {
  // Qt offers no switch for a font's tabular figures here; the desktop's interface fonts draw
  // digits of equal width by default, and the hint keeps the figures from being fused.
  QFont digits = font(size, weight);
  digits.setStyleStrategy(QFont::PreferMatch);
  return digits;
}

Theme::Density Theme::density() {
  return integerSetting(rowLinesKey) == 1 ? Density::twoLines : Density::oneLine;
}

int Theme::rowHeight() {
  const bool twoLines = density() == Density::twoLines;
  const double scale = pointSize(textSize()) / 13.0;
  const double base = twoLines ? 62.0 : 42.0;
  // Never less than the row's lines of text with 6 points above and below, whatever the fonts'
  // sizes in pixels (a font of the same points is taller at a higher resolution).
  const QFontMetricsF metrics(font(13, QFont::Bold));
  const double line = std::max(18 * scale, std::ceil(metrics.ascent()) + std::ceil(metrics.descent()));
  const double content = (twoLines ? 2 * line + 3 * scale : line) + 12 * scale;
  return static_cast<int>(std::max(std::lround(scale * base), std::lround(std::ceil(content))));
}

// --- Accent ------------------------------------------------------------------------------------

ThemeColour Theme::accent(AccountColour colour) { return ThemeColour::fromValue(ThemeTokens::account(colour)); }

std::string Theme::accountColourName(AccountColour colour) {
  switch (colour) {
    case AccountColour::teal: return "Teal";
    case AccountColour::blue: return "Blue";
    case AccountColour::plum: return "Plum";
    case AccountColour::green: return "Green";
    case AccountColour::graphite: break;
  }
  return "Graphite";
}

void Theme::setAccountAccent(AccountColour colour) {
  const auto& order = ThemeTokens::accountOrder();
  const auto found = std::find(order.begin(), order.end(), colour);
  const int position = found == order.end() ? 0 : static_cast<int>(found - order.begin());
  if (accentPosition.exchange(position) == position) return;
  onMain([] {
    applyPalette();
    Q_EMIT notifier().accentChanged();
  });
}

AccountColour Theme::accountAccent() {
  const auto& order = ThemeTokens::accountOrder();
  const int position = accentPosition.load();
  if (position < 0 || position >= static_cast<int>(order.size())) return AccountColour::teal;
  return order[static_cast<std::size_t>(position)];
}

bool Theme::followsSystemAccent() {
  auto settings = defaults();
  return settings && settings->boolean(followSystemAccentKey).value_or(false);
}

ThemeColour Theme::accentColour() { return followsSystemAccent() ? ThemeColour::systemAccent() : accentNamed(); }

ThemeColour Theme::accentSnapshot() {
  return followsSystemAccent() ? ThemeColour::systemAccent() : accent(accountAccent());
}

ThemeColour Theme::cursorFill() { return ThemeColour::tint(accentColour(), ThemeTokens::cursorTint); }
const ThemeColour& Theme::quietText(bool onCursor) { return onCursor ? textSecondary() : textTertiary(); }
ThemeColour Theme::checkedFill() { return ThemeColour::tint(accentColour(), ThemeTokens::accentTint); }
ThemeColour Theme::avatarFill() { return ThemeColour::tint(accentColour(), ThemeTokens::accentTint); }
ThemeColour Theme::unemphasizedSelection() {
  models::ColourValue grey;
  grey.light = 0xDCDCDC;
  grey.dark = 0x464646;
  return ThemeColour::fromValue(grey, "selection.unemphasized");
}

// --- Chips -------------------------------------------------------------------------------------

Theme::Chip Theme::triageChip(bindings::Triage triage) {
  const auto values = ThemeTokens::triage(triage);
  std::string name = "triage." + QString::fromStdString(triageName(triage)).toLower().toStdString();
  Chip chip;
  chip.text = ThemeColour::fromValue(values.text, name);
  chip.dashed = values.dashed;
  // Without a fill value the chip's fill is the clear colour, which carries no name.
  if (values.fill) chip.fill = ThemeColour::fromValue(*values.fill, name + ".fill");
  return chip;
}

std::string Theme::triageName(bindings::Triage triage) {
  switch (triage) {
    case bindings::Triage::act: return "Act";
    case bindings::Triage::decide: return "Decide";
    case bindings::Triage::read: return "Read";
    case bindings::Triage::discard: return "Discard";
    case bindings::Triage::unsure: break;
  }
  return "Unsure";
}

Theme::LabelChip Theme::labelChip(bindings::LabelColour colour) {
  const auto values = ThemeTokens::label(colour);
  return {ThemeColour::fromValue(values.fill), ThemeColour::fromValue(values.text), ThemeColour::fromValue(values.dot)};
}

std::string Theme::labelColourName(bindings::LabelColour colour) { return ThemeTokens::colourName(colour); }

// --- Named colours -----------------------------------------------------------------------------

#define VELMORANT_TOKEN(member, token, name)                                         \
  const ThemeColour& Theme::member() {                                               \
    static const ThemeColour colour = ThemeColour::fromValue(ThemeTokens::token, name); \
    return colour;                                                                   \
  }
VELMORANT_TOKEN(surfaceList, surfaceList, "surface.list")
VELMORANT_TOKEN(surfaceSidebar, surfaceSidebar, "surface.sidebar")
VELMORANT_TOKEN(surfaceChrome, surfaceChrome, "surface.chrome")
VELMORANT_TOKEN(surfaceCard, surfaceCard, "surface.card")
VELMORANT_TOKEN(textPrimary, textPrimary, "text.primary")
VELMORANT_TOKEN(textSecondary, textSecondary, "text.secondary")
VELMORANT_TOKEN(textTertiary, textTertiary, "text.tertiary")
VELMORANT_TOKEN(separator, separator, "separator")
VELMORANT_TOKEN(flag, flag, "flag")
VELMORANT_TOKEN(snooze, snooze, "snooze")
VELMORANT_TOKEN(warningText, warningText, "warning.text")
VELMORANT_TOKEN(warningBackground, warningBackground, "warning.background")
VELMORANT_TOKEN(error, error, "error")
VELMORANT_TOKEN(ok, ok, "ok")
VELMORANT_TOKEN(toastFill, toastFill, "toast.fill")
VELMORANT_TOKEN(toastText, toastText, "toast.text")
VELMORANT_TOKEN(toastShadow, toastShadow, "toast.shadow")
VELMORANT_TOKEN(avatarOwn, avatarOwn, "avatar.own")
VELMORANT_TOKEN(accentOn, accentOn, "accent.on")
#undef VELMORANT_TOKEN

const ThemeColour& Theme::accentNamed() {
  static const ThemeColour colour = ThemeColour::accountAccent();
  return colour;
}

const ThemeColour& Theme::cursorInactive() {
  static const ThemeColour colour =
      ThemeColour::fromValue(ColourValue{0x000000, 0xFFFFFF, {}, {}, 0.05, 0.08}, "cursor.inactive");
  return colour;
}

const ThemeColour& Theme::hoverFill() {
  static const ThemeColour colour = ThemeColour::fromValue(grey(0.12));
  return colour;
}

const ThemeColour& Theme::pressedFill() {
  static const ThemeColour colour = ThemeColour::fromValue(grey(0.24));
  return colour;
}

const ThemeColour& Theme::keyCapFill() {
  static const ThemeColour colour = ThemeColour::fromValue(grey(0.14));
  return colour;
}

const ThemeColour& Theme::keyCapStroke() {
  static const ThemeColour colour = ThemeColour::fromValue(grey(0.32));
  return colour;
}

}  // namespace velmorant::shell

// The desktop's appearance settings, read from the settings portal on the session bus:
// "org.freedesktop.appearance" "color-scheme" (1 dark, 2 light, 0 no preference: the palette
// decides) and "contrast" (1 high), and "org.gnome.desktop.interface" "enable-animations" when the
// portal offers it (false means reduce motion). Changes arrive live through SettingChanged.
#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

#include "velmorant/shell/theme/theme_colour.hpp"

namespace velmorant::shell {

// What the portal said; a key it does not offer (or offers with a value of the wrong type) is absent.
struct DesktopSettings {
  std::optional<unsigned> colorScheme;
  std::optional<unsigned> contrast;
  std::optional<bool> enableAnimations;
  friend bool operator==(const DesktopSettings&, const DesktopSettings&) = default;

  // The appearance these settings ask for; `palette` decides dark or light when the scheme says
  // nothing (a window colour of lightness below one half is dark).
  [[nodiscard]] Appearance appearance(const QPalette& palette) const;
  [[nodiscard]] bool reduceMotion() const { return enableAnimations == false; }

  // Takes one setting as the portal sends it; false when it is not one of ours.
  bool take(const QString& group, const QString& key, const QVariant& value);
};

class DesktopAppearance final : public QObject {
  Q_OBJECT

 public:
  // `bus` is the session bus (the portal lives there).
  explicit DesktopAppearance(QDBusConnection bus, QObject* parent = nullptr);
  ~DesktopAppearance() override;

  // Reads every setting once (waiting at most `timeoutMs` for the portal) and subscribes to
  // changes; without a portal the settings stay empty.
  void start(int timeoutMs = 500);

  [[nodiscard]] const DesktopSettings& settings() const { return settings_; }
  // Called on the main thread after a setting of ours changed.
  std::function<void(const DesktopSettings&)> onChange;

 private Q_SLOTS:
  void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  QDBusConnection bus_;
  DesktopSettings settings_;
  bool subscribed_ = false;
};

}  // namespace velmorant::shell

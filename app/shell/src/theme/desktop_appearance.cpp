#include "velmorant/shell/theme/desktop_appearance.hpp"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QMap>

namespace velmorant::shell {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kInterface = QStringLiteral("org.gnome.desktop.interface");

using SettingsTable = QMap<QString, QVariantMap>;

// An unsigned number the portal sent; any other type is not one.
std::optional<unsigned> unsignedValue(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
      return value.toUInt();
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
      const qlonglong number = value.toLongLong();
      if (number < 0 || number > 0xFFFFFFFFLL) return std::nullopt;
      return static_cast<unsigned>(number);
    }
    default:
      return std::nullopt;
  }
}

// Some portals wrap a value once more in a variant.
QVariant unwrapped(QVariant value) {
  for (int depth = 0; depth < 4 && value.canConvert<QDBusVariant>() && value.typeId() == qMetaTypeId<QDBusVariant>();
       ++depth) {
    value = value.value<QDBusVariant>().variant();
  }
  return value;
}

}  // namespace

Appearance DesktopSettings::appearance(const QPalette& palette) const {
  Appearance appearance;
  if (colorScheme == 1u) {
    appearance.dark = true;
  } else if (colorScheme == 2u) {
    appearance.dark = false;
  } else {
    appearance.dark = palette.color(QPalette::Active, QPalette::Window).lightness() < 128;
  }
  appearance.highContrast = contrast == 1u;
  return appearance;
}

bool DesktopSettings::take(const QString& group, const QString& key, const QVariant& raw) {
  const QVariant value = unwrapped(raw);
  if (group == kAppearance && key == QStringLiteral("color-scheme")) {
    colorScheme = unsignedValue(value);
    return true;
  }
  if (group == kAppearance && key == QStringLiteral("contrast")) {
    contrast = unsignedValue(value);
    return true;
  }
  if (group == kInterface && key == QStringLiteral("enable-animations")) {
    enableAnimations = value.typeId() == QMetaType::Bool ? std::optional<bool>(value.toBool()) : std::nullopt;
    return true;
  }
  return false;
}

DesktopAppearance::DesktopAppearance(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
  qDBusRegisterMetaType<SettingsTable>();
  // The bus library finds a slot's parameter types by name: the variant type must be registered
  // before the first subscription (nothing else may have used it yet).
  qRegisterMetaType<QDBusVariant>();
}

DesktopAppearance::~DesktopAppearance() {
  if (subscribed_) {
    bus_.disconnect(kPortalService, kPortalPath, kSettings, QStringLiteral("SettingChanged"), this,
                    SLOT(settingChanged(QString,QString,QDBusVariant)));
  }
}

void DesktopAppearance::start(int timeoutMs) {
  if (!bus_.isConnected()) return;
  // Subscribe first, so that a change made while the settings are read is not missed.
  if (!subscribed_) {
    subscribed_ = bus_.connect(kPortalService, kPortalPath, kSettings, QStringLiteral("SettingChanged"), this,
                               SLOT(settingChanged(QString,QString,QDBusVariant)));
  }
  auto call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettings, QStringLiteral("ReadAll"));
  call << QStringList{kAppearance, kInterface};
  const QDBusMessage reply = bus_.call(call, QDBus::Block, timeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return;
  const auto argument = reply.arguments().front();
  if (argument.typeId() != qMetaTypeId<QDBusArgument>()) return;
  const auto& marshalled = *static_cast<const QDBusArgument*>(argument.constData());
  if (marshalled.currentSignature() != QStringLiteral("a{sa{sv}}")) return;
  SettingsTable table;
  marshalled >> table;
  DesktopSettings read;
  for (auto group = table.cbegin(); group != table.cend(); ++group) {
    for (auto setting = group.value().cbegin(); setting != group.value().cend(); ++setting) {
      read.take(group.key(), setting.key(), setting.value());
    }
  }
  settings_ = read;
}

void DesktopAppearance::settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
  DesktopSettings changed = settings_;
  if (!changed.take(group, key, value.variant()) || changed == settings_) return;
  settings_ = changed;
  if (onChange) onChange(settings_);
}

}  // namespace velmorant::shell

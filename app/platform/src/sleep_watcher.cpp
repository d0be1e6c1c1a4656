#include "sleep_watcher.hpp"

namespace velmorant::platform {

SleepWatcher::SleepWatcher(QDBusConnection systemBus, QObject* parent) : QObject(parent) {
  // Naming the service makes the bus library accept the signal only from that name's owner.
  listening_ = systemBus.isConnected() &&
               systemBus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                 QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                                 this, SLOT(prepareForSleep(bool)));
}

void SleepWatcher::prepareForSleep(bool starting) {
  if (!starting) emit woke();
}

}  // namespace velmorant::platform

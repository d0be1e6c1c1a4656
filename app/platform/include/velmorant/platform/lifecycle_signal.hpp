// The desktop's signals about the application and the machine that sync hears of: the window
// system's application state (active: `foreground`, no longer active: `background`) and logind's
// PrepareForSleep(false) (`wake`).
#pragma once

#include <QDBusConnection>
#include <QMetaObject>
#include <QObject>

#include <functional>
#include <string>
#include <vector>

#include "velmorant/bindings/interface.hpp"

namespace velmorant::platform {

struct LifecycleSignal {
  // For logs and tests ("application became active").
  std::string name;
  bindings::AppEvent event{};
  // Calls `deliver` on the main thread each time the signal arrives, for as long as `context`
  // lives and the connection is kept. An empty connection means the signal cannot be observed
  // here (no GUI application, no system bus).
  std::function<QMetaObject::Connection(QObject* context, std::function<void()> deliver)> observe;
};

// The application became active (its state changed to active from another one).
[[nodiscard]] LifecycleSignal applicationBecameActive();
// The application was active and is no longer.
[[nodiscard]] LifecycleSignal applicationResignedActive();
// logind on `systemBus` announced the end of a sleep (PrepareForSleep with false). Only the owner
// of "org.freedesktop.login1" is heard.
[[nodiscard]] LifecycleSignal machineWoke(QDBusConnection systemBus);

// The desktop's list, in this order: became active, resigned active, woke.
[[nodiscard]] std::vector<LifecycleSignal> desktopLifecycleSignals(QDBusConnection systemBus);

}  // namespace velmorant::platform

#include "velmorant/platform/lifecycle_signal.hpp"

#include <QGuiApplication>

#include <memory>

#include "sleep_watcher.hpp"

namespace velmorant::platform {

namespace {

// Follows the application's state from the moment of observing; `fires` decides from the state
// before and after whether a change is this signal.
QMetaObject::Connection observeState(QObject* context, std::function<void()> deliver,
                                     bool (*fires)(Qt::ApplicationState before, Qt::ApplicationState after)) {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return {};
  auto before = std::make_shared<Qt::ApplicationState>(QGuiApplication::applicationState());
  return QObject::connect(app, &QGuiApplication::applicationStateChanged, context,
                          [before, deliver = std::move(deliver), fires](Qt::ApplicationState after) {
                            const auto was = *before;
                            *before = after;
                            if (fires(was, after)) deliver();
                          });
}

}  // namespace

LifecycleSignal applicationBecameActive() {
  return {"application became active", bindings::AppEvent::foreground,
          [](QObject* context, std::function<void()> deliver) {
            return observeState(context, std::move(deliver), [](Qt::ApplicationState before, Qt::ApplicationState after) {
              return before != Qt::ApplicationActive && after == Qt::ApplicationActive;
            });
          }};
}

LifecycleSignal applicationResignedActive() {
  return {"application resigned active", bindings::AppEvent::background,
          [](QObject* context, std::function<void()> deliver) {
            return observeState(context, std::move(deliver), [](Qt::ApplicationState before, Qt::ApplicationState after) {
              return before == Qt::ApplicationActive && after != Qt::ApplicationActive;
            });
          }};
}

LifecycleSignal machineWoke(QDBusConnection systemBus) {
  return {"machine woke", bindings::AppEvent::wake,
          [systemBus](QObject* context, std::function<void()> deliver) -> QMetaObject::Connection {
            // The watcher belongs to the observer and goes with it.
            auto* watcher = new SleepWatcher(systemBus, context);
            if (!watcher->listening()) {
              delete watcher;
              return {};
            }
            return QObject::connect(watcher, &SleepWatcher::woke, context, std::move(deliver));
          }};
}

std::vector<LifecycleSignal> desktopLifecycleSignals(QDBusConnection systemBus) {
  std::vector<LifecycleSignal> list;
  list.push_back(applicationBecameActive());
  list.push_back(applicationResignedActive());
  list.push_back(machineWoke(std::move(systemBus)));
  return list;
}

}  // namespace velmorant::platform

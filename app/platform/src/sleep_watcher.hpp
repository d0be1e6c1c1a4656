// Hears logind's PrepareForSleep on a system bus and says when the machine woke.
#pragma once

#include <QDBusConnection>
#include <QObject>

namespace velmorant::platform {

class SleepWatcher final : public QObject {
  Q_OBJECT

 public:
  SleepWatcher(QDBusConnection systemBus, QObject* parent);
  [[nodiscard]] bool listening() const { return listening_; }

 signals:
  void woke();

 private slots:
  void prepareForSleep(bool starting);

 private:
  bool listening_ = false;
};

}  // namespace velmorant::platform

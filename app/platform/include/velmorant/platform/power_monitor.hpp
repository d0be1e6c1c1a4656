// Watches what decides how much background model work the machine should do and reports it as
// one `PowerState`: mains power (UPower's OnBattery, else the power supplies in sysfs), the
// thermal level (thermal zones against their trip points), the power-saver profile
// (power-profiles-daemon) and memory pressure (the kernel's pressure figures). Bus signals report
// at once; thermal zones and mains power are read again every `thermalEvery`, memory pressure every
// `memoryEvery`, each reporting when its value changed. A main-thread object: every report
// arrives on the main thread.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

#include "velmorant/bindings/interface.hpp"

namespace velmorant::platform {

struct PowerSources {
  QDBusConnection systemBus{QStringLiteral("velmorant-no-bus")};
  QString sysRoot = QStringLiteral("/sys");
  QString procRoot = QStringLiteral("/proc");
  std::chrono::milliseconds thermalEvery{10'000};
  std::chrono::milliseconds memoryEvery{5'000};
};

// The kernel's memory pressure: critical when "full" avg10 ≥ 10, warning when "some" avg10 ≥ 10.
enum class MemoryLevel { normal, warning, critical };

// Readings of the file trees (used by the monitor, and on their own by tests).
// The worst level over the thermal zones under `sysRoot`/class/thermal; nominal when none is readable.
[[nodiscard]] bindings::Thermal thermalFromSysfs(const QString& sysRoot);
// Whether a mains supply is online, or no battery exists, under `sysRoot`/class/power_supply.
[[nodiscard]] bool mainsFromSysfs(const QString& sysRoot);
// The level in `procRoot`/pressure/memory; normal when the file cannot be read.
[[nodiscard]] MemoryLevel memoryLevelFromProc(const QString& procRoot);

class PowerMonitor final : public QObject {
  Q_OBJECT

 public:
  using OnChange = std::function<void(const bindings::PowerState&)>;
  // Starts watching at once and reports the current state once.
  PowerMonitor(OnChange onChange, PowerSources sources = {}, QObject* parent = nullptr);
  ~PowerMonitor() override;

  // Ends watching; no report follows. A second call finds nothing to stop.
  void stop();
  // The state now (memory pressure as last seen).
  [[nodiscard]] bindings::PowerState current() const;

 private slots:
  void propertiesChanged();

 private:
  void report();
  void pollThermal();
  void pollMemory();
  [[nodiscard]] bool onAc() const;
  [[nodiscard]] bool lowPower() const;

  OnChange onChange_;
  PowerSources sources_;
  QTimer thermalTimer_, memoryTimer_;
  bindings::Thermal lastThermal_ = bindings::Thermal::nominal;
  bool lastOnAc_ = false;
  MemoryLevel memoryLevel_ = MemoryLevel::normal;
  bool memoryPressure_ = false;
  bool watching_ = false;
};

}  // namespace velmorant::platform

/*
 * Watches mains power, heat, the power profile and memory pressure, and hands a combined state to
 * a callback. The constructor subscribes to two system bus services, starts two timers and reports
 * once. After that a bus signal reports at once, while the timers report only when a reading
 * differs from the remembered one. Values come from the bus or from files under sysfs and procfs,
 * and a source that cannot be read falls back to a calm default. Once stop() has run, no further
 * report is made.
 */
#include "velmorant/platform/power_monitor.hpp"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <optional>

namespace velmorant::platform {

namespace {

const QString kUPowerService = QStringLiteral("org.freedesktop.UPower");
const QString kUPowerPath = QStringLiteral("/org/freedesktop/UPower");
const QString kProfilesService = QStringLiteral("net.hadess.PowerProfiles");
const QString kProfilesPath = QStringLiteral("/net/hadess/PowerProfiles");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
// A bus read answers at once or not at all; the report goes on without it.
constexpr int kBusTimeoutMs = 1000;

// Nothing is returned only when the file cannot be opened; an empty file gives an empty text.
std::optional<QString> readText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // sysfs and procfs values are small; a cap keeps a strange file from costing anything.
  return QString::fromLatin1(file.read(4096)).trimmed();
}

std::optional<long long> readNumber(const QString& path) {
  const auto text = readText(path);
  if (!text) return std::nullopt;
  bool ok = false;
  const auto value = text->toLongLong(&ok);
  if (!ok) return std::nullopt;
  return value;
}

// Blocks the calling thread for up to the timeout. A missing bus, an error reply and a timeout all
// give the same empty result, so callers need a fallback.
std::optional<QVariant> readProperty(const QDBusConnection& bus, const QString& service, const QString& path,
                                     const QString& interface, const QString& name) {
  if (!bus.isConnected()) return std::nullopt;
  auto call = QDBusMessage::createMethodCall(service, path, kProperties, QStringLiteral("Get"));
  call << interface << name;
  const auto reply = bus.call(call, QDBus::Block, kBusTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return std::nullopt;
  // Get wraps the value in a D-Bus variant, which has to be opened before its real type can be
  // tested.
  return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
}

// Compares the numeric values, so the enumerators of Thermal must stay in rising order of
// severity.
bindings::Thermal worse(bindings::Thermal a, bindings::Thermal b) {
  return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

// One zone against its trip points: at or past a hot or critical trip is critical, at or past a
// passive trip serious, within 10 °C below a passive trip fair.
bindings::Thermal zoneLevel(const QString& zone) {
  const auto temp = readNumber(zone + QStringLiteral("/temp"));  // millidegrees Celsius
  // An unreadable zone counts as nominal and so cannot lower what other zones report.
  if (!temp) return bindings::Thermal::nominal;
  auto level = bindings::Thermal::nominal;
  for (int i = 0;; ++i) {
    const auto type = readText(zone + QStringLiteral("/trip_point_%1_type").arg(i));
    // Trip points are numbered from 0 without a known count; the first number without a type file
    // ends the search.
    if (!type) break;
    const auto trip = readNumber(zone + QStringLiteral("/trip_point_%1_temp").arg(i));
    if (!trip || *trip <= 0) continue;  // a disabled trip point
    if (*type == QStringLiteral("hot") || *type == QStringLiteral("critical")) {
      if (*temp >= *trip) level = worse(level, bindings::Thermal::critical);
    } else if (*type == QStringLiteral("passive")) {
      // With a passive trip of 80000, a reading of 80000 is serious, 70000 is fair and 69999 adds
      // nothing.
      if (*temp >= *trip)
        level = worse(level, bindings::Thermal::serious);
      else if (*temp >= *trip - 10'000)
        level = worse(level, bindings::Thermal::fair);
    }
  }
  return level;
}

// "some avg10=12.50 avg60=…" → 12.5 for `kind` "some".
std::optional<double> avg10(const QString& text, const QString& kind) {
  for (const auto& line : text.split(QLatin1Char('\n'))) {
    const auto fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.isEmpty() || fields.first() != kind) continue;
    for (const auto& field : fields) {
      if (!field.startsWith(QStringLiteral("avg10="))) continue;
      bool ok = false;
      // The number starts after the six characters of "avg10=".
      const double value = field.mid(6).toDouble(&ok);
      if (ok) return value;
    }
  }
  return std::nullopt;
}

}  // namespace

// The hottest verdict among the zones wins; with no zones at all the level is nominal.
bindings::Thermal thermalFromSysfs(const QString& sysRoot) {
  QDir dir(sysRoot + QStringLiteral("/class/thermal"));
  auto level = bindings::Thermal::nominal;
  for (const auto& name : dir.entryList({QStringLiteral("thermal_zone*")}, QDir::Dirs | QDir::NoDotAndDotDot))
    level = worse(level, zoneLevel(dir.filePath(name)));
  return level;
}

// One mains supply that is online settles the answer. Without one, the machine counts as running
// on battery only if a battery was seen, so a desktop that lists no supplies is on mains.
bool mainsFromSysfs(const QString& sysRoot) {
  QDir dir(sysRoot + QStringLiteral("/class/power_supply"));
  bool battery = false;
  for (const auto& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
    const auto base = dir.filePath(name);
    const auto type = readText(base + QStringLiteral("/type"));
    if (!type) continue;
    if (*type == QStringLiteral("Mains") && readNumber(base + QStringLiteral("/online")) == 1) return true;
    if (*type == QStringLiteral("Battery")) battery = true;
  }
  return !battery;
}

// A system without the pressure file counts as normal. The "full" line is tested first because it
// is the graver sign: full 12 is critical, while full 3 with some 15 is a warning.
MemoryLevel memoryLevelFromProc(const QString& procRoot) {
  const auto text = readText(procRoot + QStringLiteral("/pressure/memory"));
  if (!text) return MemoryLevel::normal;
  if (avg10(*text, QStringLiteral("full")).value_or(0) >= 10) return MemoryLevel::critical;
  if (avg10(*text, QStringLiteral("some")).value_or(0) >= 10) return MemoryLevel::warning;
  return MemoryLevel::normal;
}

PowerMonitor::PowerMonitor(OnChange onChange, PowerSources sources, QObject* parent)
    : QObject(parent), onChange_(std::move(onChange)), sources_(std::move(sources)) {
  // Must be set before report() below, which does nothing while this is false.
  watching_ = true;
  auto& bus = sources_.systemBus;
  if (bus.isConnected()) {
    // Naming the services makes the bus library accept these only from the names' owners.
    bus.connect(kUPowerService, kUPowerPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                SLOT(propertiesChanged()));
    bus.connect(kProfilesService, kProfilesPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                SLOT(propertiesChanged()));
  }
  // Memory pressure starts as normal; the first reading that differs is its first change.
  connect(&thermalTimer_, &QTimer::timeout, this, &PowerMonitor::pollThermal);
  connect(&memoryTimer_, &QTimer::timeout, this, &PowerMonitor::pollMemory);
  thermalTimer_.start(sources_.thermalEvery);
  memoryTimer_.start(sources_.memoryEvery);
  // The callback runs here, inside the constructor, so whatever it uses must be ready before the
  // monitor is created.
  report();
}

PowerMonitor::~PowerMonitor() { stop(); }

void PowerMonitor::stop() {
  // Makes a second call harmless; the destructor calls this again after an explicit stop.
  if (!watching_) return;
  watching_ = false;
  thermalTimer_.stop();
  memoryTimer_.stop();
  auto& bus = sources_.systemBus;
  if (bus.isConnected()) {
    bus.disconnect(kUPowerService, kUPowerPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                   SLOT(propertiesChanged()));
    bus.disconnect(kProfilesService, kProfilesPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                   SLOT(propertiesChanged()));
  }
}

// UPower is asked first, and sysfs answers only when the bus gives no boolean.
bool PowerMonitor::onAc() const {
  const auto onBattery = readProperty(sources_.systemBus, kUPowerService, kUPowerPath, kUPowerService,
                                      QStringLiteral("OnBattery"));
  if (onBattery && onBattery->typeId() == QMetaType::Bool) return !onBattery->toBool();
  return mainsFromSysfs(sources_.sysRoot);
}

// Without the profiles service the answer is false.
bool PowerMonitor::lowPower() const {
  const auto profile = readProperty(sources_.systemBus, kProfilesService, kProfilesPath, kProfilesService,
                                    QStringLiteral("ActiveProfile"));
  return profile && profile->toString() == QStringLiteral("power-saver");
}

// Mains, heat and profile are read afresh, which can take two blocking bus calls; memory pressure
// is the value of the last poll. The remembered values stay untouched, so asking here does not
// hide a change from the timers.
bindings::PowerState PowerMonitor::current() const {
  bindings::PowerState state;
  state.onAc = onAc();
  state.thermal = thermalFromSysfs(sources_.sysRoot);
  state.lowPower = lowPower();
  state.memoryPressure = memoryPressure_;
  return state;
}

void PowerMonitor::report() {
  if (!watching_ || !onChange_) return;
  const auto state = current();
  // Remembered before the callback runs, so that the next thermal poll compares with the state
  // handed over here.
  lastThermal_ = state.thermal;
  lastOnAc_ = state.onAc;
  onChange_(state);
}

// The signal's contents are not looked at: a change to any property of either service leads to a
// full new reading.
void PowerMonitor::propertiesChanged() { report(); }

// The mains question, which may block on the bus, is asked only when the heat level is unchanged.
void PowerMonitor::pollThermal() {
  // sysfs says nothing of a mains change by itself: without UPower this poll is what hears it.
  if (thermalFromSysfs(sources_.sysRoot) != lastThermal_ || onAc() != lastOnAc_) report();
}

void PowerMonitor::pollMemory() {
  const auto level = memoryLevelFromProc(sources_.procRoot);
  if (level == memoryLevel_) return;
  // Both fields must be stored before report(), since current() copies memoryPressure_ into the
  // state. Warning and critical both set it to true, so a step between them reports again with the
  // same flag.
  memoryLevel_ = level;
  memoryPressure_ = level != MemoryLevel::normal;
  report();
}

}  // namespace velmorant::platform

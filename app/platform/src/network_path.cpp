#include "velmorant/platform/network_path.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QObject>
#include <QVariantMap>

#include <memory>
#include <optional>

// Written from NetworkManager's D-Bus reference: the page "org.freedesktop.NetworkManager"
// (https://networkmanager.dev/docs/api/latest/gdbus-org.freedesktop.NetworkManager.html: the State
// and Connectivity properties, the StateChanged signal) and "Types"
// (https://networkmanager.dev/docs/api/latest/nm-dbus-types.html: NMState, NMConnectivityState).

namespace velmorant::platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kInterface = QStringLiteral("org.freedesktop.NetworkManager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kState = QStringLiteral("State");
const QString kConnectivity = QStringLiteral("Connectivity");

// NMState.
enum : unsigned {
  kStateAsleep = 10,
  kStateDisconnected = 20,
  kStateDisconnecting = 30,
  kStateConnecting = 40,
  kStateConnectedLocal = 50,
  kStateConnectedSite = 60,
  kStateConnectedGlobal = 70,
};
// NMConnectivityState: what stands between a global connection and the Internet.
enum : unsigned { kConnectivityNone = 1, kConnectivityPortal = 2, kConnectivityLimited = 3 };

// A property's value when it has the type the reference gives it ("u"), else nothing.
std::optional<unsigned> unsignedValue(QVariant value) {
  if (value.metaType() == QMetaType::fromType<QDBusVariant>()) value = qvariant_cast<QDBusVariant>(value).variant();
  if (value.metaType() != QMetaType::fromType<uint>()) return std::nullopt;
  return value.toUInt();
}

// Satisfied or not, or nothing when NetworkManager cannot tell (NM_STATE_UNKNOWN, which the
// reference says means a daemon error, or a number it does not list).
std::optional<bool> satisfied(std::optional<unsigned> state, std::optional<unsigned> connectivity) {
  if (!state) return std::nullopt;
  switch (*state) {
    case kStateAsleep:
    case kStateDisconnected:
    case kStateDisconnecting:
    case kStateConnecting:  // "applications should still make no attempts to connect the network"
    case kStateConnectedLocal:
    case kStateConnectedSite:
      return false;
    case kStateConnectedGlobal:
      // Connectivity unknown (no check configured) or full: the state decides.
      return !(connectivity == kConnectivityNone || connectivity == kConnectivityPortal ||
               connectivity == kConnectivityLimited);
    default:
      return std::nullopt;
  }
}

// What one started path holds: the signal connections and the first read. Gone, nothing more is
// reported (the bus forgets the connections of a receiver that is destroyed, and the read's
// watcher goes with it).
class NetworkManagerWatch final : public QObject {
  Q_OBJECT

 public:
  NetworkManagerWatch(QDBusConnection bus, std::function<void(bool)> report)
      : bus_(std::move(bus)), report_(std::move(report)) {
    // Signals first, so that no change between the read and its answer is missed.
    bus_.connect(kService, kPath, kInterface, QStringLiteral("StateChanged"), this, SLOT(stateChanged(uint)));
    bus_.connect(kService, kPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                 SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    auto read = QDBusMessage::createMethodCall(kService, kPath, kProperties, QStringLiteral("GetAll"));
    read << kInterface;
    // A bus that would start NetworkManager for the call is not asked to: none running, no report.
    read.setAutoStartService(false);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
      done->deleteLater();
      const QDBusPendingReply<QVariantMap> reply = *done;
      if (reply.isError()) return;
      const QVariantMap values = reply.value();
      if (values.contains(kState)) state_ = unsignedValue(values.value(kState));
      if (values.contains(kConnectivity)) connectivity_ = unsignedValue(values.value(kConnectivity));
      deliver();
    });
  }

  ~NetworkManagerWatch() override {
    bus_.disconnect(kService, kPath, kInterface, QStringLiteral("StateChanged"), this, SLOT(stateChanged(uint)));
    bus_.disconnect(kService, kPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                    SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
  }

 private slots:
  void stateChanged(uint state) {
    state_ = state;
    deliver();
  }

  void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&) {
    if (interface != kInterface) return;
    if (!changed.contains(kState) && !changed.contains(kConnectivity)) return;
    if (changed.contains(kState)) state_ = unsignedValue(changed.value(kState));
    if (changed.contains(kConnectivity)) connectivity_ = unsignedValue(changed.value(kConnectivity));
    deliver();
  }

 private:
  // Reports what NetworkManager now says when it can tell and it differs from the last report.
  void deliver() {
    const auto now = satisfied(state_, connectivity_);
    if (!now || now == reported_) return;
    reported_ = now;
    report_(*now);
  }

  QDBusConnection bus_;
  std::function<void(bool)> report_;
  std::optional<unsigned> state_, connectivity_;
  std::optional<bool> reported_;
};

class NetworkManagerPath final : public NetworkPath {
 public:
  explicit NetworkManagerPath(QDBusConnection bus) : bus_(std::move(bus)) {}

  void start(std::function<void(bool)> report) override {
    if (!bus_.isConnected()) return;
    watch_ = std::make_unique<NetworkManagerWatch>(bus_, std::move(report));
  }

  void stop() override { watch_.reset(); }

 private:
  QDBusConnection bus_;
  std::unique_ptr<NetworkManagerWatch> watch_;
};

}  // namespace

std::unique_ptr<NetworkPath> networkManagerPath(QDBusConnection bus) {
  return std::make_unique<NetworkManagerPath>(std::move(bus));
}

std::unique_ptr<NetworkPath> systemNetworkPath() { return networkManagerPath(QDBusConnection::systemBus()); }

}  // namespace velmorant::platform

#include "network_path.moc"

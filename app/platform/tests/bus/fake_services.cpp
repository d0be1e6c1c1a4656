#include "bus/fake_services.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QThread>

#include <atomic>

namespace velmorant::platform::testing {

namespace {

QString uniqueConnectionName() {
  static std::atomic<int> next{0};
  return QStringLiteral("fake-%1").arg(next++);
}

const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

}  // namespace

QDBusConnection systemBus() { return QDBusConnection::systemBus(); }

// The fakes answer on a thread of their own: the code under test may wait on the main thread.
QThread& serviceThread() {
  static auto* thread = [] {
    auto* t = new QThread;  // lives for the whole process
    t->start();
    return t;
  }();
  return *thread;
}

FakeService::FakeService(QString service, QString path, QString interface)
    : service_(std::move(service)),
      path_(std::move(path)),
      interface_(std::move(interface)),
      connectionName_(uniqueConnectionName()),
      connection_(QDBusConnection::connectToBus(QString::fromLocal8Bit(qgetenv("DBUS_SYSTEM_BUS_ADDRESS")),
                                                connectionName_)) {
  moveToThread(&serviceThread());
  ok_ = connection_.isConnected() && connection_.registerVirtualObject(path_, this) &&
        connection_.registerService(service_);
}

FakeService::~FakeService() {
  connection_.unregisterObject(path_);
  connection_.unregisterService(service_);
  QDBusConnection::disconnectFromBus(connectionName_);
}

void FakeService::set(const QString& name, const QVariant& value, bool announce) {
  {
    std::lock_guard lock(mutex_);
    properties_[name] = value;
  }
  if (!announce) return;
  auto signal = QDBusMessage::createSignal(path_, kProperties, QStringLiteral("PropertiesChanged"));
  signal << interface_ << QVariantMap{{name, value}} << QStringList{};
  connection_.send(signal);
}

void FakeService::emitSignal(const QString& name, const QVariantList& arguments) {
  auto signal = QDBusMessage::createSignal(path_, interface_, name);
  signal.setArguments(arguments);
  connection_.send(signal);
}

void FakeService::setMethod(const QString& member, Method answer) {
  std::lock_guard lock(mutex_);
  methods_[member] = std::move(answer);
}

int FakeService::calls(const QString& member) const {
  std::lock_guard lock(mutex_);
  const auto found = calls_.find(member);
  return found == calls_.end() ? 0 : found->second;
}

int FakeService::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

void FakeService::refuseReads() {
  std::lock_guard lock(mutex_);
  refuseReads_ = true;
}

QString FakeService::introspect(const QString&) const { return {}; }

bool FakeService::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  if (message.interface() != kProperties) {
    Method answer;
    {
      std::lock_guard lock(mutex_);
      const auto found = methods_.find(message.member());
      if (message.interface() == interface_ && found != methods_.end()) {
        answer = found->second;
        ++calls_[message.member()];
      }
    }
    if (!answer) {
      connection.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("no such method")));
      return true;
    }
    auto reply = answer(message.arguments());
    connection.send(reply ? message.createReply(*reply)
                          : message.createErrorReply(QDBusError::Failed, QStringLiteral("refused")));
    return true;
  }
  const auto arguments = message.arguments();
  std::lock_guard lock(mutex_);
  if (refuseReads_ && (message.member() == QStringLiteral("Get") || message.member() == QStringLiteral("GetAll"))) {
    ++reads_;
    connection.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("not allowed")));
    return true;
  }
  if (message.member() == QStringLiteral("Get") && arguments.size() == 2) {
    ++reads_;
    const auto found = properties_.find(arguments[1].toString());
    if (arguments[0].toString() != interface_ || found == properties_.end()) {
      connection.send(message.createErrorReply(QDBusError::UnknownProperty, QStringLiteral("no such property")));
    } else {
      connection.send(message.createReply(QVariant::fromValue(QDBusVariant(*found))));
    }
    return true;
  }
  if (message.member() == QStringLiteral("GetAll") && arguments.size() == 1) {
    ++reads_;
    connection.send(message.createReply(arguments[0].toString() == interface_ ? properties_ : QVariantMap{}));
    return true;
  }
  connection.send(message.createErrorReply(QDBusError::NotSupported, QStringLiteral("read-only")));
  return true;
}

}  // namespace velmorant::platform::testing

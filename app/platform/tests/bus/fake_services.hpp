// Fake system services on the private bus: each owns a well-known name and answers the standard
// properties interface from a table the test sets, and the methods of its own interface that the
// test gives answers for. Calls are answered on the bus library's own thread, so code under test
// may call them synchronously from the main thread.
#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QVariantMap>

#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace velmorant::platform::testing {

class FakeService final : public QDBusVirtualObject {
 public:
  // Connects to the system bus on a connection of its own, owns `service` and serves `path`.
  FakeService(QString service, QString path, QString interface);
  ~FakeService() override;

  // Sets a property; `announce` also sends PropertiesChanged.
  void set(const QString& name, const QVariant& value, bool announce = true);
  // Answers calls of `member` on the service's interface with the arguments `answer` gives (run on
  // the service's thread); an empty answer is an error reply. Other members are unknown methods.
  using Method = std::function<std::optional<QVariantList>(const QVariantList& arguments)>;
  void setMethod(const QString& member, Method answer);
  // How many calls of `member` have been answered.
  int calls(const QString& member) const;
  // Sends a signal of the service's interface from the service's connection.
  void emitSignal(const QString& name, const QVariantList& arguments);
  // How many property reads have been answered.
  int reads() const;
  // From now on answers every property read with an error (org.freedesktop.DBus.Error.AccessDenied,
  // one of the errors D-Bus's standard Properties interface lets a Get or GetAll return).
  void refuseReads();
  [[nodiscard]] bool ok() const { return ok_; }

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  QString service_, path_, interface_, connectionName_;
  QDBusConnection connection_;
  mutable std::mutex mutex_;
  QVariantMap properties_;
  std::map<QString, Method> methods_;
  std::map<QString, int> calls_;
  int reads_ = 0;
  bool refuseReads_ = false;
  bool ok_ = false;
};

// The system bus of the test (the private daemon).
QDBusConnection systemBus();

}  // namespace velmorant::platform::testing

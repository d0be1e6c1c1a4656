// One running program per user session. The first process owns the session-bus name that is
// the application id and serves org.freedesktop.Application on the matching object path; a later
// launch finds the name taken, hands its mailto: links and its activation token to the first
// process (Open, or Activate without links) and ends. Without a session bus every process runs on
// its own and the store's directory lock refuses the second one.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <expected>
#include <functional>
#include <memory>

namespace velmorant::shell {

inline constexpr const char* kApplicationId = "co.tevrin.velmorant";

// The object path of an application id ("co.tevrin.velmorant" → "/co/tevrin/velmorant").
[[nodiscard]] QString applicationObjectPath(const QString& applicationId);

// The activation token the launcher gave this process: XDG_ACTIVATION_TOKEN, else
// DESKTOP_STARTUP_ID, else empty.
[[nodiscard]] QString activationTokenFromEnvironment();

// The token carried in a call's platform data ("activation-token", else "desktop-startup-id").
[[nodiscard]] QString activationToken(const QVariantMap& platformData);

class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  struct Handlers {
    // Bring the window forward (the launcher clicked again, or a launch without links).
    std::function<void(const QString& token)> activate;
    // Links handed over by a later launch, as given (the handler reads only mailto: ones).
    std::function<void(const QStringList& uris, const QString& token)> open;
    // A named action of the application, with its parameter.
    std::function<void(const QString& action, const QVariantList& parameter, const QString& token)> activateAction;
  };

  enum class Claim {
    owned,  // this process is the first: it serves the interface
    taken,  // another process owns the name: hand over with `handOver` and end
    noBus,  // no session bus: run alone
  };

  SingleInstance(QDBusConnection bus, Handlers handlers, QString applicationId = QString::fromLatin1(kApplicationId),
                 QObject* parent = nullptr);
  ~SingleInstance() override;

  // Tries to own the name and, when it does, serves the interface until destroyed.
  [[nodiscard]] Claim claim();

  // Calls the owner of the name: Open with the links, or Activate without any. The error says
  // why the call failed.
  [[nodiscard]] static std::expected<void, QString> handOver(QDBusConnection bus, const QStringList& uris,
                                                             const QString& token,
                                                             const QString& applicationId = QString::fromLatin1(kApplicationId),
                                                             int timeoutMs = 10'000);

  [[nodiscard]] const Handlers& handlers() const { return handlers_; }

 private:
  QDBusConnection bus_;
  Handlers handlers_;
  QString applicationId_;
  bool serving_ = false;
};

// A later launch's whole work: hands its links and the environment's activation token to the first
// process. Gives the exit status: 0 when handed over, else 1 with the reason on standard error.
[[nodiscard]] int handOverLaunch(QDBusConnection bus, const QStringList& uris,
                                 const QString& applicationId = QString::fromLatin1(kApplicationId));

// The org.freedesktop.Application interface of the serving process.
class ApplicationAdaptor final : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

 public:
  explicit ApplicationAdaptor(QObject* host, const SingleInstance& instance);

 public slots:
  void Activate(const QVariantMap& platformData);
  void Open(const QStringList& uris, const QVariantMap& platformData);
  void ActivateAction(const QString& actionName, const QVariantList& parameter, const QVariantMap& platformData);

 private:
  const SingleInstance& instance_;
};

}  // namespace velmorant::shell

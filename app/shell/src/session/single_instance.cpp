#include "velmorant/shell/session/single_instance.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include <cstdio>

namespace velmorant::shell {

namespace {
constexpr const char* kInterface = "org.freedesktop.Application";
}  // namespace

QString applicationObjectPath(const QString& applicationId) {
  QString path = QLatin1Char('/') + applicationId;
  path.replace(QLatin1Char('.'), QLatin1Char('/'));
  path.replace(QLatin1Char('-'), QLatin1Char('_'));
  return path;
}

QString activationTokenFromEnvironment() {
  const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
  if (!token.isEmpty()) return token;
  return qEnvironmentVariable("DESKTOP_STARTUP_ID");
}

QString activationToken(const QVariantMap& platformData) {
  const QString token = platformData.value(QStringLiteral("activation-token")).toString();
  if (!token.isEmpty()) return token;
  return platformData.value(QStringLiteral("desktop-startup-id")).toString();
}

SingleInstance::SingleInstance(QDBusConnection bus, Handlers handlers, QString applicationId, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), handlers_(std::move(handlers)), applicationId_(std::move(applicationId)) {}

SingleInstance::~SingleInstance() {
  if (!serving_) return;
  bus_.unregisterService(applicationId_);
  bus_.unregisterObject(applicationObjectPath(applicationId_));
}

SingleInstance::Claim SingleInstance::claim() {
  if (serving_) return Claim::owned;
  if (!bus_.isConnected()) return Claim::noBus;
  // The object is in place before the name is, so no call can find the name without it.
  auto* host = new QObject(this);
  new ApplicationAdaptor(host, *this);
  if (!bus_.registerObject(applicationObjectPath(applicationId_), host)) {
    delete host;
    return Claim::taken;
  }
  // Refused when another process holds the name; the request never waits in the queue.
  if (!bus_.registerService(applicationId_)) {
    bus_.unregisterObject(applicationObjectPath(applicationId_));
    delete host;
    return Claim::taken;
  }
  serving_ = true;
  return Claim::owned;
}

std::expected<void, QString> SingleInstance::handOver(QDBusConnection bus, const QStringList& uris,
                                                      const QString& token, const QString& applicationId,
                                                      int timeoutMs) {
  if (!bus.isConnected()) return std::unexpected(QStringLiteral("no session bus"));
  QVariantMap platformData;
  if (!token.isEmpty()) {
    platformData.insert(QStringLiteral("activation-token"), token);
    platformData.insert(QStringLiteral("desktop-startup-id"), token);
  }
  auto call = QDBusMessage::createMethodCall(applicationId, applicationObjectPath(applicationId),
                                             QString::fromLatin1(kInterface),
                                             uris.isEmpty() ? QStringLiteral("Activate") : QStringLiteral("Open"));
  if (uris.isEmpty()) {
    call << platformData;
  } else {
    call << uris << platformData;
  }
  const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
  if (reply.type() == QDBusMessage::ErrorMessage) return std::unexpected(reply.errorMessage());
  return {};
}

int handOverLaunch(QDBusConnection bus, const QStringList& uris, const QString& applicationId) {
  const auto handed = SingleInstance::handOver(std::move(bus), uris, activationTokenFromEnvironment(), applicationId);
  if (handed) return 0;
  std::fprintf(stderr, "velmorant: Velmorant is already running, but it did not answer: %s\n",
               qPrintable(handed.error()));
  return 1;
}

ApplicationAdaptor::ApplicationAdaptor(QObject* host, const SingleInstance& instance)
    : QDBusAbstractAdaptor(host), instance_(instance) {}

void ApplicationAdaptor::Activate(const QVariantMap& platformData) {
  if (instance_.handlers().activate) instance_.handlers().activate(activationToken(platformData));
}

void ApplicationAdaptor::Open(const QStringList& uris, const QVariantMap& platformData) {
  if (instance_.handlers().open) instance_.handlers().open(uris, activationToken(platformData));
}

void ApplicationAdaptor::ActivateAction(const QString& actionName, const QVariantList& parameter,
                                        const QVariantMap& platformData) {
  if (instance_.handlers().activateAction)
    instance_.handlers().activateAction(actionName, parameter, activationToken(platformData));
}

}  // namespace velmorant::shell

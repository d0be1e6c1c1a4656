// The keyring module's one entry point (see velmorant/signin/keyring_module.hpp): keyring jobs of
// QtKeychain over the Secret Service.
#include <qt6keychain/keychain.h>

#include <dlfcn.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>

#include "velmorant/signin/keyring_module.hpp"

namespace velmorant::signin {
namespace {

// libsecret (which QtKeychain opens) keeps one connection to the Secret Service for the process,
// with the session it opened there; once that service ends (its daemon replaced by another), the
// connection's calls fail until it is dropped. Each job drops it first, so that every job asks
// the Secret Service that answers now. libsecret is looked up where QtKeychain loaded it; before
// that there is nothing to drop.
void dropSecretServiceConnection() {
  void* library = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return;
  using Disconnect = void (*)();
  if (auto* disconnect = reinterpret_cast<Disconnect>(::dlsym(library, "secret_service_disconnect"))) disconnect();
  ::dlclose(library);
}

// Whether the Secret Service's default keyring is locked (org.freedesktop.Secret.Collection's
// Locked, https://specifications.freedesktop.org/secret-service/): a locked keyring does not let
// its items be found, so a read of one reads as no item, and an item cannot be written into it.
bool defaultKeyringLocked() {
  QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                                    QStringLiteral("/org/freedesktop/secrets/aliases/default"),
                                                    QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
  const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 2000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  return reply.arguments().front().value<QDBusVariant>().variant().toBool();
}

constexpr bool same(KeyringStatus ours, QKeychain::Error theirs) { return static_cast<int>(ours) == static_cast<int>(theirs); }
static_assert(same(kKeyringNoError, QKeychain::NoError) && same(kKeyringEntryNotFound, QKeychain::EntryNotFound) &&
              same(kKeyringCouldNotDeleteEntry, QKeychain::CouldNotDeleteEntry) &&
              same(kKeyringAccessDeniedByUser, QKeychain::AccessDeniedByUser) &&
              same(kKeyringAccessDenied, QKeychain::AccessDenied) &&
              same(kKeyringNoBackendAvailable, QKeychain::NoBackendAvailable) &&
              same(kKeyringNotImplemented, QKeychain::NotImplemented) && same(kKeyringOtherError, QKeychain::OtherError));

class QtKeychainJobs final : public KeyringJobs {
 public:
  void start(Operation operation, const QString& service, const QString& key, const QString& text,
             std::function<void(KeyringOutcome)> done) override {
    QKeychain::Job* job = nullptr;
    switch (operation) {
      case Operation::read:
        job = new QKeychain::ReadPasswordJob(service);
        break;
      case Operation::write: {
        // Stored as text, so the item's secret is the token's UTF-8 bytes.
        auto* write = new QKeychain::WritePasswordJob(service);
        write->setTextData(text);
        job = write;
        break;
      }
      case Operation::remove:
        job = new QKeychain::DeletePasswordJob(service);
        break;
    }
    job->setKey(key);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    const bool wantData = operation == Operation::read;
    QObject::connect(job, &QKeychain::Job::finished, job, [job, wantData, operation, done = std::move(done)] {
      KeyringOutcome outcome{static_cast<int>(job->error()), job->errorString().toStdString(), {}};
      if (wantData && job->error() == QKeychain::NoError)
        outcome.data = static_cast<QKeychain::ReadPasswordJob*>(job)->binaryData();
      // A read that found nothing, or a job that failed, in a locked keyring is the lock's doing:
      // said as such (a removal that found nothing has nothing to unlock).
      const bool nothing = job->error() == QKeychain::EntryNotFound && operation == Operation::read;
      const bool failed = job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound;
      if ((nothing || failed) && job->error() != QKeychain::AccessDenied && defaultKeyringLocked())
        outcome = {kKeyringAccessDenied, "the keyring is locked", {}};
      job->deleteLater();
      done(std::move(outcome));
    });
    dropSecretServiceConnection();
    job->start();
  }
};

}  // namespace
}  // namespace velmorant::signin

extern "C" __attribute__((visibility("default"))) void* velmorant_keyring(int interfaceVersion) {
  if (interfaceVersion != velmorant::signin::kKeyringInterfaceVersion) return nullptr;
  static velmorant::signin::QtKeychainJobs jobs;
  return static_cast<velmorant::signin::KeyringJobs*>(&jobs);
}

// The keyring module's one entry point (see velmorant/signin/keyring_module.hpp): keyring jobs of
// QtKeychain over the Secret Service.
#include <qt6keychain/keychain.h>

#include <QObject>

#include "velmorant/signin/keyring_module.hpp"

namespace velmorant::signin {
namespace {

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
    QObject::connect(job, &QKeychain::Job::finished, job, [job, wantData, done = std::move(done)] {
      KeyringOutcome outcome{static_cast<int>(job->error()), job->errorString().toStdString(), {}};
      if (wantData && job->error() == QKeychain::NoError)
        outcome.data = static_cast<QKeychain::ReadPasswordJob*>(job)->binaryData();
      job->deleteLater();
      done(std::move(outcome));
    });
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

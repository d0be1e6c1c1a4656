#include "velmorant/signin/keychain_refresh_token_store.hpp"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>

#include <functional>
#include <future>

#include "text.hpp"

namespace velmorant::signin {

namespace {

struct Outcome {
  int status = 0;
  std::string message;
  QByteArray data;
};

// A keyring that refused because it is locked (libsecret's "is locked", or the user's refusal to
// unlock it); any other failure means that no usable keyring answered.
StoreError storeError(const Outcome& o) {
  const bool locked = o.status == QKeychain::AccessDenied || o.status == QKeychain::AccessDeniedByUser;
  return {o.status, o.message, locked ? StoreError::Kind::locked : StoreError::Kind::unavailable};
}

}  // namespace

// The thread every keyring job of the process runs on, with its own event loop.
struct KeychainRefreshTokenStore::Worker {
  QThread thread;
  QObject context;  // lives in `thread`; jobs are posted to it

  Worker() {
    thread.setObjectName(QStringLiteral("velmorant-keyring"));
    context.moveToThread(&thread);
    thread.start();
  }
  ~Worker() {
    thread.quit();
    thread.wait();
  }

  // Makes the job on the worker thread, starts it and waits for its end.
  Outcome run(std::function<QKeychain::Job*()> make, bool wantData) {
    std::promise<Outcome> promise;
    auto future = promise.get_future();
    const bool posted = QMetaObject::invokeMethod(&context, [&promise, make = std::move(make), wantData] {
      QKeychain::Job* job = make();
      job->setAutoDelete(false);
      job->setInsecureFallback(false);
      QObject::connect(job, &QKeychain::Job::finished, job, [&promise, job, wantData] {
        Outcome o{static_cast<int>(job->error()), job->errorString().toStdString(), {}};
        if (wantData && job->error() == QKeychain::NoError)
          o.data = static_cast<QKeychain::ReadPasswordJob*>(job)->binaryData();
        job->deleteLater();
        promise.set_value(std::move(o));
      });
      job->start();
    });
    if (!posted) return {static_cast<int>(QKeychain::OtherError), "keyring thread not running", {}};
    return future.get();
  }
};

KeychainRefreshTokenStore::KeychainRefreshTokenStore(std::string service) : service_(std::move(service)) {}

KeychainRefreshTokenStore::~KeychainRefreshTokenStore() = default;

namespace {

// One keyring thread for the process, started on first use once the application object exists.
// libsecret keeps its connection on the thread that opened it, so the thread is never replaced;
// it is left running at exit like the library's own threads.
KeychainRefreshTokenStore::Worker* keyringThread();

StoreError noApplication() { return {static_cast<int>(QKeychain::OtherError), "no application object"}; }

KeychainRefreshTokenStore::Worker* keyringThread() {
  if (!QCoreApplication::instance()) return nullptr;
  static auto* worker = new KeychainRefreshTokenStore::Worker();
  return worker;
}

}  // namespace

std::expected<std::optional<std::string>, StoreError> KeychainRefreshTokenStore::read(const std::string& key) {
  auto* worker = keyringThread();
  if (!worker) return std::unexpected(noApplication());
  const auto o = worker->run(
      [service = QString::fromStdString(service_), k = QString::fromStdString(key)] {
        auto* job = new QKeychain::ReadPasswordJob(service);
        job->setKey(k);
        return job;
      },
      true);
  if (o.status == QKeychain::EntryNotFound) return std::nullopt;
  if (o.status != QKeychain::NoError) return std::unexpected(storeError(o));
  // Read as bytes: a value that is not UTF-8 is no token.
  if (!validUtf8(std::string_view(o.data.constData(), static_cast<std::size_t>(o.data.size())))) return std::nullopt;
  return std::string(o.data.constData(), static_cast<std::size_t>(o.data.size()));
}

std::expected<void, StoreError> KeychainRefreshTokenStore::write(const std::string& key, const std::string& token) {
  auto* worker = keyringThread();
  if (!worker) return std::unexpected(noApplication());
  const auto o = worker->run(
      [service = QString::fromStdString(service_), k = QString::fromStdString(key),
       value = QString::fromUtf8(token.data(), static_cast<qsizetype>(token.size()))] {
        // Stored as text, so the item's secret is the token's UTF-8 bytes.
        auto* job = new QKeychain::WritePasswordJob(service);
        job->setKey(k);
        job->setTextData(value);
        return job;
      },
      false);
  if (o.status != QKeychain::NoError) return std::unexpected(storeError(o));
  return {};
}

std::expected<void, StoreError> KeychainRefreshTokenStore::remove(const std::string& key) {
  auto* worker = keyringThread();
  if (!worker) return std::unexpected(noApplication());
  const auto o = worker->run(
      [service = QString::fromStdString(service_), k = QString::fromStdString(key)] {
        auto* job = new QKeychain::DeletePasswordJob(service);
        job->setKey(k);
        return job;
      },
      false);
  if (o.status == QKeychain::NoError || o.status == QKeychain::EntryNotFound) return {};
  return std::unexpected(storeError(o));
}

}  // namespace velmorant::signin

#include "velmorant/signin/keychain_refresh_token_store.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>

#include <future>

#include "text.hpp"
#include "velmorant/modules/program_module.hpp"

namespace velmorant::signin {

namespace {

using Outcome = KeyringOutcome;

// A keyring that refused because it is locked (libsecret's "is locked", or the user's refusal to
// unlock it); any other failure means that no usable keyring answered.
StoreError storeError(const Outcome& o) {
  const bool locked = o.status == kKeyringAccessDenied || o.status == kKeyringAccessDeniedByUser;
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

  // Starts the job on the worker thread and waits for its end.
  Outcome run(KeyringJobs& jobs, KeyringJobs::Operation operation, const std::string& service, const std::string& key,
              const std::string& text = {}) {
    std::promise<Outcome> promise;
    auto future = promise.get_future();
    const bool posted = QMetaObject::invokeMethod(
        &context, [&promise, &jobs, operation, service = QString::fromStdString(service),
                   key = QString::fromStdString(key),
                   value = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))] {
          jobs.start(operation, service, key, value, [&promise](Outcome o) { promise.set_value(std::move(o)); });
        });
    if (!posted) return {kKeyringOtherError, "keyring thread not running", {}};
    return future.get();
  }
};

KeychainRefreshTokenStore::KeychainRefreshTokenStore(std::string service, modules::ProgramModule* module)
    : service_(std::move(service)), module_(module != nullptr ? module : &keyringModule()) {}

KeychainRefreshTokenStore::~KeychainRefreshTokenStore() = default;

namespace {

// One keyring thread for the process, started on first use once the application object exists.
// libsecret keeps its connection on the thread that opened it, so the thread is never replaced;
// it is left running at exit like the library's own threads.
KeychainRefreshTokenStore::Worker* keyringThread();

StoreError noApplication() { return {kKeyringOtherError, "no application object"}; }

KeychainRefreshTokenStore::Worker* keyringThread() {
  if (!QCoreApplication::instance()) return nullptr;
  static auto* worker = new KeychainRefreshTokenStore::Worker();
  return worker;
}

}  // namespace

std::expected<KeyringOutcome, StoreError> KeychainRefreshTokenStore::run(KeyringJobs::Operation operation,
                                                                        const std::string& key,
                                                                        const std::string& text) {
  auto* worker = keyringThread();
  if (!worker) return std::unexpected(noApplication());
  // A keyring module that cannot be opened is a keyring that is not there, with the reason why.
  auto opened = module_->get();
  if (!opened) return std::unexpected(StoreError{kKeyringNoBackendAvailable, opened.error().toStdString()});
  return worker->run(*static_cast<KeyringJobs*>(*opened), operation, service_, key, text);
}

std::expected<std::optional<std::string>, StoreError> KeychainRefreshTokenStore::read(const std::string& key) {
  const auto o = run(KeyringJobs::Operation::read, key);
  if (!o) return std::unexpected(o.error());
  if (o->status == kKeyringEntryNotFound) return std::nullopt;
  if (o->status != kKeyringNoError) return std::unexpected(storeError(*o));
  // Read as bytes: a value that is not UTF-8 is no token.
  if (!validUtf8(std::string_view(o->data.constData(), static_cast<std::size_t>(o->data.size())))) return std::nullopt;
  return std::string(o->data.constData(), static_cast<std::size_t>(o->data.size()));
}

std::expected<void, StoreError> KeychainRefreshTokenStore::write(const std::string& key, const std::string& token) {
  const auto o = run(KeyringJobs::Operation::write, key, token);
  if (!o) return std::unexpected(o.error());
  if (o->status != kKeyringNoError) return std::unexpected(storeError(*o));
  return {};
}

std::expected<void, StoreError> KeychainRefreshTokenStore::remove(const std::string& key) {
  const auto o = run(KeyringJobs::Operation::remove, key);
  if (!o) return std::unexpected(o.error());
  if (o->status == kKeyringNoError || o->status == kKeyringEntryNotFound) return {};
  return std::unexpected(storeError(*o));
}

modules::ProgramModule& keyringModule() {
  static modules::ProgramModule shared(
      {kKeyringModule, kKeyringEntry, kKeyringInterfaceVersion, "keyring module", nullptr});
  return shared;
}

}  // namespace velmorant::signin

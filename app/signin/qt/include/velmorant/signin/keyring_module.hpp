// The keyring's client (QtKeychain, and libsecret below it) lives in a module of its own,
// "velmorant-keyring.so", loaded on the first read, write or removal of a refresh token, so that
// a launch maps neither. Its one exported function, `void* velmorant_keyring(int interfaceVersion)`,
// answers the process's `KeyringJobs` (velmorant/modules/program_module.hpp opens it).
#pragma once

#include <functional>
#include <string>

#include <QByteArray>
#include <QString>

namespace velmorant::modules {
class ProgramModule;
}

namespace velmorant::signin {

inline constexpr char kKeyringModule[] = "velmorant-keyring.so";
inline constexpr char kKeyringEntry[] = "velmorant_keyring";
inline constexpr int kKeyringInterfaceVersion = 1;

// QtKeychain's error codes (its `QKeychain::Error`, which the module checks against these), the
// store's status codes.
enum KeyringStatus : int {
  kKeyringNoError = 0,
  kKeyringEntryNotFound = 1,
  kKeyringCouldNotDeleteEntry = 2,
  kKeyringAccessDeniedByUser = 3,
  kKeyringAccessDenied = 4,
  kKeyringNoBackendAvailable = 5,
  kKeyringNotImplemented = 6,
  kKeyringOtherError = 7,
};

// How one keyring job ended: its status, QtKeychain's text and, for a read, the item's bytes.
struct KeyringOutcome {
  int status = kKeyringNoError;
  std::string message;
  QByteArray data;
};

class KeyringJobs {
 public:
  enum class Operation { read, write, remove };
  virtual ~KeyringJobs() = default;
  // Starts one job for `key` of `service` (a write stores `text`) on the calling thread, whose
  // event loop then runs it; `done` is called once, on that thread, when it has ended.
  virtual void start(Operation operation, const QString& service, const QString& key, const QString& text,
                     std::function<void(KeyringOutcome)> done) = 0;
};

// The process's keyring module, found beside the program or in the install's library folder;
// tests and benchmarks that keep it elsewhere name its file (`useFile`) before the first use.
[[nodiscard]] modules::ProgramModule& keyringModule();

}  // namespace velmorant::signin

// The refresh-token store over QtKeychain on the Secret Service: service
// "co.tevrin.velmorant.oauth", one item per store key, never a file in clear. QtKeychain is in the
// keyring module (keyring_module.hpp), opened on the first call; a module that cannot be opened
// makes every call fail as a keyring that is not there (`kKeyringNoBackendAvailable`, unavailable),
// with the reason in the message.
#pragma once

#include <memory>
#include <string>

#include "velmorant/signin/keyring_module.hpp"
#include "velmorant/signin/ports.hpp"

namespace velmorant::signin {

inline constexpr const char* kKeychainService = "co.tevrin.velmorant.oauth";

class KeychainRefreshTokenStore final : public RefreshTokenStore {
 public:
  // `module`, when given, is the keyring module to use (it outlives the store); else the process's.
  explicit KeychainRefreshTokenStore(std::string service = kKeychainService, modules::ProgramModule* module = nullptr);
  ~KeychainRefreshTokenStore() override;
  KeychainRefreshTokenStore(const KeychainRefreshTokenStore&) = delete;
  KeychainRefreshTokenStore& operator=(const KeychainRefreshTokenStore&) = delete;

  // Callable from any thread once a QCoreApplication exists: each call hands its keyring job to
  // the process's keyring thread, where it runs to its end in that thread's event loop, and waits
  // for it. (libsecret binds its connection to the thread that first used it, so every job runs
  // on one thread.) Status codes are QtKeychain's error codes (`KeyringStatus`).
  std::expected<std::optional<std::string>, StoreError> read(const std::string& key) override;
  std::expected<void, StoreError> write(const std::string& key, const std::string& token) override;
  std::expected<void, StoreError> remove(const std::string& key) override;

 public:
  struct Worker;

 private:
  // Runs one job on the keyring thread, the module opened first.
  [[nodiscard]] std::expected<KeyringOutcome, StoreError> run(KeyringJobs::Operation operation, const std::string& key,
                                                              const std::string& text = {});

  std::string service_;
  modules::ProgramModule* module_;
};

}  // namespace velmorant::signin

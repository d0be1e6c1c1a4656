// The application's ports as the core calls them. Each is optional where the core is built; the
// engine and the providers keep shared references.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmorant/core/async.hpp"
#include "velmorant/core/provider_error.hpp"
#include "velmorant/core/provider_kind.hpp"

namespace velmorant {

// The clock: the current time in Unix milliseconds.
class WallClock {
 public:
  virtual ~WallClock() = default;
  [[nodiscard]] virtual std::int64_t now_ms() const = 0;
};

// The system clock.
[[nodiscard]] std::shared_ptr<WallClock> system_clock();

// Unix milliseconds of a system time: 0 before 1970, saturating at the largest value.
[[nodiscard]] std::int64_t unix_ms(std::chrono::system_clock::time_point at);

// Where error reports go; what it does with them is the application's.
class ErrorLog {
 public:
  virtual ~ErrorLog() = default;
  virtual void report(const ErrorReport& report) = 0;
};

// What a provider asks the token port for: a token of one account for the given scopes.
struct TokenRequest {
  ProviderKind provider = ProviderKind::gmail;
  std::int64_t account = 0;
  std::string provider_account;
  std::vector<std::string> scopes;
  std::optional<std::string> claims;
  bool force_refresh = false;
  friend bool operator==(const TokenRequest&, const TokenRequest&) = default;
};

struct AccessToken {
  std::string token;
  std::int64_t expires_at_ms = 0;
};

struct AuthError {
  // `Refused`: the identity service refused the client or its grant in a way that trying again
  // cannot mend (a client secret or id it does not take, a client it does not let sign in);
  // `Unreachable`: the identity service gave no answer, or answered a 5xx: it is tried again, and
  // the account says the sign-in service can't be reached; `Throttled`: it answered 429, asking
  // to wait `retry_after` (the token port already bounds it) before the next request; `Failed`:
  // anything else (an answer that couldn't be used, the token port itself failing), tried again
  // as a passing failure of the sync.
  enum class Kind : std::uint8_t {
    InteractionRequired,
    NotSignedIn,
    ConsentRequired,
    AccessMissing,
    Failed,
    Refused,
    Unreachable,
    Throttled,
  };
  Kind kind = Kind::Failed;
  // `ConsentRequired`: where an administrator can approve the access, when known.
  std::optional<std::string> consent_link;
  // `Failed` and `Unreachable`: what went wrong; `Refused`: the sentence shown, saying what is
  // wrong and what mends it; `InteractionRequired`: why the user must sign in again, when there
  // is more to say than that (empty otherwise).
  std::string message;
  // `Throttled`: how long the service asked to wait (a negative wait counts as none).
  std::chrono::milliseconds retry_after{0};
  friend bool operator==(const AuthError&, const AuthError&) = default;
};

// The platform's access-token port. The sync service only hands it to the providers that need
// access tokens; they ask it once per attempt of every request.
class TokenProvider {
 public:
  virtual ~TokenProvider() = default;
  [[nodiscard]] virtual Awaitable<std::expected<AccessToken, AuthError>> access_token(TokenRequest request) = 0;
};

// The failure of a platform port that has only two: the service cannot be reached now, or the call
// failed. `Port` only keeps the ports' errors apart as types.
template <class Port>
struct PortFailure {
  struct Unavailable {
    std::string message;
    friend bool operator==(const Unavailable&, const Unavailable&) = default;
  };
  struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  std::variant<Unavailable, Failed> value;
  friend bool operator==(const PortFailure&, const PortFailure&) = default;
};

class SecureStore;
class PushRegistrar;
using SecureStoreError = PortFailure<SecureStore>;
using PushError = PortFailure<PushRegistrar>;

// The platform's store of secrets (the desktop keyring). Calls are synchronous.
class SecureStore {
 public:
  virtual ~SecureStore() = default;
  [[nodiscard]] virtual std::expected<std::optional<std::vector<std::uint8_t>>, SecureStoreError> get(
      const std::string& key) = 0;
  [[nodiscard]] virtual std::expected<void, SecureStoreError> set(const std::string& key,
                                                                  const std::vector<std::uint8_t>& value) = 0;
  [[nodiscard]] virtual std::expected<void, SecureStoreError> remove(const std::string& key) = 0;
};

enum class PushChannel : std::uint8_t { apns = 1, fcm = 2, wns = 3 };

struct PushRegistration {
  PushChannel channel = PushChannel::fcm;
  std::string token;
  friend bool operator==(const PushRegistration&, const PushRegistration&) = default;
};

// Registration for push notices. The desktop application gives none; the port is kept so that the
// core's construction has one shape everywhere.
class PushRegistrar {
 public:
  virtual ~PushRegistrar() = default;
  [[nodiscard]] virtual Awaitable<std::expected<PushRegistration, PushError>> register_device() = 0;
  [[nodiscard]] virtual Awaitable<std::expected<void, PushError>> unregister_device() = 0;
};

// An error log that drops every report (the default when the application gives none).
[[nodiscard]] std::shared_ptr<ErrorLog> discarding_error_log();

// The ports the engine builds providers with.
struct EnginePorts {
  std::shared_ptr<WallClock> clock;
  std::shared_ptr<ErrorLog> error_log;
  std::shared_ptr<TokenProvider> token_provider;
};

}  // namespace velmorant

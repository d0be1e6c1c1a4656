// The application's ports as the core calls them. Each is optional where the core is built; the
// engine and the providers keep shared references.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmorant/core/async.hpp"
#include "velmorant/core/provider_error.hpp"

namespace velmorant {

// The clock: the current time in Unix milliseconds.
class WallClock {
 public:
  virtual ~WallClock() = default;
  [[nodiscard]] virtual std::int64_t now_ms() const = 0;
};

// The system clock.
[[nodiscard]] std::shared_ptr<WallClock> system_clock();

// Where error reports go; what it does with them is the application's.
class ErrorLog {
 public:
  virtual ~ErrorLog() = default;
  virtual void report(const ErrorReport& report) = 0;
};

// The provider kinds; the interface carries them as case numbers 1, 2, 3.
enum class ProviderKind : std::uint8_t { graph = 1, gmail = 2, fake = 3 };

// One request for an access token. `scopes` are short permission names ("Mail.ReadWrite");
// `claims` is a claims challenge the service returned; `force_refresh` asks for a token that does
// not come from a cache.
struct TokenRequest {
  ProviderKind provider = ProviderKind::graph;
  std::int64_t account = 0;
  std::string provider_account;
  std::vector<std::string> scopes;
  std::optional<std::string> claims;
  bool force_refresh = false;
  friend bool operator==(const TokenRequest&, const TokenRequest&) = default;
};

struct AccessToken {
  std::string token;  // sent after "Bearer "
  std::int64_t expires_at_ms = 0;
  friend bool operator==(const AccessToken&, const AccessToken&) = default;
};

// Why no token could be had. `text` is the consent address of `ConsentRequired` (may be empty:
// none) and the message of `Failed`.
struct AuthError {
  enum class Kind : std::uint8_t { InteractionRequired, NotSignedIn, ConsentRequired, AccessMissing, Failed };
  Kind kind = Kind::NotSignedIn;
  std::optional<std::string> admin_consent_url;
  std::string message;
  friend bool operator==(const AuthError&, const AuthError&) = default;
};

// The platform's access-token port. The sync service only hands it to the providers that need
// access tokens; the sign-in work implements it.
class TokenProvider {
 public:
  virtual ~TokenProvider() = default;
  // One token for the request. The default has none to give: NotSignedIn.
  virtual Awaitable<std::expected<AccessToken, AuthError>> access_token(TokenRequest request);
};

// The ports the engine builds providers with.
struct EnginePorts {
  std::shared_ptr<WallClock> clock;
  std::shared_ptr<ErrorLog> error_log;
  std::shared_ptr<TokenProvider> token_provider;
};

}  // namespace velmorant

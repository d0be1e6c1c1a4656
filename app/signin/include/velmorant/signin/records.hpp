// The records the sign-in shares with the core, field for field as the interface bindings carry
// them, and the core's calls the coordinator makes. Until the application's bindings exist this
// header stands in for them; moving onto the bindings changes no logic that uses it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmorant::signin {

// Interface tags 1 graph, 2 gmail, 3 fake.
enum class ProviderKind : std::uint8_t { graph = 1, gmail = 2, fake = 3 };

// The case name: "graph", "gmail" or "fake" (store keys, log lines).
[[nodiscard]] std::string_view kindName(ProviderKind kind);

enum class AccountColour : std::uint8_t { teal = 1, blue, plum, green, graphite };

struct MicrosoftSignInConfig {
  std::string clientId;
  std::string authority;
  std::vector<std::string> scopes;
  std::vector<std::string> tokenScopes;
  std::vector<std::string> clientCapabilities;
  friend bool operator==(const MicrosoftSignInConfig&, const MicrosoftSignInConfig&) = default;
};

struct OAuthPkceConfig {
  std::string clientId;
  std::string authorizeUrl;
  std::string tokenUrl;
  std::vector<std::string> scopes;
  std::vector<std::string> requiredScopes;
  std::string redirectUri;
  std::string callbackScheme;
  std::string profileUrl;
  std::string profileAddressField;
  std::vector<std::string> missingScopeReasons;
  std::optional<std::string> revokeUrl;
  friend bool operator==(const OAuthPkceConfig&, const OAuthPkceConfig&) = default;
};

using SignInConfig = std::variant<MicrosoftSignInConfig, OAuthPkceConfig>;

struct SignInProvider {
  ProviderKind kind = ProviderKind::gmail;
  std::string displayName;
  std::string dataUse;
};

struct SignedInAccount {
  std::string providerAccount;
  std::string username;
  std::optional<std::string> displayName;
  std::vector<std::string> grantedScopes;
  friend bool operator==(const SignedInAccount&, const SignedInAccount&) = default;
};

// The fields of the core's account record that the sign-in reads.
struct AccountInfo {
  std::int64_t id = 0;
  std::string email;
  std::optional<ProviderKind> providerKind;
  std::optional<std::string> providerAccount;
  std::optional<std::string> label;
};

struct TokenRequest {
  ProviderKind provider = ProviderKind::gmail;
  std::int64_t account = 0;
  std::string providerAccount;
  std::vector<std::string> scopes;
  std::optional<std::string> claims;
  bool forceRefresh = false;
};

struct AccessToken {
  std::string token;
  std::int64_t expiresAtUnixMs = 0;
  friend bool operator==(const AccessToken&, const AccessToken&) = default;
};

struct AuthError {
  enum class Kind : std::uint8_t { InteractionRequired = 1, NotSignedIn, ConsentRequired, AccessMissing, Failed };
  Kind kind = Kind::Failed;
  std::optional<std::string> adminConsentUrl;  // ConsentRequired
  std::string message;                         // Failed
  friend bool operator==(const AuthError&, const AuthError&) = default;

  static AuthError failed(std::string text) { return {Kind::Failed, std::nullopt, std::move(text)}; }
  static AuthError of(Kind kind) { return {kind, std::nullopt, {}}; }
};

// The core's token port as the application implements it. Called from any thread, any number of
// times at once; the call blocks its thread until the token or the error is known.
class TokenProvider {
 public:
  virtual ~TokenProvider() = default;
  [[nodiscard]] virtual std::expected<AccessToken, AuthError> accessToken(const TokenRequest& request) = 0;
};

struct CoreError {
  enum class Kind : std::uint8_t { Store = 1, InvalidArgument, NotConfigured, NotFound, UnsyncedChanges };
  Kind kind = Kind::Store;
  std::string message;      // Store, InvalidArgument; NotConfigured: the feature
  std::uint32_t count = 0;  // UnsyncedChanges
};

// The seven calls of the core that the sign-in coordinator makes.
class CoreAccounts {
 public:
  virtual ~CoreAccounts() = default;
  [[nodiscard]] virtual std::expected<std::vector<AccountInfo>, CoreError> accounts() = 0;
  [[nodiscard]] virtual std::expected<std::int64_t, CoreError> addAccount(ProviderKind kind, AccountColour colour,
                                                                          const SignedInAccount& account) = 0;
  [[nodiscard]] virtual std::expected<AccountColour, CoreError> nextAccountColour() = 0;
  [[nodiscard]] virtual std::expected<std::optional<std::string>, CoreError> signInClaims(std::int64_t account) = 0;
  [[nodiscard]] virtual std::expected<bool, CoreError> signInMatches(std::int64_t account, ProviderKind kind,
                                                                     const SignedInAccount& signedIn) = 0;
  [[nodiscard]] virtual std::expected<void, CoreError> signOut(std::int64_t account) = 0;
  [[nodiscard]] virtual std::expected<void, CoreError> removeAccount(std::int64_t account, bool discardPending) = 0;
};

[[nodiscard]] std::string describe(const CoreError& error);

}  // namespace velmorant::signin

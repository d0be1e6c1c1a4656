// Sign-in with OAuth 2.0 authorization codes and PKCE for a public client, in the user's browser
// with a loopback redirect; the contract every sign-in client offers the coordinator.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/signin/log.hpp"
#include "velmorant/signin/pkce.hpp"
#include "velmorant/signin/ports.hpp"
#include "velmorant/signin/refusals.hpp"
#include "velmorant/signin/core_types.hpp"

namespace velmorant::signin {

// The outcome of asking the provider to drop the application's grant.
struct AccessRevocation {
  bool revoked = false;
  std::string code;  // when not revoked: why ("not_offered", "timeout", "refused_400_invalid_token", ...)
  friend bool operator==(const AccessRevocation&, const AccessRevocation&) = default;
  static AccessRevocation failed(std::string code) { return {false, std::move(code)}; }
};

// What the coordinator asks of every sign-in client. Operations block their thread.
class SignInClient {
 public:
  virtual ~SignInClient() = default;
  [[nodiscard]] virtual ProviderKind provider() const = 0;
  // `claims`: a pending claims challenge of an account signed in again; `loginHint`: the name that
  // account signs in with, offered to the provider's page so the user need not type it again.
  [[nodiscard]] virtual std::expected<SignedInAccount, SignInError> signIn(
      const std::optional<std::string>& claims, const std::optional<std::string>& loginHint = std::nullopt) = 0;
  [[nodiscard]] virtual std::expected<void, SignInError> forget(const std::string& providerAccount) = 0;
  [[nodiscard]] virtual bool canRevoke(const std::string& providerAccount) = 0;
  [[nodiscard]] virtual AccessRevocation revokeAccess(const std::string& providerAccount) = 0;
};

// One OAuth provider's settings, from the core's sign-in configuration.
struct OAuthConfig {
  std::string clientId;
  std::string authorizeUrl;
  std::string tokenUrl;
  std::vector<std::string> scopes;
  std::vector<std::string> requiredScopes;
  std::string redirectUri;  // "http://127.0.0.1:{port}/path": the listener fills the port
  std::string profileUrl;
  std::string profileAddressField;
  std::vector<std::string> missingScopeReasons;
  std::optional<std::string> revokeUrl;
  // Sent as a form field in the code exchange and in every refresh, never in an address or a log
  // line. Google's Desktop client has one and needs it (it is not confidential for an installed
  // program); `secretRequired`: a sign-in without it opens nothing and says where it goes.
  std::string clientSecret;
  bool secretRequired = false;
  friend bool operator==(const OAuthConfig&, const OAuthConfig&) = default;

  // None without an OAuth configuration, when the authorize, token or profile address is not an
  // https address, or when the redirect is not an http loopback address. A revocation address that
  // is not https leaves revocation out.
  [[nodiscard]] static std::optional<OAuthConfig> make(const std::optional<SignInConfig>& config);
};

// The JSON answer of the token endpoint.
struct TokenResponse {
  std::string accessToken;
  std::optional<double> expiresIn;
  std::optional<std::string> refreshToken;
  std::optional<std::string> scope;
  std::optional<std::string> idToken;
};
[[nodiscard]] std::optional<TokenResponse> decodeTokenResponse(const std::string& body);
// The `error` of a refusal, when the body has one.
[[nodiscard]] std::optional<std::string> decodeErrorCode(const std::string& body);
// `code` when it is one of the OAuth error codes this client knows, else "other": what a refusal
// says goes to logs and error texts only so, since an answer (or a proxy echoing the request)
// could put anything there, the refresh token included.
[[nodiscard]] std::string knownOAuthErrorCode(std::string_view code);

// The granted list: `scope` split at spaces (or `configured` when absent); none when a required
// scope is missing (exact comparison) or the list is empty while some are required.
[[nodiscard]] std::optional<std::vector<std::string>> grantedScopeList(const std::optional<std::string>& scope,
                                                                       const std::vector<std::string>& configured,
                                                                       const std::vector<std::string>& required);

// The authorize address: the configured endpoint with exactly the nine parameters, in order, and
// `login_hint` last when signing a known account in again.
[[nodiscard]] std::string authorizeAddress(const OAuthConfig& config, const std::string& redirectUri,
                                           const Pkce& pkce,
                                           const std::optional<std::string>& loginHint = std::nullopt);

inline constexpr const char* kDefaultMissingAccessText =
    "Velmorant wasn't given the access it needs to your mail. Sign in again and allow it.";
inline constexpr const char* kOrganizationRefusedText =
    "This account's organization doesn't allow Velmorant. Its administrator can allow it in the admin console.";

class OAuthSignInClient final : public SignInClient {
 public:
  using Ports = SignInPorts;
  // `missingAccessText`: the provider's own text for missing mail access, when the core has one.
  OAuthSignInClient(ProviderKind provider, OAuthConfig config, Ports ports,
                    std::optional<std::string> missingAccessText = std::nullopt,
                    std::chrono::milliseconds revokeTimeout = std::chrono::seconds(10));

  [[nodiscard]] ProviderKind provider() const override { return provider_; }
  [[nodiscard]] const OAuthConfig& config() const { return config_; }
  std::expected<SignedInAccount, SignInError> signIn(
      const std::optional<std::string>& claims, const std::optional<std::string>& loginHint = std::nullopt) override;
  std::expected<void, SignInError> forget(const std::string& providerAccount) override;
  bool canRevoke(const std::string& providerAccount) override;
  AccessRevocation revokeAccess(const std::string& providerAccount) override;

 private:
  std::expected<SignedInAccount, SignInError> signInWith(const Pkce& pkce, const std::optional<std::string>& loginHint);
  [[nodiscard]] SignInError missingAccess() const;
  // What the redirect says: the code, or the error the sign-in ends with.
  [[nodiscard]] std::expected<std::string, SignInError> callbackCode(const std::string& callback, const Pkce& pkce) const;
  [[nodiscard]] SignInError refusal(const ProviderRefusal& refusal) const;

  ProviderKind provider_;
  OAuthConfig config_;
  Ports ports_;
  std::optional<std::string> missingAccessText_;
  std::chrono::milliseconds revokeTimeout_;
};

// The error an OAuth error code maps to (callback `error`, refused code exchange).
[[nodiscard]] SignInError mapOAuthErrorCode(const std::string& code);

// The token request's form fields with the client's secret, when it has one.
[[nodiscard]] net::FormFields withClientSecret(net::FormFields fields, const OAuthConfig& config);

}  // namespace velmorant::signin

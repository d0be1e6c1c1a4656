// Microsoft accounts: plain PKCE on the identity platform's v2.0 authorize and token endpoints
// under the configured authority, the account read from the token answer's ID token, refresh
// tokens in the same store under "graph:" + the home account id; the sign-in client and the token
// provider the coordinator and the core use for the `graph` kind.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmorant/signin/log.hpp"
#include "velmorant/signin/oauth_client.hpp"
#include "velmorant/signin/oauth_token_provider.hpp"
#include "velmorant/signin/ports.hpp"
#include "velmorant/signin/core_types.hpp"

namespace velmorant::signin {

struct MicrosoftAppConfig {
  std::string clientId;
  std::string authority;                        // https; the v2.0 endpoints live under it
  std::vector<std::string> scopes;              // asked at sign-in
  std::vector<std::string> tokenScopes;         // asked at every refresh, with "offline_access"
  std::vector<std::string> clientCapabilities;  // sent in every claims parameter ("CP1")
  // The portal's Redirect URI box takes http://localhost (its port disregarded), not http on
  // 127.0.0.1 (https://learn.microsoft.com/en-us/entra/identity-platform/reply-url); the listener
  // answers on 127.0.0.1 and ::1 alike.
  std::string redirectUri = "http://localhost:{port}/oauth2redirect";
  // Graph's /me, read after the sign-in for the mailbox's address; empty: the login name is the
  // address.
  std::string profileUrl;

  // From the core's Microsoft sign-in configuration; none for the other case or none at all.
  [[nodiscard]] static std::optional<MicrosoftAppConfig> make(const std::optional<SignInConfig>& config);
};

struct MicrosoftToken {
  std::string accessToken;
  WallTime expiresOn;
};

struct MicrosoftSignIn {
  std::string homeAccountId;  // oid "." tid
  std::string username;       // the login name (user principal name): the sign-in hint
  std::string address;        // the mailbox's address: Graph's mail, else userPrincipalName
  std::optional<std::string> displayName;
  std::optional<std::string> tenantId;
  std::vector<std::string> grantedScopes;
  friend bool operator==(const MicrosoftSignIn&, const MicrosoftSignIn&) = default;
};

struct MicrosoftClientError {
  // `unavailable`: at a refresh, the token endpoint gave no answer or a 5xx; `throttled`: it asked
  // to wait `retryAfter` (429), and no request for the account goes out before then.
  enum class Kind {
    consentRequired,
    other,
    interactionRequired,
    accountNotFound,
    userCanceled,
    refused,
    transport,
    unavailable,
    throttled,
  };
  Kind kind = Kind::other;
  std::optional<std::string> adminConsentUrl;  // consentRequired
  // other, transport, unavailable: for logs; refused: the sentence shown; interactionRequired:
  // why the user must sign in again, when there is more to say than that
  std::string message;
  std::optional<StoreError> store;             // other: the keyring did not take the sign-in
  bool mendedBySignInConf = false;             // refused: as the sentence's `RefusalText` says
  std::chrono::milliseconds retryAfter{0};     // throttled
  friend bool operator==(const MicrosoftClientError&, const MicrosoftClientError&) = default;
  static MicrosoftClientError of(Kind kind) { return {kind, std::nullopt, {}, std::nullopt, false}; }
  static MicrosoftClientError other(std::string message) {
    return {Kind::other, std::nullopt, std::move(message), std::nullopt, false};
  }
  static MicrosoftClientError refused(RefusalText refusal) {
    return {Kind::refused, std::nullopt, std::move(refusal.sentence), std::nullopt, refusal.mendedBySignInConf};
  }
  static MicrosoftClientError unavailable(std::string message) {
    return {Kind::unavailable, std::nullopt, std::move(message), std::nullopt, false};
  }
};

class MicrosoftIdentity {
 public:
  virtual ~MicrosoftIdentity() = default;
  [[nodiscard]] virtual std::expected<MicrosoftToken, MicrosoftClientError> acquireTokenSilently(
      const std::string& homeAccountId, const std::vector<std::string>& scopes,
      const std::optional<std::string>& claims, bool forceRefresh) = 0;
  // `loginHint`: the login name to fill in on the sign-in page, when the account is known.
  [[nodiscard]] virtual std::expected<MicrosoftSignIn, MicrosoftClientError> signIn(
      const std::vector<std::string>& scopes, const std::optional<std::string>& claims,
      const std::optional<std::string>& loginHint = std::nullopt) = 0;
  [[nodiscard]] virtual std::expected<void, MicrosoftClientError> removeAccount(const std::string& homeAccountId) = 0;
};

// The claims JSON document of a claims challenge (Base64 or base64url, white space around it
// allowed); none when it is unreadable.
[[nodiscard]] std::optional<std::string> decodeClaimsChallenge(const std::string& challenge);
// The claims parameter: the decoded challenge merged with the client capabilities
// ({"access_token":{"xms_cc":{"values":[...]}}}); none when there is neither.
[[nodiscard]] std::optional<std::string> mergeClaims(const std::optional<std::string>& challenge,
                                                     const std::vector<std::string>& capabilities);

class TokenCache;

class MicrosoftIdentityClient final : public MicrosoftIdentity {
 public:
  using Ports = SignInPorts;
  // Fails with other("bad authority") when the authority is not an https address.
  [[nodiscard]] static std::expected<std::shared_ptr<MicrosoftIdentityClient>, MicrosoftClientError> make(
      MicrosoftAppConfig config, Ports ports, Now now);
  ~MicrosoftIdentityClient() override;

  std::expected<MicrosoftToken, MicrosoftClientError> acquireTokenSilently(const std::string& homeAccountId,
                                                                          const std::vector<std::string>& scopes,
                                                                          const std::optional<std::string>& claims,
                                                                          bool forceRefresh) override;
  std::expected<MicrosoftSignIn, MicrosoftClientError> signIn(
      const std::vector<std::string>& scopes, const std::optional<std::string>& claims,
      const std::optional<std::string>& loginHint = std::nullopt) override;
  std::expected<void, MicrosoftClientError> removeAccount(const std::string& homeAccountId) override;

 private:
  struct Shared;
  MicrosoftIdentityClient(MicrosoftAppConfig config, Ports ports, Now now);
  std::expected<MicrosoftToken, MicrosoftClientError> refresh(const std::string& homeAccountId,
                                                              const std::string& cacheKey,
                                                              const std::optional<std::string>& claims);
  [[nodiscard]] std::string endpoint(const char* name) const;
  // The refused token answer as an error, logged with its code, AADSTS number and description.
  [[nodiscard]] MicrosoftClientError refusalOf(const net::Response& answer, bool signingIn) const;
  [[nodiscard]] std::expected<std::string, MicrosoftClientError> mailboxAddress(const std::string& accessToken,
                                                                                const std::string& loginName) const;

  MicrosoftAppConfig config_;
  Ports ports_;
  Now now_;
  std::unique_ptr<Shared> shared_;
};

class MicrosoftSignInClient final : public SignInClient {
 public:
  // `config`: the core's configuration for `graph`; `adminConsentUrl`: the core's consent address
  // for `graph` without a tenant, when it has one.
  MicrosoftSignInClient(std::shared_ptr<MicrosoftIdentity> client, std::optional<SignInConfig> config,
                        std::optional<std::string> adminConsentUrl);
  [[nodiscard]] ProviderKind provider() const override { return ProviderKind::graph; }
  std::expected<SignedInAccount, SignInError> signIn(
      const std::optional<std::string>& claims, const std::optional<std::string>& loginHint = std::nullopt) override;
  std::expected<void, SignInError> forget(const std::string& providerAccount) override;
  bool canRevoke(const std::string&) override { return false; }
  AccessRevocation revokeAccess(const std::string&) override { return AccessRevocation::failed("not_offered"); }

 private:
  std::shared_ptr<MicrosoftIdentity> client_;
  std::optional<SignInConfig> config_;
  std::optional<std::string> adminConsentUrl_;
};

class MicrosoftTokenProvider final : public TokenProvider {
 public:
  MicrosoftTokenProvider(std::shared_ptr<MicrosoftIdentity> client, std::shared_ptr<LogPort> log = nullptr)
      : client_(std::move(client)), log_(std::move(log)) {}
  TokenResult accessToken(TokenRequest request, std::stop_token stop = {}) override;

 private:
  std::shared_ptr<MicrosoftIdentity> client_;
  std::shared_ptr<LogPort> log_;
};

}  // namespace velmorant::signin

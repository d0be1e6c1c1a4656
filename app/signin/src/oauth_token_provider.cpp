#include "velmorant/signin/oauth_token_provider.hpp"

#include "token_cache.hpp"

namespace velmorant::signin {

namespace {

constexpr std::string_view kCategory = "tokens";

}  // namespace

std::int64_t unixMillis(WallTime t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  const auto whole = ns / 1'000'000;
  const auto rest = ns % 1'000'000;
  if (rest >= 500'000) return whole + 1;
  if (rest <= -500'000) return whole - 1;
  return whole;
}

OAuthTokenProvider::OAuthTokenProvider(ProviderKind provider, OAuthConfig config, std::shared_ptr<OAuthHttp> http,
                                       std::shared_ptr<RefreshTokenStore> store, Now now,
                                       std::shared_ptr<LogPort> log)
    : provider_(provider),
      config_(std::move(config)),
      http_(std::move(http)),
      store_(std::move(store)),
      now_(std::move(now)),
      log_(std::move(log)),
      cache_(std::make_unique<TokenCache>()),
      inflight_(std::make_unique<SingleFlight<TokenResult>>()),
      holds_(std::make_unique<ServiceHolds>()) {}

OAuthTokenProvider::~OAuthTokenProvider() = default;

TokenResult OAuthTokenProvider::accessToken(TokenRequest request, std::stop_token) {
  const std::string key = storeKey(provider_, request.providerAccount);
  if (!request.forceRefresh) {
    if (const auto hit = cache_->find(key, now_() + kRefreshMargin)) return AccessToken{hit->token, unixMillis(hit->expires)};
  }
  // A forced request skips the cache but still joins a refresh already running.
  return inflight_->run(key, [&] { return refresh(key); });
}

TokenResult OAuthTokenProvider::refresh(const std::string& key) {
  // The service asked to wait: nothing is sent before then.
  if (const auto left = holds_->left(key, now_())) return std::unexpected(throttledFor(*left));
  const auto stored = store_->read(key);
  if (!stored) {
    // A locked keyring, or none at all, is the account's state until the user mends it (it read
    // as "signed out" when a locked keyring hid the item, or as syncing for ever).
    logError(log_.get(), kCategory, "refresh token unreadable: {}", {privateArg(stored.error().message)});
    return std::unexpected(authFailure(AuthError::Refused{keyringReadText(stored.error())}));
  }
  if (!stored->has_value()) return std::unexpected(authFailure(AuthError::NotSignedIn{}));
  const std::string sent = **stored;
  if (config_.clientId.empty()) {
    // sign-in.conf lost the client id after the sign-in: said as what it is, where it is mended.
    logError(log_.get(), kCategory, "token refresh not sent: no client id", {});
    return std::unexpected(authFailure(AuthError::Refused{missingClientId(provider_).sentence}));
  }

  const net::FormFields fields = withClientSecret(
      {{"grant_type", "refresh_token"}, {"refresh_token", sent}, {"client_id", config_.clientId}}, config_);
  const auto answer = http_->postForm(config_.tokenUrl, fields, nullptr);
  if (!answer) {
    logError(log_.get(), kCategory, "token refresh failed: {}", {privateArg(answer.error().message)});
    return std::unexpected(authFailure(AuthError::Unreachable{"token request failed"}));
  }
  std::optional<TokenResponse> tokens;
  if (answer->status == 200) tokens = decodeTokenResponse(answer->body);
  if (!tokens) {
    cache_->erase(key);
    const auto refusal = readTokenRefusal(answer->body);
    logError(log_.get(), kCategory, "token refresh refused: {} {}",
             {publicArg(std::to_string(answer->status)), publicArg(refusal ? refusal->code : "-")});
    // The service's own state first: it asked to wait (429), which holds the account's requests
    // until then, or it is out of service (a 5xx, server_error, temporarily_unavailable). Both pass.
    switch (tokenServiceState(answer->status, refusal)) {
      case TokenServiceState::throttled: {
        const auto wait = serviceWait(*answer);
        holds_->hold(key, now_() + wait);
        return std::unexpected(throttledFor(wait));
      }
      case TokenServiceState::busy:
        return std::unexpected(authFailure(
            AuthError::Unreachable{refusal ? "token refused: " + refusal->code : "token request failed"}));
      case TokenServiceState::working: break;
    }
    // RFC 6749 5.2: the token endpoint's refusals. An answer that says nothing readable may pass
    // by trying again.
    if (!refusal) return std::unexpected(authFailed("token request failed"));
    // The grant was revoked or expired (https://developers.google.com/identity/protocols/oauth2,
    // "Refresh token expiration"): signing in again mends it.
    if (refusal->code == "invalid_grant") return std::unexpected(authFailure(AuthError::InteractionRequired{}));
    // Google refuses a refresh with unauthorized_client when the refresh token was made for another
    // client than the one sent: sign-in.conf now names another client than the sign-in was made
    // with. A sign-in with the client now configured mends it (public reports against Google's
    // client libraries agree: github.com/googleapis/google-api-dotnet-client/issues/2802 and
    // .../issues/1486, "A refresh token is linked to its client id"). At sign-in the same code
    // means a client of the wrong type (googleRefusalText).
    if (provider_ == ProviderKind::gmail && refusal->code == "unauthorized_client")
      return std::unexpected(authFailure(AuthError::InteractionRequired{std::string(kGoogleRefreshOtherClientText)}));
    // The client itself is refused (a secret rotated or mistyped after the sign-in, a client
    // deleted or not allowed this grant): said as what it is, with where it is mended.
    const std::string sentence =
        provider_ == ProviderKind::gmail
            ? googleRefusalText(*refusal).sentence
            : refusedWithItsWords("The sign-in service", "Velmorant's token request", *refusal);
    return std::unexpected(authFailure(AuthError::Refused{sentence}));
  }

  // Saved before the scope check: a rotated token is kept even when the new access token is refused.
  saveRotated(*store_, key, sent, tokens->refreshToken, log_.get(), kCategory);

  if (!grantedScopeList(tokens->scope, config_.scopes, config_.requiredScopes)) {
    cache_->erase(key);
    logError(log_.get(), kCategory, "token lacks a required scope: {}", {publicArg(tokens->scope.value_or("-"))});
    return std::unexpected(authFailure(AuthError::AccessMissing{}));
  }

  const WallTime expires = expiryAfter(now_(), tokens->expiresIn);
  cache_->put(key, CachedToken{tokens->accessToken, expires});
  return AccessToken{tokens->accessToken, unixMillis(expires)};
}

}  // namespace velmorant::signin

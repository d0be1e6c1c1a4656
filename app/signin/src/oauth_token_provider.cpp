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
      inflight_(std::make_unique<SingleFlight<TokenResult>>()) {}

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
    logError(log_.get(), kCategory, "token refresh not sent: no client id", {});
    return std::unexpected(authFailed("sign-in is not set up"));
  }

  const net::FormFields fields = withClientSecret(
      {{"grant_type", "refresh_token"}, {"refresh_token", sent}, {"client_id", config_.clientId}}, config_);
  const auto answer = http_->postForm(config_.tokenUrl, fields, nullptr);
  if (!answer) {
    logError(log_.get(), kCategory, "token refresh failed: {}", {privateArg(answer.error().message)});
    return std::unexpected(authFailed("token request failed"));
  }
  std::optional<TokenResponse> tokens;
  if (answer->status == 200) tokens = decodeTokenResponse(answer->body);
  if (!tokens) {
    cache_->erase(key);
    const auto refusal = readTokenRefusal(answer->body);
    logError(log_.get(), kCategory, "token refresh refused: {} {}",
             {publicArg(std::to_string(answer->status)), publicArg(refusal ? refusal->code : "-")});
    // RFC 6749 5.2: the token endpoint's refusals. Only an answer that says nothing readable, and
    // the service's own passing trouble (a 5xx, a 429, server_error, temporarily_unavailable), may
    // pass by trying again.
    if (!refusal || passingRefusal(answer->status, *refusal))
      return std::unexpected(authFailed(refusal ? "token refused: " + refusal->code : "token request failed"));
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
    const std::string sentence = provider_ == ProviderKind::gmail
                                     ? googleRefusalText(*refusal).sentence
                                     : "The sign-in service refused Velmorant's token request (" +
                                           providerSaid(*refusal) + ").";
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

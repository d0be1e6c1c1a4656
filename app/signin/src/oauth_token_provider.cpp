#include "velmorant/signin/oauth_token_provider.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>

namespace velmorant::signin {

namespace {

constexpr std::string_view kCategory = "tokens";
constexpr auto kMargin = std::chrono::seconds(60);

}  // namespace

std::int64_t unixMillis(WallTime t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  const auto whole = ns / 1'000'000;
  const auto rest = ns % 1'000'000;
  if (rest >= 500'000) return whole + 1;
  if (rest <= -500'000) return whole - 1;
  return whole;
}

// One running refresh: its waiters block on `done` until `result` is set.
struct OAuthTokenProvider::Flight {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::expected<AccessToken, AuthError>> result;
};

OAuthTokenProvider::OAuthTokenProvider(ProviderKind provider, OAuthConfig config, std::shared_ptr<OAuthHttp> http,
                                       std::shared_ptr<RefreshTokenStore> store, Now now,
                                       std::shared_ptr<LogPort> log)
    : provider_(provider),
      config_(std::move(config)),
      http_(std::move(http)),
      store_(std::move(store)),
      now_(std::move(now)),
      log_(std::move(log)) {}

std::expected<AccessToken, AuthError> OAuthTokenProvider::accessToken(const TokenRequest& request) {
  std::string key = storeKey(provider_, request.providerAccount);
  if (!request.forceRefresh) {
    const WallTime limit = now_() + kMargin;
    std::shared_lock lock(cacheMutex_);
    if (const auto it = cache_.find(key); it != cache_.end() && it->second.expires > limit)
      return AccessToken{it->second.token, unixMillis(it->second.expires)};
  }

  std::shared_ptr<Flight> flight;
  bool leader = false;
  {
    std::lock_guard lock(inflightMutex_);
    auto& slot = inflight_[key];
    if (!slot) {
      slot = std::make_shared<Flight>();
      leader = true;
    }
    flight = slot;
  }
  if (leader) {
    // The refresh runs on the first caller's thread; it is not given up while anyone waits.
    auto result = refresh(key);
    {
      std::lock_guard lock(flight->mutex);
      flight->result = result;
    }
    {
      std::lock_guard lock(inflightMutex_);
      inflight_.erase(key);
    }
    flight->done.notify_all();
    return result;
  }
  std::unique_lock lock(flight->mutex);
  flight->done.wait(lock, [&] { return flight->result.has_value(); });
  return *flight->result;
}

void OAuthTokenProvider::dropCached(const std::string& key) {
  std::unique_lock lock(cacheMutex_);
  cache_.erase(key);
}

std::expected<AccessToken, AuthError> OAuthTokenProvider::refresh(const std::string& key) {
  const auto stored = store_->read(key);
  if (!stored) {
    logError(log_.get(), kCategory, "refresh token unreadable: {}", {privateArg(stored.error().message)});
    return std::unexpected(AuthError::failed("keychain unavailable"));
  }
  if (!stored->has_value()) return std::unexpected(AuthError::of(AuthError::Kind::NotSignedIn));
  const std::string sent = **stored;

  const net::FormFields fields{{"grant_type", "refresh_token"}, {"refresh_token", sent}, {"client_id", config_.clientId}};
  const auto answer = http_->postForm(config_.tokenUrl, fields, nullptr);
  if (!answer) {
    logError(log_.get(), kCategory, "token refresh failed: {}", {privateArg(answer.error().message)});
    return std::unexpected(AuthError::failed("token request failed"));
  }
  std::optional<TokenResponse> tokens;
  if (answer->status == 200) tokens = decodeTokenResponse(answer->body);
  if (!tokens) {
    dropCached(key);
    const auto code = decodeErrorCode(answer->body);
    logError(log_.get(), kCategory, "token refresh refused: {} {}",
             {publicArg(std::to_string(answer->status)), publicArg(code.value_or("-"))});
    if (!code) return std::unexpected(AuthError::failed("token request failed"));
    if (*code == "invalid_grant") return std::unexpected(AuthError::of(AuthError::Kind::InteractionRequired));
    return std::unexpected(AuthError::failed("token refused: " + *code));
  }

  // Rotation: saved only when the store still holds the token that was sent.
  if (tokens->refreshToken && *tokens->refreshToken != sent) {
    const auto again = store_->read(key);
    if (again && again->has_value() && **again == sent) {
      if (auto written = store_->write(key, *tokens->refreshToken); !written)
        logError(log_.get(), kCategory, "rotated refresh token not saved: {}", {privateArg(written.error().message)});
    }
  }

  if (!grantedScopeList(tokens->scope, config_.scopes, config_.requiredScopes)) {
    dropCached(key);
    logError(log_.get(), kCategory, "token lacks a required scope: {}", {publicArg(tokens->scope.value_or("-"))});
    return std::unexpected(AuthError::of(AuthError::Kind::AccessMissing));
  }

  const double seconds = tokens->expiresIn.value_or(3600.0);
  const auto lifetime = std::chrono::duration_cast<WallTime::duration>(
      std::chrono::duration<double>(std::isfinite(seconds) ? std::clamp(seconds, -1e9, 1e9) : 0.0));
  const WallTime expires = now_() + lifetime;
  {
    std::unique_lock lock(cacheMutex_);
    cache_[key] = Cached{tokens->accessToken, expires};
  }
  return AccessToken{tokens->accessToken, unixMillis(expires)};
}

}  // namespace velmorant::signin

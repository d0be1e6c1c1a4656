// Access tokens of one OAuth provider kind: a memory cache per account, at most one refresh per
// account at a time, rotated refresh tokens saved back, every failure an AuthError.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "velmorant/signin/log.hpp"
#include "velmorant/signin/oauth_client.hpp"
#include "velmorant/signin/ports.hpp"
#include "velmorant/signin/core_types.hpp"

namespace velmorant::signin {

using WallTime = std::chrono::system_clock::time_point;
using Now = std::function<WallTime()>;

// Milliseconds since the Unix epoch, rounded to the nearest with halves away from zero.
[[nodiscard]] std::int64_t unixMillis(WallTime t);

class TokenCache;
class ServiceHolds;
template <class Result>
class SingleFlight;

class OAuthTokenProvider final : public TokenProvider {
 public:
  OAuthTokenProvider(ProviderKind provider, OAuthConfig config, std::shared_ptr<OAuthHttp> http,
                     std::shared_ptr<RefreshTokenStore> store, Now now, std::shared_ptr<LogPort> log = nullptr);
  ~OAuthTokenProvider() override;

  TokenResult accessToken(TokenRequest request, std::stop_token stop = {}) override;

 private:
  TokenResult refresh(const std::string& key);

  ProviderKind provider_;
  OAuthConfig config_;
  std::shared_ptr<OAuthHttp> http_;
  std::shared_ptr<RefreshTokenStore> store_;
  Now now_;
  std::shared_ptr<LogPort> log_;
  // Hits share the cache's lock, so concurrent callers do not queue behind each other.
  std::unique_ptr<TokenCache> cache_;
  std::unique_ptr<SingleFlight<TokenResult>> inflight_;
  // Accounts whose requests the token endpoint asked to hold back (429), until when.
  std::unique_ptr<ServiceHolds> holds_;
};

}  // namespace velmorant::signin

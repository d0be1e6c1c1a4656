// Access tokens of one OAuth provider kind: a memory cache per account, at most one refresh per
// account at a time, rotated refresh tokens saved back, every failure an AuthError.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "velmorant/signin/log.hpp"
#include "velmorant/signin/oauth_client.hpp"
#include "velmorant/signin/ports.hpp"
#include "velmorant/signin/records.hpp"

namespace velmorant::signin {

using WallTime = std::chrono::system_clock::time_point;
using Now = std::function<WallTime()>;

// Milliseconds since the Unix epoch, rounded to the nearest with halves away from zero.
[[nodiscard]] std::int64_t unixMillis(WallTime t);

class OAuthTokenProvider final : public TokenProvider {
 public:
  OAuthTokenProvider(ProviderKind provider, OAuthConfig config, std::shared_ptr<OAuthHttp> http,
                     std::shared_ptr<RefreshTokenStore> store, Now now, std::shared_ptr<LogPort> log = nullptr);

  std::expected<AccessToken, AuthError> accessToken(const TokenRequest& request) override;

 private:
  struct Cached {
    std::string token;
    WallTime expires;
  };
  struct Flight;

  std::expected<AccessToken, AuthError> refresh(const std::string& key);
  void dropCached(const std::string& key);

  ProviderKind provider_;
  OAuthConfig config_;
  std::shared_ptr<OAuthHttp> http_;
  std::shared_ptr<RefreshTokenStore> store_;
  Now now_;
  std::shared_ptr<LogPort> log_;

  // Readers share the cache lock, so concurrent hits do not queue behind each other.
  std::shared_mutex cacheMutex_;
  std::unordered_map<std::string, Cached> cache_;
  std::mutex inflightMutex_;
  std::unordered_map<std::string, std::shared_ptr<Flight>> inflight_;
};

}  // namespace velmorant::signin

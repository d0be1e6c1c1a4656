#include "token_cache.hpp"

#include <algorithm>
#include <cmath>

namespace velmorant::signin {

WallTime expiryAfter(WallTime now, const std::optional<double>& expiresIn) {
  const double seconds = expiresIn.value_or(3600.0);
  // A lifetime no real answer gives (not finite, or past about 30 years) is held to that bound.
  const double bounded = std::isfinite(seconds) ? std::clamp(seconds, -1e9, 1e9) : 0.0;
  return now + std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(bounded));
}

std::chrono::milliseconds serviceWait(const net::Response& answer) {
  return std::chrono::milliseconds(answer.retryAfter ? std::min(*answer.retryAfter, kMaxServiceWait) : kDefaultServiceWait);
}

AuthFailure throttledFor(std::chrono::milliseconds wait) {
  return authFailure(AuthError::Throttled{std::max<std::int64_t>(0, wait.count())});
}

void saveRotated(RefreshTokenStore& store, const std::string& key, const std::string& sent,
                 const std::optional<std::string>& received, LogPort* log, std::string_view category) {
  if (!received || *received == sent) return;
  // Only over the token that was sent: a sign-out or another sign-in meanwhile wins.
  const auto again = store.read(key);
  if (!again || !again->has_value() || **again != sent) return;
  if (auto written = store.write(key, *received); !written)
    logError(log, category, "rotated refresh token not saved: {}", {privateArg(written.error().message)});
}

}  // namespace velmorant::signin

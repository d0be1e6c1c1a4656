// The two pieces the token providers share: an access-token cache read under a shared lock, and
// the rule that one refresh runs per key while later callers wait for its result.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "velmorant/signin/log.hpp"
#include "velmorant/signin/oauth_token_provider.hpp"
#include "velmorant/signin/ports.hpp"

namespace velmorant::signin {

// A cached token is used until this long before it expires.
inline constexpr auto kRefreshMargin = std::chrono::seconds(60);

// How long a token endpoint's 429 holds an account's next request: its Retry-After, at most five
// minutes (as the core bounds a mail service's), or a minute when it gives none (Entra's own
// throttling answers with "Retry-After: 60",
// https://learn.microsoft.com/en-us/entra/msal/dotnet/advanced/client-and-server-throttling).
inline constexpr std::chrono::seconds kMaxServiceWait{300};
inline constexpr std::chrono::seconds kDefaultServiceWait{60};
[[nodiscard]] std::chrono::milliseconds serviceWait(const net::Response& answer);

// The accounts whose token requests the service asked to hold back, and until when: no request
// goes out for them before then, so a 429's Retry-After is waited for whoever asks meanwhile, and
// the first request after it is the only one (as a sign-in library holds back the same request,
// https://learn.microsoft.com/en-us/entra/msal/dotnet/advanced/client-and-server-throttling).
class ServiceHolds {
 public:
  // What is left of the account's hold at `now`; none when there is none.
  [[nodiscard]] std::optional<std::chrono::milliseconds> left(const std::string& key, WallTime now) const {
    std::lock_guard lock(mutex_);
    const auto it = until_.find(key);
    if (it == until_.end() || it->second <= now) return std::nullopt;
    return std::chrono::ceil<std::chrono::milliseconds>(it->second - now);
  }
  void hold(const std::string& key, WallTime until) {
    std::lock_guard lock(mutex_);
    until_[key] = until;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, WallTime> until_;
};

// The token port's failure for a held account: the wait that is left.
[[nodiscard]] AuthFailure throttledFor(std::chrono::milliseconds wait);

// `now` plus the answer's `expires_in` seconds, or an hour when it has none.
[[nodiscard]] WallTime expiryAfter(WallTime now, const std::optional<double>& expiresIn);

// Saves a refresh token the endpoint rotated, when the store still holds the one that was sent.
void saveRotated(RefreshTokenStore& store, const std::string& key, const std::string& sent,
                 const std::optional<std::string>& received, LogPort* log, std::string_view category);

struct CachedToken {
  std::string token;
  WallTime expires;
};

class TokenCache {
 public:
  // The entry when it expires strictly after `limit`.
  [[nodiscard]] std::optional<CachedToken> find(const std::string& key, WallTime limit) const {
    std::shared_lock lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end() || !(it->second.expires > limit)) return std::nullopt;
    return it->second;
  }
  void put(const std::string& key, CachedToken entry) {
    std::unique_lock lock(mutex_);
    entries_[key] = std::move(entry);
  }
  void erase(const std::string& key) {
    std::unique_lock lock(mutex_);
    entries_.erase(key);
  }
  // Drops every entry whose key starts with `prefix`.
  void eraseWithPrefix(const std::string& prefix) {
    std::unique_lock lock(mutex_);
    std::erase_if(entries_, [&](const auto& e) { return e.first.compare(0, prefix.size(), prefix) == 0; });
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, CachedToken> entries_;
};

// At most one `work` per key at a time: the first caller runs it on its own thread, callers that
// arrive meanwhile wait and get the same result. The lock is held only for the map's lookups.
template <class Result>
class SingleFlight {
 public:
  Result run(const std::string& key, const std::function<Result()>& work) {
    std::shared_ptr<Flight> flight;
    bool leader = false;
    {
      std::lock_guard lock(mutex_);
      auto& slot = flights_[key];
      if (!slot) {
        slot = std::make_shared<Flight>();
        leader = true;
      }
      flight = slot;
    }
    if (!leader) {
      std::unique_lock lock(flight->mutex);
      flight->done.wait(lock, [&] { return flight->result.has_value(); });
      return *flight->result;
    }
    Result result = work();
    {
      std::lock_guard lock(flight->mutex);
      flight->result = result;
    }
    {
      std::lock_guard lock(mutex_);
      flights_.erase(key);
    }
    flight->done.notify_all();
    return result;
  }

 private:
  struct Flight {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result> result;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Flight>> flights_;
};

}  // namespace velmorant::signin

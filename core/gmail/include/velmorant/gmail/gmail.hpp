// The Gmail provider: the `Provider` of a Gmail account over Gmail's REST API.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmorant/core/ports.hpp"
#include "velmorant/core/provider.hpp"
#include "velmorant/http/transport.hpp"

namespace velmorant::gmail {

class MonotonicClock;

// Hosts, scope, time-outs, CA file, random source and the scheduler's clock. The defaults are the
// production values; tests point them at a loopback server.
struct Settings {
  // Scheme and host (and port) of the API; the API, upload and batch paths go below it.
  std::string api_root = "https://gmail.googleapis.com";
  // The other origins a resumable upload session may be placed on, besides the API root's: Google
  // documents session addresses on www.googleapis.com
  // (https://developers.google.com/gmail/api/guides/uploads#resumable). Https only; the path is
  // always below "/upload/".
  std::vector<std::string> upload_origins = {"https://www.googleapis.com"};
  std::string scope = "https://www.googleapis.com/auth/gmail.modify";
  http::TransportSettings transport;
  // Fresh random 64-bit values (retry jitter); default: the kernel's getrandom(2).
  std::function<std::uint64_t()> random;
  // Random bytes (MIME boundaries, Message-IDs); default: the kernel's getrandom(2).
  std::function<void(unsigned char*, std::size_t)> random_bytes;
  std::shared_ptr<MonotonicClock> monotonic;
  // How long retry delays last relative to the rules (tests shrink them); 1.0 in production.
  double backoff_scale = 1.0;
  // The account's quota in units per rolling 60 s that the requests are paced by; 0: Google's
  // per-user quota. Another figure only suits a service that is not Google's.
  std::uint32_t quota_units_per_minute = 0;
  // The folder of the nameless files that hold an original's parts while a reply or forward is
  // made from them; empty: the system's temporary folder.
  std::string spool_folder;
};

struct Account {
  std::string provider_account;
  std::vector<std::string> granted_scopes;
  std::int64_t account_id = 0;
  // The sender of every message composed: the account's address (empty: the profile's) and name.
  std::string email;
  std::optional<std::string> display_name;
};

// Builds the provider; a transport that cannot be built gives `Transient` with its text.
[[nodiscard]] std::expected<std::shared_ptr<Provider>, ProviderError> make_provider(
    std::shared_ptr<TokenProvider> tokens, Account account, std::shared_ptr<WallClock> clock, Settings settings = {});

}  // namespace velmorant::gmail

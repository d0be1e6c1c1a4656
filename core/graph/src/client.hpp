// The Graph client of one account (private): every Graph call of the provider goes through it.
// It paces the call, asks the token port for a token on every attempt, forms the request, sends
// it through the transport, classifies a failed answer and retries what is worth retrying. The
// operations see only the final body or one `ProviderError`.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "batch.hpp"
#include "graph_json.hpp"
#include "request.hpp"
#include "velmorant/core/ports.hpp"
#include "velmorant/graph/scheduler.hpp"
#include "velmorant/graph/settings.hpp"
#include "velmorant/graph/transport.hpp"

namespace velmorant::graph {

struct AccountIdentity {
  std::int64_t account_id = 0;
  std::string provider_account;
  std::vector<std::string> granted_scopes;
};

// The five Graph permissions, in their fixed order.
inline constexpr std::string_view kGraphScopes[] = {"Mail.ReadWrite", "Mail.Send", "MailboxSettings.ReadWrite",
                                                    "User.Read", "User.ReadBasic.All"};

// Whether `scope` (a bare name) is granted: a granted entry matches its resource-qualified form.
[[nodiscard]] bool scope_granted(const std::vector<std::string>& granted, std::string_view resource,
                                 std::string_view scope);
// The bare names of the granted Graph permissions in order; all five when nothing is recorded.
[[nodiscard]] std::vector<std::string> token_scopes(const std::vector<std::string>& granted,
                                                    std::string_view resource);

class GraphClient {
 public:
  GraphClient(Settings settings, AccountIdentity identity, std::shared_ptr<Transport> transport,
              std::shared_ptr<TokenProvider> tokens);

  // The answer body of a 2xx, exactly as received.
  Awaitable<ProviderResult<std::string>> send(GraphRequest request, std::uint8_t cls);
  // The body as one JSON document; an empty body is null.
  Awaitable<ProviderResult<gjson::Json>> send_json(GraphRequest request, std::uint8_t cls);
  // Many requests as JSON batches, one outcome per request in input order.
  Awaitable<ProviderResult<std::vector<Outcome>>> batch(std::vector<GraphRequest> requests, std::uint8_t cls);
  // One chunk of an upload session ("bytes START-END/TOTAL" in `range`): no token, no Graph
  // headers, its own retries. Before a chunk whose answer was lost (or a 5xx) goes again, the
  // session is asked where the next upload begins, since it may have taken all or part of the
  // chunk: only what it still expects is sent. The chunk that `completes` the file makes the
  // attachment, so it is never sent again once it may have arrived: the next save finds the
  // attachment on the draft by its name, size and bytes, or uploads the file afresh.
  Awaitable<ProviderResult<std::monostate>> send_upload_range(std::string address, std::string range, Body chunk,
                                                              bool completes = false);

  [[nodiscard]] std::optional<std::string> claims_challenge() const;
  void set_claims_challenge(std::optional<std::string> claims);

  // The randomised back-off of attempt n: min(2^min(n,16), 300) s times r/10000, r in 0..9999.
  [[nodiscard]] std::chrono::nanoseconds retry_delay(std::uint32_t attempt) const;

  [[nodiscard]] const Settings& settings() const { return settings_; }
  [[nodiscard]] const std::shared_ptr<Scheduler>& scheduler() const { return scheduler_; }
  [[nodiscard]] std::chrono::system_clock::time_point system_now() const;

 private:
  Awaitable<void> sleep(std::chrono::nanoseconds delay);
  // Sleeps the back-off of `attempts` and counts it, while fewer than two were taken.
  Awaitable<bool> back_off(std::uint32_t& attempts);
  // Where the upload session at `address` expects its next byte (its status: a GET of the upload
  // address, which carries no token).
  Awaitable<ProviderResult<std::uint64_t>> upload_next_expected(const std::string& address);

  Settings settings_;
  AccountIdentity identity_;
  std::vector<std::string> token_scopes_;
  std::shared_ptr<Transport> transport_;
  std::shared_ptr<TokenProvider> tokens_;
  std::shared_ptr<Scheduler> scheduler_;
  mutable std::mutex claims_mutex_;
  std::optional<std::string> pending_claims_;
  mutable std::mutex random_mutex_;
  mutable std::uint64_t random_state_;
};

}  // namespace velmorant::graph

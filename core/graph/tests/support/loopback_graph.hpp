// The fake Graph service over the network: the test HTTPS server on 127.0.0.1 (an ephemeral
// port, a certificate from the test authority) hands every request to a `FakeGraph` whose service
// root is "https://127.0.0.1:PORT/v1.0" and whose upload sessions point at ".../upload". The
// provider reaches it through core/http's libcurl transport, trusting only the test authority.
// Connection trouble can be scripted: a stalled answer, a body cut off.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "support/graph_fixture.hpp"
#include "velmorant/testing/https_server.hpp"

namespace velmorant::graph::testing {

struct Trouble {
  int stall_ms = 0;       // wait this long before answering
  bool cut_body = false;  // announce 100 bytes more than are sent, then close
  // Close the connection before any byte of the answer, the request carried out.
  bool close_before_answer = false;
  // Only requests of this method; none: any.
  std::optional<HttpMethod> method = std::nullopt;
};

class LoopbackGraph {
 public:
  // `requests_per_connection`: how many requests one kept-alive connection serves before the
  // server closes it, and `idle_seconds` how long it waits for the next one (cpp-httplib's own
  // defaults are 5 and 5).
  explicit LoopbackGraph(std::size_t requests_per_connection = 5, int idle_seconds = 5);
  ~LoopbackGraph();
  LoopbackGraph(const LoopbackGraph&) = delete;
  LoopbackGraph& operator=(const LoopbackGraph&) = delete;

  [[nodiscard]] const std::shared_ptr<FakeGraph>& graph() const { return graph_; }
  [[nodiscard]] velmorant::testing::HttpsServer& server() { return server_; }
  [[nodiscard]] std::string root() const { return server_.base_url() + "/v1.0"; }
  [[nodiscard]] std::string upload_base() const { return server_.base_url() + "/upload"; }
  // The test settings pointed at this server: its root, its upload host, the test authority,
  // a read time-out of `read_timeout_ms`.
  [[nodiscard]] Settings settings(std::shared_ptr<TestClock> clock, int read_timeout_ms = 5000) const;
  // The next requests whose path after the root (or the upload base) starts with `prefix` (holds
  // it anywhere, for a prefix written "*TEXT") meet this trouble, in order; the fake still carries
  // the request out and decides the answer.
  void trouble(std::string prefix, Trouble t);
  // Every request whose path after the root starts with `prefix` is handled `ms` late from now on,
  // as a slow service answers (0: at once again).
  void pace(std::string prefix, int ms);
  // Set before the first request: which bearer tokens the service takes (none: any). A request
  // to the service root without an accepted token gets 401 as the service answers it; upload
  // sessions are addresses that carry their own authority, as the service's are.
  std::function<bool(const std::string& token)> accepts_token;
  // At most `limit` requests on the mailbox at once (0: no limit); one more is answered 429 as
  // Outlook answers an application over its MailboxConcurrency limit.
  void set_mailbox_concurrency(int limit) { concurrency_.store(limit); }
  // Upload sessions go to `host` (another name of this server, "localhost"), as the service
  // places them on another of its hosts.
  void set_upload_host(const std::string& host);

 private:
  std::atomic<int> concurrency_{0};
  std::atomic<int> in_flight_{0};
  std::string upload_origin_;
  velmorant::testing::HttpsServer server_;
  std::shared_ptr<FakeGraph> graph_;
  std::mutex mutex_;
  std::deque<std::pair<std::string, Trouble>> troubles_;
  std::map<std::string, int> paces_;
};

// A provider over core/http's transport to a fresh loopback fake holding `box`, with the
// contract's standard grants; the fake lives as long as the provider.
struct LoopbackProvider {
  std::unique_ptr<LoopbackGraph> net = std::make_unique<LoopbackGraph>();
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
  std::shared_ptr<ScriptedTokens> tokens = std::make_shared<ScriptedTokens>();
  std::shared_ptr<Provider> provider;

  explicit LoopbackProvider(const contract::SmallMailbox& box, std::vector<std::string> grants = all_grants(),
                            int read_timeout_ms = 5000);
};

}  // namespace velmorant::graph::testing

// Where the Graph provider sends its requests and what it runs on: service addresses, time-outs,
// and the clock and random sources, all with production values by default. Tests point the
// service root at a loopback server and give a clock they drive.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmorant::graph {

// The monotonic time the pacing and the back-off run on. `wait_for` gives how long a timer must
// really wait for a delay on this clock: the system clock waits the delay; a test clock moves
// itself forward and answers zero, so that tests never sleep out a back-off.
class MonotonicClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~MonotonicClock() = default;
  [[nodiscard]] virtual time_point now() const = 0;
  [[nodiscard]] virtual std::chrono::nanoseconds wait_for(std::chrono::nanoseconds delay) = 0;
};

[[nodiscard]] std::shared_ptr<MonotonicClock> steady_clock();

struct Settings {
  // Every relative request path is appended to it; absolute addresses (next links) are followed
  // only when they lie under it (same scheme, host and port, no user info, a path below it).
  std::string service_root = "https://graph.microsoft.com/v1.0";
  // The origin the resource-qualified scopes start with.
  std::string resource = "https://graph.microsoft.com";
  // Hosts ("host" or "host:port") that upload sessions may send chunks to.
  std::vector<std::string> upload_hosts = {"outlook.office.com", "outlook.office365.com"};
  std::string authority = "https://login.microsoftonline.com";
  std::string client_id;
  std::string redirect_uri = "http://localhost:{port}/oauth2redirect";
  std::optional<std::string> ca_file;  // none: the system's CA store
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds read_timeout{60'000};  // no byte either way for this long
  std::shared_ptr<MonotonicClock> monotonic;  // none: the steady clock
  std::function<std::chrono::system_clock::time_point()> system_now;  // none: the system clock
  std::function<std::uint32_t()> random;  // 0 to 9999 for back-off delays; none: a PRNG
  // The folder of the nameless files that hold a forward's source file while the draft's copies
  // are compared with it; empty: the system's temporary folder.
  std::string spool_folder;
};

}  // namespace velmorant::graph

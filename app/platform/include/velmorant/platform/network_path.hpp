// Whether the network is usable, as the desktop reports it.
#pragma once

#include <functional>
#include <memory>

namespace velmorant::platform {

class NetworkPath {
 public:
  virtual ~NetworkPath() = default;
  // Starts reporting: once when the state is first known, then on each change. Reports may come
  // from any thread; none arrives once `stop` has returned.
  virtual void start(std::function<void(bool satisfied)> report) = 0;
  virtual void stop() = 0;
};

// Over QNetworkInformation's reachability: satisfied when it is Online. A backend that cannot tell
// (no backend, reachability Unknown) reports nothing rather than a guess. Main thread.
[[nodiscard]] std::unique_ptr<NetworkPath> systemNetworkPath();

}  // namespace velmorant::platform

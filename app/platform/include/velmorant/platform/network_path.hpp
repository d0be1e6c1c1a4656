// Whether the network is usable, as the desktop reports it.
#pragma once

#include <QDBusConnection>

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

// Over NetworkManager on the system bus: its State and Connectivity, read once and then followed
// through its StateChanged signal and property changes. Satisfied when it is connected with global
// connectivity and no captive portal or limited reach stands in the way. A bus without
// NetworkManager, or an answer that cannot tell (state unknown, an error, a value of another
// type), reports nothing rather than a guess. Main thread.
[[nodiscard]] std::unique_ptr<NetworkPath> systemNetworkPath();
// The same over `bus` (the system bus above).
[[nodiscard]] std::unique_ptr<NetworkPath> networkManagerPath(QDBusConnection bus);

}  // namespace velmorant::platform

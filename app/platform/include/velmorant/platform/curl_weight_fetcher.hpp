// The model-weight download: one ranged HTTP GET at a time into a file, resuming at the byte the
// core gives, every chunk written as it arrives (the file always holds what was received). Only
// http and https addresses are fetched, redirects included. Before the request it checks the
// volume's free space and waits while the network is metered. The core calls `fetch` and `cancel`
// from its own threads; `fetch` runs the transfer on the calling thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <QDBusConnection>

#include "velmorant/bindings/interface.hpp"
#include "velmorant/net/download.hpp"

namespace velmorant::platform {

struct WeightFetcherSettings {
  net::DownloadSettings download;
  // Whether the network is metered now; the fetch waits while it is. Empty: never metered.
  std::function<bool()> metered;
  std::chrono::milliseconds meteredRecheck{30'000};
  // The file write, replaceable so that tests can fill the disk.
  std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
};

// NetworkManager's view on `systemBus`: metered when its Metered property says yes or guess-yes.
// Unreadable counts as not metered.
[[nodiscard]] std::function<bool()> networkManagerMetered(QDBusConnection systemBus);

// The desktop's settings: the default download limits, waiting while NetworkManager on
// `systemBus` says metered.
[[nodiscard]] WeightFetcherSettings desktopWeightFetcherSettings(QDBusConnection systemBus = QDBusConnection::systemBus());

class CurlWeightFetcher final : public bindings::PlatformWeightFetcher {
 public:
  explicit CurlWeightFetcher(WeightFetcherSettings settings = {});
  ~CurlWeightFetcher() override;

  std::expected<void, bindings::Failure<bindings::WeightFetchError>> fetch(std::string url, std::string destination,
                                                                          std::uint64_t offset, std::uint64_t total,
                                                                          std::stop_token stop) override;
  // Cancels the running transfer, or makes the next fetch end at once with Cancelled.
  void cancel() override;

 private:
  struct Transfer;

  WeightFetcherSettings settings_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a metered wait hears of a cancel
  Transfer* transfer_ = nullptr;  // the running one, owned by its fetch
  bool cancelPending_ = false;
};

}  // namespace velmorant::platform

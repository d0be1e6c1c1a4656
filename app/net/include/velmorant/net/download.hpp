// A streaming GET for large files: http and https only (redirects too, at most five), the body
// handed over in chunks as it arrives, a connect time limit and an abort when the transfer stalls
// (rather than a limit on the whole request). Runs on the calling thread; a `Cancellation` stops
// it from any other thread at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "velmorant/net/http.hpp"

namespace velmorant::net {

struct DownloadSettings {
  std::string caFile;  // empty: the system's store
  std::chrono::milliseconds connectTimeout{60'000};
  // Aborts when fewer than `lowSpeedBytes` per second arrive for `lowSpeedTime`.
  long lowSpeedBytes = 1;
  std::chrono::seconds lowSpeedTime{60};
  long maxRedirects = 5;
  // How much curl hands over per chunk at most.
  long bufferSize = 512 * 1024;
};

struct DownloadHandlers {
  // The final answer's status and expected length (-1 when unknown), before its body; called once
  // for an answer that was not a followed redirect. False stops the transfer.
  std::function<bool(long status, std::int64_t length)> onHead;
  // One chunk of the body; false stops the transfer.
  std::function<bool(const char* data, std::size_t size)> onData;
};

// True for an absolute http or https address with a host, as curl reads it.
[[nodiscard]] bool isWebAddress(const std::string& url);

// GET `url`, with "Range: bytes={rangeFrom}-" when `rangeFrom` is given. Succeeds when the
// answer arrived whole or a handler stopped it; a failure's kind is `cancelled`, `timedOut`,
// `refusedAddress` (not http or https, here or in a redirect) or `connection`.
[[nodiscard]] std::expected<void, TransportError> download(const std::string& url, std::optional<std::uint64_t> rangeFrom,
                                                           const DownloadHandlers& handlers,
                                                           const DownloadSettings& settings,
                                                           Cancellation* cancellation = nullptr);

}  // namespace velmorant::net

// What the attachment transfer benchmarks share: a token port and a clock for providers pointed
// at the test HTTPS server, the byte pattern their files are made of, and the process's memory
// and CPU figures.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "velmorant/core/ports.hpp"
#include "support/processes.hpp"

namespace velmorant::bench {

struct LoopbackTokens final : TokenProvider {
  Awaitable<std::expected<AccessToken, AuthError>> access_token(TokenRequest) override {
    co_return AccessToken{"token", 0};
  }
};

struct FixedWallClock final : WallClock {
  std::int64_t now_ms() const override { return 1'780'000'000'000; }
};

// Files are made of pieces of this many bytes (a multiple of 3, so that each piece's base64 stands
// alone), piece p's byte i being a function of its place in the file.
inline constexpr std::size_t kPatternPiece = 48 * 1024;

inline std::string pattern_piece(std::size_t piece) {
  std::string raw(kPatternPiece, '\0');
  for (std::size_t i = 0; i < kPatternPiece; ++i)
    raw[i] = static_cast<char>((piece * kPatternPiece + i) * 2654435761u >> 13);
  return raw;
}

// A "VmRSS" or "VmHWM" figure of this process, in MB.
inline double status_mb(const char* field) { return procField("/proc/self/status", field) / 1024; }

// CPU seconds of the whole process so far (every thread: the network thread, the test server's
// TLS and encoding, the file reads and writes).
inline double process_cpu_s() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace velmorant::bench

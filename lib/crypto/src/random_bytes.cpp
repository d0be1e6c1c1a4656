#include "velmorant/crypto/random_bytes.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace velmorant::crypto {

std::expected<void, std::string> random_bytes(std::span<std::uint8_t> out) {
  // getrandom(2) may return fewer bytes than asked (past 256 bytes, when a signal arrives; past
  // 32 MiB - 1 always), so it is asked again for the rest.
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("the kernel's random source failed: " + std::string(std::strerror(errno)));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace velmorant::crypto

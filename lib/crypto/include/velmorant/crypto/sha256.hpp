// SHA-256, the one digest the program computes (blob names, the pinned extension and model files,
// the summary cache's keys, the sign-in challenge). Computed here, as a pure function of its
// input: nothing to load, nothing that can fail. On processors with the SHA extensions (most x86
// processors since 2017) the rounds run on them, else in portable code; both give the same digest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace velmorant::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

// A digest fed piece by piece.
class Sha256 {
 public:
  Sha256() { restart(); }

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view text);
  // Forgets everything given so far.
  void restart();
  // The digest of everything given since the start or the last restart; restart before reusing.
  [[nodiscard]] Sha256Digest finish();

 private:
  std::array<std::uint32_t, 8> state_{};
  std::array<std::uint8_t, 64> block_{};  // the bytes of a block not yet complete
  std::size_t held_ = 0;                  // how many of them
  std::uint64_t length_ = 0;              // bytes given in all
};

[[nodiscard]] Sha256Digest sha256(std::span<const std::uint8_t> bytes);
[[nodiscard]] Sha256Digest sha256(std::string_view text);

// The digest of everything readable from `fd`, from its offset to its end (a read error: its text).
[[nodiscard]] std::expected<Sha256Digest, std::string> sha256_of_file(int fd);

// Lower-case hexadecimal, two digits a byte.
[[nodiscard]] std::string hex(std::span<const std::uint8_t> bytes);

}  // namespace velmorant::crypto

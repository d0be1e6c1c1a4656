// SHA-256, the one digest the program computes (blob names, the pinned extension and model files,
// the summary cache's keys, the sign-in challenge). The work is done by libcrypto, loaded by its
// soname the first time a digest is started, so a launch that digests nothing never maps it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace velmorant::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

// A digest fed piece by piece. Every failure is a text: "the digest library <soname> could not be
// loaded: ..." when libcrypto is missing or lacks a function, or the step that failed.
class Sha256 {
 public:
  [[nodiscard]] static std::expected<Sha256, std::string> start();

  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  [[nodiscard]] std::expected<void, std::string> update(std::span<const std::uint8_t> bytes);
  [[nodiscard]] std::expected<void, std::string> update(std::string_view text);
  // Forgets everything given so far.
  [[nodiscard]] std::expected<void, std::string> restart();
  // The digest of everything given since the start or the last restart; restart before reusing.
  [[nodiscard]] std::expected<Sha256Digest, std::string> finish();

 private:
  explicit Sha256(void* context) : context_(context) {}
  void* context_ = nullptr;  // libcrypto's EVP_MD_CTX
};

[[nodiscard]] std::expected<Sha256Digest, std::string> sha256(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<Sha256Digest, std::string> sha256(std::string_view text);

// The digest of everything readable from `fd`, from its offset to its end (a read error: its text).
[[nodiscard]] std::expected<Sha256Digest, std::string> sha256_of_file(int fd);

// Lower-case hexadecimal, two digits a byte.
[[nodiscard]] std::string hex(std::span<const std::uint8_t> bytes);

}  // namespace velmorant::crypto

#include "velmorant/crypto/sha256.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "library.hpp"

namespace velmorant::crypto {
namespace {

EVP_MD_CTX* context_of(void* context) { return static_cast<EVP_MD_CTX*>(context); }

// Only reached through a started digest, so the library is loaded.
const Library& loaded() { return **library(); }

}  // namespace

std::expected<Sha256, std::string> Sha256::start() {
  auto lib = library();
  if (!lib) return std::unexpected(lib.error());
  EVP_MD_CTX* context = (*lib)->md_ctx_new();
  if (context == nullptr) return std::unexpected(std::string("SHA-256: no memory for a digest"));
  Sha256 digest(context);
  if (auto started = digest.restart(); !started) return std::unexpected(started.error());
  return digest;
}

Sha256::Sha256(Sha256&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  if (this != &other) {
    if (context_ != nullptr) loaded().md_ctx_free(context_of(context_));
    context_ = std::exchange(other.context_, nullptr);
  }
  return *this;
}

Sha256::~Sha256() {
  if (context_ != nullptr) loaded().md_ctx_free(context_of(context_));
}

std::expected<void, std::string> Sha256::restart() {
  if (context_ == nullptr) return std::unexpected(std::string("SHA-256: the digest was moved away"));
  const Library& lib = loaded();
  if (lib.digest_init(context_of(context_), lib.sha256(), nullptr) != 1) {
    return std::unexpected(std::string("SHA-256: the digest could not start"));
  }
  return {};
}

std::expected<void, std::string> Sha256::update(std::span<const std::uint8_t> bytes) {
  if (context_ == nullptr) return std::unexpected(std::string("SHA-256: the digest was moved away"));
  if (loaded().digest_update(context_of(context_), bytes.data(), bytes.size()) != 1) {
    return std::unexpected(std::string("SHA-256: the digest could not take more bytes"));
  }
  return {};
}

std::expected<void, std::string> Sha256::update(std::string_view text) {
  return update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::expected<Sha256Digest, std::string> Sha256::finish() {
  if (context_ == nullptr) return std::unexpected(std::string("SHA-256: the digest was moved away"));
  Sha256Digest out{};
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (loaded().digest_final(context_of(context_), sum, &size) != 1 || size != out.size()) {
    return std::unexpected(std::string("SHA-256: the digest could not finish"));
  }
  std::memcpy(out.data(), sum, out.size());
  return out;
}

std::expected<Sha256Digest, std::string> sha256(std::span<const std::uint8_t> bytes) {
  auto digest = Sha256::start();
  if (!digest) return std::unexpected(digest.error());
  if (auto fed = digest->update(bytes); !fed) return std::unexpected(fed.error());
  return digest->finish();
}

std::expected<Sha256Digest, std::string> sha256(std::string_view text) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::expected<Sha256Digest, std::string> sha256_of_file(int fd) {
  auto digest = Sha256::start();
  if (!digest) return std::unexpected(digest.error());
  std::vector<std::uint8_t> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    if (n == 0) break;
    if (auto fed = digest->update(std::span(buffer.data(), static_cast<std::size_t>(n))); !fed) {
      return std::unexpected(fed.error());
    }
  }
  return digest->finish();
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace velmorant::crypto

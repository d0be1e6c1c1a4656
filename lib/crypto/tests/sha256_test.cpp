#include "velmorant/crypto/sha256.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include <openssl/evp.h>

#include <random>
#include <vector>

#include "sha256_blocks.hpp"

namespace velmorant::crypto {
namespace {

std::string hex_of(const Sha256Digest& digest) { return hex(digest); }

std::string hex_of(const std::expected<Sha256Digest, std::string>& digest) {
  if (!digest) return "error: " + digest.error();
  return hex(*digest);
}

// The examples of FIPS 180-2, appendix B (https://csrc.nist.gov/publications/detail/fips/180/2/final),
// and the digest of nothing.
struct Vector {
  const char* name;
  std::string message;
  const char* digest;
};

const Vector kVectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"one million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, PublishedVectorsWholeAndPieceByPiece) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(hex_of(sha256(v.message)), v.digest);

    // Pieces of uneven sizes, after a restart that forgets what came before.
    Sha256 digest;
    digest.update(std::string_view("not part of the message"));
    digest.restart();
    std::string_view rest = v.message;
    for (std::size_t piece = 1; !rest.empty(); piece = piece * 3 + 1) {
      const std::size_t n = std::min(piece, rest.size());
      digest.update(rest.substr(0, n));
      rest.remove_prefix(n);
    }
    EXPECT_EQ(hex_of(digest.finish()), v.digest);
  }
}

TEST(Sha256, AFileIsDigestedFromItsOffsetToItsEnd) {
  char dir_template[] = "/tmp/velmorant-sha256-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::filesystem::path dir = dir_template;
  const std::filesystem::path file = dir / "message";
  // More than one read's worth, so the digest spans reads.
  const std::string body = std::string(3 << 20, 'a') + "abc";
  {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
    ::close(fd);
  }
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(hex_of(sha256_of_file(fd)), hex_of(sha256(body)));
  ASSERT_EQ(::lseek(fd, static_cast<off_t>(body.size() - 3), SEEK_SET), static_cast<off_t>(body.size() - 3));
  EXPECT_EQ(hex_of(sha256_of_file(fd)), kVectors[1].digest);
  ::close(fd);

  // A descriptor that cannot be read gives the reason, not the digest of nothing.
  const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const auto refused = sha256_of_file(folder);
  ::close(folder);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), std::strerror(EISDIR));
  std::filesystem::remove_all(dir);
}

// libcrypto's SHA-256 of `bytes`, the reference the digest here is held to.
std::string reference_hex(std::span<const std::uint8_t> bytes) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), sum, &size, EVP_sha256(), nullptr) != 1) return "libcrypto failed";
  return hex(std::span<const std::uint8_t>(sum, size));
}

std::string compress_hex(blocks::Compress compress, std::span<const std::uint8_t> bytes) {
  // The message padded by hand, so that the block function alone is under test.
  std::vector<std::uint8_t> padded(bytes.begin(), bytes.end());
  padded.push_back(0x80);
  while (padded.size() % 64 != 56) padded.push_back(0);
  const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
  for (int i = 7; i >= 0; --i) padded.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  blocks::State state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  compress(state, padded.data(), padded.size() / 64);
  Sha256Digest out{};
  for (std::size_t i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(state[i] >> (24 - 8 * j));
  }
  return hex(out);
}

// Every length around the block and padding edges, and longer random messages, fed whole and in
// random pieces: the same digest as libcrypto's, by both block functions (the extension form
// where this processor has it).
TEST(Sha256, EveryLengthAgreesWithLibcryptoInBothForms) {
  std::mt19937_64 random(20261229);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (std::size_t n : {511u, 512u, 513u, 4095u, 4096u, 65537u, 1000003u}) lengths.push_back(n);
  const blocks::Compress extension = blocks::extension_form();
  if (extension == nullptr) std::cout << "this processor has no SHA extensions: the portable form only\n";
  for (const std::size_t n : lengths) {
    SCOPED_TRACE(n);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    const std::string want = reference_hex(bytes);
    EXPECT_EQ(hex_of(sha256(bytes)), want);
    EXPECT_EQ(compress_hex(&blocks::compress_portable, bytes), want);
    if (extension != nullptr) EXPECT_EQ(compress_hex(extension, bytes), want);

    Sha256 pieces;
    std::span<const std::uint8_t> rest(bytes);
    while (!rest.empty()) {
      const std::size_t piece = std::min<std::size_t>(rest.size(), random() % 150);
      pieces.update(rest.first(piece));
      rest = rest.subspan(piece);
    }
    EXPECT_EQ(hex_of(pieces.finish()), want);
  }
}

}  // namespace
}  // namespace velmorant::crypto

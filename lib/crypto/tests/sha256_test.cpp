#include "velmorant/crypto/sha256.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "library.hpp"
#include "velmorant/testing/library_refusals.hpp"

namespace velmorant::crypto {
namespace {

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
    auto digest = Sha256::start();
    ASSERT_TRUE(digest.has_value()) << digest.error();
    ASSERT_TRUE(digest->update(std::string_view("not part of the message")).has_value());
    ASSERT_TRUE(digest->restart().has_value());
    std::string_view rest = v.message;
    for (std::size_t piece = 1; !rest.empty(); piece = piece * 3 + 1) {
      const std::size_t n = std::min(piece, rest.size());
      ASSERT_TRUE(digest->update(rest.substr(0, n)).has_value());
      rest.remove_prefix(n);
    }
    EXPECT_EQ(hex_of(digest->finish()), v.digest);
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

TEST(Sha256, ALibraryThatIsNotLibcryptoIsRefusedWithItsName) {
  velmorant::testing::expect_other_libraries_refused([](const char* soname) { return load(soname); }, "digest library",
                                                    "EVP_MD_CTX_new");
}

}  // namespace
}  // namespace velmorant::crypto

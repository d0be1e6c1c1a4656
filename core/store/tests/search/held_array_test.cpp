#include "velmorant/store/search/held_array.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/runtime_support.hpp"

namespace velmorant {
namespace {

using search::HeldArray;
using search::detail::HeldRegion;

constexpr std::uint64_t kAt = HeldRegion::alignment();

// A file with 1,000 words at kAt (word i holds i * 3), bytes of other sections before and after.
class HeldArrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::int64_t> words(kAt / 8 + 1000 + 100, -7);
    for (std::size_t i = 0; i < 1000; ++i) words[kAt / 8 + i] = static_cast<std::int64_t>(i) * 3;
    std::ofstream(file_, std::ios::binary)
        .write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 8));
    fd_ = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }
  std::vector<char> contents() const {
    std::ifstream in(file_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  runtime_testing::TempDir tmp_;
  std::filesystem::path file_ = tmp_.path() / "sections";
  int fd_ = -1;
};

// The mapped values are the file's; changes, growth past the mapped room, copies and the values
// after a shrink and a regrowth are the array's own, and the file never changes.
TEST_F(HeldArrayTest, AMappedSectionReadsAsTheFileAndChangesStayInMemory) {
  const auto before = contents();
  auto mapped = HeldArray<std::int64_t>::map(fd_, kAt, 1000);
  ASSERT_TRUE(mapped);
  HeldArray<std::int64_t>& a = *mapped;
  ASSERT_EQ(a.size(), 1000u);
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(a[999], 2997);
  EXPECT_EQ(a.bytes().size(), 8000u);

  const HeldArray<std::int64_t> copy = a;
  a[10] = 42;
  a.pop_back();
  a.resize(1002);  // values past the old end read as zero, not the file's next section
  EXPECT_EQ(a[999], 0);
  EXPECT_EQ(a[1001], 0);
  const std::size_t room = a.capacity();
  while (a.size() <= room) a.push_back(static_cast<std::int64_t>(a.size()));
  EXPECT_GT(a.capacity(), room);
  EXPECT_EQ(a[10], 42);
  EXPECT_EQ(a[998], 2994);
  EXPECT_EQ(a[a.size() - 1], static_cast<std::int64_t>(a.size() - 1));

  EXPECT_EQ(copy.size(), 1000u);
  EXPECT_EQ(copy[10], 30);
  EXPECT_EQ(copy[999], 2997);
  EXPECT_FALSE(copy == a);
  EXPECT_TRUE(copy == *HeldArray<std::int64_t>::map(fd_, kAt, 1000));
  EXPECT_EQ(contents(), before);
}

// A section the map cannot take is refused, so the caller reads it instead; an empty one maps.
TEST_F(HeldArrayTest, OnlyAlignedSectionsMap) {
  EXPECT_FALSE(HeldArray<std::int64_t>::map(fd_, kAt + 8, 10));
  EXPECT_FALSE(HeldArray<std::int64_t>::map(-1, kAt, 10));
  auto none = HeldArray<std::int64_t>::map(fd_, kAt, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  none->push_back(5);
  EXPECT_EQ((*none)[0], 5);

  HeldArray<std::int64_t> own{1, 2, 3};
  HeldArray<std::int64_t> moved = std::move(own);
  EXPECT_TRUE(own.empty());  // NOLINT(bugprone-use-after-move): a moved-from array is empty
  EXPECT_EQ(moved.size(), 3u);
  own = moved;
  EXPECT_TRUE(own == moved);
}

}  // namespace
}  // namespace velmorant

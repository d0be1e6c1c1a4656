#include "velmorant/models/app_number.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "settings_env.hpp"

namespace velmorant::models {
namespace {

TEST(AppNumber, GroupsTheUnitedStatesWayWhateverTheLocale) {
  testing::ScopedDateSettings settings("UTC", "de_DE.UTF-8");
  ::setenv("LANG", "fr_FR.UTF-8", 1);
  EXPECT_EQ(AppNumber::text(std::int64_t{1234567}), "1,234,567");
  EXPECT_EQ(AppNumber::text(0), "0");
  EXPECT_EQ(AppNumber::text(-1234), "-1,234");
  EXPECT_EQ(AppNumber::text(999u), "999");
  EXPECT_EQ(AppNumber::text(std::uint8_t{200}), "200");
  EXPECT_EQ(AppNumber::text(std::numeric_limits<std::int64_t>::min()), "-9,223,372,036,854,775,808");
  EXPECT_EQ(AppNumber::text(std::numeric_limits<std::uint64_t>::max()), "18,446,744,073,709,551,615");
}

TEST(AppNumber, ByteCountsInFileStyle) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "Zero KB"},
      {1, "1 byte"},
      {2, "2 bytes"},
      {999, "999 bytes"},
      {1000, "1 KB"},
      {1499, "1 KB"},
      {1500, "2 KB"},
      {999'499, "999 KB"},
      {999'500, "1 MB"},
      {1'000'000, "1 MB"},
      {1'250'000, "1.3 MB"},
      {1'049'999, "1 MB"},
      {12'340'000, "12.3 MB"},
      {999'949'999, "999.9 MB"},
      {999'950'000, "1 GB"},
      {1'500'000'000, "1.5 GB"},
      {1'234'567'890, "1.23 GB"},
      {1'205'000'000, "1.21 GB"},
      {1'234'567'890'123, "1,234.57 GB"},
      {std::numeric_limits<std::uint64_t>::max(), "18,446,744,073.71 GB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(AppNumber::byteCountText(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace velmorant::models

#include "velmorant/crypto/random_bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace velmorant::crypto {
namespace {

bool all_equal(const std::vector<std::uint8_t>& bytes) {
  return std::adjacent_find(bytes.begin(), bytes.end(), std::not_equal_to<>()) == bytes.end();
}

TEST(RandomBytes, FillsEveryByteOfTheRequest) {
  std::vector<std::uint8_t> none;
  EXPECT_TRUE(random_bytes(none).has_value());

  std::vector<std::uint8_t> first(32, 0);
  std::vector<std::uint8_t> second(32, 0);
  ASSERT_TRUE(random_bytes(first).has_value());
  ASSERT_TRUE(random_bytes(second).has_value());
  EXPECT_FALSE(all_equal(first));
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace velmorant::crypto

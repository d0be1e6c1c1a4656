// CoreError on the wire: case numbers by case name, the Parts' byte vectors, bad case numbers.
#include <gtest/gtest.h>

#include <vector>

#include "abi/custom/core_error.hpp"

namespace velmorant::abi {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The bytes are copied out because the span points into the buffer that `owned` holds only until
// the return.
Bytes lowered(const CoreError& error) {
  OwnedBuffer owned(lower(error));
  auto span = owned.bytes();
  return Bytes(span.begin(), span.end());
}

TEST(CoreErrorWire, EachCaseHasItsNumberAndFields) {
  // The last row's count, 2 to the 40th, does not fit the four-byte field. It is written as the
  // largest value; keeping the low 32 bits would have given 0.
  const std::vector<std::pair<CoreError, Bytes>> cases = {
      {CoreError::store("db"), {0, 0, 0, 1, 0, 0, 0, 2, 'd', 'b'}},
      {CoreError::invalid_argument("x"), {0, 0, 0, 2, 0, 0, 0, 1, 'x'}},
      {CoreError::not_configured("ai"), {0, 0, 0, 3, 0, 0, 0, 2, 'a', 'i'}},
      {CoreError::not_found(), {0, 0, 0, 4}},
      {CoreError::unsynced_changes(3), {0, 0, 0, 5, 0, 0, 0, 3}},
      {CoreError::unsynced_changes(1ull << 40), {0, 0, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& [error, bytes] : cases) {
    EXPECT_EQ(lowered(error), bytes) << error;
    auto back = try_lift<CoreError>(std::span<const std::uint8_t>(bytes));
    ASSERT_TRUE(back) << error;
    // Kind and message are compared but not the count, since the clamped one cannot come back as
    // it was.
    EXPECT_EQ(back->kind, error.kind);
    EXPECT_EQ(back->message, error.message);
  }
}

// Four 0xFF bytes are reported as -1, so the number is read as signed. The last row has a valid
// case 5 but only two of its field's four bytes.
TEST(CoreErrorWire, CaseNumbersOutsideOneToFiveAreRefused) {
  for (const auto& [bytes, text] : std::vector<std::pair<Bytes, std::string>>{
           {{0, 0, 0, 0}, "Invalid CoreError enum value: 0"},
           {{0, 0, 0, 6}, "Invalid CoreError enum value: 6"},
           {{0xFF, 0xFF, 0xFF, 0xFF}, "Invalid CoreError enum value: -1"},
           {{0, 0, 0, 5, 0, 0}, "not enough bytes remaining in buffer (2 < 4)"}}) {
    auto lifted = try_lift<CoreError>(std::span<const std::uint8_t>(bytes));
    ASSERT_FALSE(lifted);
    EXPECT_EQ(lifted.error().message, text);
  }
}

}  // namespace
}  // namespace velmorant::abi

// The wire format's reader and writer: byte vectors, every failure text, bounded reservations.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "abi/converter.hpp"

namespace velmorant::abi {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of_buffer(ByteBuffer buffer) {
  OwnedBuffer owned(buffer);
  auto span = owned.bytes();
  return Bytes(span.begin(), span.end());
}

template <class T>
std::string lift_message(const Bytes& bytes) {
  auto lifted = try_lift<T>(std::span<const std::uint8_t>(bytes));
  return lifted ? std::string("ok") : lifted.error().message;
}

TEST(Wire, WritesBigEndianValuesAndCounts) {
  WireWriter out;
  out.write<std::int32_t>(5);
  out.write<std::uint32_t>(3);
  Converter<std::string>::write(out, "abc");
  out.write<double>(1.0);
  EXPECT_EQ(bytes_of_buffer(out.into_buffer()),
            (Bytes{0, 0, 0, 5, 0, 0, 0, 3, 0, 0, 0, 3, 0x61, 0x62, 0x63, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
}

TEST(Wire, WriterGrowsToEightThenDoublesOrFitsTheAppend) {
  WireWriter out;
  const std::uint8_t three[3] = {1, 2, 3};
  out.append(three, 3);
  EXPECT_EQ(out.capacity(), 8u);
  const std::uint8_t five[5] = {};
  out.append(five, 5);
  EXPECT_EQ(out.capacity(), 8u);
  const std::uint8_t four[4] = {};
  out.append(four, 4);
  EXPECT_EQ(out.capacity(), 16u);
  WireWriter other;
  const std::uint8_t eight[8] = {};
  other.append(eight, 8);
  const std::uint8_t twenty[20] = {};
  other.append(twenty, 20);
  EXPECT_EQ(other.capacity(), 28u);
  ByteBuffer buffer = other.into_buffer();
  EXPECT_EQ(buffer.capacity, 28u);
  EXPECT_EQ(buffer.len, 28u);
  free_buffer(buffer);
}

TEST(Wire, AStringAloneIsItsBareBytesAndAnEmptyOneHasNoLength) {
  EXPECT_EQ(bytes_of_buffer(lower(std::string("hi"))), (Bytes{0x68, 0x69}));
  ByteBuffer empty = lower(std::string());
  EXPECT_EQ(empty.len, 0u);
  EXPECT_EQ(empty.capacity, 0u);
  EXPECT_NE(empty.data, nullptr);
  free_buffer(empty);
}

TEST(Wire, ANumberLoweredAloneGetsAnEightByteBuffer) {
  ByteBuffer buffer = lower(std::int32_t{2});
  EXPECT_EQ(buffer.len, 4u);
  EXPECT_EQ(buffer.capacity, 8u);
  EXPECT_EQ(bytes_of_buffer(buffer), (Bytes{0, 0, 0, 2}));
}

struct FailureCase {
  const char* name;
  Bytes bytes;
  std::string expected;
};

TEST(Wire, OptionalIntegerAloneFailuresHaveTheirExactTexts) {
  const std::vector<FailureCase> cases = {
      {"absent", {0}, "ok"},
      {"present", {1, 0, 0, 0, 0, 0, 0, 0, 7}, "ok"},
      {"short value", {1, 0, 0, 0, 0}, "not enough bytes remaining in buffer (4 < 8)"},
      {"junk after absent", {0, 9}, "junk data left in buffer after lifting (count: 1)"},
      {"tag 2", {2}, "unexpected tag byte for Option"},
      {"empty", {}, "not enough bytes remaining in buffer (0 < 1)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lift_message<std::optional<std::int64_t>>(c.bytes), c.expected) << c.name;
  }
  EXPECT_EQ(*try_lift<std::optional<std::int64_t>>(std::span<const std::uint8_t>(cases[1].bytes)), 7);
}

TEST(Wire, StringsInsideBuffersAreCountedAndCheckedAsUtf8) {
  const std::vector<FailureCase> cases = {
      {"hi", {1, 0, 0, 0, 2, 0x68, 0x69}, "ok"},
      {"count before bytes", {1, 0x68, 0x69}, "not enough bytes remaining in buffer (2 < 4)"},
      {"short string", {1, 0, 0, 0, 3, 0x61, 0x62}, "not enough bytes remaining in buffer (2 < 3)"},
      {"FF", {1, 0, 0, 0, 1, 0xFF}, "invalid utf-8 sequence of 1 bytes from index 0"},
      {"E2 82 at end", {1, 0, 0, 0, 2, 0xE2, 0x82}, "incomplete utf-8 byte sequence from index 0"},
      {"61 C3", {1, 0, 0, 0, 2, 0x61, 0xC3}, "incomplete utf-8 byte sequence from index 1"},
      {"surrogate", {1, 0, 0, 0, 3, 0xED, 0xA0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},
      {"bad third", {1, 0, 0, 0, 3, 0xE2, 0x82, 0x41}, "invalid utf-8 sequence of 2 bytes from index 0"},
      {"bad fourth", {1, 0, 0, 0, 4, 0xF0, 0x9F, 0x98, 0x41}, "invalid utf-8 sequence of 3 bytes from index 0"},
      {"negative count", {1, 0xFF, 0xFF, 0xFF, 0xFF}, "number too small to fit in target type"},
  };
  for (const auto& c : cases) EXPECT_EQ(lift_message<std::optional<std::string>>(c.bytes), c.expected) << c.name;
}

TEST(Wire, AStringPassedAloneIsCheckedLikeANestedOne) {
  EXPECT_EQ(lift_message<std::string>(Bytes{0xFF}), "invalid utf-8 sequence of 1 bytes from index 0");
  EXPECT_EQ(lift_message<std::string>(Bytes{0x61, 0xC3}), "incomplete utf-8 byte sequence from index 1");
  EXPECT_EQ(*try_lift<std::string>(std::span<const std::uint8_t>(Bytes{0xC3, 0xA9})), "\xC3\xA9");
}

TEST(Wire, SequenceCountsAreBoundedByTheBytesLeft) {
  const std::vector<FailureCase> cases = {
      {"count 0", {0, 0, 0, 0}, "ok"},
      {"one item too many", {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1}, "not enough bytes remaining in buffer (0 < 8)"},
      {"huge count", {0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 1},
       "not enough bytes remaining in buffer (0 < 8)"},
      {"negative count", {0x80, 0, 0, 0}, "number too small to fit in target type"},
      {"junk", {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 9}, "junk data left in buffer after lifting (count: 1)"},
      {"short item", {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}, "not enough bytes remaining in buffer (7 < 8)"},
  };
  for (const auto& c : cases) EXPECT_EQ(lift_message<std::vector<std::int64_t>>(c.bytes), c.expected) << c.name;
}

TEST(Wire, ByteStringsRunOutOneByteAtATime) {
  EXPECT_EQ(lift_message<std::vector<std::uint8_t>>(Bytes{0, 0, 0, 3, 1, 2}),
            "not enough bytes remaining in buffer (0 < 1)");
  EXPECT_EQ(lift_message<std::vector<std::uint8_t>>(Bytes{0x7F, 0xFF, 0xFF, 0xFF}),
            "not enough bytes remaining in buffer (0 < 1)");
  EXPECT_EQ(lift_message<std::vector<std::uint8_t>>(Bytes{0xFF, 0xFF, 0xFF, 0xFE}),
            "number too small to fit in target type");
  auto ok = try_lift<std::vector<std::uint8_t>>(std::span<const std::uint8_t>(Bytes{0, 0, 0, 2, 7, 8}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (Bytes{7, 8}));
}

TEST(Wire, BooleansAreZeroOrOne) {
  EXPECT_EQ(lift_message<bool>(Bytes{2}), "unexpected byte for Boolean");
  EXPECT_EQ(lift_message<bool>(Bytes{1}), "ok");
  EXPECT_EQ(lift_bool(2).error().message, "unexpected byte for Boolean");
  EXPECT_TRUE(*lift_bool(1));
}

TEST(Wire, CaseNumbersOutsideTheCasesNameTheType) {
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {{0, 0, 0, 6}, "Invalid AccountColour enum value: 6"},
      {{0, 0, 0, 0}, "Invalid AccountColour enum value: 0"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "Invalid AccountColour enum value: -1"},
      {{0, 0, 0}, "not enough bytes remaining in buffer (3 < 4)"},
  };
  for (const auto& [bytes, expected] : cases) {
    WireReader in(bytes);
    auto number = in.read_case(5, "AccountColour");
    ASSERT_FALSE(number);
    EXPECT_EQ(number.error().message, expected);
  }
  Bytes fifth{0, 0, 0, 5};
  WireReader in(fifth);
  EXPECT_EQ(*in.read_case(5, "AccountColour"), 5);
}

TEST(Wire, RoundTripsNestedValues) {
  const std::vector<std::optional<std::vector<std::string>>> value = {std::nullopt, std::vector<std::string>{"a", "\xC3\xA9", ""}};
  ByteBuffer buffer = lower(value);
  auto back = try_lift<std::vector<std::optional<std::vector<std::string>>>>(buffer);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, value);
}

}  // namespace
}  // namespace velmorant::abi

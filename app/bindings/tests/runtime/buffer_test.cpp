/*
 * Pins the byte format of the basic converters, the errors for malformed input, the repair of
 * ill-formed UTF-8 and the release of core buffers. A round trip through encode and lift would
 * miss a mistake made alike in writing and reading, so other tests compare literal bytes. The
 * fixture resets the shared fake core before each test and expects no live buffer after it, which
 * also covers the lifts that fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_core.hpp"
#include "velmorant/bindings/runtime/converters.hpp"

namespace velmorant::bindings {
namespace {

using testing::fakeCore;
using Raw = std::vector<std::uint8_t>;

class Buffers : public ::testing::Test {
 protected:
  void SetUp() override { fakeCore().reset(); }
  void TearDown() override { EXPECT_EQ(fakeCore().live(), 0u) << "a core buffer was not released"; }

  // The new core buffer belongs to the lift from here on, so a test that calls this must not free
  // anything.
  template <class T>
  std::expected<T, BindingError> lift(const Raw& bytes) {
    return liftFromBuffer<T>(fakeCore().buffer(bytes));
  }
  template <class T>
  Raw encode(const T& value) {
    BufferWriter writer;
    Converter<T>::write(writer, value);
    return Raw(writer.bytes().begin(), writer.bytes().end());
  }
};

TEST_F(Buffers, ReadsThatRunOutLeaveTheOffsetWhereItWas) {
  Raw bytes{1, 2, 3};
  BufferReader reader(bytes);
  ASSERT_EQ(*reader.readByte(), 1);
  // Two bytes remain, and these reads ask for four, eight and three. If a failed read had used up
  // any, the offset of 1 and the two-byte read below would not hold.
  EXPECT_EQ(reader.readInt32().error(), BindingError::bufferOverflow());
  EXPECT_EQ(reader.readInt64().error(), BindingError::bufferOverflow());
  EXPECT_EQ(reader.readBytes(3).error(), BindingError::bufferOverflow());
  EXPECT_EQ(reader.offset(), 1u);
  EXPECT_EQ(reader.readBytes(2)->size(), 2u);
  EXPECT_EQ(reader.readByte().error(), BindingError::bufferOverflow());
  EXPECT_EQ(reader.offset(), 3u);
}

TEST_F(Buffers, EncodingsAreBigEndianWithCountsAndTags) {
  // Tag 1 for a present value, a four-byte count, then the text. An absent value is the single tag
  // 0.
  EXPECT_EQ(encode(std::optional<std::string>("abc")), (Raw{1, 0, 0, 0, 3, 'a', 'b', 'c'}));
  EXPECT_EQ(encode(std::optional<std::string>()), Raw{0});
  EXPECT_EQ(encode(std::vector<std::int32_t>{1, 2}), (Raw{0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2}));
  EXPECT_EQ(encode(std::string()), (Raw{0, 0, 0, 0}));
  EXPECT_EQ(encode(std::int64_t{-2}), (Raw{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
  // The bits of 1.0f are 0x3F800000, sent highest byte first.
  EXPECT_EQ(encode(1.0f), (Raw{0x3F, 0x80, 0, 0}));
  EXPECT_EQ(encode(true), Raw{1});
  EXPECT_EQ(encode(Bytes{9, 8}), (Raw{0, 0, 0, 2, 9, 8}));
}

TEST_F(Buffers, ValuesRoundTrip) {
  // The empty string and the absent one must stay apart: the first is tag 1 with a count of 0, the
  // second just tag 0.
  std::vector<std::optional<std::string>> texts{"", std::nullopt, "naïve ✓", "x"};
  EXPECT_EQ(*lift<decltype(texts)>(encode(texts)), texts);
  std::vector<std::vector<float>> grid{{1.5f, -0.0f}, {}, {INFINITY}};
  EXPECT_EQ(*lift<decltype(grid)>(encode(grid)), grid);
  EXPECT_EQ(*lift<std::uint64_t>(encode(~std::uint64_t{0})), ~std::uint64_t{0});
  EXPECT_EQ(*lift<std::int32_t>(encode(std::int32_t{-7})), -7);
  EXPECT_EQ(*lift<double>(encode(-2.25)), -2.25);
  EXPECT_EQ(*lift<Bytes>(encode(Bytes{0, 255, 7})), (Bytes{0, 255, 7}));
}

struct BadBuffer {
  const char* name;
  Raw bytes;
  BindingError expected;
};

TEST_F(Buffers, MalformedBuffersFailWithTheirBindingError) {
  // Each case is read as a tag, a four-byte count and text. In the first, count 1 covers the 'a'
  // and a byte is left over; in the second, count 2 finds one byte. The count 0xFFFFFFFF is -1
  // when signed and has its own error, while 0x7FFFFFFF is positive and merely larger than what
  // remains.
  const BadBuffer cases[] = {
      {"one byte more", {1, 0, 0, 0, 1, 'a', 0}, BindingError::incompleteData()},
      {"one byte less", {1, 0, 0, 0, 2, 'a'}, BindingError::bufferOverflow()},
      {"optional tag 2", {2, 0, 0, 0, 0}, BindingError::unexpectedOptionalTag()},
      {"empty buffer", {}, BindingError::bufferOverflow()},
      {"negative count", {1, 0xFF, 0xFF, 0xFF, 0xFF}, BindingError::negativeCount()},
      {"count past the bytes", {1, 0x7F, 0xFF, 0xFF, 0xFF, 'a'}, BindingError::bufferOverflow()},
  };
  for (const auto& c : cases) {
    auto lifted = lift<std::optional<std::string>>(c.bytes);
    ASSERT_FALSE(lifted.has_value()) << c.name;
    EXPECT_EQ(lifted.error(), c.expected) << c.name;
  }
}

TEST_F(Buffers, AHugeSequenceCountFailsBeforeReservingAnything) {
  // 0x7FFFFFFF strings need at least 4 bytes each; 8 bytes remain.
  auto lifted = lift<std::vector<std::string>>({0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(lifted.error(), BindingError::bufferOverflow());
  // A zero count with nothing after it is a valid empty list, so the check on the remaining bytes
  // must let it through.
  auto empty = lift<std::vector<std::string>>({0, 0, 0, 0});
  EXPECT_TRUE(empty->empty());
}

TEST_F(Buffers, ABooleanByteOtherThanZeroReadsAsTrue) {
  EXPECT_TRUE(*lift<bool>({2}));
  EXPECT_FALSE(*lift<bool>({0}));
  // Outside a buffer a boolean travels as a number; a nonzero one such as -1 reads as true, but
  // lowering writes 1.
  EXPECT_TRUE(*TopLevel<bool>::lift(-1));
  EXPECT_EQ(TopLevel<bool>::lower(true), 1);
}

struct Utf8Case {
  const char* name;
  Raw bytes;
  std::string text;
};

TEST_F(Buffers, IllFormedUtf8IsRepairedOneReplacementPerBadSequence) {
  // The UTF-8 form of the replacement character U+FFFD.
  const std::string r = "\xEF\xBF\xBD";
  // The marks depend on how far a sequence could still become valid. E2 82 starts a real
  // three-byte character, so the pair gets one mark. E0 80 starts none, so E0 80 80 gets three. In
  // C3 28 only the C3 is bad, and 28 survives as "(".
  const Utf8Case cases[] = {
      {"C3 28", {0xC3, 0x28}, r + "("},
      {"valid four bytes", {0xF0, 0x9F, 0x98, 0x80}, "\xF0\x9F\x98\x80"},
      {"overlong two bytes", {0xC0, 0xAF}, r + r},
      {"overlong three bytes", {0xE0, 0x80, 0x80}, r + r + r},
      {"surrogate", {0xED, 0xA0, 0x80}, r + r + r},
      {"past U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, r + r + r + r},
      {"cut short at the end", {'a', 0xE2, 0x82}, "a" + r},
      {"lone continuation", {0x80, 'b'}, r + "b"},
      {"0xFF", {0xFF}, r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repairUtf8(c.bytes), c.text) << c.name;
    // The count fits in the lowest byte because each case is far shorter than 256 bytes.
    Raw inBuffer{0, 0, 0, static_cast<std::uint8_t>(c.bytes.size())};
    inBuffer.insert(inBuffer.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(*lift<std::string>(inBuffer), c.text) << c.name;
  }
}

TEST_F(Buffers, TopLevelStringsAreBareBytesAndANullBufferIsEmpty) {
  auto lowered = TopLevel<std::string>::lower("abc");
  // Three bytes and not seven: at top level the buffer's own length replaces the four-byte count.
  EXPECT_EQ(lowered.len, 3u);
  // The lift releases the lowered buffer, so it must not be used or freed after this.
  EXPECT_EQ(*TopLevel<std::string>::lift(lowered), "abc");
  int freedBefore = fakeCore().buffersFreed;
  EXPECT_EQ(*TopLevel<std::string>::lift(VelmorantByteBuffer{}), "");
  EXPECT_EQ(fakeCore().buffersFreed, freedBefore + 1) << "the null buffer is still released";
}

TEST_F(Buffers, ZeroBytesGiveAnEmptyBufferWithData) {
  auto empty = ByteBuffer::fromBytes({});
  EXPECT_EQ(empty.len, 0u);
  EXPECT_EQ(empty.capacity, 0u);
  // A non-null pointer distinguishes this empty buffer from the all-zero one.
  EXPECT_NE(empty.data, nullptr);
  // No lift takes this buffer over, so the test has to free it for TearDown to pass.
  ByteBuffer::free(empty);
}

TEST_F(Buffers, ALiftReleasesItsBufferAlsoWhenItFails) {
  int freedBefore = fakeCore().buffersFreed;
  // Five bytes fail after the integer has been read, two bytes fail during the read. The count
  // below rises by exactly one for each, so neither path skips the release or repeats it.
  EXPECT_FALSE(lift<std::int32_t>({0, 0, 0, 1, 9}).has_value());
  EXPECT_FALSE(lift<std::int32_t>({0, 0}).has_value());
  EXPECT_EQ(fakeCore().buffersFreed, freedBefore + 2);
}

}  // namespace
}  // namespace velmorant::bindings

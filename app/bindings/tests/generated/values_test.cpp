/*
 * Pins how generated values turn into bytes and back: exact encodings, rejected input, round
 * trips, descriptions, equality and hashes. A value goes through encode into a plain byte vector,
 * and decode puts such bytes into a buffer of the shared fake core and lifts a value out of it.
 * The fixture resets that core before each test and expects no live buffer afterwards, so a decode
 * that kept its buffer would fail the test even with the right value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/fake_core.hpp"
#include "velmorant/bindings/converters.hpp"

namespace velmorant::bindings {
namespace {

using testing::fakeCore;
using Raw = std::vector<std::uint8_t>;

// The bytes are copied out because the writer, which holds them, ends with this call.
template <class T>
Raw encode(const T& value) {
  BufferWriter writer;
  Converter<T>::write(writer, value);
  return Raw(writer.bytes().begin(), writer.bytes().end());
}

// Makes a new core buffer on each call. The lift has to release it on failure too, since nothing
// here does.
template <class T>
std::expected<T, BindingError> decode(const Raw& bytes) {
  return liftFromBuffer<T>(fakeCore().buffer(bytes));
}

// A fixed value with edges in it: a negative id, a title with a three-byte character, an empty
// tag, an empty inner list, the bytes 0 and 255, and an absent optional.
Note sampleNote() {
  Note note;
  note.id = -5;
  note.title = "Quarterly ✓";
  note.inline_ = true;
  note.colour = Colour::blue;
  note.shape = Shape{Shape::Polygon{{{1, 2}, {-3, 4}}, "tri"}};
  note.tags = {"a", ""};
  note.scores = std::vector<std::vector<float>>{{0.5f}, {}};
  note.data = {0, 255};
  note.seen = std::nullopt;
  note.level = 9;
  return note;
}

// Values made from a seed: every field and case reached across seeds.
Note randomNote(std::mt19937_64& random) {
  // Gives 0 to n - 1, so n must be positive.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); };
  auto text = [&] {
    std::string out;
    // The length is drawn once, in the initialiser, so the text has 0 to 5 letters.
    for (int i = pick(6); i > 0; --i) out += static_cast<char>('a' + pick(26));
    return out;
  };
  Note note;
  note.id = static_cast<std::int64_t>(random());
  note.title = text();
  note.inline_ = pick(2) == 1;
  note.colour = static_cast<Colour>(pick(3));
  switch (pick(3)) {
    case 0: note.shape = Shape{Shape::Dot{}}; break;
    // The quotient is always finite. A NaN would differ from itself and fail the round trip.
    case 1: note.shape = Shape{Shape::Circle{static_cast<double>(random()) / 7.0}}; break;
    default: {
      Shape::Polygon polygon;
      for (int i = pick(4); i > 0; --i) polygon.points.push_back({pick(100) - 50, pick(100)});
      if (pick(2)) polygon.label = text();
      note.shape = Shape{polygon};
    }
  }
  for (int i = pick(3); i > 0; --i) note.tags.push_back(text());
  if (pick(2)) note.scores = std::vector<std::vector<float>>{{static_cast<float>(pick(1000)) / 3.0f}};
  for (int i = pick(5); i > 0; --i) note.data.push_back(static_cast<std::uint8_t>(random()));
  if (pick(2)) note.seen = random();
  note.level = static_cast<std::uint8_t>(random());
  return note;
}

class GeneratedValues : public ::testing::Test {
 protected:
  void SetUp() override { fakeCore().reset(); }
  void TearDown() override { EXPECT_EQ(fakeCore().live(), 0u); }
};

TEST_F(GeneratedValues, ErrorsAndEnumerationsUseCaseNumbersFromOne) {
  // The case number is a four-byte integer. TooMany is case 3, followed by its count and an
  // optional tag; when the limit is there, the tag is 1 and eight more bytes follow.
  EXPECT_EQ(encode(SampleError{SampleError::NotFound{}}), (Raw{0, 0, 0, 1}));
  EXPECT_EQ(encode(SampleError{SampleError::TooMany{3, std::nullopt}}), (Raw{0, 0, 0, 3, 0, 0, 0, 3, 0}));
  EXPECT_EQ(encode(SampleError{SampleError::TooMany{3, 1}}),
            (Raw{0, 0, 0, 3, 0, 0, 0, 3, 1, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(encode(Colour::red), (Raw{0, 0, 0, 1}));
  EXPECT_EQ(encode(Shape{Shape::Circle{1.0}}), (Raw{0, 0, 0, 2, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(encode(Point{1, -1}), (Raw{0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(GeneratedValues, CaseNumbersOutsideTheCasesFail) {
  // As signed numbers these are 0, 4, -1 and the lowest 32-bit value, so both neighbours of the
  // range 1 to 3 are tried, as well as the sign bit.
  for (Raw number : {Raw{0, 0, 0, 0}, Raw{0, 0, 0, 4}, Raw{0xFF, 0xFF, 0xFF, 0xFF}, Raw{0x80, 0, 0, 0}}) {
    EXPECT_EQ(decode<Colour>(number).error(), BindingError::unexpectedEnumCase());
    EXPECT_EQ(decode<Shape>(number).error(), BindingError::unexpectedEnumCase());
  }
  EXPECT_EQ(decode<SampleError>({0, 0, 0, 6}).error(), BindingError::unexpectedEnumCase());
  EXPECT_EQ(*decode<Colour>({0, 0, 0, 3}), Colour::blue);
}

TEST_F(GeneratedValues, RandomValuesRoundTripForSeveralSeeds) {
  // Fixed seeds repeat the same 400 notes on every run, so the seed in a failure message is enough
  // to reproduce it.
  for (std::uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    std::mt19937_64 random(seed);
    for (int i = 0; i < 50; ++i) {
      Note note = randomNote(random);
      auto back = decode<Note>(encode(note));
      ASSERT_TRUE(back.has_value()) << "seed " << seed;
      EXPECT_EQ(*back, note) << "seed " << seed;
    }
  }
}

TEST_F(GeneratedValues, EveryTruncationAndOneExtraByteFail) {
  Raw whole = encode(sampleNote());
  // The cut stays below the full size, so each prefix lacks at least one byte; cut 0 is the empty
  // buffer.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    auto lifted = decode<Note>(Raw(whole.begin(), whole.begin() + static_cast<long>(cut)));
    ASSERT_FALSE(lifted.has_value()) << "cut at " << cut;
  }
  Raw longer = whole;
  // The note itself reads well here, and the failure comes from the byte left over, hence
  // incompleteData and not an overflow.
  longer.push_back(0);
  EXPECT_EQ(decode<Note>(longer).error(), BindingError::incompleteData());
  EXPECT_EQ(*decode<Note>(whole), sampleNote());
}

TEST_F(GeneratedValues, ErrorsDescribeThemselvesInTheirDebugForm) {
  EXPECT_EQ(SampleError{SampleError::NotFound{}}.description(), "VelmorantCore.SampleError.NotFound");
  EXPECT_EQ(SampleError{SampleError::Failed{"say \"hi\""}}.description(),
            "VelmorantCore.SampleError.Failed(message: \"say \\\"hi\\\"\")");
  EXPECT_EQ((SampleError{SampleError::TooMany{3, std::nullopt}}.description()),
            "VelmorantCore.SampleError.TooMany(count: 3, limit: nil)");
  EXPECT_EQ((SampleError{SampleError::TooMany{3, 1024}}.description()),
            "VelmorantCore.SampleError.TooMany(count: 3, limit: 1024)");
}

TEST_F(GeneratedValues, ValuesCompareAndHashByEveryField) {
  Note a = sampleNote();
  Note b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<Note>{}(a), std::hash<Note>{}(b));
  // Changes a list inside a list inside an optional, so equality has to look all the way down.
  b.scores->at(0).push_back(1.0f);
  EXPECT_NE(a, b);
  Note c = a;
  c.shape = Shape{Shape::Polygon{{{1, 2}, {-3, 4}}, std::nullopt}};
  EXPECT_NE(a, c);
  // The second a is a duplicate, which leaves three notes.
  std::unordered_set<Note> notes{a, b, c, a};
  EXPECT_EQ(notes.size(), 3u);
  std::unordered_set<SampleError> errors{SampleError{SampleError::NotFound{}}, SampleError{SampleError::NotFound{}},
                                         SampleError{SampleError::Failed{""}}};
  EXPECT_EQ(errors.size(), 2u);
  // Unequal values may share a hash in general. This pair asks for more: the case must count, even
  // when the payload is zero.
  EXPECT_NE(std::hash<Shape>{}(Shape{Shape::Dot{}}), std::hash<Shape>{}(Shape{Shape::Circle{0.0}}));
}

}  // namespace
}  // namespace velmorant::bindings

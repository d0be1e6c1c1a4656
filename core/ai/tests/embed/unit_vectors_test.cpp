// The checks of an embedding answer and the scaling to unit length.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velmorant/ai/embed/unit_vectors.hpp"
#include "velmorant/ai/runtime.hpp"

namespace velmorant::ai::embed {
namespace {

// Starts from all zeros and sets the listed places, so with({}) is a full-width zero vector. An
// index must be below size, since v[i] is not checked.
std::vector<float> with(std::initializer_list<std::pair<size_t, float>> values, size_t size = kEmbeddingDims) {
  std::vector<float> v(size, 0.0f);
  for (auto [i, x] : values) v[i] = x;
  return v;
}

TEST(UnitVectors, ScalesToUnitLength) {
  // The length is sqrt(9 + 16) = 5, so 3 and 4 become 0.6 and 0.8.
  auto r = unit_vectors({with({{0, 3.0f}, {5, 4.0f}})}, 1);
  ASSERT_TRUE(r.has_value());
  EXPECT_FLOAT_EQ((*r)[0][0], 0.6f);
  EXPECT_FLOAT_EQ((*r)[0][5], 0.8f);
  // No vectors for no texts is a matching count, so this is a success.
  auto none = unit_vectors({}, 0);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(UnitVectors, RefusesFaultyAnswersWhole) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<std::vector<float>> vectors;
    size_t texts;
    const char* error;
  } cases[] = {
      {"one vector short", {with({{0, 1.0f}})}, 2, "the model returned the wrong number of vectors"},
      {"second vector 769 wide", {with({{0, 1.0f}}), with({{0, 1.0f}}, 769)}, 2,
       "the model returned a vector of the wrong length"},
      {"all zeros", {with({{0, 1.0f}}), with({})}, 2, "the model returned an empty vector"},
      {"infinite", {with({{0, inf}})}, 1, "the model returned an empty vector"},
      {"not a number", {with({{0, std::nanf("")}})}, 1, "the model returned an empty vector"},
      {"subnormal norm", {with({{0, 1e-30f}})}, 1, "the model returned an empty vector"},
  };
  // One bad vector fails the whole call: two rows put a good vector first and still get no value.
  // 1e-30 is not zero, but its square is too small for a float, and it must fail like all zeros.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = unit_vectors(c.vectors, c.texts);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), AiError::failed(c.error));
  }
}

}  // namespace
}  // namespace velmorant::ai::embed

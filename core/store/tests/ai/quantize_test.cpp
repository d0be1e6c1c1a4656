/*
 * Checks that quantize turns a float vector into two parallel forms, one signed byte per element
 * and one packed sign bit per element, and that the error for an inactive model has a fixed kind
 * and text. One-element vectors isolate the rounding and clamping rules; longer ones show the bit
 * order and the packed size.
 */
#include "velmorant/store/ai/quantize.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace velmorant::embeddings {
namespace {

TEST(Quantize, RoundsHalvesAwayFromZeroAndClamps) {
  struct Case {
    const char* name;
    float value;
    float scale;
    std::int8_t int8;
    bool bit;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // 0.25 * 2 = 0.5 must give 1 and -0.5 must give -1, where rounding to even would give 0 for
  // both. The bit follows the input's sign and not the byte: 0.2 gives byte 0 but bit 1, while NaN
  // and both zeros give bit 0.
  const Case cases[] = {
      {"half up", 0.25f, 2.0f, 1, true},
      {"half down", -0.25f, 2.0f, -1, false},
      {"one and a half", 0.75f, 2.0f, 2, true},
      {"below a half", 0.2f, 2.0f, 0, true},
      {"model scale", 0.3f, 400.0f, 120, true},
      {"clamped high", 1.0f, 400.0f, 127, true},
      {"clamped low", -1.0f, 400.0f, -128, false},
      {"infinity", inf, 400.0f, 127, true},
      {"nan", nan, 400.0f, 0, false},
      {"zero", 0.0f, 400.0f, 0, false},
      {"negative zero", -0.0f, 400.0f, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QuantizedVector q = quantize(std::vector<float>{c.value}, c.scale);
    ASSERT_EQ(q.int8.size(), 1u);
    ASSERT_EQ(q.bits.size(), 1u);
    EXPECT_EQ(q.int8[0], c.int8);
    EXPECT_EQ(q.bits[0], c.bit ? 1 : 0);
  }
}

TEST(Quantize, PacksSignBitsLeastSignificantFirst) {
  EXPECT_EQ(quantize({}, 400.0f), QuantizedVector{});

  // Element 1 sets bit 1 of the first byte (0x02); element 8, the ninth, spills into bit 0 of a
  // second byte (0x01).
  std::vector<float> nine(9, -0.5f);
  nine[1] = 0.5f;
  nine[8] = 0.5f;
  const QuantizedVector q = quantize(nine, 2.0f);
  EXPECT_EQ(q.int8, (std::vector<std::int8_t>{-1, 1, -1, -1, -1, -1, -1, -1, 1}));
  EXPECT_EQ(q.bits, (std::vector<std::uint8_t>{0x02, 0x01}));

  const QuantizedVector full = quantize(std::vector<float>(768, 0.01f), 400.0f);
  EXPECT_EQ(full.int8.size(), 768u);
  EXPECT_EQ(full.bits, std::vector<std::uint8_t>(96, 0xFF));
}

TEST(Quantize, InactiveModelError) {
  const CoreError e = model_inactive_error();
  EXPECT_EQ(e.kind, CoreError::Kind::InvalidArgument);
  EXPECT_EQ(e.message, "the embedding model is no longer active");
}

}  // namespace
}  // namespace velmorant::embeddings

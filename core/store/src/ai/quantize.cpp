#include "velmorant/store/ai/quantize.hpp"

#include <cmath>

namespace velmorant::embeddings {
namespace {

// The largest float below one half: adding it with the value's sign and truncating rounds
// halves away from zero without pushing values just below a half over it.
constexpr float kJustBelowHalf = 0.49999997f;

std::int8_t to_int8(float value, float scale) {
  const float scaled = scale * value;
  const float truncated = std::trunc(scaled + std::copysign(kJustBelowHalf, scaled));
  if (std::isnan(truncated)) return 0;
  if (truncated <= -128.0f) return -128;
  if (truncated >= 127.0f) return 127;
  return static_cast<std::int8_t>(truncated);
}

}  // namespace

QuantizedVector quantize(std::span<const float> values, float scale) {
  QuantizedVector out;
  out.int8.reserve(values.size());
  out.bits.assign((values.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float v = values[i];
    out.int8.push_back(to_int8(v, scale));
    if (v > 0.0f) out.bits[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  }
  return out;
}

CoreError model_inactive_error() { return CoreError::invalid_argument("the embedding model is no longer active"); }

}  // namespace velmorant::embeddings

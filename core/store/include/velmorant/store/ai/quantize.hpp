// Embedding vectors in the two stored forms that search by meaning compares: one signed byte
// per value, scaled by the active model's int8 scale, and one sign bit per value.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "velmorant/store/foundation/error.hpp"

namespace velmorant::embeddings {

struct QuantizedVector {
  std::vector<std::int8_t> int8;  // one byte per value, in input order
  // ceil(n / 8) bytes; value i is bit (i mod 8) of byte (i div 8), least significant bit first,
  // set when the value is greater than zero.
  std::vector<std::uint8_t> bits;

  friend bool operator==(const QuantizedVector&, const QuantizedVector&) = default;
};

// Both forms of `values` with `scale` (the model's int8 scale). Values are rounded half away
// from zero and clamped to -128..127; NaN gives 0 and a clear bit. The length is not checked.
[[nodiscard]] QuantizedVector quantize(std::span<const float> values, float scale);

// What storing a vector reports when the model it was made with is no longer the active one.
[[nodiscard]] CoreError model_inactive_error();

}  // namespace velmorant::embeddings

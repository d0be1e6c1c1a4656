/*
 * Checks that a model returned one vector of kEmbeddingDims floats for each text, then scales
 * every vector to length one.
 */
#include "velmorant/ai/embed/unit_vectors.hpp"

#include <cmath>

#include "velmorant/ai/runtime.hpp"

namespace velmorant::ai::embed {

AiResult<std::vector<std::vector<float>>> unit_vectors(std::vector<std::vector<float>> vectors, std::size_t texts) {
  if (vectors.size() != texts) return std::unexpected(AiError::failed("the model returned the wrong number of vectors"));
  for (const auto& v : vectors) {
    if (v.size() != kEmbeddingDims) {
      return std::unexpected(AiError::failed("the model returned a vector of the wrong length"));
    }
  }
  for (auto& v : vectors) {
    float sum = 0.0f;
    for (float x : v) sum += x * x;
    const float norm = std::sqrt(sum);
    // FP_NORMAL refuses a zero, subnormal, infinite or NaN norm before the division; components 3
    // and 4 give norm 5 and become 0.6 and 0.8.
    if (std::fpclassify(norm) != FP_NORMAL) return std::unexpected(AiError::failed("the model returned an empty vector"));
    for (float& x : v) x /= norm;
  }
  return vectors;
}

}  // namespace velmorant::ai::embed

// The checks every embedding runtime applies to what its model returned, and the scaling to unit
// length.
#pragma once

#include <cstddef>
#include <vector>

#include "velmorant/ai/ai_error.hpp"

namespace velmorant::ai::embed {

// One vector per text, each of 768 values with a norm (summed in order in 32-bit floats) that is
// normal and finite; each is divided by its norm. The first fault fails the whole answer: "the
// model returned the wrong number of vectors", "… a vector of the wrong length", "… an empty
// vector".
[[nodiscard]] AiResult<std::vector<std::vector<float>>> unit_vectors(std::vector<std::vector<float>> vectors,
                                                                     std::size_t texts);

}  // namespace velmorant::ai::embed

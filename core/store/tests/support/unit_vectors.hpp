// Synthetic 768-value embeddings for the search-by-meaning tests: a unit vector drawn from a seed.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace velmorant::mail_testing {

inline std::vector<float> unit_vector(std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d;
  std::vector<float> v(768);
  double norm = 0;
  for (float& x : v) {
    x = d(rng);
    norm += static_cast<double>(x) * x;
  }
  for (float& x : v) x = static_cast<float>(x / std::sqrt(norm));
  return v;
}

}  // namespace velmorant::mail_testing

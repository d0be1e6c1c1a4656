// Seeded random choices for the randomised model tests: the same seed gives the same sequence of
// steps, so a failing seed can be replayed.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace velmorant::mail_testing {

class RandomChoices {
 public:
  explicit RandomChoices(unsigned seed) : rng_(seed) {}

  // 0 to n - 1.
  int roll(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return roll(100) < percent; }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[static_cast<std::size_t>(roll(static_cast<int>(v.size())))];
  }
  // Up to `max` picks from `pool`, repeats allowed.
  std::vector<std::string> some(const std::vector<std::string>& pool, int max) {
    std::vector<std::string> out;
    for (int n = roll(max + 1); n > 0; --n) out.push_back(pick(pool));
    return out;
  }
  // The generator itself, for the standard algorithms (std::shuffle).
  std::mt19937& engine() { return rng_; }

 private:
  std::mt19937 rng_;
};

}  // namespace velmorant::mail_testing

// Timing samples a benchmark collects itself (latencies measured while something else runs).
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace velmorant::bench_support {

// The sample at fraction `p` (0 to 1) of the sorted samples, nearest rank; 0 without samples.
inline double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[at];
}

}  // namespace velmorant::bench_support

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "velmorant/platform/perf_report.hpp"

namespace velmorant::platform::Calibration {
namespace {

std::uint64_t uptimeNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

double measure() {
  runWorkload();
  std::vector<double> samples;
  for (int i = 0; i < 7; ++i) {
    const std::uint64_t before = uptimeNanoseconds();
    runWorkload();
    const std::uint64_t after = uptimeNanoseconds();
    samples.push_back(static_cast<double>(after - before) / 1'000'000.0);
  }
  std::sort(samples.begin(), samples.end());
  return PerfStats::percentile(samples, 50);
}

}  // namespace

double runWorkload() {
  std::vector<double> values(1'000'000, 0.0);
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  for (double& value : values) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    value = static_cast<double>(x >> 11);
  }
  std::sort(values.begin(), values.end());
  std::vector<unsigned char> bytes(16'777'216, 0);
  std::uint64_t accumulator = 0x14650fb0739d0383ull;
  for (std::size_t i = 0; i < bytes.size(); i += 64) {
    bytes[i] = static_cast<unsigned char>(i & 0xff);
    accumulator *= 0x100000001b3ull;
  }
  // The byte pass is part of the work even though nothing reads the bytes back.
  asm volatile("" : : "r"(bytes.data()) : "memory");
  const double result = static_cast<double>(accumulator & 1u) + values[500'000];
  consume(result);
  return result;
}

void consume(double x) {
  if (std::isnan(x)) {
    std::fputs("\n", stdout);
  }
}

double milliseconds() {
  static const double value = measure();  // one computation; concurrent first callers wait for it
  return value;
}

}  // namespace velmorant::platform::Calibration

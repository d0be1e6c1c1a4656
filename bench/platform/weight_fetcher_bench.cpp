// The model-weight download over loopback: a 1 GB file from a local HTTP server into a file in
// the temporary folder, with the resident memory sampled while it runs (it must stay flat: every
// chunk goes straight to the file).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/loopback_http.hpp"
#include "velmorant/platform/curl_weight_fetcher.hpp"

namespace {

using velmorant::platform::CurlWeightFetcher;
using velmorant::platform::testing::HttpConnection;
using velmorant::platform::testing::HttpRequest;
using velmorant::platform::testing::LoopbackHttp;

// Times fetches from an HTTP server running in the same process, whose handler sends one repeated
// chunk until the requested size is reached. A second thread polls the resident set every 5 ms and
// keeps the highest value. The baseline is read before that thread starts and the peak after it is
// joined, so the reported growth covers the whole loop and includes the server's memory as well as
// the fetcher's.
long residentKb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  // The second statm field counts pages; with 4096-byte pages, 1000 of them give 4000 KB. If the
  // file cannot be read, the result is 0.
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_WeightFetcherLoopback(benchmark::State& state) {
  const auto total = static_cast<std::uint64_t>(state.range(0));
  const std::string chunk(1 << 20, 'w');
  LoopbackHttp http([&](const HttpRequest&, HttpConnection& c) {
    if (!c.head(200, {"Content-Length: " + std::to_string(total)})) return;
    for (std::uint64_t sent = 0; sent < total;) {
      // The last chunk is shortened to match Content-Length: 1,000,000,000 bytes are 953 full
      // chunks and one of 707,072 bytes.
      const auto n = std::min<std::uint64_t>(chunk.size(), total - sent);
      if (!c.write(std::string_view(chunk.data(), n))) return;
      sent += n;
    }
  });
  const auto file = std::filesystem::temp_directory_path() / ("velmorant-weights-bench-" + std::to_string(::getpid()));
  CurlWeightFetcher fetcher;
  const long before = residentKb();
  std::atomic<bool> done{false};
  std::atomic<long> peak{before};
  std::thread sampler([&] {
    while (!done.load()) {
      // Only this thread writes the peak once it runs, so the separate load and store lose no
      // update.
      peak = std::max(peak.load(), residentKb());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  for (auto _ : state) {
    const auto outcome = fetcher.fetch(http.url("/model.gguf"), file.string(), 0, total, {});
    if (!outcome) state.SkipWithError("the fetch failed");
    // Deleting stays out of the timing, and each iteration starts with no file at the path.
    state.PauseTiming();
    std::filesystem::remove(file);
    state.ResumeTiming();
  }
  // The sampler loops until this is set, so joining first would never return.
  done = true;
  sampler.join();
  state.SetBytesProcessed(static_cast<std::int64_t>(total) * state.iterations());
  state.counters["rss_before_MB"] = static_cast<double>(before) / 1024;
  state.counters["rss_growth_MB"] = static_cast<double>(peak.load() - before) / 1024;
}
BENCHMARK(BM_WeightFetcherLoopback)->Arg(1'000'000'000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// A search session refined as the user types: `SearchSession::refine` on a generated store of
// 100k messages (the search benchmarks' mail, kept beside the program), for texts of one, two and
// three words of the vocabulary's middle ranks. Each run parses, searches, installs the results
// into the session's live list and reads back the totals. The 95th percentiles of the wall time
// and of the calling thread's CPU time are p95_ms and p95_cpu_ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/bench_store.hpp"
#include "support/cached_store.hpp"
#include "support/search_mail.hpp"
#include "velmorant/ffi/core.hpp"
#include "velmorant/ffi/search/search_session.hpp"

namespace {

using namespace velmorant;

class BenchClock final : public WallClock {
 public:
  std::int64_t now_ms() const override { return bench_support::kSearchNow; }
};

Core& session_core() {
  static std::shared_ptr<Core> core = [] {
    auto made = Core::create({(bench_support::cache_root() / "session-search-100000").string()},
                             std::make_shared<BenchClock>());
    auto opened = made->store();
    if (!opened) std::abort();
    bench_support::fill_once(**opened, "SELECT count(*) FROM message_text", 100'000,
                             [](WriteTx& tx) { return bench_support::fill_search_store(tx, 100'000); });
    return made;
  }();
  return *core;
}

// Texts of `words` words: ranks spread over the vocabulary's middle, rotating.
std::vector<std::string> texts_of(int words) {
  const std::int64_t ranks[] = {40, 75, 130, 210, 333, 480, 700, 950, 1300, 2100, 3400, 5200};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < std::size(ranks); ++i) {
    std::string text;
    for (int w = 0; w < words; ++w) {
      if (w) text += ' ';
      text += bench_support::vocabulary_word(ranks[(i + static_cast<std::size_t>(w) * 5) % std::size(ranks)]);
    }
    out.push_back(std::move(text));
  }
  return out;
}

void BM_SearchSessionRefine(benchmark::State& state) {
  Core& core = session_core();
  const auto texts = texts_of(static_cast<int>(state.range(0)));
  auto session = core.search(1, "", {}, 0);
  if (!session) {
    state.SkipWithError(session.error().message.c_str());
    return;
  }
  // The first search reads the account's message dates into memory: not timed.
  (void)(*session)->refine(texts[0], {}, 0);
  std::vector<double> ms;
  std::vector<double> cpu_ms;
  std::size_t i = 0;
  double rows = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = bench_support::thread_cpu_us();
    auto reading = (*session)->refine(texts[i++ % texts.size()], {}, 0);
    cpu_ms.push_back((bench_support::thread_cpu_us() - c0) / 1e3);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!reading) {
      state.SkipWithError(reading.error().message.c_str());
      return;
    }
    rows += reading->total;
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  std::sort(cpu_ms.begin(), cpu_ms.end());
  state.counters["p95_cpu_ms"] = cpu_ms[std::min(cpu_ms.size() - 1, cpu_ms.size() * 95 / 100)];
  state.counters["rows"] = rows / static_cast<double>(ms.size());
}
BENCHMARK(BM_SearchSessionRefine)->DenseRange(1, 3)->ArgName("words")->Unit(benchmark::kMillisecond)->Iterations(120);

}  // namespace

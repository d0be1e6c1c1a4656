// The list model over a synthetic list of the core library (through the generated bindings): a
// full scroll of 100,000 rows, each page fetch and store timed on its own, and the worst case of
// indexOfThread (a thread that is not there, three pages fetched, 201 rows looked at).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "velmorant/models/list_model.hpp"

namespace {

using namespace velmorant;

constexpr std::uint32_t kRows = 100000;

// Nothing is posted in these runs (no change comes from a synthetic list).
class InlineQueue final : public models::MainQueue {
 public:
  void post(std::function<void()>) override {}
  void postAfter(std::chrono::milliseconds, std::function<void()>) override {}
  bool isMainThread() const override { return true; }
};

bindings::Core& core() {
  static bindings::Core made(bindings::CoreConfig{""}, nullptr, nullptr, nullptr, nullptr, nullptr);
  return made;
}

std::shared_ptr<models::ListModel> model() {
  auto view = core().openView(bindings::ViewSpec{bindings::ViewSpec::Synthetic{kRows, 11}});
  if (!view) std::abort();
  return models::ListModel::create(std::make_shared<bindings::CoreMailView>(std::move(*view)),
                                   std::make_shared<InlineQueue>());
}

// The calling thread's CPU time, to tell work from waiting for a processor.
double threadCpuMicros() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// The calling thread's involuntary context switches so far: each is a time the thread was taken off
// its processor while it could still run.
long involuntarySwitches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nivcsw;
}

double percentile(std::vector<double>& samples, double q) {
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))];
}

// Every row of the list read in order: a page is fetched and stored at each hundredth row.
void BM_ListModelFullScroll(benchmark::State& state) {
  std::vector<double> fetches;
  std::vector<double> fetchesCpu;
  fetches.reserve(static_cast<std::size_t>(kRows / 100) * 8);
  fetchesCpu.reserve(fetches.capacity());
  // Fetches over the goal (1 ms of wall time), and those of them during which the thread was taken
  // off its processor.
  std::int64_t slow = 0;
  std::int64_t slowPreempted = 0;
  for (auto _ : state) {
    auto list = model();
    for (std::int64_t i = 0; i < kRows; ++i) {
      if (i % models::ListModel::pageSize == 0 && i != 0) {
        const long switchesBefore = involuntarySwitches();
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuMicros();
        auto row = list->row(i);
        const double cpuEnd = threadCpuMicros();
        const auto end = std::chrono::steady_clock::now();
        const long switchesAfter = involuntarySwitches();
        benchmark::DoNotOptimize(row);
        const double wall = std::chrono::duration<double, std::micro>(end - start).count();
        fetches.push_back(wall);
        fetchesCpu.push_back(cpuEnd - cpuStart);
        if (wall >= 1000) {
          ++slow;
          slowPreempted += switchesAfter > switchesBefore;
        }
      } else {
        auto row = list->row(i);
        benchmark::DoNotOptimize(row);
      }
    }
    if (list->takeMissedRows()) state.SkipWithError("a row was missing");
  }
  state.counters["fetch_p50_us"] = percentile(fetches, 0.50);
  state.counters["fetch_p99_us"] = percentile(fetches, 0.99);
  state.counters["fetch_cpu_p50_us"] = percentile(fetchesCpu, 0.50);
  state.counters["fetch_cpu_p99_us"] = percentile(fetchesCpu, 0.99);
  state.counters["fetches_over_1ms"] = static_cast<double>(slow);
  state.counters["of_them_preempted"] = static_cast<double>(slowPreempted);
  state.counters["rows"] = kRows;
}
BENCHMARK(BM_ListModelFullScroll)->Unit(benchmark::kMillisecond);

// A thread that is not in the list, looked for in the middle of a model that has only its first
// page: three pages fetched and 201 rows compared.
void BM_ListModelIndexOfThreadWorstCase(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto list = model();
    state.ResumeTiming();
    auto found = list->indexOfThread(-1, kRows / 2);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_ListModelIndexOfThreadWorstCase)->Unit(benchmark::kMicrosecond);

}  // namespace

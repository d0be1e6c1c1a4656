// Seeding the demo mailbox with filler messages: one interactive writer job that stores the
// account, folders, labels, one change page with every message, every body, the triage decisions
// and summaries, followed by the two demo files. Later benchmarks take their data from a store
// seeded this way, so this is the cost of preparing one. Wall-clock: the job runs on the writer
// thread, and the commit is included; opening and removing the store are not. `cpu_us/msg` is the
// processor time of the whole process per message (every thread), which a busy machine disturbs
// less than the wall clock. Each round is timed on its own: `median_msg/s` is the rate of the median
// round and `p95_msg/s` the rate of the round at the 95th percentile of round times (the slow
// tail), so a figure never rests on the best round.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "support/bench_store.hpp"
#include "support/plain_pages.hpp"
#include "support/samples.hpp"
#include "velmorant/store/demo/demo_mailbox.hpp"

namespace {

using namespace velmorant;

double process_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

void BM_SeedDemoMailbox(benchmark::State& state) {
  const auto fillers = static_cast<std::uint32_t>(state.range(0));
  std::int64_t statements = 0;
  double cpu_us = 0;
  std::vector<double> round_ms;
  for (auto _ : state) {
    state.PauseTiming();
    auto temp = std::make_unique<bench_support::TempStore>();
    std::optional<bench_support::StatementCounter> counter;
    if (temp->ok()) counter.emplace(temp->store());
    state.ResumeTiming();
    if (!temp->ok()) {
      state.SkipWithError(temp->error().c_str());
      return;
    }
    const double c0 = process_cpu_us();
    const auto t0 = std::chrono::steady_clock::now();
    auto seeded = store::seed_demo_mailbox(temp->store(), fillers);
    round_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    cpu_us += process_cpu_us() - c0;
    statements += counter->take();
    if (!seeded) {
      state.SkipWithError(seeded.error().message.c_str());
      return;
    }
    state.PauseTiming();
    temp.reset();
    state.ResumeTiming();
  }
  state.counters["statements/msg"] =
      static_cast<double>(statements) / (static_cast<double>(29 + fillers) * static_cast<double>(state.iterations()));
  state.counters["cpu_us/msg"] =
      cpu_us / (static_cast<double>(29 + fillers) * static_cast<double>(state.iterations()));
  const double messages = 29.0 + static_cast<double>(fillers);
  state.counters["median_msg/s"] = messages * 1000.0 / bench_support::percentile(round_ms, 0.5);
  state.counters["p95_msg/s"] = messages * 1000.0 / bench_support::percentile(round_ms, 0.95);
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(29 + fillers) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
// Rounds enough for a median and a tail at each size.
BENCHMARK(BM_SeedDemoMailbox)->Arg(0)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SeedDemoMailbox)->Arg(1'000)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SeedDemoMailbox)->Arg(10'000)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SeedDemoMailbox)->Arg(100'000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

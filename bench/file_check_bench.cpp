// What the check of the database file costs on stores of 100k and 1M threads (one Inbox message
// each): the check an open runs after an unclean shutdown, on a connection of its own that never
// checkpoints (BM_FileCheckBeforeOpen), and the check the writer runs on its own connection after
// SQLite reported corruption (BM_FileCheckOnWriter). A whole open after an unclean shutdown, the
// check included, for comparison: BM_UncleanOpen. And an open after a clean close, whose check
// runs in the background once the open has returned (BM_CleanOpenAndItsCheck: the open's own time,
// and `checked_ms`, how long after the open began the check had passed).
//
// The stores are filled with SQL once and kept beside the benchmark program (bench-data/).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "support/cached_store.hpp"
#include "velmorant/store/foundation/file_check.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/store_open.hpp"
#include "velmorant/store/foundation/writer.hpp"

namespace {

using namespace velmorant;
using bench_support::wall_ms;

void quiet(const std::string&) {}

// The closed store of `threads` threads, built on first use.
const std::filesystem::path& filled_store(std::int64_t threads) {
  static std::map<std::int64_t, std::filesystem::path> built;
  auto found = built.find(threads);
  if (found != built.end()) return found->second;
  const auto d = bench_support::cache_root() /
                 (threads >= 1'000'000 ? "file-check-1m" : "file-check-" + std::to_string(threads / 1000) + "k");
  {
    auto opened = bench_support::open_or_abort(d);
    bench_support::fill_inbox_threads(*opened, threads);
  }
  return built.emplace(threads, d).first->second;
}

void BM_FileCheckBeforeOpen(benchmark::State& state) {
  const auto db = store::database_path(filled_store(state.range(0)));
  for (auto _ : state) {
    if (auto st = file_check::check_before_open(db); !st) {
      state.SkipWithError(st.error().message.c_str());
      break;
    }
  }
}
BENCHMARK(BM_FileCheckBeforeOpen)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_FileCheckOnWriter(benchmark::State& state) {
  auto opened = store::open(filled_store(state.range(0)), wall_ms, quiet);
  if (!opened) {
    state.SkipWithError(opened.error().message.c_str());
    return;
  }
  store::finish_file_check(**opened);
  for (auto _ : state) {
    auto found = writer::call((*opened)->writer, false, [](WriteTx& tx) { return file_check::problems(tx.conn); });
    if (!found || !found->empty()) {
      state.SkipWithError("the check failed or found problems");
      break;
    }
  }
}
BENCHMARK(BM_FileCheckOnWriter)->Arg(100'000)->Arg(1'000'000)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Each open finds the open marker left behind (as after a crash) and checks the file first.
void BM_UncleanOpen(benchmark::State& state) {
  const auto dir = filled_store(state.range(0));
  const auto lock = dir / "velmorant.lock";
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::FILE* marker = std::fopen(lock.c_str(), "w");
      if (marker != nullptr) {
        std::fputs("open\n", marker);
        std::fclose(marker);
      }
    }
    state.ResumeTiming();
    auto opened = store::open(dir, wall_ms, quiet);
    if (!opened) {
      state.SkipWithError(opened.error().message.c_str());
      break;
    }
    state.PauseTiming();
    opened->reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_UncleanOpen)->Arg(100'000)->Arg(1'000'000)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Each open follows a clean close: the open returns before the file is checked, and the check
// runs beside the store's first use. The time reported is the open's; `checked_ms` is when the
// check had passed, from the open's start (the first checkpoint waits for it).
void BM_CleanOpenAndItsCheck(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto dir = filled_store(state.range(0));
  double checked_ms = 0;
  for (auto _ : state) {
    const auto started = Clock::now();
    auto opened = store::open(dir, wall_ms, quiet);
    const auto open_took = Clock::now() - started;
    if (!opened) {
      state.SkipWithError(opened.error().message.c_str());
      break;
    }
    store::finish_file_check(**opened);
    checked_ms += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    state.SetIterationTime(std::chrono::duration<double>(open_took).count());
    // A write goes through only once the check found the file sound.
    if (auto w = writer::call((*opened)->writer, false, [](WriteTx&) -> Status { return {}; }); !w) {
      state.SkipWithError(w.error().message.c_str());
      break;
    }
    opened->reset();
  }
  state.counters["checked_ms"] = benchmark::Counter(checked_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CleanOpenAndItsCheck)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

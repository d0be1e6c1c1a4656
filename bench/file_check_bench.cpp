// What the check of the database file costs on stores of 100k and 1M threads (one Inbox message
// each): the check an open runs after an unclean shutdown, on a connection of its own that never
// checkpoints (BM_FileCheckBeforeOpen), and the check the writer runs on its own connection after
// SQLite reported corruption (BM_FileCheckOnWriter). A whole open after an unclean shutdown, the
// check included, for comparison: BM_UncleanOpen. And an open after a clean close, whose check
// runs in the background once the open has returned (BM_CleanOpenAndItsCheck: the open's own time,
// and `checked_ms`, how long after the open began the check had passed). An open after a close
// that stopped the check, with the first list's read: BM_OpenAfterStoppedCheck.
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
#include "velmorant/store/foundation/read.hpp"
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

// Each open follows a close that stopped the check of the file at once (as a quit stops one that
// is still running after kCheckWaitAtClose), so its log holds a write the file does not have yet.
// Timed: the open and the first list's read (the newest 100 threads), as the window waits for
// them at launch. `checked_before` says whether the open checked the whole file first (1) or left
// the check to follow it (0).
void BM_OpenAfterStoppedCheck(benchmark::State& state) {
  const auto dir = filled_store(state.range(0));
  std::int64_t n = 0;
  double checked_before = 0;
  auto leave_unchecked = [&]() -> bool {
    auto opened = store::open(dir, wall_ms, quiet);
    if (!opened) {
      state.SkipWithError(opened.error().message.c_str());
      return false;
    }
    auto w = writer::call((*opened)->writer, false, [&](WriteTx& tx) -> Status {
      return tx.conn.exec("INSERT OR REPLACE INTO setting(key, value) VALUES ('bench-stopped-check', '" +
                          std::to_string(++n) + "')");
    });
    if (!w) {
      state.SkipWithError(w.error().message.c_str());
      return false;
    }
    store::end_file_check(**opened, std::chrono::milliseconds(0));
    return true;
  };
  for (auto _ : state) {
    state.PauseTiming();
    if (!leave_unchecked()) break;
    state.ResumeTiming();
    auto opened = store::open(dir, wall_ms, quiet);
    if (!opened) {
      state.SkipWithError(opened.error().message.c_str());
      break;
    }
    auto first = read::with_reader(*(*opened)->readers, [](db::Connection& c) {
      return c.query_int64("SELECT count(*) FROM (SELECT id FROM thread ORDER BY last_msg_at DESC LIMIT 100)");
    });
    state.PauseTiming();
    if (!first) {
      state.SkipWithError(first.error().message.c_str());
      break;
    }
    checked_before += (*opened)->checked_health ? 0 : 1;
    opened->reset();
    state.ResumeTiming();
  }
  state.counters["checked_before"] = benchmark::Counter(checked_before, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_OpenAfterStoppedCheck)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

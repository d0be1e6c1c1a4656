// What the check of the database file costs on stores of 100k and 1M threads (one Inbox message
// each): the check an open runs after an unclean shutdown, on a connection of its own that never
// checkpoints (BM_FileCheckBeforeOpen), and the check the writer runs on its own connection after
// SQLite reported corruption (BM_FileCheckOnWriter). A whole open after an unclean shutdown, the
// check included, for comparison: BM_UncleanOpen. And an open after a clean close, whose check
// runs in the background once the open has returned (BM_CleanOpenAndItsCheck: the open's own time,
// and `checked_ms`, how long after the open began the check had passed). An open after a close
// that stopped the check, to the window's first list, beside an open after a close whose check had
// passed and one after an unclean end: BM_OpenAfterStoppedCheck.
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
#include "velmorant/store/views/mailbox_view.hpp"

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

// The window's first list at launch: the Inbox's view opened (its first keys and its length) and
// the rows of its newest 100 threads read.
Result<std::size_t> first_list(Store& store) {
  auto view = views::open_inbox_view(store, 1, ListScope::Container, 0);
  if (!view) return std::unexpected(view.error());
  auto page = (*view)->page(0, 100);
  if (!page) return std::unexpected(page.error());
  return page->rows.size();
}

// How the run before the timed open ended.
enum class LastEnd : std::int64_t {
  stopped_check = 0,  // a clean close that stopped the check of the file at once
  checked = 1,        // a clean close once the check had passed
  unclean = 2,        // no close: the open marker left behind, as after a crash
};

// Each open follows a run that wrote and ended as `state.range(1)` says (LastEnd): after a close
// that stopped the check (as a quit stops one still running after kCheckWaitAtClose) the log holds
// a write the file does not have yet. Timed: the open and the first list (the window waits for
// both at launch); `open_ms` is the open's share. The other two endings are for comparison: a
// close whose check had passed, and an unclean end, whose open checks the whole file first.
// `checked_before` says whether the open checked the whole file first (1) or left the check to
// follow it (0).
void BM_OpenAfterStoppedCheck(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto dir = filled_store(state.range(0));
  const auto end = static_cast<LastEnd>(state.range(1));
  state.SetLabel(end == LastEnd::stopped_check ? "check stopped" : end == LastEnd::checked ? "checked" : "unclean");
  std::int64_t n = 0;
  double checked_before = 0;
  double open_ms = 0;
  auto leave_marker = [&] {
    std::FILE* marker = std::fopen((dir / "velmorant.lock").c_str(), "w");
    if (marker != nullptr) {
      std::fputs("open\n", marker);
      std::fclose(marker);
    }
  };
  auto run_before = [&]() -> bool {
    // A run whose check passes: its open checks the file first, at the caller's priority (the
    // check after a clean open runs at idle priority and could wait for a busy machine for long).
    if (end == LastEnd::checked) leave_marker();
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
    if (end == LastEnd::stopped_check) store::end_file_check(**opened, std::chrono::milliseconds(0));
    opened->reset();
    if (end == LastEnd::unclean) leave_marker();
    return true;
  };
  for (auto _ : state) {
    state.PauseTiming();
    if (!run_before()) break;
    state.ResumeTiming();
    const auto started = Clock::now();
    auto opened = store::open(dir, wall_ms, quiet);
    open_ms += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (!opened) {
      state.SkipWithError(opened.error().message.c_str());
      break;
    }
    auto rows = first_list(**opened);
    state.PauseTiming();
    if (!rows || *rows != 100) {
      state.SkipWithError(rows ? "the first list is short" : rows.error().message.c_str());
      break;
    }
    checked_before += (*opened)->checked_health ? 0 : 1;
    opened->reset();
    state.ResumeTiming();
  }
  state.counters["checked_before"] = benchmark::Counter(checked_before, benchmark::Counter::kAvgIterations);
  state.counters["open_ms"] = benchmark::Counter(open_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_OpenAfterStoppedCheck)
    ->ArgsProduct({{100'000, 1'000'000}, {0, 1, 2}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

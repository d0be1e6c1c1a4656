// The store's runtime under load: how long an interactive write waits while the background lane
// holds a backlog, how long a read takes on the four readers while the writer commits, and how
// long the log grows and the writer pauses in a long run of interactive jobs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/bench_store.hpp"
#include "support/cached_store.hpp"
#include "support/samples.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/wal_owner.hpp"

namespace {

using namespace velmorant;
using bench_support::wall_ms;

// A store in a fresh temporary directory on the wall clock; the benchmark cannot run without it.
struct BenchStore {
  bench_support::TempStore temp{wall_ms};

  BenchStore() {
    if (!temp.ok()) std::abort();
  }
  Store& store() { return temp.store(); }
};

constexpr std::string_view kUpsert =
    "INSERT INTO setting(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";
constexpr std::string_view kPointRead = "SELECT value FROM setting WHERE key = ?1";

Status upsert(WriteTx& tx, std::int64_t i) {
  return tx.conn.execute(kUpsert, "k" + std::to_string(i % 4096), std::to_string(tx.now + i));
}

// Latency of one interactive write while `state.range(0)` background writes are queued before it,
// by the wall clock. Each iteration waits for its own backlog to drain (a background job queued
// after it ends last) before the next one queues more, so the backlog never grows.
void BM_InteractiveWriteBehindBackgroundBacklog(benchmark::State& state) {
  BenchStore b;
  const auto backlog = state.range(0);
  std::int64_t n = 0;
  for (auto _ : state) {
    for (std::int64_t i = 0; i < backlog; ++i) {
      const std::int64_t key = n++;
      auto queued = writer::submit(*b.store().writer.queue, true, [key, clock = b.store().writer.clock](db::Connection& conn) {
        auto tx = writer::detail::begin(conn, *clock, true);
        if (!tx) return;
        if (!upsert(*tx, key)) {
          writer::detail::rollback(conn);
          return;
        }
        (void)writer::detail::commit(*tx, nullptr);
      });
      if (!queued) state.SkipWithError("submit failed");
    }
    const auto start = std::chrono::steady_clock::now();
    auto r = writer::call(b.store().writer, false, [&](WriteTx& tx) { return upsert(tx, n++); });
    const auto took = std::chrono::steady_clock::now() - start;
    if (!r) state.SkipWithError("interactive write failed");
    auto drained = writer::call(b.store().writer, true, [](WriteTx&) -> Status { return {}; });
    if (!drained) state.SkipWithError("backlog did not drain");
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
}
BENCHMARK(BM_InteractiveWriteBehindBackgroundBacklog)
    ->Arg(0)
    ->Arg(64)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// One shared store for the read benchmark's threads, with a writer committing all along.
struct ReadLoad {
  BenchStore b;
  std::atomic<bool> stop{false};
  std::thread churn;

  ReadLoad() {
    for (std::int64_t i = 0; i < 4096; i += 256) {
      auto r = writer::call(b.store().writer, false, [&](WriteTx& tx) -> Status {
        for (std::int64_t k = i; k < i + 256; ++k) {
          if (auto st = upsert(tx, k); !st) return st;
        }
        return {};
      });
      if (!r) std::abort();
    }
    churn = std::thread([this] {
      std::int64_t i = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        (void)writer::call(b.store().writer, true, [&](WriteTx& tx) { return upsert(tx, i++); });
      }
    });
  }
  ~ReadLoad() {
    stop = true;
    churn.join();
  }
};

std::unique_ptr<ReadLoad> g_load;

void BM_ReadWhileWriterCommits(benchmark::State& state) {
  if (state.thread_index() == 0) g_load = std::make_unique<ReadLoad>();
  std::int64_t i = state.thread_index() * 997;
  for (auto _ : state) {
    const std::string key = "k" + std::to_string(i++ % 4096);
    auto r = read::with_reader(*g_load->b.store().readers,
                               [&](db::Connection& conn) { return conn.query_text(kPointRead, key); });
    if (!r) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
  }
  if (state.thread_index() == 0) g_load.reset();
}
BENCHMARK(BM_ReadWhileWriterCommits)->Threads(1)->Threads(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A long run of interactive jobs queued one after another, as an import or an indexing run on that
// lane queues them: `state.range(0)` jobs of 64 KiB each (16 rows of 4 KiB). The writer holds
// every job for a catch-up of the log once it is a bound past the background jobs' bound
// (wal_owner::hold_writer_for_long_log), so the log stays bounded; the cost is the pause. Reported:
// the log file's size after the run (it only grows, so its largest), the gaps between one job's
// end and the next's (p50, p99, the largest: a pause shows there), and the MB written a second.
void BM_LongInteractiveRun(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto jobs = state.range(0);
  for (auto _ : state) {
    BenchStore b;
    Store& s = b.store();
    store::finish_file_check(s);
    std::vector<Clock::time_point> ended(static_cast<std::size_t>(jobs));
    std::atomic<std::int64_t> failed{0};
    std::promise<void> last;
    auto done = last.get_future();
    const auto start = Clock::now();
    for (std::int64_t i = 0; i < jobs; ++i) {
      auto rows = [i](WriteTx& tx) -> Status {
        return tx.conn.exec("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 16) "
                            "INSERT INTO setting(key, value) SELECT 'run-" + std::to_string(i) +
                            "-' || k, hex(randomblob(2048)) FROM n");
      };
      writer::call_then(s.writer, false, std::move(rows), [&, i](Status r, std::chrono::nanoseconds) {
        if (!r) failed.fetch_add(1);
        ended[static_cast<std::size_t>(i)] = Clock::now();
        if (i + 1 == jobs) last.set_value();
      });
    }
    done.wait();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (failed.load() > 0) state.SkipWithError("a job failed");
    std::vector<double> gaps;
    for (std::size_t i = 1; i < ended.size(); ++i)
      gaps.push_back(std::chrono::duration<double, std::milli>(ended[i] - ended[i - 1]).count());
    const auto log = wal_owner::log_path(store::database_path(s.dir));
    state.counters["log_mb"] = static_cast<double>(std::filesystem::file_size(log)) / 1e6;
    state.counters["gap_p50_ms"] = bench_support::percentile(gaps, 0.5);
    state.counters["gap_p99_ms"] = bench_support::percentile(gaps, 0.99);
    state.counters["gap_max_ms"] = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
    state.counters["mb_per_s"] = static_cast<double>(jobs) * 65536 / 1e6 / seconds;
  }
}
BENCHMARK(BM_LongInteractiveRun)->Arg(4096)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

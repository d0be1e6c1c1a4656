// The core object's thread commands: `Core::set_threads_read` on one thread while the sync engine's
// first sync of a 100k-message demo mailbox runs (listings and the catch-up with bodies beside
// them), then on the same store once the engine has gone quiet. One mark every 20 ms, read and
// unread in turn, each timed from the call to its return (write-access check, the writer job
// with its wait in the queue, the reply), with the calling thread's CPU time; on the quiet store
// also the writer's own time for the same job.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/samples.hpp"
#include "velmorant/ffi/core.hpp"
#include "velmorant/store/changes/outbox.hpp"
#include "velmorant/store/foundation/read.hpp"
#include "velmorant/sync/engine/worker.hpp"
#include "velmorant/sync/service.hpp"

namespace velmorant {
namespace {

using namespace std::chrono_literals;
using bench_support::percentile;

std::int64_t query(Store& store, const std::string& sql) {
  auto got = read::with_reader(*store.readers, [&](db::Connection& c) { return c.query_int64(sql); });
  return got && *got ? **got : 0;
}

double thread_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Marks {
  std::vector<double> wall;        // from the call to its return
  std::vector<double> caller_cpu;  // the calling thread's CPU time in the call
};

// Marks the thread read and unread in turn every 20 ms until `done` says so.
template <class Done>
Marks mark_until(Core& core, std::int64_t thread, Done done) {
  Marks marks;
  bool read = true;
  while (!done()) {
    const double cpu = thread_cpu_ms();
    const auto started = std::chrono::steady_clock::now();
    auto token = core.set_threads_read({thread}, read);
    marks.wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    marks.caller_cpu.push_back(thread_cpu_ms() - cpu);
    if (!token) return {};
    read = !read;
    std::this_thread::sleep_for(20ms);
  }
  return marks;
}

// The writer's own time for the same mark job (its BEGIN to the end of its commit), `n` times.
std::vector<double> writer_times(Store& store, std::int64_t thread, int n) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    std::chrono::nanoseconds took{};
    const outbox::ThreadMark mark = ThreadChange::SetRead{i % 2 == 0};
    auto token = writer::call(
        store.writer, false, [&](WriteTx& tx) { return outbox::mark_threads(tx, {thread}, mark); }, &took);
    if (!token) return {};
    out.push_back(std::chrono::duration<double, std::milli>(took).count());
    std::this_thread::sleep_for(20ms);
  }
  return out;
}

void BM_SetThreadsReadDuringFirstSync(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  Marks syncing;
  Marks quiet;
  std::vector<double> writer;
  for (auto _ : state) {
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("velmorant-core-bench-{}", ::getpid());
    std::filesystem::remove_all(dir);
    {
      auto core = Core::create({dir.string()});
      auto engine = core->sync_engine();
      auto store = core->store();
      if (!engine || !store) {
        state.SkipWithError("the core could not open its store");
        break;
      }
      auto account = lib::add_demo_account(**engine, 11, count);
      if (!account) {
        state.SkipWithError("the demo account could not be added");
        break;
      }
      // The first thread the sync stores.
      const std::string first_thread = fmt::format("SELECT min(id) FROM thread WHERE account_id = {}", *account);
      std::int64_t thread = 0;
      while ((thread = query(**store, first_thread)) == 0) std::this_thread::sleep_for(1ms);
      const std::string stored = fmt::format("SELECT count(*) FROM message WHERE account_id = {}", *account);
      const auto limit = std::chrono::steady_clock::now() + 3min;
      int polls = 0;
      syncing = mark_until(*core, thread, [&] {
        // The count costs a reader a few milliseconds; look every 25 marks.
        if (++polls % 25 != 0) return false;
        return query(**store, stored) >= count || std::chrono::steady_clock::now() > limit;
      });
      int marks = 0;
      quiet = mark_until(*core, thread, [&] { return ++marks > 200; });
      writer = writer_times(**store, thread, 200);
    }
    std::filesystem::remove_all(dir);
  }
  state.counters["marks_during_sync"] = static_cast<double>(syncing.wall.size());
  state.counters["sync_p50_ms"] = percentile(syncing.wall, 0.5);
  state.counters["sync_p99_ms"] = percentile(syncing.wall, 0.99);
  state.counters["sync_caller_cpu_p50_ms"] = percentile(syncing.caller_cpu, 0.5);
  state.counters["sync_caller_cpu_p99_ms"] = percentile(syncing.caller_cpu, 0.99);
  state.counters["quiet_p50_ms"] = percentile(quiet.wall, 0.5);
  state.counters["quiet_p99_ms"] = percentile(quiet.wall, 0.99);
  state.counters["quiet_writer_p50_ms"] = percentile(writer, 0.5);
  state.counters["quiet_writer_p99_ms"] = percentile(writer, 0.99);
}
BENCHMARK(BM_SetThreadsReadDuringFirstSync)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velmorant

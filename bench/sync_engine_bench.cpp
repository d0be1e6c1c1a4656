// The sync engine over the in-process demo provider: the first sync of a seeded mailbox (messages
// per second, peak memory), one provider-side change on a full store (wake to visible on a
// reader), and an interactive write while a first sync runs.
//
// Bodies: the first sync's second argument is 0 for bodies off (the account's catch-up backfill is
// held, so only listings run: headers only) and 1 for bodies on (the catch-up runs beside the
// listings: recent bodies through the sanitiser, headers, attachments).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/bench_store.hpp"
#include "support/samples.hpp"
#include "velmorant/store/accounts/account_writes.hpp"
#include "velmorant/store/foundation/read.hpp"
#include "velmorant/sync/engine/account_loop.hpp"
#include "velmorant/sync/engine/feeds.hpp"
#include "velmorant/sync/fake_provider.hpp"
#include "velmorant/sync/service.hpp"

namespace velmorant {
namespace {

using namespace std::chrono_literals;
constexpr std::int64_t kNow = 1'750'000'000'000;
constexpr std::uint64_t kSeed = 7;

class BenchClock final : public WallClock {
 public:
  std::int64_t now_ms() const override { return kNow; }
};

// Kilobytes of a line of /proc/self/status ("VmRSS", "VmHWM").
std::int64_t status_kb(std::string_view key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::stoll(line.substr(key.size() + 1));
  }
  return 0;
}
// Starts a new peak of the resident set.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct EngineBench {
  std::filesystem::path dir;
  std::shared_ptr<WallClock> clock = std::make_shared<BenchClock>();
  std::shared_ptr<Store> store;
  std::unique_ptr<SyncEngine> engine;

  EngineBench() {
    dir = std::filesystem::temp_directory_path() / fmt::format("velmorant-engine-bench-{}", ::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto clock_ref = clock;
    store = *store::open(dir, [clock_ref] { return clock_ref->now_ms(); });
    engine = std::move(*lib::new_engine(store, EnginePorts{clock, nullptr, nullptr}));
  }
  ~EngineBench() {
    engine.reset();
    store.reset();
    std::filesystem::remove_all(dir);
  }
  engine::WorkerRef worker(std::int64_t account) { return lib::worker_for(*engine, account); }
  bool first_sync_done(std::int64_t account) {
    auto w = worker(account);
    PoisonGuard hold(w->status_lock);
    return w->status.first_sync_done;
  }
  void wait_first_sync(std::int64_t account) {
    while (!first_sync_done(account)) std::this_thread::sleep_for(1ms);
  }
  // The complete listing of every syncable folder (the part of the catch-up that lists older
  // mail), run on the engine's runtime.
  void list_everything(std::int64_t account) {
    auto w = worker(account);
    std::promise<void> done;
    engine->runtime->spawn([&]() -> Awaitable<void> {
      auto containers = co_await engine::syncable_containers(w);
      for (const auto& c : *containers) {
        (void)co_await engine::folder_delta(std::nullopt, std::nullopt, w, c.remote_id, engine::kNoPageLimit, true,
                                            true, 5);
      }
      done.set_value();
    });
    done.get_future().wait();
  }
  std::int64_t stored_messages() {
    return read::with_reader(*store->readers, [](db::Connection& c) { return c.query_int64("SELECT count(*) FROM message"); })
        ->value_or(0);
  }
  std::int64_t add(std::shared_ptr<fake::Mailbox> mailbox) {
    const auto address = fmt::format("bench-{}@{}", kSeed, kDemoMailDomain);
    fake::register_mailbox(address, mailbox);
    return *lib::add_demo_account_with_provider(*engine, lib::demo_account_record(address, mailbox->capabilities()),
                                                std::make_shared<fake::FakeProvider>(mailbox));
  }
};

// From `lib::add_demo_account` (which seeds the mailbox) until every folder's quick listing is
// done, then the complete listing of every folder: all messages stored.
void BM_EngineFirstSync(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  double first = 0, total = 0;
  std::int64_t stored = 0;
  for (auto _ : state) {
    state.PauseTiming();
    EngineBench bench;
    if (state.range(1) == 0) bench.engine->shared->signals->catch_up_held = true;
    bench.engine->shared->signals->chunks_ahead = static_cast<std::uint32_t>(state.range(2));
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    auto id = *lib::add_demo_account(*bench.engine, kSeed, count);
    bench.wait_first_sync(id);
    first = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    bench.list_everything(id);
    total = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.PauseTiming();
    stored = bench.stored_messages();
    if (stored != count) state.SkipWithError("stored count differs from the provider's");
    state.ResumeTiming();
  }
  state.counters["messages_per_s"] = static_cast<double>(stored) / total;
  state.counters["first_sync_s"] = first;
  state.counters["stored"] = static_cast<double>(stored);
}
// The third argument: how many writer jobs of a walk may be queued ahead (1, the engine's setting:
// each one only after the one before it committed; 3 for comparison).
BENCHMARK(BM_EngineFirstSync)->ArgsProduct({{10'000, 100'000}, {0, 1}, {1}})->Args({100'000, 0, 3})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Samples the anonymous part of the resident set (the memory the program itself owns, without the
// store's file mapped by SQLite, which is the kernel's shared, reclaimable page cache) every 5 ms
// and keeps the highest.
class AnonPeak {
 public:
  AnonPeak() : base_(status_kb("RssAnon:")), thread_([this] {
    while (!stop_.load()) {
      sample();
      std::this_thread::sleep_for(5ms);
    }
  }) {}
  ~AnonPeak() { finish(); }
  // The peak above the level at construction, in kilobytes.
  std::int64_t finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    sample();
    return peak_.load() - base_;
  }

 private:
  void sample() { peak_ = std::max(peak_.load(), status_kb("RssAnon:")); }
  std::int64_t base_;
  std::atomic<std::int64_t> peak_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Peak resident memory during the whole sync above the resident memory once the mailbox is built
// (the second argument as for the first sync, 0: bodies off): all of it, which counts the pages of
// the store file that SQLite's readers and writer map (up to 256 MiB each), and the anonymous part
// alone.
void BM_EngineFirstSyncMemory(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  std::int64_t above = 0, anon = 0;
  for (auto _ : state) {
    EngineBench bench;
    if (state.range(1) == 0) bench.engine->shared->signals->catch_up_held = true;
    auto clock = bench.clock;
    auto mailbox = fake::seeded_mailbox(kSeed, count, clock);
    const std::int64_t base = status_kb("VmRSS:");
    reset_peak_rss();
    AnonPeak sampler;
    auto id = bench.add(mailbox);
    bench.wait_first_sync(id);
    bench.list_everything(id);
    above = status_kb("VmHWM:") - base;
    anon = sampler.finish();
  }
  state.counters["peak_rss_above_mailbox_MB"] = static_cast<double>(above) / 1024.0;
  state.counters["peak_anon_above_mailbox_MB"] = static_cast<double>(anon) / 1024.0;
}
BENCHMARK(BM_EngineFirstSyncMemory)->ArgsProduct({{10'000, 100'000}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

using bench_support::percentile;

// One provider-side change on a synced store: from waking the worker (an asked refresh, as after
// a replayed change) to the change visible on a reader.
void BM_EngineIncrementalChange(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  EngineBench bench;
  auto mailbox = fake::seeded_mailbox(kSeed, count, bench.clock);
  auto id = bench.add(mailbox);
  bench.wait_first_sync(id);
  bench.list_everything(id);
  auto w = bench.worker(id);
  std::string remote;
  {
    auto locked = mailbox->lock();
    for (const auto& [rid, m] : locked.state.messages()) {
      if (m.header.containers == std::vector<std::string>{"inbox"}) {
        remote = rid;
        break;
      }
    }
  }
  const std::string sql = fmt::format("SELECT is_read FROM message WHERE remote_id = '{}'", remote);
  auto read_state = [&] {
    return read::with_reader(*bench.store->readers, [&](db::Connection& c) { return c.query_int64(sql); })->value_or(-1);
  };
  std::vector<double> samples;
  for (auto _ : state) {
    std::int64_t want = 0;
    {
      auto locked = mailbox->lock();
      auto m = *locked.state.find(remote);
      m.header.read = !m.header.read;
      want = m.header.read ? 1 : 0;
      locked.state.store(m);
    }
    const auto started = std::chrono::steady_clock::now();
    engine::request_refresh(*w, 0ns);
    while (read_state() != want) std::this_thread::sleep_for(50us);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    samples.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["p50_ms"] = percentile(samples, 0.5);
  state.counters["p99_ms"] = percentile(samples, 0.99);
}
BENCHMARK(BM_EngineIncrementalChange)->Arg(100'000)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// An interactive write every 20 ms while the first sync (and the complete listing) runs.
void BM_EngineInteractiveWriteDuringSync(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  std::vector<double> samples, own;
  for (auto _ : state) {
    EngineBench bench;
    auto mailbox = fake::seeded_mailbox(kSeed, count, bench.clock);
    std::atomic<bool> syncing{true};
    auto id = bench.add(mailbox);
    std::thread writes([&] {
      while (syncing.load()) {
        const auto started = std::chrono::steady_clock::now();
        std::chrono::nanoseconds held{0};
        auto done = writer::call(
            bench.store->writer, false,
            [&](WriteTx& tx) { return apply::update_account_kind(tx, id, mailbox->capabilities()); }, &held);
        benchmark::DoNotOptimize(done);
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        own.push_back(std::chrono::duration<double, std::milli>(held).count());
        std::this_thread::sleep_for(20ms);
      }
    });
    bench.wait_first_sync(id);
    bench.list_everything(id);
    syncing = false;
    writes.join();
  }
  state.counters["writes"] = static_cast<double>(samples.size());
  state.counters["p50_ms"] = percentile(samples, 0.5);
  state.counters["p99_ms"] = percentile(samples, 0.99);
  // The write's own time on the writer (BEGIN to the end of its commit); the rest is the wait.
  state.counters["own_p50_ms"] = percentile(own, 0.5);
  state.counters["own_p99_ms"] = percentile(own, 0.99);
}
BENCHMARK(BM_EngineInteractiveWriteDuringSync)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The sync status over 10 started accounts (each with a few hundred messages and its cursors).
void BM_CollectStatus(benchmark::State& state) {
  EngineBench bench;
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 10; ++i) {
    auto mailbox = fake::seeded_mailbox(100 + i, 300, bench.clock);
    const auto address = fmt::format("status-{}@{}", i, kDemoMailDomain);
    fake::register_mailbox(address, mailbox);
    ids.push_back(*lib::add_demo_account_with_provider(*bench.engine, lib::demo_account_record(address, mailbox->capabilities()),
                                                       std::make_shared<fake::FakeProvider>(mailbox)));
  }
  for (auto id : ids) bench.wait_first_sync(id);
  for (auto _ : state) benchmark::DoNotOptimize(lib::collect_status(*bench.engine->shared));
}
BENCHMARK(BM_CollectStatus)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmorant

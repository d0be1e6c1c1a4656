// The sync engine over the in-process demo provider: the first sync of a seeded mailbox (messages
// per second beside the plain-SQLite bound written in the same round, peak memory), one
// provider-side change on a full store (wake to visible on a reader), and an interactive write
// while a first sync runs with the body catch-up beside it.
//
// Bodies: the first sync's second argument is 0 for bodies off (the account's catch-up backfill is
// held, so only listings run: headers only) and 1 for bodies on (the catch-up runs beside the
// listings: recent bodies through the sanitiser, headers, attachments).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/bench_store.hpp"
#include "support/plain_pages.hpp"
#include "support/processes.hpp"
#include "support/samples.hpp"
#include "velmorant/store/accounts/account_writes.hpp"
#include "velmorant/store/foundation/read.hpp"
#include "velmorant/store/foundation/writer.hpp"
#include "velmorant/sync/engine/account_loop.hpp"
#include "velmorant/sync/engine/feeds.hpp"
#include "velmorant/sync/fake_provider.hpp"
#include "velmorant/sync/service.hpp"

namespace velmorant {
namespace {

using bench::cpu_seconds;
using bench::thread_stat;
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
std::filesystem::path thread_stat(pid_t tid) { return fmt::format("/proc/self/task/{}/stat", tid); }

// The CPU of the store's writer and checkpoint threads and of the whole process over a stretch.
class CpuShares {
 public:
  explicit CpuShares(pid_t writer_tid)
      : writer_(thread_stat(writer_tid)), checkpoint_(thread_stat("velmorant-ckpt")),
        at_writer_(cpu_seconds(writer_)), at_checkpoint_(cpu_seconds(checkpoint_)),
        at_process_(cpu_seconds("/proc/self/stat")) {}
  // Microseconds of CPU per message since construction, as counters.
  void report(benchmark::State& state, double messages) const {
    const double us = 1e6 / messages;
    state.counters["writer_cpu_us_per_msg"] = (cpu_seconds(writer_) - at_writer_) * us;
    state.counters["ckpt_cpu_us_per_msg"] = (cpu_seconds(checkpoint_) - at_checkpoint_) * us;
    state.counters["process_cpu_us_per_msg"] = (cpu_seconds("/proc/self/stat") - at_process_) * us;
  }

 private:
  std::filesystem::path writer_, checkpoint_;
  double at_writer_, at_checkpoint_, at_process_;
};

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
  pid_t writer_tid() { return bench_support::writer_thread_id(*store); }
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
  // Messages whose body the catch-up has stored.
  std::int64_t stored_bodies() {
    return read::with_reader(*store->readers,
                             [](db::Connection& c) { return c.query_int64("SELECT count(*) FROM message WHERE body_state >= 2"); })
        ->value_or(0);
  }
  std::int64_t add(std::shared_ptr<fake::Mailbox> mailbox) {
    const auto address = fmt::format("bench-{}@{}", kSeed, kDemoMailDomain);
    fake::register_mailbox(address, mailbox);
    return *lib::add_demo_account_with_provider(*engine, lib::demo_account_record(address, mailbox->capabilities()),
                                                std::make_shared<fake::FakeProvider>(mailbox));
  }
};

// The messages of a demo mailbox in the order the listings store them: folder by folder, newest
// first.
std::vector<RemoteMessage> listing_order(fake::Mailbox& mailbox) {
  std::vector<RemoteMessage> out;
  {
    auto locked = mailbox.lock();
    out.reserve(locked.state.messages().size());
    for (const auto& [rid, m] : locked.state.messages()) out.push_back(m.header);
  }
  std::sort(out.begin(), out.end(), [](const RemoteMessage& a, const RemoteMessage& b) {
    const std::string_view fa = a.containers.empty() ? std::string_view() : std::string_view(a.containers.front());
    const std::string_view fb = b.containers.empty() ? std::string_view() : std::string_view(b.containers.front());
    if (fa != fb) return fa < fb;
    if (a.date != b.date) return a.date > b.date;
    return a.remote_id < b.remote_id;
  });
  return out;
}

// With VELMORANT_BENCH_STATEMENTS set in the environment, the benchmarks below print where a
// writer's time went, statement by statement (support/plain_pages.hpp): SQLite's own trace, which
// slows every statement.
bool profile_statements() { return std::getenv("VELMORANT_BENCH_STATEMENTS") != nullptr; }

void print_statements(std::string_view title, std::map<std::string, bench_support::StatementProfile::Total> totals,
                      double messages) {
  std::vector<std::pair<std::string, bench_support::StatementProfile::Total>> rows(totals.begin(), totals.end());
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second.ns > b.second.ns; });
  std::int64_t all = 0;
  for (const auto& [sql, total] : rows) all += total.ns;
  fmt::print(stderr, "{}: {:.1f} us of statements per message\n", title, static_cast<double>(all) / 1e3 / messages);
  for (std::size_t i = 0; i < rows.size() && i < 30; ++i) {
    std::string sql = rows[i].first.substr(0, 110);
    std::replace(sql.begin(), sql.end(), '\n', ' ');
    fmt::print(stderr, "  {:6.2f} us/msg {:5.2f} runs/msg  {}\n", static_cast<double>(rows[i].second.ns) / 1e3 / messages,
               static_cast<double>(rows[i].second.count) / messages, sql);
  }
}

// The plain-SQLite bound (support/plain_pages.hpp) writing the same messages into an empty store
// in jobs of 512, the largest page job the engine makes: seconds.
// `writer_cpu_s` gets the CPU seconds of the bound's writer thread over the same stretch.
double plain_bound_seconds(const std::vector<RemoteMessage>& messages, double& writer_cpu_s) {
  constexpr std::size_t kJob = 512;
  bench_support::PlainPages plain;
  if (!plain.ok()) return 0;
  std::optional<bench_support::StatementProfile> profile;
  if (profile_statements()) profile.emplace(plain.store());
  const std::filesystem::path writer = thread_stat(bench_support::writer_thread_id(plain.store()));
  const double writer_at = cpu_seconds(writer);
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < messages.size(); i += kJob) {
    std::vector<RemoteMessage> job(messages.begin() + static_cast<std::ptrdiff_t>(i),
                                   messages.begin() + static_cast<std::ptrdiff_t>(std::min(messages.size(), i + kJob)));
    if (!plain.apply(job)) return 0;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  writer_cpu_s = cpu_seconds(writer) - writer_at;
  if (profile) print_statements("plain-SQLite bound", profile->take(), static_cast<double>(messages.size()));
  return seconds;
}

// From adding the account (its mailbox seeded before, timed apart) until every folder's quick
// listing is done, then the complete listing of every folder: all messages stored. Then, in the
// same round, the plain-SQLite bound writes the same messages into an empty store of its own.
void BM_EngineFirstSync(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  double first = 0, total = 0, seeding = 0, plain = 0, plain_writer_cpu = 0, log_holds = 0, log_waited = 0;
  std::int64_t stored = 0;
  for (auto _ : state) {
    state.PauseTiming();
    EngineBench bench;
    if (state.range(1) == 0) bench.engine->shared->signals->catch_up_held = true;
    bench.engine->shared->signals->chunks_ahead = static_cast<std::uint32_t>(state.range(2));
    const auto seed_started = std::chrono::steady_clock::now();
    auto mailbox = fake::seeded_mailbox(kSeed, count, bench.clock);
    seeding = std::chrono::duration<double>(std::chrono::steady_clock::now() - seed_started).count();
    const pid_t writer_tid = bench.writer_tid();
    std::optional<bench_support::StatementProfile> profile;
    if (profile_statements()) profile.emplace(*bench.store);
    // With VELMORANT_BENCH_JOBS=<file>, every writer statement goes to <file>: where the writer
    // waited between jobs, and how large each job was.
    const char* jobs_file = std::getenv("VELMORANT_BENCH_JOBS");
    std::optional<bench_support::StatementLog> log;
    if (jobs_file != nullptr) log.emplace(*bench.store);
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    const CpuShares cpu(writer_tid);
    auto id = bench.add(mailbox);
    bench.wait_first_sync(id);
    first = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    bench.list_everything(id);
    total = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.PauseTiming();
    cpu.report(state, count);
    // The writer's waits for the log's catch-ups (a disk busy with other programs lengthens them).
    const writer::LogWaits waits = writer::log_waits(*bench.store->writer.queue);
    log_holds = static_cast<double>(waits.holds);
    log_waited = std::chrono::duration<double>(waits.background_held + waits.all_held).count();
    if (profile) print_statements("first sync", profile->take(), count);
    if (log) log->write_tsv(jobs_file);
    stored = bench.stored_messages();
    if (stored != count) state.SkipWithError("stored count differs from the provider's");
    const auto messages = listing_order(*mailbox);
    bench.engine.reset();
    bench.store.reset();
    plain = plain_bound_seconds(messages, plain_writer_cpu);
    if (plain <= 0) state.SkipWithError("the plain-SQLite bound failed");
    state.ResumeTiming();
  }
  state.counters["messages_per_s"] = static_cast<double>(stored) / total;
  state.counters["first_sync_s"] = first;
  state.counters["seed_s"] = seeding;
  state.counters["stored"] = static_cast<double>(stored);
  state.counters["log_holds"] = log_holds;
  state.counters["log_wait_s"] = log_waited;
  if (plain > 0) {
    state.counters["plain_msgs_per_s"] = static_cast<double>(count) / plain;
    state.counters["ratio_to_plain"] = plain / total;
    // The writers' CPU a message in the same round, and the engine's writer's against the bound's.
    const double plain_writer_us = plain_writer_cpu * 1e6 / static_cast<double>(count);
    state.counters["plain_writer_cpu_us_per_msg"] = plain_writer_us;
    if (plain_writer_us > 0) {
      state.counters["writer_to_plain_writer"] = state.counters["writer_cpu_us_per_msg"].value / plain_writer_us;
    }
  }
}
// The third argument: how many writer jobs of a walk may be queued ahead (the engine's setting is
// kChunksAhead; the others for comparison).
BENCHMARK(BM_EngineFirstSync)
    ->ArgsProduct({{10'000, 100'000}, {0, 1}, {engine::kChunksAhead}})
    ->Args({100'000, 0, 1})
    ->Args({100'000, 0, 3})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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

// An interactive write every 20 ms while the first sync runs with the body catch-up beside it:
// timed until the complete listing is done and the catch-up has stored at least 1,000 bodies.
void BM_EngineInteractiveWriteDuringSync(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  constexpr std::int64_t kBodies = 1'000;
  constexpr auto kGiveUp = 600s;
  std::vector<double> samples, own;
  std::int64_t bodies = 0;
  double listing_s = 0, bodies_s = 0;
  for (auto _ : state) {
    EngineBench bench;
    bench.engine->shared->signals->catch_up_held = false;  // the body catch-up runs
    auto mailbox = fake::seeded_mailbox(kSeed, count, bench.clock);
    std::atomic<bool> syncing{true};
    // With VELMORANT_BENCH_JOBS=<file>, every writer statement and every write's wait go to
    // <file> and <file>.writes: what each slow write waited behind.
    const char* jobs_file = std::getenv("VELMORANT_BENCH_JOBS");
    std::optional<bench_support::StatementLog> log;
    if (jobs_file != nullptr) log.emplace(*bench.store);
    std::vector<std::pair<std::int64_t, double>> starts;
    const auto sync_started = std::chrono::steady_clock::now();
    auto id = bench.add(mailbox);
    std::thread writes([&] {
      while (syncing.load()) {
        const auto started = std::chrono::steady_clock::now();
        starts.emplace_back(std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch()).count(), 0);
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
    listing_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - sync_started).count();
    while ((bodies = bench.stored_bodies()) < kBodies && std::chrono::steady_clock::now() - sync_started < kGiveUp) {
      std::this_thread::sleep_for(50ms);
    }
    bodies_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - sync_started).count();
    syncing = false;
    writes.join();
    if (log) {
      log->write_tsv(jobs_file);
      std::FILE* out = std::fopen(fmt::format("{}.writes", jobs_file).c_str(), "w");
      for (std::size_t i = 0; out != nullptr && i < starts.size() && i < samples.size(); ++i) {
        fmt::print(out, "{}\t{:.3f}\n", starts[i].first, samples[i]);
      }
      if (out != nullptr) std::fclose(out);
    }
    if (bodies < kBodies) state.SkipWithError("the catch-up stored fewer than 1,000 bodies");
  }
  state.counters["writes"] = static_cast<double>(samples.size());
  state.counters["bodies"] = static_cast<double>(bodies);
  state.counters["listing_s"] = listing_s;
  state.counters["bodies_s"] = bodies_s;
  state.counters["p50_ms"] = percentile(samples, 0.5);
  state.counters["p95_ms"] = percentile(samples, 0.95);
  state.counters["p99_ms"] = percentile(samples, 0.99);
  state.counters["max_ms"] = percentile(samples, 1.0);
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

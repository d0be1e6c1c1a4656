// Live thread lists over a container of 100k and of 1M threads: the refresh of the Inbox view
// after a one-message change (a row that keeps its place, and a row that moves to the top), the
// whole key load a view does when it opens or reloads, a read toggle through the store until the
// list's observer has its change, the memory the key list of a view takes, and how long a reader
// of a view waits on its list lock while the view reloads its whole key list.
//
// Each timed benchmark reports the 95th percentile of its calls as p95_ms. The stores are filled
// with SQL in one transaction and kept between runs beside the benchmark program (bench-data/).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/cached_store.hpp"
#include "support/samples.hpp"
#include "velmorant/store/changes/waiting_writes.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/writer.hpp"
#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/views/mailbox_view.hpp"
#include "velmorant/store/views/views.hpp"

namespace {

using namespace velmorant;
using bench_support::cache_root;
using bench_support::open_or_abort;
using bench_support::wall_ms;

constexpr std::int64_t kBase = 1'600'000'000'000;

Store& live_store(std::int64_t threads) {
  static std::map<std::int64_t, std::shared_ptr<Store>> stores;
  if (auto found = stores.find(threads); found != stores.end()) return *found->second;
  auto s = open_or_abort(cache_root() / ("live-" + std::to_string(threads)));
  bench_support::fill_inbox_threads(*s, threads);
  return *stores.emplace(threads, std::move(s)).first->second;
}

double p95(std::vector<double> ms) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  return ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

// Runs SQL and refreshes the thread in one job; gives what the job changed.
ChangeSummary change_thread(Store& s, const std::string& sql, std::int64_t thread) {
  ChangeSummary seen;
  auto ok = writer::call(s.writer, false, [&](WriteTx& tx) -> Status {
    if (auto st = tx.conn.exec(sql); !st) return st;
    if (auto st = aggregate::refresh_thread(tx, thread); !st) return st;
    seen = tx.changes;
    return {};
  });
  if (!ok) {
    std::fprintf(stderr, "change failed: %s\n", ok.error().message.c_str());
    std::abort();
  }
  return seen;
}

// A view of the Inbox that the view thread does not refresh, loaded through a reload, so that
// the timed refresh is the one that applies the change.
std::shared_ptr<MailboxView> detached_inbox(Store& s) {
  auto view = std::make_shared<MailboxView>(s.readers, 1, 1, ListScope::Container, 0);
  ChangeSummary reload;
  reload.containers = {1};
  for (std::int64_t id = -1; reload.threads.size() <= MailboxView::kMaxDiffThreads; --id) reload.threads.insert(id);
  auto loaded = view->refresh_list(reload);
  if (!loaded || !*loaded || !(*loaded)->reset) std::abort();
  return view;
}

// Arg 0 threads, arg 1: 0 a row that keeps its place (read toggled), 1 a row that moves to the top.
void BM_MailboxRefresh(benchmark::State& state) {
  const std::int64_t threads = state.range(0);
  const bool move = state.range(1) == 1;
  Store& s = live_store(threads);
  auto view = detached_inbox(s);
  std::vector<double> ms;
  std::int64_t step = 0;
  // Newer than every row, also those an earlier run of this benchmark moved up.
  auto top = read::query_count(*s.readers, "SELECT max(last_msg_at) FROM thread_container WHERE container_id = 1");
  std::int64_t newest = top ? static_cast<std::int64_t>(*top) : kBase + threads * 1000;
  for (auto _ : state) {
    state.PauseTiming();
    const std::int64_t thread = 1 + (step++ * 7919) % threads;
    const std::string id = std::to_string(thread);
    const ChangeSummary changes =
        move ? change_thread(s, "UPDATE message SET date = " + std::to_string(++newest) + " WHERE id = " + id, thread)
             : change_thread(s, "UPDATE message SET is_read = 1 - is_read WHERE id = " + id, thread);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    auto got = view->refresh_list(changes);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!got || !*got || (*got)->reset || (move ? (*got)->inserted.empty() : (*got)->updated.empty())) {
      state.SkipWithError("refresh did not see the change");
      return;
    }
  }
  state.SetLabel(move ? "moved to the top" : "kept its place");
  state.counters["p95_ms"] = p95(ms);
}
BENCHMARK(BM_MailboxRefresh)
    ->ArgsProduct({{100'000, 1'000'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

// Opening the Inbox view and loading all of its keys (the first ones when it opens, the rest in
// the same read transaction, here or on the view thread, whichever comes first) with the index
// over them; reports the key memory.
void BM_MailboxOpen(benchmark::State& state) {
  const std::int64_t threads = state.range(0);
  Store& s = live_store(threads);
  std::size_t memory = 0;
  for (auto _ : state) {
    auto view = views::open_inbox_view(s, 1, ListScope::Container, 0);
    if (!view || (*view)->count() != threads || !(*view)->finish_loading() || !(*view)->fully_loaded()) {
      state.SkipWithError("open failed");
      return;
    }
    memory = (*view)->key_memory();
  }
  state.counters["key_MB"] = static_cast<double>(memory) / (1024.0 * 1024.0);
}
BENCHMARK(BM_MailboxOpen)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(5);

struct Counting : ViewObserver {
  std::atomic<int> changes{0};
  void changed(const ViewChange&) override { changes.fetch_add(1, std::memory_order_relaxed); }
};

// The read toggle of one thread through the store, returning once the open Inbox view's observer
// has its change.
void BM_ToggleReadUntilShown(benchmark::State& state) {
  const std::int64_t threads = state.range(0);
  Store& s = live_store(threads);
  auto view = views::open_inbox_view(s, 1, ListScope::Container, 0);
  // Timed once every key is in: a refresh during the load waits for it.
  if (!view || !(*view)->finish_loading()) {
    state.SkipWithError("open failed");
    return;
  }
  auto observer = std::make_shared<Counting>();
  (*view)->set_observer(observer);
  std::vector<double> ms;
  std::int64_t step = 0;
  for (auto _ : state) {
    const std::int64_t thread = 1 + (step++ * 104729) % threads;
    const int before = observer->changes.load();
    const auto t0 = std::chrono::steady_clock::now();
    auto done = store::run_command(s, "toggleRead", 1, {thread});
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!done || observer->changes.load() == before) {
      state.SkipWithError(done ? "the observer had no change" : done.error().message.c_str());
      return;
    }
  }
  state.counters["p95_ms"] = p95(ms);
}
BENCHMARK(BM_ToggleReadUntilShown)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(200);

// How long a reader of a view waits on the view's list lock while the view reloads every key:
// arg 1 is 0 for a change of more than 1,000 threads (the list is read again), 1 for the first
// load of an Inbox view opened before its account had an Inbox. A second thread asks the view for
// its length without pause during each reload; its calls take the list lock in read mode. Reports
// the longest call of each reload (median and maximum over the reloads), the p99 of every call,
// and the reload's own time (how long readers waited before, when the reload held the lock
// throughout). On a busy machine a call is also long when its thread waits for a processor: the
// same reader alone for as long as the reload took, right after it, gives that share
// (`alone_worst_median_ms`).
void BM_ViewLockWaitDuringReload(benchmark::State& state) {
  const std::int64_t threads = state.range(0);
  const bool first_load = state.range(1) == 1;
  Store& s = live_store(threads);
  std::vector<double> worst;
  std::vector<double> calls;
  std::vector<double> reloads;
  std::vector<double> alone;
  for (auto _ : state) {
    state.PauseTiming();
    std::shared_ptr<MailboxView> view =
        first_load ? std::make_shared<MailboxView>(s.readers, 1, std::nullopt, ListScope::Container, 0) : detached_inbox(s);
    ChangeSummary reload;
    reload.containers = {1};
    for (std::int64_t id = -1; reload.threads.size() <= MailboxView::kMaxDiffThreads; --id) reload.threads.insert(id);
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    std::vector<double> mine;
    mine.reserve(1 << 20);
    std::thread reader([&] {
      started.store(true);
      while (!done.load(std::memory_order_acquire)) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(view->count());
        mine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      }
    });
    while (!started.load()) std::this_thread::yield();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    auto got = view->refresh_list(reload);
    reloads.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    state.PauseTiming();
    done.store(true, std::memory_order_release);
    reader.join();
    // The same reader with nothing else using the view, for as long.
    double alone_worst = 0;
    const auto alone_until = std::chrono::steady_clock::now() + std::chrono::duration<double, std::milli>(reloads.back());
    while (std::chrono::steady_clock::now() < alone_until) {
      const auto a0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(view->count());
      alone_worst = std::max(alone_worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a0).count());
    }
    alone.push_back(alone_worst);
    if (!got || !*got || !(*got)->reset || view->count() != threads) {
      state.SkipWithError("the reload did not give the whole list");
      return;
    }
    worst.push_back(mine.empty() ? 0.0 : *std::max_element(mine.begin(), mine.end()));
    calls.insert(calls.end(), mine.begin(), mine.end());
    view.reset();
    state.ResumeTiming();
  }
  using bench_support::percentile;
  state.SetLabel(first_load ? "first Inbox load" : "change of over 1,000 threads");
  state.counters["wait_max_ms"] = percentile(worst, 1.0);
  state.counters["wait_worst_median_ms"] = percentile(worst, 0.5);
  state.counters["wait_p99_ms"] = percentile(calls, 0.99);
  state.counters["reload_median_ms"] = percentile(reloads, 0.5);
  state.counters["alone_worst_median_ms"] = percentile(alone, 0.5);
  state.counters["alone_worst_max_ms"] = percentile(alone, 1.0);
}
BENCHMARK(BM_ViewLockWaitDuringReload)
    ->ArgsProduct({{100'000, 1'000'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

}  // namespace

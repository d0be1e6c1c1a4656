// Seeding the demo mailbox with filler messages: one interactive writer job that stores the
// account, folders, labels, one change page with every message, every body, the triage decisions
// and summaries, followed by the two demo files. Later benchmarks take their data from a store
// seeded this way, so this is the cost of preparing one. Wall-clock: the job runs on the writer
// thread, and the commit is included.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "velmorant/store/demo_mailbox.hpp"
#include "velmorant/store/store.hpp"

namespace {

using namespace velmorant;

constexpr std::int64_t kNow = 1'790'000'000'000;

class TempStore {
 public:
  TempStore() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmorant-demo-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    auto opened = store::open(dir_ / "data", [] { return kNow; });
    if (!opened) {
      std::fprintf(stderr, "open: %s\n", opened.error().message.c_str());
      return;
    }
    store_ = std::move(*opened);
  }
  ~TempStore() {
    store_.reset();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  Store* get() { return store_.get(); }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<Store> store_;
};

void BM_SeedDemoMailbox(benchmark::State& state) {
  const auto fillers = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto temp = std::make_unique<TempStore>();
    state.ResumeTiming();
    if (temp->get() == nullptr) {
      state.SkipWithError("store open failed");
      return;
    }
    auto seeded = store::seed_demo_mailbox(*temp->get(), fillers);
    if (!seeded) {
      state.SkipWithError(seeded.error().message.c_str());
      return;
    }
    state.PauseTiming();
    temp.reset();
    state.ResumeTiming();
  }
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(29 + fillers) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SeedDemoMailbox)->Arg(0)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SeedDemoMailbox)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// A draft's round trip through the sync engine on the in-process demo provider: the send is queued
// without a hold (which makes the draft's save due at once), and the time runs until the provider
// has taken the save and the send and the store has finished the draft. Reported with the median
// and the 99th percentile per round trip, and the part of it until the save is recorded.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/samples.hpp"
#include "velmorant/store/drafts/draft_edit.hpp"
#include "velmorant/store/drafts/draft_open.hpp"
#include "velmorant/store/drafts/draft_send.hpp"
#include "velmorant/store/foundation/read.hpp"
#include "velmorant/sync/engine/worker.hpp"
#include "velmorant/sync/fake_provider.hpp"
#include "velmorant/sync/service.hpp"

namespace velmorant {
namespace {

using namespace std::chrono_literals;

// The real time: holds and debounces pass as they do for the user.
class RealClock final : public WallClock {
 public:
  std::int64_t now_ms() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

using bench_support::percentile;

void BM_DraftSaveAndSendRoundTrip(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("velmorant-draft-bench-{}", ::getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    std::shared_ptr<WallClock> clock = std::make_shared<RealClock>();
    auto store = *store::open(dir, [clock] { return clock->now_ms(); });
    auto engine = std::move(*lib::new_engine(store, EnginePorts{clock, nullptr, nullptr}));
    auto mailbox = fake::seeded_mailbox(7, 500, clock);
    const auto address = fmt::format("drafts-bench@{}", kDemoMailDomain);
    fake::register_mailbox(address, mailbox);
    const auto account = *lib::add_demo_account_with_provider(
        *engine, lib::demo_account_record(address, mailbox->capabilities()), std::make_shared<fake::FakeProvider>(mailbox));
    auto w = lib::worker_for(*engine, account);
    for (;;) {
      {
        PoisonGuard hold(w->status_lock);
        if (w->status.first_sync_done) break;
      }
      std::this_thread::sleep_for(1ms);
    }
    const auto count = [&](const std::string& sql) {
      return read::with_reader(*store->readers, [&](db::Connection& c) { return c.query_int64(sql); })->value_or(-1);
    };

    std::vector<double> total;
    std::vector<double> saved;
    int n = 0;
    for (auto _ : state) {
      ComposeEdit edit;
      edit.to = {Address{std::nullopt, "alice@example.org"}};
      edit.subject = fmt::format("Round trip {}", n++);
      std::int64_t id = 0;
      auto opened = writer::call(store->writer, false, [&](WriteTx& tx) -> Status {
        auto made = drafts::open_draft(tx, ComposeSpec::new_message(account));
        if (!made) return std::unexpected(made.error());
        id = *made;
        return drafts::save_edit(tx, id, edit);
      });
      if (!opened) {
        state.SkipWithError(opened.error().message.c_str());
        break;
      }
      const auto started = std::chrono::steady_clock::now();
      auto queued = writer::call(store->writer, false, [&](WriteTx& tx) -> Status {
        auto token = drafts::queue_send(tx, id, edit, false, 0);
        if (!token) return std::unexpected(token.error());
        return {};
      });
      if (!queued) {
        state.SkipWithError(queued.error().message.c_str());
        break;
      }
      const std::string synced = fmt::format("SELECT count(*) FROM draft WHERE id = {} AND synced_rev >= rev", id);
      const std::string gone = fmt::format("SELECT count(*) FROM draft WHERE id = {}", id);
      bool save_seen = false;
      while (count(gone) != 0) {
        if (!save_seen && count(synced) == 1) {
          save_seen = true;
          saved.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        }
        std::this_thread::sleep_for(50us);
      }
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
      total.push_back(ms);
      state.SetIterationTime(ms / 1000.0);
    }
    if (!total.empty()) {
      state.counters["p50_ms"] = percentile(total, 0.5);
      state.counters["p99_ms"] = percentile(total, 0.99);
    }
    if (!saved.empty()) state.counters["save_p50_ms"] = percentile(saved, 0.5);
    w.reset();
    engine.reset();
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DraftSaveAndSendRoundTrip)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmorant

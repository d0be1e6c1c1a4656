// Applying provider pages through the full page operation (insert or update, headers, flags,
// resync marks, the outbox overlay, thread refreshes and the cursor, one job per page of 100) into
// stores of 10k and 100k messages: pages of new messages, and pages that report known messages
// unchanged, which must cost reads only. Times are wall-clock: the work runs on the writer thread.
// The SQL statements the store runs per new message are a counter.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/bench_store.hpp"
#include "support/plain_pages.hpp"
#include "velmorant/store/sync/folder_changes.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/writer.hpp"

namespace {

using namespace velmorant;

using bench_support::conversation_message;
using bench_support::TempStore;

class PageStore {
 public:
  PageStore() {
    if (!temp_.ok()) {
      std::fprintf(stderr, "open: %s\n", temp_.error().c_str());
      return;
    }
    auto made = bench_support::add_bench_account(temp_.store(), "{\"thread_hint\":\"hint_only\"}");
    if (!made) std::fprintf(stderr, "setup: %s\n", made.error().message.c_str());
    ok_ = made.has_value();
  }
  bool ok() const { return ok_; }
  Store& store() { return temp_.store(); }

  // Conversations of up to six messages, each reply carrying its chain and headers.
  FolderChanges page(std::size_t count) {
    FolderChanges out;
    out.account = 1;
    out.cursor = FeedCursor{"INBOX", "c" + std::to_string(next_)};
    for (std::size_t i = 0; i < count; ++i) {
      const std::int64_t n = next_++;
      RemoteMessage m = conversation_message(n);
      m.flag_state = n % 13 == 0 ? 1 : 0;
      if (!m.references.empty()) {
        MessageHeaders h;
        h.to = m.recipients;
        h.references = m.references;
        h.in_reply_to = m.in_reply_to;
        m.headers = std::move(h);
      }
      out.messages.push_back(std::move(m));
    }
    return out;
  }

  bool apply(const FolderChanges& changes) {
    auto done = writer::call(temp_.store().writer, false,
                             [&](WriteTx& tx) { return apply::apply_folder_changes(tx, changes); });
    if (!done) std::fprintf(stderr, "apply: %s\n", done.error().message.c_str());
    return done.has_value();
  }

  bool fill(std::size_t count) {
    for (std::size_t done = 0; done < count; done += 1000) {
      if (!apply(page(std::min<std::size_t>(1000, count - done)))) return false;
    }
    return true;
  }

 private:
  TempStore temp_;
  bool ok_ = false;
  std::int64_t next_ = 0;
};

void BM_ApplyNewPage(benchmark::State& state) {
  PageStore s;
  if (!s.ok() || !s.fill(static_cast<std::size_t>(state.range(0)))) {
    state.SkipWithError("could not build the store");
    return;
  }
  bench_support::StatementCounter statements(s.store());
  for (auto _ : state) {
    state.PauseTiming();
    auto page = s.page(100);
    state.ResumeTiming();
    if (!s.apply(page)) {
      state.SkipWithError("apply failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * 100);
  state.counters["statements/msg"] =
      static_cast<double>(statements.take()) / static_cast<double>(state.iterations() * 100);
}
BENCHMARK(BM_ApplyNewPage)->Arg(10'000)->Arg(100'000)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ReapplyUnchangedPage(benchmark::State& state) {
  PageStore s;
  if (!s.ok() || !s.fill(static_cast<std::size_t>(state.range(0)))) {
    state.SkipWithError("could not build the store");
    return;
  }
  auto page = s.page(100);
  page.cursor.reset();
  if (!s.apply(page)) {
    state.SkipWithError("apply failed");
    return;
  }
  for (auto _ : state) {
    if (!s.apply(page)) {
      state.SkipWithError("apply failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ReapplyUnchangedPage)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(50)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

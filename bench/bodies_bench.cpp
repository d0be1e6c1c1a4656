// Storing fetched bodies: batches of 32 bodies in one job (as the body fetcher stores them) into
// a store of 10k messages, each with a reply-length text, display HTML, an attachment and
// headers; and one batch of the snippet walk over stored bodies. Times are wall-clock: the work
// runs on the store's writer thread.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "support/bench_store.hpp"
#include "velmorant/store/content/bodies.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/writer.hpp"

namespace {

using namespace velmorant;

using bench_support::kMinute;
using bench_support::kT0;
constexpr std::size_t kBatch = 32;

class BodyStore {
 public:
  explicit BodyStore(std::size_t messages) : temp_([] { return kT0 + 400 * 24 * 60 * kMinute; }) {
    if (!temp_.ok() || !bench_support::add_bench_account(temp_.store(), "{}")) return;
    for (std::size_t done = 0; done < messages; done += 1000) {
      if (!insert(std::min<std::size_t>(1000, messages - done))) return;
    }
    ok_ = true;
  }
  bool ok() const { return ok_; }
  std::size_t count() const { return count_; }
  Store& store() { return temp_.store(); }

  static StoredBody body(std::size_t n) {
    StoredBody b;
    b.remote_id = "r" + std::to_string(n);
    b.text = "Hi Sam,\n\nThanks for the notes on item " + std::to_string(n) +
             ". I went through the figures again and the totals for the second quarter now match the "
             "ledger; the remaining gap is the travel line, which I will check with finance tomorrow.\n\n"
             "Can we keep Thursday for the review?\n\nBest regards,\nAnn\n\nOn Monday, Sam wrote:\n"
             "> Here are my notes on the draft.\n> Please look at the totals first.\n";
    b.html = "<div><p>" + b.text + "</p></div>";
    b.headers.to = {{"bench@example.com", std::string("Me")}};
    b.headers.cc = {{"team" + std::to_string(n % 13) + "@example.com", std::nullopt}};
    b.attachments = {RemoteAttachment{"a1", "figures.xlsx", "application/vnd.ms-excel", 48'000, std::nullopt, false}};
    return b;
  }

 private:
  bool insert(std::size_t n) {
    std::vector<RemoteMessage> messages;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t k = count_ + i;
      RemoteMessage m;
      m.remote_id = "r" + std::to_string(k);
      m.subject = "Figures " + std::to_string(k / 4);
      m.snippet = "preview";
      m.date = kT0 + static_cast<std::int64_t>(k) * kMinute;
      m.containers = {k % 5 == 0 ? "ARCHIVE" : "INBOX"};
      m.sender = MailAddress{"person" + std::to_string(k % 97) + "@example.com", std::nullopt};
      messages.push_back(std::move(m));
    }
    count_ += n;
    return bench_support::insert_and_refresh(temp_.store(), 1, messages).has_value();
  }

  bench_support::TempStore temp_;
  std::size_t count_ = 0;
  bool ok_ = false;
};

void BM_StoreBodyBatches(benchmark::State& state) {
  BodyStore s(static_cast<std::size_t>(state.range(0)));
  if (!s.ok()) {
    state.SkipWithError("could not build the store");
    return;
  }
  std::size_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<StoredBody> batch;
    for (std::size_t i = 0; i < kBatch; ++i) batch.push_back(BodyStore::body((next + i) % s.count()));
    next += kBatch;
    state.ResumeTiming();
    auto done = writer::call(s.store().writer, true, [&](WriteTx& tx) -> Status {
      for (const StoredBody& b : batch) {
        auto id = set_body(tx, 1, b);
        if (!id) return std::unexpected(id.error());
      }
      return {};
    });
    if (!done) {
      state.SkipWithError(done.error().message.c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBatch));
  state.SetLabel("bodies/s = items_per_second");
}
BENCHMARK(BM_StoreBodyBatches)->Arg(10'000)->Iterations(60)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SnippetBackfillBatch(benchmark::State& state) {
  BodyStore s(4'000);
  if (!s.ok()) {
    state.SkipWithError("could not build the store");
    return;
  }
  for (std::size_t done = 0; done < s.count(); done += 500) {
    auto stored = writer::call(s.store().writer, true, [&](WriteTx& tx) -> Status {
      for (std::size_t i = done; i < std::min(s.count(), done + 500); ++i) {
        auto id = set_body(tx, 1, BodyStore::body(i));
        if (!id) return std::unexpected(id.error());
      }
      // Stale snippets, so the walk has work to do.
      return tx.conn.exec("UPDATE message SET snippet = 'stale'");
    });
    if (!stored) {
      state.SkipWithError("could not store bodies");
      return;
    }
  }
  for (auto _ : state) {
    auto more = writer::call(s.store().writer, true, [](WriteTx& tx) { return apply::backfill_snippets(tx, 32); });
    if (!more) {
      state.SkipWithError("backfill failed");
      return;
    }
    if (*more) {
      state.PauseTiming();
      (void)writer::call(s.store().writer, true, [](WriteTx& tx) -> Status {
        return tx.conn.exec("DELETE FROM sync_cursor WHERE account_id = 0; UPDATE message SET snippet = 'stale'");
      });
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations() * 32);
  state.SetLabel("messages/s = items_per_second");
}
BENCHMARK(BM_SnippetBackfillBatch)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

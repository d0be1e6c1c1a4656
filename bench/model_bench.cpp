// The mail model's write path: applying pages of synced messages (insert, local threading and the
// aggregate refresh, one job per page of 100) into stores of 10k and 100k messages, and the cost
// of a one-message change (marking a message read, then refreshing its thread) against the size
// of the thread. Data is generated through the insert path itself. Times are wall-clock: the work
// runs on the store's writer thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/bench_store.hpp"
#include "support/plain_pages.hpp"
#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/writer.hpp"

namespace {

using namespace velmorant;

using bench_support::kMinute;
using bench_support::kT0;

// A store with the bench account that takes pages of generated mail through the insert path.
class BenchStore {
 public:
  BenchStore() {
    if (temp_.ok() && bench_support::add_bench_account(temp_.store(), "{}")) account_ = 1;
  }
  bool ok() const { return temp_.ok() && account_ != 0; }

  std::vector<RemoteMessage> page(std::size_t count) {
    std::vector<RemoteMessage> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(bench_support::conversation_message(next_++));
    return out;
  }

  // Inserts the messages in one job and refreshes the threads they touched.
  bool apply(const std::vector<RemoteMessage>& messages) {
    return bench_support::insert_and_refresh(temp_.store(), account_, messages).has_value();
  }

  bool fill(std::size_t count) {
    for (std::size_t done = 0; done < count; done += 1000) {
      if (!apply(page(std::min<std::size_t>(1000, count - done)))) return false;
    }
    return true;
  }

  Store& store() { return temp_.store(); }
  std::int64_t account() const { return account_; }

 private:
  bench_support::TempStore temp_;
  std::int64_t account_ = 0;
  std::int64_t next_ = 0;
};

// Each page goes to the store and, interleaved, to the plain-SQLite bound (support/plain_pages.hpp)
// holding the same mail; the time is the store's, the bound's rate and the store's share of it
// are counters, as is the number of SQL statements the store runs per message.
void BM_ApplySyncedPages(benchmark::State& state) {
  using Seconds = std::chrono::duration<double>;
  const auto size = static_cast<std::size_t>(state.range(0));
  BenchStore s;
  bench_support::PlainPages plain;
  std::int64_t plain_next = 0;
  auto plain_page = [&plain_next](std::size_t count) {
    std::vector<RemoteMessage> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(bench_support::conversation_message(plain_next++));
    return out;
  };
  if (!s.ok() || !s.fill(size) || !plain.ok()) {
    state.SkipWithError("could not build the store");
    return;
  }
  for (std::size_t done = 0; done < size; done += 1000) {
    if (!plain.apply(plain_page(std::min<std::size_t>(1000, size - done)))) {
      state.SkipWithError("could not build the plain store");
      return;
    }
  }
  bench_support::StatementCounter statements(s.store());
  double store_time = 0, plain_time = 0;
  for (auto _ : state) {
    auto page = s.page(100);
    auto same = plain_page(100);
    const auto t0 = std::chrono::steady_clock::now();
    if (!s.apply(page)) {
      state.SkipWithError("apply failed");
      return;
    }
    const auto t1 = std::chrono::steady_clock::now();
    if (!plain.apply(same)) {
      state.SkipWithError("plain apply failed");
      return;
    }
    const auto t2 = std::chrono::steady_clock::now();
    store_time += Seconds(t1 - t0).count();
    plain_time += Seconds(t2 - t1).count();
    state.SetIterationTime(Seconds(t1 - t0).count());
  }
  const double messages = static_cast<double>(state.iterations() * 100);
  state.SetItemsProcessed(state.iterations() * 100);
  state.counters["plain_msgs/s"] = messages / plain_time;
  state.counters["ratio_to_plain"] = plain_time / store_time;
  state.counters["statements/msg"] = static_cast<double>(statements.take()) / messages;
  state.SetLabel("messages/s = items_per_second");
}
BENCHMARK(BM_ApplySyncedPages)->Arg(10'000)->Arg(100'000)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MarkOneMessageReadByThreadSize(benchmark::State& state) {
  BenchStore s;
  if (!s.ok() || !s.fill(2'000)) {
    state.SkipWithError("could not build the store");
    return;
  }
  // One thread of the given size: a chain of replies, each to the one before.
  const auto size = static_cast<std::size_t>(state.range(0));
  std::vector<RemoteMessage> chain;
  for (std::size_t i = 0; i < size; ++i) {
    RemoteMessage m;
    m.remote_id = "long" + std::to_string(i);
    m.message_id = "long" + std::to_string(i) + "@bench.example";
    if (i > 0) m.in_reply_to = "long" + std::to_string(i - 1) + "@bench.example";
    m.subject = i == 0 ? "Long thread" : "Re: Long thread";
    m.date = kT0 - static_cast<std::int64_t>(size - i) * kMinute;
    m.read = true;
    m.containers = {i % 3 == 0 ? "ARCHIVE" : "INBOX"};
    m.sender = MailAddress{"someone@example.com", std::nullopt};
    chain.push_back(std::move(m));
  }
  for (std::size_t done = 0; done < size; done += 1000) {
    std::vector<RemoteMessage> part(chain.begin() + static_cast<std::ptrdiff_t>(done),
                                    chain.begin() + static_cast<std::ptrdiff_t>(std::min(size, done + 1000)));
    if (!s.apply(part)) {
      state.SkipWithError("could not build the thread");
      return;
    }
  }
  auto target = read::with_reader(*s.store().readers, [](db::Connection& c) {
    return c.query_int64("SELECT id FROM message WHERE remote_id = 'long0'");
  });
  if (!target || !*target) {
    state.SkipWithError("no thread");
    return;
  }
  const std::int64_t message = **target;
  std::int64_t read = 0;
  for (auto _ : state) {
    auto done = writer::call(s.store().writer, false, [&](WriteTx& tx) -> Status {
      if (auto ran = tx.conn.execute("UPDATE message SET is_read = ?2 WHERE id = ?1", message, read); !ran) return ran;
      auto thread = tx.conn.query_int64("SELECT thread_id FROM message WHERE id = ?1", message);
      if (!thread) return std::unexpected(thread.error());
      return aggregate::refresh_thread(tx, thread->value_or(0));
    });
    if (!done) {
      state.SkipWithError("change failed");
      return;
    }
    read = 1 - read;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MarkOneMessageReadByThreadSize)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1'000)
    ->Arg(5'000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

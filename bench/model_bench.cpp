// The mail model's write path: applying pages of synced messages (insert, local threading and the
// aggregate refresh, one job per page of 100) into stores of 10k and 100k messages, and the cost
// of a one-message change (marking a message read, then refreshing its thread) against the size
// of the thread. Data is generated through the insert path itself. Times are wall-clock: the work
// runs on the store's writer thread.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "velmorant/store/aggregate.hpp"
#include "velmorant/store/store.hpp"
#include "velmorant/store/threading.hpp"
#include "velmorant/store/writer.hpp"

namespace {

using namespace velmorant;

constexpr std::int64_t kT0 = 1'690'000'000'000;
constexpr std::int64_t kMinute = 60'000;

// A store in a fresh temporary directory, removed afterwards.
class BenchStore {
 public:
  BenchStore() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmorant-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    auto opened = store::open(dir_ / "data", [] { return kT0; });
    if (!opened) return;
    store_ = std::move(*opened);
    auto account = writer::call(store_->writer, false, [](WriteTx& tx) -> Result<std::int64_t> {
      if (auto ran = tx.conn.exec(
              "INSERT INTO account(provider, email, membership, capabilities)"
              " VALUES ('fake', 'bench@example.com', 'multi', '{}');"
              "INSERT INTO container(account_id, remote_id, role, name) VALUES"
              " (1, 'INBOX', 'inbox', 'Inbox'), (1, 'ARCHIVE', 'archive', 'Archive'), (1, 'SENT', 'sent', 'Sent')");
          !ran) {
        return std::unexpected(ran.error());
      }
      return tx.conn.last_insert_rowid();
    });
    if (account) account_ = 1;
  }
  ~BenchStore() {
    store_.reset();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  bool ok() const { return store_ && account_ != 0; }

  // Generates realistic mail: conversations of a few messages, each reply naming its parent and
  // the chain before it, some labelled, most read, a few in Sent or Archive.
  std::vector<RemoteMessage> page(std::size_t count) {
    std::vector<RemoteMessage> out;
    for (std::size_t i = 0; i < count; ++i) {
      const std::int64_t n = next_++;
      RemoteMessage m;
      m.remote_id = "r" + std::to_string(n);
      m.message_id = "<m" + std::to_string(n) + "@bench.example>";
      m.date = kT0 + n * kMinute;
      m.snippet = "A short preview of message " + std::to_string(n);
      m.sender = MailAddress{"person" + std::to_string(n % 97) + "@example.com", "Person " + std::to_string(n % 97)};
      m.recipients = {{"bench@example.com", std::string("Me")}};
      m.read = n % 4 != 0;
      m.labels = n % 5 == 0 ? std::vector<std::string>{"Work"} : std::vector<std::string>{};
      m.containers = {n % 10 == 0 ? "SENT" : (n % 7 == 0 ? "ARCHIVE" : "INBOX")};
      // Every conversation has up to six messages; replies carry the whole chain.
      const std::int64_t position = n % 6;
      if (position == 0) {
        m.subject = "Topic " + std::to_string(n);
      } else {
        m.subject = "Re: Topic " + std::to_string(n - position);
        for (std::int64_t k = n - position; k < n; ++k) {
          m.references.push_back("<m" + std::to_string(k) + "@bench.example>");
        }
        m.in_reply_to = m.references.back();
      }
      out.push_back(std::move(m));
    }
    return out;
  }

  // Inserts the messages in one job and refreshes the threads they touched.
  bool apply(const std::vector<RemoteMessage>& messages) {
    auto done = writer::call(store_->writer, false, [&](WriteTx& tx) -> Status {
      std::set<std::int64_t> touched;
      for (const RemoteMessage& m : messages) {
        auto r = threading::insert_message(tx, account_, true, ThreadHint::HintOnly, m, touched);
        if (!r) return std::unexpected(r.error());
      }
      for (std::int64_t t : touched) {
        if (auto ok = aggregate::refresh_thread(tx, t); !ok) return ok;
      }
      return {};
    });
    return done.has_value();
  }

  bool fill(std::size_t count) {
    for (std::size_t done = 0; done < count; done += 1000) {
      if (!apply(page(std::min<std::size_t>(1000, count - done)))) return false;
    }
    return true;
  }

  Store& store() { return *store_; }
  std::int64_t account() const { return account_; }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<Store> store_;
  std::int64_t account_ = 0;
  std::int64_t next_ = 0;
};

void BM_ApplySyncedPages(benchmark::State& state) {
  BenchStore s;
  if (!s.ok() || !s.fill(static_cast<std::size_t>(state.range(0)))) {
    state.SkipWithError("could not build the store");
    return;
  }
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
  state.SetLabel("messages/s = items_per_second");
}
BENCHMARK(BM_ApplySyncedPages)->Arg(10'000)->Arg(100'000)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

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

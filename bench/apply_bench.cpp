// Applying provider pages through the full page operation (insert or update, headers, flags,
// resync marks, the outbox overlay, thread refreshes and the cursor, one job per page of 100) into
// stores of 10k and 100k messages: pages of new messages, and pages that report known messages
// unchanged, which must cost reads only. Times are wall-clock: the work runs on the writer thread.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "velmorant/store/folder_changes.hpp"
#include "velmorant/store/store.hpp"
#include "velmorant/store/writer.hpp"

namespace {

using namespace velmorant;

constexpr std::int64_t kT0 = 1'690'000'000'000;
constexpr std::int64_t kMinute = 60'000;

class PageStore {
 public:
  PageStore() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmorant-apply-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    auto opened = store::open(dir_ / "data", [] { return kT0; });
    if (!opened) {
      std::fprintf(stderr, "open: %s\n", opened.error().message.c_str());
      return;
    }
    store_ = std::move(*opened);
    auto made = writer::call(store_->writer, false, [](WriteTx& tx) -> Status {
      return tx.conn.exec(
          "INSERT INTO account(provider, email, membership, capabilities)"
          " VALUES ('fake', 'bench@example.com', 'multi', '{\"thread_hint\":\"hint_only\"}');"
          "INSERT INTO container(account_id, remote_id, role, name) VALUES"
          " (1, 'INBOX', 'inbox', 'Inbox'), (1, 'ARCHIVE', 'archive', 'Archive'), (1, 'SENT', 'sent', 'Sent')");
    });
    if (!made) std::fprintf(stderr, "setup: %s\n", made.error().message.c_str());
    ok_ = made.has_value();
  }
  ~PageStore() {
    store_.reset();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  bool ok() const { return ok_; }

  // Conversations of up to six messages, each reply carrying its chain and headers.
  FolderChanges page(std::size_t count) {
    FolderChanges out;
    out.account = 1;
    out.cursor = FeedCursor{"INBOX", "c" + std::to_string(next_)};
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
      m.flag_state = n % 13 == 0 ? 1 : 0;
      m.labels = n % 5 == 0 ? std::vector<std::string>{"Work"} : std::vector<std::string>{};
      m.containers = {n % 10 == 0 ? "SENT" : (n % 7 == 0 ? "ARCHIVE" : "INBOX")};
      const std::int64_t position = n % 6;
      if (position == 0) {
        m.subject = "Topic " + std::to_string(n);
      } else {
        m.subject = "Re: Topic " + std::to_string(n - position);
        for (std::int64_t k = n - position; k < n; ++k) {
          m.references.push_back("<m" + std::to_string(k) + "@bench.example>");
        }
        m.in_reply_to = m.references.back();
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
    auto done = writer::call(store_->writer, false,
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
  std::filesystem::path dir_;
  std::shared_ptr<Store> store_;
  bool ok_ = false;
  std::int64_t next_ = 0;
};

void BM_ApplyNewPage(benchmark::State& state) {
  PageStore s;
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

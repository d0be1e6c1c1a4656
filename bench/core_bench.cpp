// The core object's reads over a 100k-thread store: a 100-message thread as the reader shows it
// (`Core::thread`) and opening the Inbox's live list with its first page of 50 (`Core::open_view`
// then `MailView::page`). Each benchmark reports the median and the 95th and 99th percentiles of
// its calls.
// The store is filled with SQL once and kept beside the benchmark program (bench-data/).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "support/cached_store.hpp"
#include "velmorant/ffi/core.hpp"
#include "velmorant/sync/service.hpp"

namespace {

using namespace velmorant;

constexpr std::int64_t kThreads = 100'000;
constexpr std::int64_t kLongThread = 200'000;

// Thread 200000 in the Archive: 100 messages (ids 200001 to 200100) with their address texts,
// bodies stored, every tenth with an attachment.
constexpr std::string_view kLongThreadFill = R"sql(
INSERT INTO thread(id, account_id, subject_key, subject, snippet, sender, last_msg_at, last_msg_id, msg_count,
                   unread_count, flagged, has_attachments, rtl, split, has_draft, label_ids, label_count)
  VALUES (200000, 1, 'long', 'A long conversation', 'The last word', 'Sender 1', 1600000100000, 200100, 100, 0, 0, 1,
          0, 'unsure', 0, '', 0);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)
INSERT INTO message(id, account_id, thread_id, remote_id, date, sender, subject, snippet, is_read, flag_state,
                    body_state, has_attachments)
  SELECT 200000 + i, 1, 200000, 'long' || i, 1600000000000 + i * 1000, 'Sender ' || (i % 7), 'Re: A long conversation',
         'Message ' || i || ' of the long conversation, with a snippet of ordinary length for a list row', 1, 0, 2,
         i % 10 = 0
    FROM n;
INSERT INTO message_container(message_id, container_id) SELECT id, 2 FROM message WHERE thread_id = 200000 ORDER BY id;
INSERT INTO message_text(id, subject, from_, to_, body)
  SELECT id, subject, '"' || sender || '" <sender' || (id % 7) || '@example.com>',
         'me@example.com, "Another Person" <another@example.com>', snippet
    FROM message WHERE thread_id = 200000 ORDER BY id;
INSERT INTO attachment(message_id, remote_id, filename, mime, size, content_id, is_inline)
  SELECT id, 'a' || id, 'file-' || id || '.pdf', 'application/pdf', 12345, NULL, 0
    FROM message WHERE thread_id = 200000 AND has_attachments = 1 ORDER BY id;
)sql";

Core& bench_core() {
  static std::shared_ptr<Core> core = [] {
    auto made = Core::create({(bench_support::cache_root() / "core-100000").string()});
    auto opened = made->store();
    if (!opened) {
      std::fprintf(stderr, "store: %s\n", opened.error().message.c_str());
      std::abort();
    }
    bench_support::fill_inbox_threads(**opened, kThreads);
    bench_support::fill_once(**opened, "SELECT count(*) FROM message WHERE thread_id = 200000", 100,
                             [](WriteTx& tx) { return tx.conn.exec(kLongThreadFill); });
    if (!made->sync_engine()) std::abort();
    return made;
  }();
  return *core;
}

void report(benchmark::State& state, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

template <class Call>
void timed(benchmark::State& state, Call call) {
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    call();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  report(state, std::move(ms));
}

void BM_CoreThread100Messages(benchmark::State& state) {
  Core& core = bench_core();
  timed(state, [&] {
    auto detail = core.thread(kLongThread);
    if (!detail || detail->messages.size() != 100) std::abort();
    benchmark::DoNotOptimize(detail);
  });
}
BENCHMARK(BM_CoreThread100Messages)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_CoreOpenInboxFirstPage(benchmark::State& state) {
  Core& core = bench_core();
  timed(state, [&] {
    auto view = core.open_view(view_spec::Inbox{1});
    if (!view) std::abort();
    auto page = (*view)->page(0, 50);
    if (!page || page->rows.size() != 50) std::abort();
    benchmark::DoNotOptimize(page);
  });
}
BENCHMARK(BM_CoreOpenInboxFirstPage)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace

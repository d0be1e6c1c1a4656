// Thread-list pages over large lists: a page of 50 and of 500 rows at the top, the middle and the
// tail of a container of 100k and of 1M threads, for the container, one-split, several-split and
// label lists (a key-range read must cost the same at any depth); the key snapshot of a whole
// list (the one read that grows with the list); and the detail of a 500-message thread.
//
// The large stores are filled with SQL in one transaction and kept between runs beside the
// benchmark program (bench-data/), so only the first run pays for them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/cached_store.hpp"
#include "velmorant/store/reads/list_pages.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/reads/thread_detail.hpp"

namespace {

using namespace velmorant;
using bench_support::cache_root;
using bench_support::open_or_abort;
using bench_support::wall_ms;

constexpr std::int64_t kBase = 1'600'000'000'000;

// Account 1 with its Inbox (container 1) and label 1. Every thread sits in the Inbox, carries the
// label, and has one of the five splits in turn; every second pair of threads shares its time, so
// the lists hold equal keys; every tenth thread's newest message has a summary.
constexpr std::string_view kFill = R"sql(
INSERT INTO account(id, provider, email, membership, capabilities) VALUES (1, 'fake', 'me@example.com', 'multi', '{}');
INSERT INTO container(id, account_id, remote_id, role, name) VALUES (1, 1, 'INBOX', 'inbox', 'Inbox');
INSERT INTO label(id, account_id, scope, remote_id, name) VALUES (1, 1, 'server', 'Work', 'Work');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1)
INSERT INTO thread(id, account_id, subject_key, subject, snippet, sender, last_msg_at, last_msg_id, msg_count,
                   unread_count, flagged, has_attachments, rtl, split, has_draft, label_ids, label_count)
  SELECT i, 1, 'subject ' || i, 'Subject of thread ' || i, 'A short snippet of the newest message of thread ' || i,
         'Sender ' || (i % 997), 1600000000000 + (i / 2) * 1000, i, 1 + i % 7, i % 2, i % 11 = 0, i % 5 = 0, 0,
         CASE i % 5 WHEN 0 THEN 'act' WHEN 1 THEN 'decide' WHEN 2 THEN 'read' WHEN 3 THEN 'discard' ELSE 'unsure' END,
         0, '1', 1
    FROM n;
INSERT INTO thread_container(container_id, last_msg_at, thread_id, unread, split)
  SELECT 1, last_msg_at, id, unread_count > 0, split FROM thread ORDER BY id;
INSERT INTO thread_label(label_id, last_msg_at, thread_id, unread)
  SELECT 1, last_msg_at, id, unread_count > 0 FROM thread ORDER BY id;
)sql";

// message and summary rows are needed only for the summary join: one per tenth thread.
constexpr std::string_view kSummaries = R"sql(
INSERT INTO message(id, account_id, thread_id, remote_id, date, sender, subject, snippet, is_read, flag_state)
  SELECT id, 1, id, 'r' || id, last_msg_at, sender, subject, snippet, 0, 0 FROM thread WHERE id % 10 = 0 ORDER BY id;
INSERT INTO summary(message_id, content_hash, text, model, prompt_ver, lang, reported)
  SELECT id, 'h', 'A one-line summary', 'm', 'p', 'latin', 0 FROM message ORDER BY id;
)sql";

// The filled store of `threads` threads, built on first use and kept on disk.
Store& list_store(std::int64_t threads) {
  static std::map<std::int64_t, std::shared_ptr<Store>> stores;
  if (auto found = stores.find(threads); found != stores.end()) return *found->second;
  const auto dir = cache_root() / ("lists-" + std::to_string(threads));
  auto s = open_or_abort(dir);
  bench_support::fill_once(*s, "SELECT count(*) FROM thread", static_cast<std::uint64_t>(threads),
                           [&](WriteTx& tx) -> Status {
                             if (auto st = tx.conn.exec(
                                     "DELETE FROM summary; DELETE FROM message; DELETE FROM thread_label;"
                                     " DELETE FROM thread_container; DELETE FROM thread; DELETE FROM label;"
                                     " DELETE FROM container; DELETE FROM account");
                                 !st)
                               return st;
                             if (auto st = tx.conn.exec(bench_support::with_count(kFill, threads)); !st) return st;
                             return tx.conn.exec(kSummaries);
                           });
  return *stores.emplace(threads, std::move(s)).first->second;
}

struct Scope {
  ListScope scope;
  SplitSet splits;
  std::int64_t list_id;
};
constexpr Scope kScopes[] = {
    {ListScope::Container, 0, 1},  // the Inbox
    {ListScope::Splits, 1, 1},     // act: one split, the equality form
    {ListScope::Splits, 1 | 4, 1},  // act and read: the instr form
    {ListScope::Label, 0, 1},
};
constexpr const char* kScopeNames[] = {"container", "one_split", "two_splits", "label"};
constexpr const char* kDepthNames[] = {"top", "middle", "tail"};

// The key snapshot of each list, read once per store and scope.
const std::vector<ListKey>& snapshot(std::int64_t threads, int scope) {
  static std::map<std::pair<std::int64_t, int>, std::vector<ListKey>> cache;
  auto key = std::pair{threads, scope};
  if (auto found = cache.find(key); found != cache.end()) return found->second;
  Store& s = list_store(threads);
  const Scope& sc = kScopes[scope];
  auto keys = read::list_page_keys(*s.readers, sc.list_id, sc.scope, sc.splits);
  if (!keys) std::abort();
  return cache.emplace(key, std::move(*keys)).first->second;
}

// Args: scope, threads, page length, depth (0 top, 1 middle, 2 tail).
void BM_ListPage(benchmark::State& state) {
  const int scope = static_cast<int>(state.range(0));
  const std::int64_t threads = state.range(1);
  const auto len = static_cast<std::size_t>(state.range(2));
  const int depth = static_cast<int>(state.range(3));
  Store& s = list_store(threads);
  const auto& keys = snapshot(threads, scope);
  const std::size_t start = depth == 0 ? 0 : depth == 1 ? keys.size() / 2 : keys.size() - len;
  const std::vector<ListKey> page(keys.begin() + static_cast<std::ptrdiff_t>(start),
                                  keys.begin() + static_cast<std::ptrdiff_t>(start + len));
  const Scope& sc = kScopes[scope];
  state.SetLabel(std::string(kScopeNames[scope]) + "/" + kDepthNames[depth] + " of " + std::to_string(keys.size()));
  for (auto _ : state) {
    auto rows = read::list_page(*s.readers, sc.scope, sc.splits, sc.list_id, 1, page);
    if (!rows || rows->size() != len || rows->front().thread_id != page.front().thread_id) {
      state.SkipWithError("page read failed");
      break;
    }
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(len));
}

void page_args(benchmark::internal::Benchmark* b) {
  for (int scope = 0; scope < 4; ++scope) {
    for (std::int64_t threads : {100'000, 1'000'000}) {
      for (int len : {50, 500}) {
        for (int depth = 0; depth < 3; ++depth) b->Args({scope, threads, len, depth});
      }
    }
  }
}
BENCHMARK(BM_ListPage)->Apply(page_args)->Unit(benchmark::kMicrosecond);

// The whole key snapshot of a list: the only read whose cost grows with the list.
void BM_ListKeys(benchmark::State& state) {
  const int scope = static_cast<int>(state.range(0));
  const std::int64_t threads = state.range(1);
  Store& s = list_store(threads);
  const Scope& sc = kScopes[scope];
  state.SetLabel(kScopeNames[scope]);
  for (auto _ : state) {
    auto keys = read::list_page_keys(*s.readers, sc.list_id, sc.scope, sc.splits);
    if (!keys) {
      state.SkipWithError("key read failed");
      break;
    }
    benchmark::DoNotOptimize(keys);
  }
}
BENCHMARK(BM_ListKeys)
    ->ArgsProduct({{0, 1, 2, 3}, {100'000, 1'000'000}})
    ->Unit(benchmark::kMillisecond);

// Positions of 64 threads spread over the list, as a view asks after a change.
void BM_ListKeysOfThreads(benchmark::State& state) {
  const std::int64_t threads = state.range(0);
  Store& s = list_store(threads);
  std::set<std::int64_t> ids;
  for (std::int64_t i = 0; i < 64; ++i) ids.insert(1 + i * (threads / 64));
  for (auto _ : state) {
    auto places = read::list_keys_of_threads(*s.readers, ListScope::Container, 1, ids, std::nullopt);
    if (!places) {
      state.SkipWithError("position read failed");
      break;
    }
    benchmark::DoNotOptimize(places);
  }
}
BENCHMARK(BM_ListKeysOfThreads)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// One thread of 500 messages, each with recipients, every tenth with two attachments.
constexpr std::string_view kLongThread = R"sql(
INSERT INTO account(id, provider, email, membership, capabilities) VALUES (1, 'fake', 'me@example.com', 'multi', '{}');
INSERT INTO container(id, account_id, remote_id, role, name) VALUES (1, 1, 'INBOX', 'inbox', 'Inbox');
INSERT INTO thread(id, account_id, subject, last_msg_at, msg_count) VALUES (1, 1, 'A long discussion', 1600000500000, 500);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)
INSERT INTO message(id, account_id, thread_id, remote_id, date, sender, subject, snippet, is_read, flag_state,
                    body_state, headers_state)
  SELECT i, 1, 1, 'm' || i, 1600000000000 + i * 1000, 'Person ' || (i % 9), 'Re: A long discussion',
         'Thanks, that works for me. Let us meet on Tuesday to go through the numbers ' || i, i < 450, i % 13 = 0, 1, 1
    FROM n;
INSERT INTO message_container(message_id, container_id) SELECT id, 1 FROM message ORDER BY id;
INSERT INTO message_text(id, subject, from_, to_, body)
  SELECT id, subject, sender || ' person' || (id % 9) || '@example.com',
         'Ann Lee ann@example.com, Bob bob@example.com,  carol@example.com', snippet FROM message ORDER BY id;
INSERT INTO attachment(message_id, remote_id, filename, mime, size, is_inline)
  SELECT id, 'a' || id, 'report-' || id || '.pdf', 'application/pdf', 120000, 0 FROM message WHERE id % 10 = 0
  UNION ALL
  SELECT id, 'b' || id, 'image-' || id || '.png', 'image/png', 4000, 1 FROM message WHERE id % 10 = 0
  ORDER BY 1;
UPDATE thread SET seen_date = 1600000450000, seen_message = 450 WHERE id = 1;
)sql";

void BM_ThreadDetail500(benchmark::State& state) {
  static std::shared_ptr<Store> s = [] {
    const auto dir = cache_root() / "thread-500";
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    auto opened = open_or_abort(dir);
    auto ok = writer::call(opened->writer, false, [&](WriteTx& tx) { return tx.conn.exec(kLongThread); });
    if (!ok) {
      std::fprintf(stderr, "fill failed: %s\n", ok.error().message.c_str());
      std::abort();
    }
    return opened;
  }();
  for (auto _ : state) {
    auto d = read::thread_detail(*s->readers, 1);
    if (!d || !*d || (*d)->messages.size() != 500) {
      state.SkipWithError("detail read failed");
      break;
    }
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_ThreadDetail500)->Unit(benchmark::kMicrosecond);

}  // namespace

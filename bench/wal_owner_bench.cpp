// What the log-ownership check adds to opening a store of 1M messages: reading the record, the
// database header and the log's header and first frame, and deciding (BM_LogOwnerCheck); and,
// when there is nothing to replay, also recording a new log generation and writing its header,
// two small synced writes (BM_LogOwnerCheckAndPrepare). Whole opens of the same store, for
// comparison: BM_StoreOpenClose.
//
// The store is filled with SQL once and kept beside the benchmark program (bench-data/).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/cached_store.hpp"
#include "velmorant/store/foundation/read.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/wal_owner.hpp"
#include "velmorant/store/foundation/writer.hpp"

namespace {

using namespace velmorant;
using bench_support::wall_ms;

constexpr std::int64_t kMessages = 1'000'000;

// Account 1 with its Inbox, 250k threads of four messages each.
constexpr std::string_view kFill = R"sql(
INSERT INTO account(id, provider, email, membership, capabilities) VALUES (1, 'fake', 'me@example.com', 'multi', '{}');
INSERT INTO container(id, account_id, remote_id, role, name) VALUES (1, 1, 'INBOX', 'inbox', 'Inbox');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1 / 4)
INSERT INTO thread(id, account_id, subject_key, subject, snippet, sender, last_msg_at, last_msg_id, msg_count,
                   unread_count, flagged, has_attachments, rtl, split, has_draft, label_ids, label_count)
  SELECT i, 1, 'subject ' || i, 'Subject of thread ' || i, 'A snippet', 'Sender ' || (i % 997),
         1600000000000 + i * 4000, i * 4, 4, 0, 0, 0, 0, 'unsure', 0, '', 0
    FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1)
INSERT INTO message(id, account_id, thread_id, remote_id, date, sender, subject, snippet, is_read, flag_state)
  SELECT i, 1, (i + 3) / 4, 'r' || i, 1600000000000 + i * 1000, 'Sender ' || (i % 997), 'Subject ' || (i / 4),
         'A short snippet of message ' || i, 1, 0
    FROM n;
INSERT INTO message_container(message_id, container_id) SELECT id, 1 FROM message ORDER BY id;
)sql";

std::filesystem::path store_dir() { return bench_support::cache_root() / "log-owner-1m"; }

// The closed store of kMessages messages, built on first use.
const std::filesystem::path& filled_store() {
  static const std::filesystem::path dir = [] {
    const auto d = store_dir();
    auto opened = bench_support::open_or_abort(d);
    bench_support::fill_once(*opened, "SELECT count(*) FROM message", static_cast<std::uint64_t>(kMessages),
                             [&](WriteTx& tx) -> Status {
                               if (auto st = tx.conn.exec(
                                       "DELETE FROM message_container; DELETE FROM message; DELETE FROM thread;"
                                       " DELETE FROM container; DELETE FROM account");
                                   !st)
                                 return st;
                               return tx.conn.exec(bench_support::with_count(kFill, kMessages));
                             });
    return d;
  }();
  return dir;
}

// What the store does first at open: inspect the files and check the log.
std::optional<wal_owner::Inspection> checked(benchmark::State& state, const std::filesystem::path& db) {
  auto seen = wal_owner::inspect(db);
  if (!seen || !wal_owner::check(*seen, db)) {
    state.SkipWithError("check failed");
    return std::nullopt;
  }
  return std::move(*seen);
}

void BM_LogOwnerCheck(benchmark::State& state) {
  const auto db = store::database_path(filled_store());
  for (auto _ : state) {
    auto seen = checked(state, db);
    if (!seen) break;
    benchmark::DoNotOptimize(seen);
  }
}
BENCHMARK(BM_LogOwnerCheck)->Unit(benchmark::kMicrosecond);

void BM_LogOwnerCheckAndPrepare(benchmark::State& state) {
  const auto db = store::database_path(filled_store());
  for (auto _ : state) {
    auto seen = checked(state, db);
    if (!seen) break;
    auto prepared = wal_owner::prepare(db, *seen);
    if (!prepared) {
      state.SkipWithError(prepared.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(prepared);
  }
}
BENCHMARK(BM_LogOwnerCheckAndPrepare)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_StoreOpenClose(benchmark::State& state) {
  const auto dir = filled_store();
  for (auto _ : state) {
    auto opened = store::open(dir, wall_ms);
    if (!opened) {
      state.SkipWithError(opened.error().message.c_str());
      break;
    }
  }
}
BENCHMARK(BM_StoreOpenClose)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Local changes at scale: a thread command (archive, toggle read) on 1, 100 and 10,000 selected
// threads of three messages each in a store of 100k threads, as one writer job with the thread
// refreshes, the queued row and the commit; the undo of the same commands while the row is still
// local and once the provider has it; and the outbox's delivery loop with a provider that accepts
// everything (due selection, claim and acknowledgement per row), with the cost of one due
// selection as the table and the chains behind one message grow.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/bench_store.hpp"
#include "velmorant/store/changes/change_jobs.hpp"
#include "velmorant/store/changes/outbox_delivery.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/writer.hpp"

namespace {

using namespace velmorant;
using bench_support::TempStore;

constexpr std::int64_t kThreads = 100'000;

// Account 1 (multi-label) with Inbox 1, Archive 2, Trash 3; threads 1..N of three unread Inbox
// messages each (ids 3i-2, 3i-1, 3i).
constexpr std::string_view kFill = R"sql(
INSERT INTO account(id, provider, email, membership, capabilities) VALUES (1, 'fake', 'me@example.com', 'multi', '{}');
INSERT INTO container(id, account_id, remote_id, role, name) VALUES (1, 1, 'INBOX', 'inbox', 'Inbox'),
  (2, 1, 'ARCHIVE', 'archive', 'Archive'), (3, 1, 'TRASH', 'trash', 'Trash');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1)
INSERT INTO thread(id, account_id, subject_key, subject, snippet, sender, last_msg_at, last_msg_id, msg_count,
                   unread_count)
  SELECT i, 1, 'subject ' || i, 'Subject ' || i, 'Snippet of thread ' || i, 'Sender ' || (i % 997),
         1600000000000 + i * 1000, 3 * i, 3, 3 FROM n;
INSERT INTO message(id, account_id, thread_id, remote_id, date, sender, subject, snippet, is_read, flag_state)
  SELECT 3 * t.id - k.k, 1, t.id, 'r' || (3 * t.id - k.k), t.last_msg_at - k.k * 10, t.sender, t.subject, t.snippet, 0, 0
    FROM thread t, (SELECT 0 AS k UNION ALL SELECT 1 UNION ALL SELECT 2) k ORDER BY 1;
INSERT INTO message_container(message_id, container_id) SELECT id, 1 FROM message ORDER BY id;
INSERT INTO thread_container(container_id, last_msg_at, thread_id, unread, split)
  SELECT 1, last_msg_at, id, 1, 'unsure' FROM thread ORDER BY id;
UPDATE container SET total_count = ?1, unread_count = ?1 WHERE id = 1;
)sql";

template <class T>
T must(Result<T> r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().message.c_str());
    std::abort();
  }
  return std::move(*r);
}
void must(Status r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().message.c_str());
    std::abort();
  }
}

// The filled store, built once per run.
Store& big_store() {
  static TempStore* temp = [] {
    auto* t = new TempStore([] { return std::int64_t{1'700'000'000'000}; });
    if (!t->ok()) {
      std::fprintf(stderr, "store: %s\n", t->error().c_str());
      std::abort();
    }
    std::string sql(kFill);
    for (std::size_t at; (at = sql.find("?1")) != std::string::npos;) sql.replace(at, 2, std::to_string(kThreads));
    must(writer::call(t->store().writer, false, [&](WriteTx& tx) { return tx.conn.exec(sql); }), "fill");
    return t;
  }();
  return temp->store();
}

double percentile95(const std::vector<double>& v) {
  std::vector<double> s(v);
  std::sort(s.begin(), s.end());
  return s[static_cast<std::size_t>(0.95 * static_cast<double>(s.size() - 1) + 0.5)];
}

std::vector<std::int64_t> window(std::int64_t count, std::int64_t& next) {
  std::vector<std::int64_t> ids;
  for (std::int64_t i = 0; i < count; ++i) {
    ids.push_back(next);
    next = next % kThreads + 1;
  }
  return ids;
}

template <class F>
double timed(F f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::int64_t last_row_json_size(Store& s) {
  return must(writer::call(s.writer, false, [](WriteTx& tx) -> Result<std::int64_t> {
                auto n = tx.conn.query_int64(
                    "SELECT length(targets) + length(args) + length(inverse) FROM pending_mutation ORDER BY id DESC LIMIT 1");
                if (!n) return std::unexpected(n.error());
                return n->value_or(0);
              }),
              "row size");
}

void clear_outbox(Store& s) {
  must(writer::call(s.writer, false, [](WriteTx& tx) { return tx.conn.exec("DELETE FROM pending_mutation"); }), "clear");
}

// One command as one writer job; undone afterwards (not timed) so every run starts alike.
void BM_ThreadCommand(benchmark::State& state, std::string command) {
  Store& s = big_store();
  const std::int64_t n = state.range(0);
  static std::int64_t next = 1;
  std::int64_t json = 0;
  double total = 0;
  double body_cpu = 0;  // the job body's CPU time on the writer thread, without the commit
  double body_wall = 0;
  for (auto _ : state) {
    const auto ids = window(n, next);
    std::string token;
    const double seconds = timed([&] {
      auto got = must(writer::call(s.writer, false,
                                   [&](WriteTx& tx) {
                                     const double cpu = bench_support::thread_cpu_us();
                                     const auto t0 = std::chrono::steady_clock::now();
                                     auto r = jobs::run_command(tx, command, std::nullopt, ids);
                                     body_cpu += bench_support::thread_cpu_us() - cpu;
                                     body_wall += std::chrono::duration<double, std::micro>(
                                                      std::chrono::steady_clock::now() - t0)
                                                      .count();
                                     return r;
                                   }),
                      "command");
      token = *got.undo_token;
    });
    state.SetIterationTime(seconds);
    total += seconds;
    json = last_row_json_size(s);
    must(writer::call(s.writer, false, [&](WriteTx& tx) { return jobs::undo(tx, token); }), "undo");
  }
  state.counters["us_per_message"] =
      total * 1e6 / static_cast<double>(std::max<std::int64_t>(1, state.iterations() * n * 3));
  state.counters["row_json_bytes"] = static_cast<double>(json);
  const double runs = static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
  state.counters["body_cpu_ms"] = body_cpu / 1e3 / runs;
  state.counters["body_wall_ms"] = body_wall / 1e3 / runs;
}

// The undo of a command, local (never sent) or enqueued (acknowledged first).
void BM_UndoCommand(benchmark::State& state, std::string command, bool acknowledged) {
  Store& s = big_store();
  const std::int64_t n = state.range(0);
  static std::int64_t next = 1;
  for (auto _ : state) {
    const auto ids = window(n, next);
    auto got = must(writer::call(s.writer, false, [&](WriteTx& tx) { return jobs::run_command(tx, command, std::nullopt, ids); }),
                    "command");
    if (acknowledged) {
      must(writer::call(s.writer, false, [](WriteTx& tx) { return tx.conn.exec("UPDATE pending_mutation SET state = 'acked'"); }),
           "ack");
    }
    const double seconds = timed([&] {
      auto outcome = must(writer::call(s.writer, false, [&](WriteTx& tx) { return jobs::undo(tx, *got.undo_token); }), "undo");
      benchmark::DoNotOptimize(outcome);
    });
    state.SetIterationTime(seconds);
    clear_outbox(s);
  }
}

// Each size as its own run: single iterations repeated, so the p95 is over repetitions.
void sized(benchmark::internal::Benchmark* b, std::int64_t threads, int repetitions) {
  b->Arg(threads)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(repetitions)
      ->ComputeStatistics("p95", percentile95)->ReportAggregatesOnly(true);
}
void one(benchmark::internal::Benchmark* b) { sized(b, 1, 200); }
void hundred(benchmark::internal::Benchmark* b) { sized(b, 100, 40); }
void ten_thousand(benchmark::internal::Benchmark* b) { sized(b, 10'000, 4); }

#define VL_SIZED(...)                        \
  BENCHMARK_CAPTURE(__VA_ARGS__)->Apply(one);     \
  BENCHMARK_CAPTURE(__VA_ARGS__)->Apply(hundred); \
  BENCHMARK_CAPTURE(__VA_ARGS__)->Apply(ten_thousand)

VL_SIZED(BM_ThreadCommand, archive, std::string("archive"));
VL_SIZED(BM_ThreadCommand, toggleRead, std::string("toggleRead"));
VL_SIZED(BM_UndoCommand, archive_local, std::string("archive"), false);
VL_SIZED(BM_UndoCommand, archive_enqueued, std::string("archive"), true);
VL_SIZED(BM_UndoCommand, toggleRead_local, std::string("toggleRead"), false);
VL_SIZED(BM_UndoCommand, toggleRead_enqueued, std::string("toggleRead"), true);

// Queues `rows` set_read rows, on distinct messages or all on message 1 (`chain`).
void queue_rows(Store& s, std::int64_t rows, bool chain) {
  must(writer::call(s.writer, false, [&](WriteTx& tx) -> Status {
         auto st = tx.conn.prepare(
             "INSERT INTO pending_mutation(client_uuid, account_id, kind, targets, args, inverse, not_before)"
             " VALUES (lower(hex(randomblob(16))), 1, 'set_read', '[' || ?1 || ']',"
             " '{\"' || ?1 || '\":{\"kind\":\"read\",\"value\":true}}', '{\"' || ?1 || '\":{\"kind\":\"read\",\"value\":false}}', 0)");
         if (!st) return std::unexpected(st.error());
         for (std::int64_t i = 0; i < rows; ++i) {
           st->reset();
           st->bind(1, chain ? std::int64_t{1} : i + 1);
           if (auto ok = st->run(); !ok) return ok;
         }
         return {};
       }),
       "queue");
}

// The change-replay loop with a provider that accepts every row: due selection (20 at a time),
// then claim and acknowledgement of each row, each in its own writer job.
void BM_OutboxDrain(benchmark::State& state) {
  Store& s = big_store();
  const std::int64_t rows = state.range(0);
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    clear_outbox(s);
    queue_rows(s, rows, false);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    std::int64_t done = 0;
    while (true) {
      auto due = must(writer::call(s.writer, false, [](WriteTx& tx) { return outbox::due_changes(tx, 1, 20); }), "due");
      if (due.empty()) break;
      for (const auto& row : due) {
        if (!must(writer::call(s.writer, false, [&](WriteTx& tx) { return outbox::claim(tx, row.id); }), "claim")) continue;
        must(writer::call(s.writer, false, [&](WriteTx& tx) { return outbox::mark_acked(tx, row.id); }), "ack");
        ++done;
      }
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (done != rows) std::abort();
  }
  state.counters["rows_per_s"] = static_cast<double>(rows) * static_cast<double>(state.iterations()) / seconds;
  clear_outbox(s);
}
BENCHMARK(BM_OutboxDrain)->Arg(100)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// One due selection with `rows` queued rows: on distinct messages (the first 20 go out), or all
// behind one message (the whole table is walked to find that only the oldest may go).
void BM_DueSelection(benchmark::State& state, bool chain) {
  Store& s = big_store();
  const std::int64_t rows = state.range(0);
  clear_outbox(s);
  queue_rows(s, rows, chain);
  for (auto _ : state) {
    auto due = must(writer::call(s.writer, false, [](WriteTx& tx) { return outbox::due_changes(tx, 1, 20); }), "due");
    benchmark::DoNotOptimize(due);
  }
  clear_outbox(s);
}
BENCHMARK_CAPTURE(BM_DueSelection, distinct, false)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DueSelection, one_chain, true)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

}  // namespace

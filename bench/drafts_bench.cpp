// Storing one edit of a 20 KB draft as the composer does many times a minute: the draft row, its
// message, its search text and the debounced save, one writer job with its commit. Reported with
// the 95th percentile per edit, in a store of 2,000 messages and with 0 or 10,000 other rows
// waiting in the outbox.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/bench_store.hpp"
#include "velmorant/store/drafts/draft_edit.hpp"
#include "velmorant/store/drafts/draft_open.hpp"

namespace {

using namespace velmorant;

using bench_support::thread_cpu_us;

// About 20 KB of text in 40 paragraphs; `n` changes one word, as typing does.
ComposeEdit twenty_kb_edit(std::int64_t n) {
  ComposeEdit edit;
  edit.to = {Address{std::string("Ann"), "ann@example.com"}};
  edit.cc = {Address{std::nullopt, "bob@example.com"}};
  edit.subject = "Quarterly plan";
  for (int p = 0; p < 40; ++p) {
    std::string text;
    while (text.size() < 500) text += "word" + std::to_string((p * 31 + text.size()) % 997) + " ";
    if (p == 20) text += "edit" + std::to_string(n);
    edit.doc.blocks.emplace_back(TextBlock{{}, {}, {TextRun{text}}});
  }
  return edit;
}

void BM_SaveEdit20kB(benchmark::State& state) {
  bench_support::TempStore temp;
  if (!temp.ok()) {
    state.SkipWithError(temp.error().c_str());
    return;
  }
  Store& store = temp.store();
  if (auto st = bench_support::add_bench_account(store, "{}"); !st) {
    state.SkipWithError(st.error().message.c_str());
    return;
  }
  std::vector<RemoteMessage> mail;
  for (std::int64_t i = 0; i < 2000; ++i) mail.push_back(bench_support::conversation_message(i));
  if (auto st = bench_support::insert_and_refresh(store, 1, mail); !st) {
    state.SkipWithError(st.error().message.c_str());
    return;
  }
  const std::int64_t others = state.range(0);
  auto draft = writer::call(store.writer, false, [&](WriteTx& tx) -> Result<std::int64_t> {
    if (auto st = tx.conn.execute("INSERT INTO container(account_id, remote_id, role, name) VALUES (1, 'D', 'drafts', 'D')");
        !st) {
      return std::unexpected(st.error());
    }
    for (std::int64_t i = 0; i < others; ++i) {
      if (auto st = tx.conn.execute("INSERT INTO pending_mutation(client_uuid, account_id, kind, targets, args, not_before)"
                                    " VALUES (?1, 1, 'set_read', ?2, '{}', 0)",
                                    "u" + std::to_string(i), "[" + std::to_string(i % 2000 + 1) + "]");
          !st) {
        return std::unexpected(st.error());
      }
    }
    return drafts::open_draft(tx, ComposeSpec::new_message(1));
  });
  if (!draft) {
    state.SkipWithError(draft.error().message.c_str());
    return;
  }
  std::vector<ComposeEdit> edits;
  for (std::int64_t n = 0; n < 64; ++n) edits.push_back(twenty_kb_edit(n));
  std::vector<double> per_edit;
  std::vector<double> cpu_per_edit;  // the job's own CPU time on the writer thread, without the commit
  std::int64_t n = 0;
  for (auto _ : state) {
    const ComposeEdit& edit = edits[static_cast<std::size_t>(n++ % 64)];
    const auto start = std::chrono::steady_clock::now();
    auto done = writer::call(store.writer, false, [&](WriteTx& tx) {
      const double cpu = thread_cpu_us();
      auto r = drafts::save_edit(tx, *draft, edit);
      cpu_per_edit.push_back(thread_cpu_us() - cpu);
      return r;
    });
    per_edit.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!done) state.SkipWithError(done.error().message.c_str());
  }
  std::sort(per_edit.begin(), per_edit.end());
  std::sort(cpu_per_edit.begin(), cpu_per_edit.end());
  state.counters["p50_us"] = per_edit[per_edit.size() / 2];
  state.counters["p95_us"] = per_edit[per_edit.size() * 95 / 100];
  state.counters["p99_us"] = per_edit[per_edit.size() * 99 / 100];
  state.counters["cpu_p95_us"] = cpu_per_edit[cpu_per_edit.size() * 95 / 100];
}
BENCHMARK(BM_SaveEdit20kB)->Arg(0)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

// Typed search: reading 20 English and Arabic texts into queries, and the store's full-text
// search (strict, relaxed fallback, people lookups) over generated stores of 100k and 1M messages
// whose words follow a Zipf law, by how many messages a word occurs in (at most 2%, 2-10%, over
// 10%), two-letter prefixes and Arabic words. Each benchmark reports the 95th percentile of its
// calls as p95_ms.
//
// Ids run against dates as in a synced mailbox (the recent window stored first, then the history
// newest first), so a cut by id would keep old mail. The stores are kept beside the benchmark
// program (bench-data/), so only the first run pays for them.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/bench_store.hpp"
#include "support/cached_store.hpp"
#include "support/samples.hpp"
#include "support/search_mail.hpp"
#include "support/search_stores.hpp"
#include "velmorant/store/ai/quantize.hpp"
#include "velmorant/store/foundation/connection_setup.hpp"
#include "velmorant/store/foundation/read.hpp"
#include "velmorant/store/search/parse.hpp"
#include "velmorant/store/search/coarse_index.hpp"
#include "velmorant/store/search/date_index.hpp"
#include "velmorant/store/search/run.hpp"
#include "velmorant/store/search/vector_chunks.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/writer.hpp"

namespace {

using namespace velmorant;

using bench_support::open_search_stores;
using bench_support::queries_of;
using bench_support::random_unit;
using bench_support::search_store;
using bench_support::vector_store;
constexpr std::int64_t kNow = bench_support::kSearchNow;

// Args: messages, kind, held: 1 the store's search (the cut by the message dates held in memory),
// 0 the same search with the cut by a join to `message` per match; contacts: the address book's
// size (the mail's 2,000 senders, or 50,000 with those who never wrote).
void BM_SearchMessages(benchmark::State& state) {
  const std::int64_t messages = state.range(0);
  const int kind = static_cast<int>(state.range(1));
  const bool held = state.range(2) != 0;
  Store& s = search_store(messages, static_cast<int>(state.range(3)));
  const std::vector<std::string> texts = queries_of(s, messages, kind);
  if (texts.empty()) {
    state.SkipWithError("no words of this kind");
    return;
  }
  std::vector<SearchQuery> queries;
  for (const std::string& t : texts) queries.push_back(search::parse::parse_query(t, kNow, 0, {}).query);
  const auto search = [&](const SearchQuery& q) {
    if (held) return read::search_messages(*s.readers, 1, q, std::nullopt, 0.73F, true, {});
    return read::with_reader(*s.readers, [&](db::Connection& conn) {
      return search::run::run_search(conn, 1, q, std::nullopt, 0.73F, true, {}, nullptr, nullptr);
    });
  };
  // The first search reads the account's dates (BM_DateIndexBuild): not timed here.
  if (auto warm = search(queries[0]); !warm) {
    state.SkipWithError(warm.error().message.c_str());
    return;
  }
  std::vector<double> ms;
  std::vector<double> cpu_ms;
  std::size_t i = 0;
  std::size_t threads = 0;
  for (auto _ : state) {
    const SearchQuery& q = queries[i++ % queries.size()];
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = bench_support::thread_cpu_us();
    auto r = search(q);
    cpu_ms.push_back((bench_support::thread_cpu_us() - c0) / 1e3);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    threads += r->threads.size();
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  std::sort(cpu_ms.begin(), cpu_ms.end());
  state.counters["p95_cpu_ms"] = cpu_ms[std::min(cpu_ms.size() - 1, cpu_ms.size() * 95 / 100)];
  state.counters["threads"] = static_cast<double>(threads) / static_cast<double>(ms.size());
}
BENCHMARK(BM_SearchMessages)
    ->ArgsProduct({{100'000, 1'000'000}, {0, 5, 1, 2, 3, 4, 6, 7, 8}, {1}, {2'000}})
    ->ArgsProduct({{100'000, 1'000'000}, {0, 5, 6}, {1}, {50'000}})
    ->ArgsProduct({{100'000}, {0, 5, 1, 2, 3, 4}, {0}, {2'000}})
    ->ArgsProduct({{1'000'000}, {0, 5, 4}, {0}, {2'000}})
    ->ArgNames({"messages", "kind", "held", "contacts"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

// Args: messages, form. Form 0: the coarse form (no filters) with the coarse pass in the vector
// table; 1: the restricted form (a date window that the 20k newest messages pass); 2: a plain int8
// k=50 query without the coarse pass; 3: the coarse form with the coarse pass over the in-memory
// sign bits (built before timing) and the candidates' vectors read grouped by chunk; 4: form 3
// with the readers mapping only the first 256 MiB of the file (their earlier setting) instead of
// as much as the library allows. The parts of form 3 alone: 5: the coarse pass over the sign bits
// (400 candidates); 6: reading those candidates' vectors grouped by chunk; 7: reading them one
// point read of the vector table each.
void BM_MeaningHits(benchmark::State& state) {
  const std::int64_t messages = state.range(0);
  Store& s = vector_store(messages);
  const int form = static_cast<int>(state.range(1));
  search::CoarseIndex* coarse = form >= 3 ? s.readers->coarse.get() : nullptr;
  const auto map_readers = [&](std::string_view pragma) {
    for (auto& slot : s.readers->slots) {
      PoisonGuard guard(slot->lock);
      if (auto conn = read::slot_connection(*s.readers, *slot)) (void)(*conn)->exec(pragma);
    }
  };
  if (form == 4) map_readers("PRAGMA mmap_size = 268435456");
  std::mt19937_64 rng(99);
  std::vector<std::vector<float>> queries;
  for (int i = 0; i < 8; ++i) queries.push_back(random_unit(rng));
  SearchQuery query;
  if (form == 1) {
    auto start = read::with_reader(*s.readers, [](db::Connection& conn) {
      return conn.query_int64("SELECT date FROM message ORDER BY date DESC LIMIT 1 OFFSET 19999");
    });
    if (!start || !*start) {
      state.SkipWithError("no date window");
      return;
    }
    query.dates = DateRange{**start, std::nullopt};
  }
  if (coarse != nullptr) {
    auto built = read::with_reader(*s.readers, [&](db::Connection& conn) {
      return coarse->nearest(conn, 1, std::nullopt, embeddings::quantize(queries[0], 400.0F).bits, 1);
    });
    if (!built) {
      state.SkipWithError(built.error().message.c_str());
      return;
    }
  }
  std::vector<double> ms;
  std::vector<double> cpu_ms;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& v = queries[i++ % queries.size()];
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = bench_support::thread_cpu_us();
    auto r = read::with_reader(*s.readers, [&](db::Connection& conn) -> Result<std::size_t> {
      if (form >= 5) {
        auto candidates = coarse->nearest(conn, 1, std::nullopt, embeddings::quantize(v, 400.0F).bits, 400);
        if (!candidates) return std::unexpected(candidates.error());
        if (form == 5) return candidates->size();
        std::size_t n = 0;
        if (form == 6) {
          auto read = search::read_int8_vectors(conn, *candidates, search::run::kVectorDims,
                                                [&](std::int64_t, std::span<const std::int8_t> bytes) {
                                                  n += static_cast<std::size_t>(bytes[0] != 0);
                                                });
          if (!read) return std::unexpected(read.error());
          return n;
        }
        auto st = conn.prepare("SELECT embedding FROM message_vec WHERE rowid = ?1");
        if (!st) return std::unexpected(st.error());
        for (std::int64_t rowid : *candidates) {
          st->reset();
          st->bind(1, rowid);
          auto row = st->step();
          if (!row) return std::unexpected(row.error());
          n += static_cast<std::size_t>(*row && st->blob(0)[0] != 0);
        }
        return n;
      }
      if (form == 2) {
        const auto q = embeddings::quantize(v, 400.0F);
        auto st = conn.prepare(
            "SELECT rowid, distance FROM message_vec WHERE embedding MATCH vec_int8(?1) AND k = 50 AND model_id = 1");
        if (!st) return std::unexpected(st.error());
        st->bind_blob(1, q.int8.data(), q.int8.size());
        std::size_t n = 0;
        for (;;) {
          auto row = st->step();
          if (!row) return std::unexpected(row.error());
          if (!*row) return n;
          ++n;
        }
      }
      std::vector<PeopleNote> people;
      auto clauses = search::run::build_clauses(conn, 1, query, people);
      if (!clauses) return std::unexpected(clauses.error());
      auto hits = search::run::meaning_hits(conn, *clauses, v, coarse);
      if (!hits) return std::unexpected(hits.error());
      return *hits ? (*hits)->size() : 0;
    });
    cpu_ms.push_back((bench_support::thread_cpu_us() - c0) / 1e3);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  std::sort(cpu_ms.begin(), cpu_ms.end());
  state.counters["p95_cpu_ms"] = cpu_ms[std::min(cpu_ms.size() - 1, cpu_ms.size() * 95 / 100)];
  if (form == 4) map_readers(db::kReaderMap);
}
BENCHMARK(BM_MeaningHits)
    ->ArgsProduct({{100'000, 1'000'000}, {0, 1, 2, 3, 4, 5, 6, 7}})
    ->ArgNames({"messages", "form"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(16);

// Building the in-memory sign bits from the vector table, as the first search after opening does.
void BM_CoarseIndexBuild(benchmark::State& state) {
  Store& s = vector_store(state.range(0));
  std::mt19937_64 rng(5);
  const auto bits = embeddings::quantize(random_unit(rng), 400.0F).bits;
  for (auto _ : state) {
    s.readers->coarse->note_all_changed();
    auto built = read::with_reader(*s.readers, [&](db::Connection& conn) {
      return s.readers->coarse->nearest(conn, 1, std::nullopt, bits, 1);
    });
    if (!built || built->empty()) {
      state.SkipWithError("build failed");
      return;
    }
  }
  state.counters["vectors"] = static_cast<double>(s.readers->coarse->size());
}
BENCHMARK(BM_CoarseIndexBuild)->Arg(100'000)->Arg(1'000'000)->ArgName("messages")->Unit(benchmark::kMillisecond)->Iterations(3);

// Reading the account's message dates, as the first text search after opening does.
void BM_DateIndexBuild(benchmark::State& state) {
  Store& s = search_store(state.range(0));
  search::DateIndex& dates = *s.readers->dates;
  for (auto _ : state) {
    dates.note_all_changed();
    auto built = read::with_reader(*s.readers, [&](db::Connection& conn) {
      return dates.with_account(conn, 1, [](const search::AccountDates& held) { return held.size(); });
    });
    if (!built || !*built || **built == 0) {
      state.SkipWithError("build failed");
      return;
    }
  }
  state.counters["messages"] = static_cast<double>(dates.size(1));
}
BENCHMARK(BM_DateIndexBuild)->Arg(100'000)->Arg(1'000'000)->ArgName("messages")->Unit(benchmark::kMillisecond)->Iterations(3);

// The full-text index built over the store's mail from nothing, as a first sync fills it (its
// rows already written): one INSERT of every message's text into an index of the store's kind in
// memory. Arg prefixes: the prefix lengths the index keeps, 0 for three letters only (the index
// before it kept two-letter prefixes), 1 for two and three (the store's). Reports messages/s and
// the size of the index's blocks.
void BM_TextIndexBuild(benchmark::State& state) {
  const std::int64_t messages = state.range(0);
  const std::string prefixes = state.range(1) == 0 ? "3" : "2 3";
  (void)search_store(messages);
  const std::string path = store::database_path(bench_support::search_store_dir(messages)).string();
  double seconds = 0;
  double bytes = 0;
  for (auto _ : state) {
    auto conn = db::Connection::open("", db::OpenMode::Memory);
    if (!conn || !db::configure_connection(**conn)) {
      state.SkipWithError("open failed");
      return;
    }
    auto& c = **conn;
    if (!c.execute("ATTACH ?1 AS mail", path) ||
        !c.exec("CREATE VIRTUAL TABLE idx USING fts5(subject, from_, to_, body, content='', "
                "tokenize='vl_norm remove_diacritics 2', detail=full, prefix='" + prefixes + "')")) {
      state.SkipWithError("create failed");
      return;
    }
    const auto t0 = std::chrono::steady_clock::now();
    if (!c.exec("INSERT INTO idx(rowid, subject, from_, to_, body) "
                "SELECT id, subject, from_, to_, body FROM mail.message_text")) {
      state.SkipWithError("insert failed");
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    auto size = c.query_int64("SELECT sum(length(block)) FROM idx_data");
    bytes = size && *size ? static_cast<double>(**size) : 0;
  }
  state.counters["messages_per_s"] = static_cast<double>(messages) * static_cast<double>(state.iterations()) / seconds;
  state.counters["index_mb"] = bytes / 1e6;
}
BENCHMARK(BM_TextIndexBuild)
    ->ArgsProduct({{100'000, 1'000'000}, {0, 1}})
    ->ArgNames({"messages", "prefixes"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

const std::vector<std::string> kTexts = {
    "find emails from the bank about rent last week",
    "ابحث عن رسائل من أحمد الأسبوع الماضي",
    "subject:\"q3 plan\" has:pdf in:Receipts -draft",
    "from:\"Ann Lee\" after:2024-03-01 before:2024-06-01",
    "in my inbox folder with a pdf",
    "اخر يومين منذ مارس",
    "budget report",
    "invoice 2024-02-03",
    "march 2024 travel",
    "sent to dana, lee about the offsite",
    "فاتورة الكهرباء في مايو",
    "غير مقروءة مع مرفقات",
    "newer_than:3d is:unread",
    "\"quarterly numbers\" -forecast",
    "photos from the trip yesterday",
    "رسائل من سارة بخصوص الاجتماع",
    "word doc file from legal",
    "this week flagged",
    "last twelve months contracts",
    "قبل 2024-03-01 عقد الايجار",
};

void BM_ParseQuery(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    auto parsed = search::parse::parse_query(kTexts[i++ % kTexts.size()], kNow, 180, {});
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ParseQuery)->Unit(benchmark::kMicrosecond);

// A server search's hits passed through the local filters (`read::filter_ids_by_query`): 500
// message ids spread over the whole store, as a server would answer, with a query of each kind
// (arg 1: 0 words only, 1 words and in:inbox, 2 words and a date range, 3 unread and flagged).
// Beside it, in the same rounds, the bound: the same ids read one indexed point read each.
// Reports the p50 and p95 of each and their ratio.
void BM_ServerHitIds(benchmark::State& state) {
  const std::int64_t messages = state.range(0);
  const int kind = static_cast<int>(state.range(1));
  Store& s = search_store(messages);
  const std::vector<std::string> texts = {"budget report", "in:inbox budget report",
                                          "after:2020-01-01 before:2030-01-01 budget", "is:unread is:flagged"};
  const SearchQuery query = search::parse::parse_query(texts[static_cast<std::size_t>(kind)], kNow, 0, {}).query;
  std::mt19937_64 rng(11);
  std::vector<double> ms;
  std::vector<double> bound_ms;
  std::size_t kept = 0;
  for (auto _ : state) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 500; ++i) ids.push_back(1 + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(messages)));
    const auto t0 = std::chrono::steady_clock::now();
    auto got = read::filter_ids_by_query(*s.readers, 1, query, ids);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!got) {
      state.SkipWithError(got.error().message.c_str());
      return;
    }
    kept += got->size();
    const auto b0 = std::chrono::steady_clock::now();
    auto bound = read::with_reader(*s.readers, [&](db::Connection& conn) -> Result<std::size_t> {
      auto st = conn.prepare("SELECT id, thread_id, date FROM message WHERE id = ?1");
      if (!st) return std::unexpected(st.error());
      std::size_t found = 0;
      for (std::int64_t id : ids) {
        st->reset();
        st->bind(1, id);
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (*row) ++found;
      }
      return found;
    });
    bound_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - b0).count());
    if (!bound) {
      state.SkipWithError(bound.error().message.c_str());
      return;
    }
  }
  using bench_support::percentile;
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p95_ms"] = percentile(ms, 0.95);
  state.counters["bound_p50_ms"] = percentile(bound_ms, 0.5);
  state.counters["bound_p95_ms"] = percentile(bound_ms, 0.95);
  state.counters["ratio_p50"] = percentile(ms, 0.5) / std::max(1e-9, percentile(bound_ms, 0.5));
  state.counters["kept"] = static_cast<double>(kept) / static_cast<double>(ms.size());
}
BENCHMARK(BM_ServerHitIds)
    ->ArgsProduct({{100'000, 1'000'000}, {0, 1, 2, 3}})
    ->ArgNames({"messages", "kind"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(40);

// The counters of the first searches after opening beside the warm ones: p50, p95 and the
// slowest of `first`, the median of each round's first search (`opening`), p50 and p95 of `warm`.
void first_search_counters(benchmark::State& state, const std::vector<double>& first,
                           const std::vector<double>& opening, const std::vector<double>& warm) {
  using bench_support::percentile;
  state.counters["first_p50_ms"] = percentile(first, 0.5);
  state.counters["first_p95_ms"] = percentile(first, 0.95);
  state.counters["first_max_ms"] = percentile(first, 1.0);
  state.counters["first_of_round_median_ms"] = percentile(opening, 0.5);
  state.counters["warm_p50_ms"] = percentile(warm, 0.5);
  state.counters["warm_p95_ms"] = percentile(warm, 0.95);
}

// The first full-text searches after the store opens: each round closes the store, opens it
// again (new reader connections, nothing held in memory yet) and times the round's first eight
// searches at once, then the same eight again (warm, the bound in the same round). Words in at
// most 2% of the messages, one query of each word. Reports the p50 and p95 of the first searches
// over all rounds, the first search of each round alone, and the warm ones. Arg 1: 0 searches at
// once after opening (while the store reads the account's message dates on its warm-up thread),
// 1 first waits until the dates are held and reports how long that took after opening.
void BM_SearchFirstQueries(benchmark::State& state) {
  const std::int64_t messages = state.range(0);
  const bool after_warm_up = state.range(1) == 1;
  const std::vector<std::string> texts = queries_of(search_store(messages), messages, 0);
  if (texts.empty()) {
    state.SkipWithError("no words of this kind");
    return;
  }
  std::vector<SearchQuery> queries;
  for (const std::string& t : texts) queries.push_back(search::parse::parse_query(t, kNow, 0, {}).query);
  const auto dir = bench_support::cache_root() / ("search-" + std::to_string(messages));
  std::vector<double> first;
  std::vector<double> opening;
  std::vector<double> warm;
  std::vector<double> warm_up;
  for (auto _ : state) {
    state.PauseTiming();
    open_search_stores().erase(messages);
    state.ResumeTiming();
    const auto opening_at = std::chrono::steady_clock::now();
    auto s = bench_support::open_or_abort(dir, [] { return kNow; });
    if (after_warm_up) {
      while (s->readers->dates->size(1) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      warm_up.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - opening_at).count());
    }
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = 0; i < queries.size(); ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = read::search_messages(*s->readers, 1, queries[i], std::nullopt, 0.73F, true, {});
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (!r) {
          state.SkipWithError(r.error().message.c_str());
          return;
        }
        (pass == 0 ? first : warm).push_back(ms);
        if (pass == 0 && i == 0) opening.push_back(ms);
      }
    }
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  first_search_counters(state, first, opening, warm);
  using bench_support::percentile;
  if (after_warm_up) state.counters["warm_up_median_ms"] = percentile(warm_up, 0.5);
}
BENCHMARK(BM_SearchFirstQueries)
    ->ArgsProduct({{100'000, 1'000'000}, {0, 1}})
    ->ArgNames({"messages", "after_warm_up"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(6);

// The first searches in a fresh process: each round forks a process that opens the store (no page
// of it mapped yet, nothing held in memory; the file itself stays in the kernel's page cache,
// which a user without root cannot drop; the last round closed it cleanly, so the search indexes
// come from the file it wrote), times its first eight searches, then the same eight
// again (warm, the bound, in the same process), closes the store and hands the times back through
// a pipe. Args: messages; kind 0 full-text searches (words in at most 2% of the messages), 1
// searches by meaning (random unit vectors, no filters, the store's in-memory coarse pass); wait 0
// searches at once after opening, 1 first waits until the work started at opening is done
// (`store::finish_warm_up`: the dates, the readers' warm-up search, the vectors' sign bits) and
// reports how long that took after opening. Reports the p50 and p95 of the first searches over all
// rounds, the median of each round's first search, the warm p50 and p95, and for searches by
// meaning how many of the first searches found the in-memory index built.
void BM_FirstSearchFreshProcess(benchmark::State& state) {
  const std::int64_t messages = state.range(0);
  const bool meaning = state.range(1) == 1;
  const bool wait = state.range(2) == 1;
  constexpr std::size_t kQueries = 8;
  std::vector<SearchQuery> texts;
  if (meaning) {
    (void)vector_store(messages);
  } else {
    for (const std::string& t : queries_of(search_store(messages), messages, 0))
      texts.push_back(search::parse::parse_query(t, kNow, 0, {}).query);
    if (texts.empty()) {
      state.SkipWithError("no words of this kind");
      return;
    }
  }
  std::mt19937_64 rng(31);
  std::vector<std::vector<float>> vectors;
  for (std::size_t i = 0; i < kQueries; ++i) vectors.push_back(random_unit(rng));
  // The child opens the directory itself: only one process may hold it.
  open_search_stores().erase(messages);
  // The store just closed here freed what its indexes and connections held; a child forked with
  // that in the allocator's free lists spends its first large allocation consolidating it (50-60
  // ms of a round at 1M when the rowid table was a million nodes), which a process that opens the
  // store fresh never does.
  ::malloc_trim(0);
  const auto dir = bench_support::search_store_dir(messages);

  // One round in the child: [ready ms, on index count, first times..., warm times...].
  const auto round = [&]() -> std::vector<double> {
    const auto opening_at = std::chrono::steady_clock::now();
    auto s = bench_support::open_or_abort(dir, [] { return kNow; });
    double ready = -1;
    if (wait) {
      store::finish_warm_up(*s);
      ready = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - opening_at).count();
    }
    std::vector<double> out{ready, 0};
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = 0; i < (meaning ? vectors.size() : texts.size()); ++i) {
        if (meaning && pass == 0 && s->readers->coarse->built_for(1)) out[1] += 1;
        const auto t0 = std::chrono::steady_clock::now();
        Result<std::size_t> r = std::size_t{0};
        if (meaning) {
          r = read::with_reader(*s->readers, [&](db::Connection& conn) -> Result<std::size_t> {
            std::vector<PeopleNote> people;
            auto clauses = search::run::build_clauses(conn, 1, SearchQuery{}, people);
            if (!clauses) return std::unexpected(clauses.error());
            auto hits = search::run::meaning_hits(conn, *clauses, vectors[i], s->readers->coarse.get());
            if (!hits) return std::unexpected(hits.error());
            return *hits ? (*hits)->size() : 0;
          });
        } else {
          auto found = read::search_messages(*s->readers, 1, texts[i], std::nullopt, 0.73F, true, {});
          if (!found) r = std::unexpected(found.error());
        }
        if (!r) {
          std::fprintf(stderr, "search failed: %s\n", r.error().message.c_str());
          std::_Exit(2);
        }
        out.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      }
    }
    s.reset();
    return out;
  };

  // The store as a clean close leaves it (with the file of what its search indexes held, which
  // the next opening reads): one untimed round opens it, waits for the warm-up and closes it.
  if (const pid_t prep = ::fork(); prep == 0) {
    auto s = bench_support::open_or_abort(dir, [] { return kNow; });
    store::finish_warm_up(*s);
    s.reset();
    std::_Exit(0);
  } else if (prep > 0) {
    int status = 0;
    ::waitpid(prep, &status, 0);
  }

  std::vector<double> first, opening, warm, ready, on_index;
  for (auto _ : state) {
    int fds[2];
    if (::pipe(fds) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    const pid_t child = ::fork();
    if (child < 0) {
      state.SkipWithError("fork failed");
      return;
    }
    if (child == 0) {
      ::close(fds[0]);
      const std::vector<double> out = round();
      const auto bytes = static_cast<ssize_t>(out.size() * sizeof(double));
      const bool sent = ::write(fds[1], out.data(), static_cast<std::size_t>(bytes)) == bytes;
      std::_Exit(sent ? 0 : 3);
    }
    ::close(fds[1]);
    std::vector<double> got;
    double value = 0;
    while (::read(fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value)) got.push_back(value);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::size_t n = (got.size() - 2) / 2;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.size() < 4) {
      state.SkipWithError("the round's process failed");
      return;
    }
    if (got[0] >= 0) ready.push_back(got[0]);
    on_index.push_back(got[1]);
    opening.push_back(got[2]);
    first.insert(first.end(), got.begin() + 2, got.begin() + 2 + static_cast<std::ptrdiff_t>(n));
    warm.insert(warm.end(), got.begin() + 2 + static_cast<std::ptrdiff_t>(n), got.end());
  }
  first_search_counters(state, first, opening, warm);
  using bench_support::percentile;
  if (wait) state.counters["ready_median_ms"] = percentile(ready, 0.5);
  if (meaning) state.counters["first_on_index_median"] = percentile(on_index, 0.5);
}
BENCHMARK(BM_FirstSearchFreshProcess)
    ->ArgsProduct({{100'000, 1'000'000}, {0, 1}, {0, 1}})
    ->ArgNames({"messages", "meaning", "wait"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(8);

}  // namespace

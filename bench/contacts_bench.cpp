// Recipient suggestions while typing: the account's contact index of 50k people, queried for 1-,
// 2- and 3-letter prefixes in Latin and Arabic script through the pooled reader, as the composer's
// address field asks (20 suggestions, two addresses already chosen); and, for comparison, the
// full-text ranking of every match that suggestions ran before. `BM_ContactSuggestionsEveryCall`
// times each call of a table of typed texts (every prefix of every generated name, addresses,
// texts few or no contacts match) and reports the worst call, which is what the goal bounds.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/bench_store.hpp"
#include "support/samples.hpp"
#include "velmorant/store/reads/people_reads.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/writer.hpp"

namespace {

using namespace velmorant;

constexpr int kContacts = 50'000;

const std::vector<std::string> kLatinFirst = {"Sam", "Sara", "Samir", "Salma", "Ben", "Bella", "Omar", "Olivia",
                                              "Maria", "Mark", "Nadia", "Noah", "Lina", "Leo", "Hana", "Hugo"};
const std::vector<std::string> kLatinLast = {"Smith", "Saleh", "Brown", "Khalil", "Martin", "Haddad", "Lopez",
                                             "Nasser", "Garcia", "Rahman", "Taylor", "Yousef"};
const std::vector<std::string> kArabicFirst = {"سارة", "سامي", "سلمى", "محمد", "مريم", "نادية", "ليلى", "عمر", "هناء", "خالد"};
const std::vector<std::string> kArabicLast = {"سالم", "الخطيب", "حداد", "منصور", "ناصر", "يوسف", "رحمن", "خليل"};

// One store with kContacts contacts of account 1, a third with Arabic names, built once.
class ContactStore {
 public:
  static ContactStore& get() {
    static ContactStore instance;
    return instance;
  }
  bool ok() const { return filled_; }
  Store& store() { return temp_.store(); }
  const std::string& error() const { return error_; }

 private:
  ContactStore() : temp_([] { return std::int64_t{1'700'000'000'000}; }) {
    if (!temp_.ok()) {
      error_ = temp_.error();
      return;
    }
    auto filled = writer::call(temp_.store().writer, false, [](WriteTx& tx) -> Status {
      if (auto ran = tx.conn.exec("INSERT INTO account(provider, email, membership, capabilities)"
                                  " VALUES ('fake', 'me@example.com', 'multi', '{}')");
          !ran)
        return ran;
      std::mt19937 rng(7);
      constexpr std::string_view kInsert =
          "INSERT INTO contact(account_id, email, name, last_contacted_at, score, sent_score, source)"
          " VALUES (1, ?1, ?2, ?3, ?4, ?5, 'mail')";
      for (int i = 0; i < kContacts; ++i) {
        const bool arabic = i % 3 == 0;
        const auto& first = arabic ? kArabicFirst : kLatinFirst;
        const auto& last = arabic ? kArabicLast : kLatinLast;
        const std::string name = first[rng() % first.size()] + " " + last[rng() % last.size()];
        const std::string email = (i % 50 == 0 ? "noreply" : "person") + std::to_string(i) + "@" +
                                  (arabic ? "example.sa" : "example.com");
        const double score = static_cast<double>(rng() % 100);
        const double sent = (i % 4 == 0) ? static_cast<double>(rng() % 600) / 10.0 : 0.0;
        if (auto ran = tx.conn.execute(kInsert, email, name, std::int64_t{1'600'000'000'000} + i, score, sent); !ran)
          return ran;
      }
      return {};
    });
    if (!filled) {
      error_ = filled.error().message;
      return;
    }
    filled_ = true;
  }

  bench_support::TempStore temp_;
  bool filled_ = false;
  std::string error_;
};

const std::vector<std::string> kLatinPrefixes = {"s", "sa", "sam"};
const std::vector<std::string> kArabicPrefixes = {"س", "سا", "سام"};

// `every_match`: the full-text ranking of every match (what suggestions ran before they read
// contacts in ranking order), for comparison in the same run.
void suggest(benchmark::State& state, const std::vector<std::string>& prefixes, bool every_match = false) {
  auto& cs = ContactStore::get();
  if (!cs.ok()) {
    state.SkipWithError(cs.error().c_str());
    return;
  }
  const std::string& typed = prefixes[static_cast<std::size_t>(state.range(0)) - 1];
  const std::vector<std::string> chosen = {"person1@example.com", "person2@example.com"};
  std::size_t found = 0;
  for (auto _ : state) {
    auto rows = every_match ? read::with_reader(*cs.store().readers,
                                                [&](db::Connection& conn) {
                                                  return queries::contact_suggestions(
                                                      conn, chosen, contacts::prefix_match_expression(typed), 20, 1);
                                                })
                            : read::contact_autocomplete(*cs.store().readers, 1, typed, chosen, 20);
    if (!rows) {
      state.SkipWithError(rows.error().message.c_str());
      return;
    }
    found = rows->size();
    benchmark::DoNotOptimize(rows->data());
  }
  state.counters["suggestions"] = static_cast<double>(found);
}

void BM_ContactSuggestionsLatin(benchmark::State& state) { suggest(state, kLatinPrefixes); }
void BM_ContactSuggestionsArabic(benchmark::State& state) { suggest(state, kArabicPrefixes); }

void BM_ContactSuggestionsLatinRankingEveryMatch(benchmark::State& state) { suggest(state, kLatinPrefixes, true); }
void BM_ContactSuggestionsArabicRankingEveryMatch(benchmark::State& state) { suggest(state, kArabicPrefixes, true); }

// Every prefix of every generated first and last name (Latin and Arabic), whole names, address
// parts, and texts that match few or no contacts, or only those ranked last (the no-reply ones).
std::vector<std::string> every_typed_text() {
  std::set<std::string> out;
  auto prefixes = [&](const std::string& word) {
    // Whole UTF-8 characters only.
    for (std::size_t end = 1; end <= word.size(); ++end) {
      if (end < word.size() && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80) continue;
      out.insert(word.substr(0, end));
    }
  };
  for (const auto* names : {&kLatinFirst, &kLatinLast, &kArabicFirst, &kArabicLast})
    for (const std::string& n : *names) prefixes(n);
  for (const std::string& f : kLatinFirst) out.insert(f + " " + kLatinLast[f.size() % kLatinLast.size()].substr(0, 2));
  for (const std::string& f : kArabicFirst) out.insert(f + " " + kArabicLast[f.size() % kArabicLast.size()]);
  for (const char* t : {"p", "person", "person1", "person12", "person123", "person12345", "person49999", "example",
                        "example.sa", "n", "no", "nor", "nore", "noreply", "noreply1", "noreply100", "noreply49950",
                        "x", "zz", "qu", "sam zzz", "salma@", "@", "\"", "s*", "sa sm"})
    out.insert(t);
  return {out.begin(), out.end()};
}

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// One iteration is one round over every typed text; counters: the worst call's wall and CPU time
// (median over rounds), the p99 and p50 of every call of every round, and the typed texts.
void BM_ContactSuggestionsEveryCall(benchmark::State& state) {
  auto& cs = ContactStore::get();
  if (!cs.ok()) {
    state.SkipWithError(cs.error().c_str());
    return;
  }
  const std::vector<std::string> texts = every_typed_text();
  const std::vector<std::string> chosen = {"person1@example.com", "person2@example.com"};
  std::vector<double> calls;
  std::vector<double> worst_wall;
  std::vector<double> worst_cpu;
  std::map<std::string, int> worst_text;
  for (auto _ : state) {
    double round_wall = 0;
    double round_cpu = 0;
    std::string round_text;
    for (const std::string& typed : texts) {
      const double c0 = thread_cpu_ms();
      const auto t0 = std::chrono::steady_clock::now();
      auto rows = read::contact_autocomplete(*cs.store().readers, 1, typed, chosen, 20);
      const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      const double cpu = thread_cpu_ms() - c0;
      if (!rows) {
        state.SkipWithError(rows.error().message.c_str());
        return;
      }
      benchmark::DoNotOptimize(rows->data());
      calls.push_back(wall);
      if (wall > round_wall) {
        round_wall = wall;
        round_text = typed;
      }
      round_cpu = std::max(round_cpu, cpu);
    }
    worst_wall.push_back(round_wall);
    worst_cpu.push_back(round_cpu);
    ++worst_text[round_text];
  }
  using bench_support::percentile;
  state.counters["texts"] = static_cast<double>(texts.size());
  state.counters["worst_ms"] = percentile(worst_wall, 0.5);
  state.counters["worst_ms_max"] = percentile(worst_wall, 1.0);
  state.counters["worst_cpu_ms"] = percentile(worst_cpu, 0.5);
  state.counters["p99_ms"] = percentile(calls, 0.99);
  state.counters["p50_ms"] = percentile(calls, 0.5);
  std::string label;
  for (const auto& [text, rounds] : worst_text) label += (label.empty() ? "" : ", ") + text + " x" + std::to_string(rounds);
  state.SetLabel("worst: " + label);
}

BENCHMARK(BM_ContactSuggestionsLatin)->DenseRange(1, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ContactSuggestionsArabic)->DenseRange(1, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ContactSuggestionsLatinRankingEveryMatch)->DenseRange(1, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ContactSuggestionsArabicRankingEveryMatch)->DenseRange(1, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ContactSuggestionsEveryCall)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

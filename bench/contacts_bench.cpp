// Recipient suggestions while typing: the account's contact index of 50k people, queried for 1-,
// 2- and 3-letter prefixes in Latin and Arabic script through the pooled reader, as the composer's
// address field asks (20 suggestions, two addresses already chosen); and, for comparison, the
// full-text ranking of every match that suggestions ran before.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "support/bench_store.hpp"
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

BENCHMARK(BM_ContactSuggestionsLatin)->DenseRange(1, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ContactSuggestionsArabic)->DenseRange(1, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ContactSuggestionsLatinRankingEveryMatch)->DenseRange(1, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ContactSuggestionsArabicRankingEveryMatch)->DenseRange(1, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

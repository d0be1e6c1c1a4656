// Rule matching at the limit of 200 enabled rules: the evaluation of every rule against one
// message's facts (what new mail pays when no rule matches), and one page of the rule pass over
// the Inbox (200 threads read and decided on a pooled reader) as a rule change triggers it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "velmorant/store/foundation/read.hpp"
#include "velmorant/store/rules/rule_reroute.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/writer.hpp"

namespace {

using namespace velmorant;
using T = Condition::Type;

// Times three steps: matching rules in memory against one set of facts, deciding a page of Inbox
// threads through the store, and loading the rules from the store. The last two share one
// database, built on first use in a temporary directory and removed when the process exits
// normally; if building it fails, both report its error and skip. The in-memory and stored rules
// come from the same condition builder, so changing a shape there affects all three results.
constexpr int kRules = 200;
constexpr int kThreads = 200;

// Rule i: one of five shapes, each over values no message of the benchmark has.
Condition rule_condition(int i) {
  const std::string n = std::to_string(i);
  // Rules 1 to 200 give 40 of each shape. Rule 7, for example, has remainder 2 and asks for
  // "billing team 7" in the sender name together with a negated signal.
  switch (i % 5) {
    case 0: return Condition::test(T::FromDomain, "shop" + n + ".example");
    case 1: return Condition::test(T::SubjectContains, "weekly digest " + n);
    case 2:
      return Condition::all({Condition::test(T::FromNameContains, "billing team " + n),
                             Condition::negate(Condition::of_signal(RuleSignal::WroteToSender))});
    case 3:
      return Condition::any({Condition::test(T::ListId, "list" + n + ".example"),
                             Condition::test(T::AddressedTo, "team" + n + "@corp.example")});
    default:
      return Condition::all({Condition::test(T::FromAddress, "news" + n + "@mail.example"),
                             Condition::thread_len_at_least(3)});
  }
}

std::vector<EnabledRule> make_rules() {
  std::vector<EnabledRule> rules;
  // Ids run downwards, so the vector starts with rule 200 and ends with rule 1.
  for (int i = kRules; i >= 1; --i) rules.push_back(EnabledRule{rule_condition(i), i, RuleKind::Written, Triage::read});
  return rules;
}

void BM_RuleEvaluationNoMatch(benchmark::State& state) {
  const std::vector<EnabledRule> rules = make_rules();
  MessageFacts mf;
  // Below the minimum of 3 in the last rule shape, so that half of its condition fails as well.
  mf.thread_len = 2;
  mf.addressed = Addressed::To;
  // The facts are built once, outside the loop, so preparing them is not part of the measured
  // time.
  const RuleFacts facts = RuleFacts::make(mf, "Ann.Lee@Mail.Shop.Example", "Ann Lee (Shop)",
                                          "Your order 48213 has shipped: track it here", "offers.shop.example",
                                          {"me@example.com", "partner@example.com"});
  for (auto _ : state) {
    bool any = false;
    // The short circuit stops calling the matcher after the first match. All 200 conditions are
    // evaluated only while none matches, so a fact that satisfied a rule would make the result
    // look faster.
    for (const EnabledRule& r : rules) any = any || rules::condition_matches(r.condition, facts);
    benchmark::DoNotOptimize(any);
  }
  state.counters["rules"] = kRules;
}
BENCHMARK(BM_RuleEvaluationNoMatch)->Unit(benchmark::kMicrosecond);

// Account 1 with an Inbox of kThreads one-message threads, each with a complete body and a
// sender contact, and kRules enabled rules; built once.
class RuleStore {
 public:
  // The instance is built on the first call and kept for the process, so a failed build is not
  // retried and later callers see the same error.
  static RuleStore& get() {
    static RuleStore instance;
    return instance;
  }
  // The pointer is set as the constructor's last step, so non-null means that every insert
  // succeeded.
  bool ok() const { return store_ != nullptr; }
  Store& store() { return *store_; }
  // The initial text covers a failed mkdtemp; later failures overwrite it with the store's own
  // message.
  std::string error_ = "temporary directory";

 private:
  RuleStore() {
    // mkdtemp replaces the X characters in place, so the string must be writable and is used as
    // the path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "velmorant-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    auto opened = store::open(dir_ / "data", [] { return std::int64_t{1'700'000'000'000}; });
    if (!opened) {
      error_ = opened.error().message;
      return;
    }
    auto filled = writer::call((*opened)->writer, false, [](WriteTx& tx) -> Status {
      if (auto ran = tx.conn.exec(
              "INSERT INTO account(id, provider, email, membership, capabilities)"
              " VALUES (1, 'fake', 'me@example.com', 'multi', '{}');"
              "INSERT INTO container(id, account_id, remote_id, role, name) VALUES (1, 1, 'INBOX', 'inbox', 'Inbox');");
          !ran)
        return ran;
      // One number serves as the id of the contact, thread and message, which lets the statements
      // bind ?1 for all three. Dates rise with it, so thread 200 is the newest.
      for (int i = 1; i <= kThreads; ++i) {
        const std::int64_t date = 1'690'000'000'000 + i;
        const std::string email = "sender" + std::to_string(i) + "@shop.example";
        if (auto ran = tx.conn.execute("INSERT INTO contact(id, account_id, email, name) VALUES (?1, 1, ?2, ?3)", i,
                                       email, "Sender " + std::to_string(i));
            !ran)
          return ran;
        if (auto ran = tx.conn.execute(
                "INSERT INTO thread(id, account_id, subject, last_msg_at, last_msg_id, msg_count) VALUES (?1, 1, ?2, ?3, ?1, 1)",
                i, "Order " + std::to_string(i) + " has shipped", date);
            !ran)
          return ran;
        if (auto ran = tx.conn.execute(
                "INSERT INTO message(id, account_id, thread_id, remote_id, date, from_contact_id, sender, subject,"
                " is_read, flag_state, body_state, headers_state) VALUES (?1, 1, ?1, ?2, ?3, ?1, ?4, ?5, 0, 0, 2, 2)",
                i, "r" + std::to_string(i), date, "Sender " + std::to_string(i),
                "Order " + std::to_string(i) + " has shipped");
            !ran)
          return ran;
        if (auto ran = tx.conn.execute(
                "INSERT INTO message_participant(message_id, contact_id, role) VALUES (?1, ?1, 0)", i);
            !ran)
          return ran;
        if (auto ran = tx.conn.execute("INSERT INTO message_container(message_id, container_id) VALUES (?1, 1)", i);
            !ran)
          return ran;
        if (auto ran = tx.conn.execute(
                "INSERT INTO thread_container(container_id, last_msg_at, thread_id, unread) VALUES (1, ?2, ?1, 1)", i,
                date);
            !ran)
          return ran;
      }
      // Stores the conditions in written form under the ids make_rules uses, but inserts them in
      // ascending order.
      for (int i = 1; i <= kRules; ++i) {
        if (auto ran = tx.conn.execute(
                "INSERT INTO rule(id, account_id, kind, spec, action, enabled) VALUES (?1, 1, 'written', ?2, 'read', 1)",
                i, rules::write_condition(rule_condition(i)));
            !ran)
          return ran;
      }
      return {};
    });
    if (!filled) {
      error_ = filled.error().message;
      return;
    }
    store_ = std::move(*opened);
  }
  ~RuleStore() {
    // The store reference is dropped before its files are deleted. The error_code overload keeps a
    // failed removal from throwing out of the destructor. The directory is also removed when
    // opening or filling failed, since dir_ is already set by then.
    store_.reset();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
  std::shared_ptr<Store> store_;
};

void BM_RulePassPage(benchmark::State& state) {
  auto& rs = RuleStore::get();
  if (!rs.ok()) {
    state.SkipWithError(rs.error_.c_str());
    return;
  }
  auto rules = read::enabled_rules(rs.store(), 1);
  // Loading happens once, before timing. A count other than 200 skips the benchmark, since the
  // page would then be measured against a different rule load.
  if (!rules || rules->size() != kRules) {
    state.SkipWithError("the rules did not load");
    return;
  }
  for (auto _ : state) {
    auto page = read::with_reader(*rs.store().readers, [&](db::Connection& conn) {
      return queries::inbox_threads_for_rules(conn, 1, *rules, 0);
    });
    // Thread ids run from 1 to 200, so a full page must end at 200. One that stopped earlier would
    // time less work and is reported as an error.
    if (!page || page->last_thread != kThreads) {
      state.SkipWithError("the page did not read");
      return;
    }
    benchmark::DoNotOptimize(page->decisions.data());
  }
  state.counters["threads"] = kThreads;
  state.counters["rules"] = kRules;
}
BENCHMARK(BM_RulePassPage)->Unit(benchmark::kMillisecond);

void BM_EnabledRulesLoad(benchmark::State& state) {
  auto& rs = RuleStore::get();
  if (!rs.ok()) {
    state.SkipWithError(rs.error_.c_str());
    return;
  }
  // Each iteration loads the rules afresh, the cost that BM_RulePassPage keeps outside its loop.
  for (auto _ : state) {
    auto rules = read::enabled_rules(rs.store(), 1);
    if (!rules) {
      state.SkipWithError(rules.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(rules->data());
  }
  state.counters["rules"] = kRules;
}
BENCHMARK(BM_EnabledRulesLoad)->Unit(benchmark::kMicrosecond);

}  // namespace

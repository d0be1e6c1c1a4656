/*
 * Applies an account's rules again to the threads already in its inbox. The run alternates between
 * a reader, which decides one page of threads, and a writer job, which stores that page's
 * decisions. Because the data can change between the two, the write side checks the triage source
 * again before it replaces or removes a row. A decision with a route stores that route, and one
 * without a route takes back an earlier rule decision. The thread id serves as the cursor from
 * page to page.
 */
#include "velmorant/store/rules/rule_reroute.hpp"

#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/ai/ai_work_queue.hpp"
#include "velmorant/store/triage/triage_decision.hpp"
#include "velmorant/store/triage/triage_rows.hpp"
#include "velmorant/store/triage/triage_stats.hpp"
#include "velmorant/store/foundation/read.hpp"
#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/foundation/writer.hpp"

namespace velmorant {
namespace {

// Paging by the last id seen, not by an offset, means that threads leaving the inbox between two
// pages don't shift the rest: after 40, the page starts at the lowest id above 40. DISTINCT is
// there because the key of thread_container also holds last_msg_at, so a thread may have several
// rows.
constexpr std::string_view kInboxThreads =
    "SELECT DISTINCT tc.thread_id FROM thread_container tc"
    " JOIN container k ON k.id = tc.container_id"
    " WHERE k.account_id = ?3 AND k.role = ?4 AND tc.thread_id > ?1"
    " ORDER BY tc.thread_id LIMIT ?2";

constexpr std::string_view kBodyComplete = "SELECT body_state = ?2 FROM message WHERE id = ?1";

// Looks at each message of the thread, so a user decision or a pin on an older message also keeps
// the rules away.
constexpr std::string_view kUserOrPinInThread =
    "SELECT EXISTS(SELECT 1 FROM triage t JOIN message m ON m.id = t.message_id"
    " WHERE m.thread_id = ?1 AND t.source IN (?2, ?3))";

// The source condition makes the delete a check as well: a row that now belongs to the user or a
// pin is not removed, and the change count stays 0.
constexpr std::string_view kClearRuleDecision = "DELETE FROM triage WHERE message_id = ?1 AND source = ?2";

constexpr std::int64_t kBodyStateComplete = 2;
constexpr std::string_view kRuleSource = "rule";

// An EXISTS query always yields a row, but kBodyComplete yields none for an unknown message id,
// and that becomes an error here, not false.
Result<bool> single_bool(db::Statement& st) {
  auto row = st.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return store_error("Query returned no rows");
  return st.get_bool(0);
}

// Decides one thread; none when it is skipped or stays as it is.
Result<std::optional<RuleDecision>> decide_thread(db::Connection& conn, const std::vector<EnabledRule>& rules,
                                                  std::int64_t thread_id) {
  auto message = threads::triage_message(conn, thread_id);
  if (!message) return std::unexpected(message.error());
  if (!*message) return std::optional<RuleDecision>{};
  const std::int64_t message_id = **message;
  {
    auto st = conn.prepare(kBodyComplete);
    if (!st) return std::unexpected(st.error());
    st->bind(1, message_id).bind(2, kBodyStateComplete);
    auto complete = single_bool(*st);
    if (!complete) return std::unexpected(complete.error());
    if (!*complete) return std::optional<RuleDecision>{};
  }
  {
    auto st = conn.prepare(kUserOrPinInThread);
    if (!st) return std::unexpected(st.error());
    st->bind(1, thread_id).bind(2, "user").bind(3, "pin");
    auto kept = single_bool(*st);
    if (!kept) return std::unexpected(kept.error());
    if (*kept) return std::optional<RuleDecision>{};
  }
  auto loaded = triage::load_triage(conn, message_id);
  if (!loaded) return std::unexpected(loaded.error());
  const std::optional<TriageRow>& current = *loaded;
  auto facts = rules::message_facts(conn, message_id);
  if (!facts) return std::unexpected(facts.error());
  if (!*facts) return std::optional<RuleDecision>{};

  // Remembers that the current row came from a rule. Such a row may be replaced by another rule or
  // cleared, and a match by the same rule needs no write.
  const bool by_rule = current && current->source == "rule";
  for (const EnabledRule& rule : rules) {
    if (!rules::condition_matches(rule.condition, **facts)) continue;
    // With "rule|7" stored, a first match on rule 7 changes nothing, while a first match on rule 9
    // yields a new decision. The search ends here in both cases, so a later rule is not tried.
    if (by_rule && current->reason == rules::rule_reason(rule.id)) return std::optional<RuleDecision>{};
    return std::optional<RuleDecision>{RuleDecision{message_id, thread_id, RuleRoute{rule.id, rule.route}}};
  }
  // No rule matches any more, so the old rule decision has to go. The empty route is what sends it
  // to clear_decision.
  if (by_rule) return std::optional<RuleDecision>{RuleDecision{message_id, thread_id, std::nullopt}};
  return std::optional<RuleDecision>{};
}

Status clear_decision(WriteTx& tx, const RuleDecision& d) {
  if (auto ran = tx.conn.execute(kClearRuleDecision, d.message, kRuleSource); !ran) return ran;
  // Nothing removed: the rule decision was replaced after the page was read.
  if (tx.conn.changes() == 0) return {};
  // The row is gone by now, so the thread is refreshed without it, and the message is then queued
  // so that it can be worked on again without a rule.
  if (auto ok = aggregate::refresh_thread(tx, d.thread); !ok) return ok;
  return ai_work::enqueue_for_body(tx, d.message);
}

// Runs inside the write transaction and loads the triage row again, since the one that
// decide_thread saw may be out of date.
Status route_decision(WriteTx& tx, const RuleDecision& d, const RuleRoute& route) {
  auto current = triage::load_triage(tx.conn, d.message);
  if (!current) return std::unexpected(current.error());
  // A decision the user made, or a pin, after the page was read wins.
  if (*current && ((*current)->source == "user" || (*current)->source == "pin")) return {};
  const TriageRow row = triage::certain_row(tx.now, route.split, kRuleSource, rules::rule_reason(route.rule_id));
  if (auto saved = triage::save_decision(tx, d.message, row); !saved) return saved;
  // Counts the message as routed only if it had no triage row before the save. Moving a message
  // from one rule to another therefore doesn't count it twice. The test uses the row loaded before
  // save_decision.
  if (!*current) {
    if (auto counted = triage_stats::record_routed(tx.conn, tx.now, d.message, route.split); !counted) return counted;
  }
  return aggregate::refresh_thread(tx, d.thread);
}

}  // namespace

namespace queries {

// Returns the decisions for one page of threads with ids above the given one. Threads that need no
// change add no decision, so a page can be empty of decisions and still have a last thread.
Result<RulePage> inbox_threads_for_rules(db::Connection& conn, std::int64_t account_id,
                                         const std::vector<EnabledRule>& rules, std::int64_t after) {
  std::vector<std::int64_t> threads;
  {
    auto st = conn.prepare(kInboxThreads);
    if (!st) return std::unexpected(st.error());
    st->bind(1, after).bind(2, kRulePageSize).bind(3, account_id).bind(4, "inbox");
    auto ids = db::collect_ids(*st);
    if (!ids) return std::unexpected(ids.error());
    threads = std::move(*ids);
  }
  RulePage page;
  for (std::int64_t thread_id : threads) {
    auto decision = decide_thread(conn, rules, thread_id);
    if (!decision) return std::unexpected(decision.error());
    if (*decision) page.decisions.push_back(std::move(**decision));
  }
  // Taken from the threads read, not from the decisions. The ids are ascending, so the last is the
  // highest. An unset value tells the caller that no threads are left.
  if (!threads.empty()) page.last_thread = threads.back();
  return page;
}

}  // namespace queries

namespace read {

Result<std::vector<EnabledRule>> enabled_rules(Store& store, std::int64_t account_id) {
  return with_reader(*store.readers, [&](db::Connection& conn) { return rules::enabled_rules(conn, account_id); });
}

}  // namespace read

namespace jobs {

// Stops at the first failure and returns it, leaving the later decisions of the page unapplied.
Status apply_rule_decisions(WriteTx& tx, std::span<const RuleDecision> decisions) {
  for (const RuleDecision& d : decisions) {
    auto ok = d.route ? route_decision(tx, d, *d.route) : clear_decision(tx, d);
    if (!ok) return ok;
  }
  return {};
}

}  // namespace jobs

namespace rules {

// The rules are loaded once, so a rule changed during the run is not seen by its later pages. If
// the pages give 5, 0 and 2 decisions and the next has no threads, there are two writer calls and
// the result is 7.
Result<std::uint64_t> apply_rules_to_inbox(Store& store, std::int64_t account_id) {
  auto rules = read::enabled_rules(store, account_id);
  if (!rules) return std::unexpected(rules.error());
  std::int64_t cursor = 0;
  std::uint64_t total = 0;
  for (;;) {
    auto page = read::with_reader(*store.readers, [&](db::Connection& conn) {
      return queries::inbox_threads_for_rules(conn, account_id, *rules, cursor);
    });
    if (!page) return std::unexpected(page.error());
    if (!page->last_thread) return total;
    // Must move before the continue below, or a page without decisions would be read again
    // forever.
    cursor = *page->last_thread;
    if (page->decisions.empty()) continue;
    // Taken before the lambda moves the vector out of the page, after which its size can't be
    // relied on.
    const std::size_t count = page->decisions.size();
    // The job owns its page, so nothing it reads can go away while it waits in the queue.
    auto written = writer::call(store.writer, /*background=*/true,
                                [decisions = std::move(page->decisions)](WriteTx& tx) {
                                  return jobs::apply_rule_decisions(tx, decisions);
                                });
    if (!written) return std::unexpected(written.error());
    total += count;
  }
}

}  // namespace rules
}  // namespace velmorant

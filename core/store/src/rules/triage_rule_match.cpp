#include "velmorant/store/threads/aggregate.hpp"
#include "velmorant/store/rules/rule_matching.hpp"
#include "velmorant/store/triage/triage_decision.hpp"

namespace velmorant::triage {

namespace {

// The rules of the message's account, then the first that matches its facts; `before_facts` runs
// once rules exist, before the facts are read.
template <class BeforeFacts>
Result<std::optional<RuleMatch>> first_match(db::Connection& conn, std::int64_t message_id, BeforeFacts before_facts) {
  constexpr std::string_view kAccount = "SELECT account_id FROM message WHERE id = ?1";
  auto account = conn.query_int64(kAccount, message_id);
  if (!account) return std::unexpected(account.error());
  if (!*account) return std::optional<RuleMatch>{};
  auto enabled = rules::enabled_rules(conn, **account);
  if (!enabled) return std::unexpected(enabled.error());
  if (enabled->empty()) return std::optional<RuleMatch>{};
  if (auto ok = before_facts(); !ok) return std::unexpected(ok.error());
  auto facts = rules::message_facts(conn, message_id);
  if (!facts) return std::unexpected(facts.error());
  if (!*facts) return std::optional<RuleMatch>{};
  for (const EnabledRule& rule : *enabled) {
    if (rules::condition_matches(rule.condition, **facts))
      return std::optional<RuleMatch>(RuleMatch{rule.route, rules::rule_reason(rule.id)});
  }
  return std::optional<RuleMatch>{};
}

}  // namespace

Result<std::optional<RuleMatch>> match_rules(db::Connection& conn, std::int64_t message_id) {
  return first_match(conn, message_id, [] { return Status{}; });
}

Result<std::optional<RuleMatch>> match_rules(WriteTx& tx, std::int64_t message_id, std::int64_t thread_id) {
  // The facts read the thread's message count from its row.
  return first_match(tx.conn, message_id, [&] { return aggregate::refresh_if_waiting(tx, thread_id); });
}

}  // namespace velmorant::triage

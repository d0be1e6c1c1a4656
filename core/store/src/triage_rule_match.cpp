/*
 * Picks the route for a message from its account's enabled rules. The first matching rule wins, so
 * the order in which enabled_rules returns them decides between overlapping rules.
 */
#include "velmorant/store/rule_matching.hpp"
#include "velmorant/store/triage_decision.hpp"

namespace velmorant::triage {

Result<std::optional<RuleMatch>> match_rules(db::Connection& conn, std::int64_t message_id) {
  constexpr std::string_view kAccount = "SELECT account_id FROM message WHERE id = ?1";
  auto account = conn.query_int64(kAccount, message_id);
  if (!account) return std::unexpected(account.error());
  if (!*account) return std::optional<RuleMatch>{};
  auto enabled = rules::enabled_rules(conn, **account);
  if (!enabled) return std::unexpected(enabled.error());
  // Checked before the message facts are read, so an account without enabled rules is spared that
  // query.
  if (enabled->empty()) return std::optional<RuleMatch>{};
  auto facts = rules::message_facts(conn, message_id);
  if (!facts) return std::unexpected(facts.error());
  if (!*facts) return std::optional<RuleMatch>{};
  for (const EnabledRule& rule : *enabled) {
    if (rules::condition_matches(rule.condition, **facts))
      return std::optional<RuleMatch>(RuleMatch{rule.route, rules::rule_reason(rule.id)});
  }
  return std::optional<RuleMatch>{};
}

}  // namespace velmorant::triage

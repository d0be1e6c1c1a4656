// What rule matching reads from the store: an account's usable enabled rules (newest first),
// the facts a message is matched against, and the limit of enabled rules per account.
//
// The reads run on the writer connection inside a job or on a reader connection; the limit check
// runs inside the job that adds the rule, so the count and the insert see the same state.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "velmorant/store/foundation/db.hpp"
#include "velmorant/store/documents/rule_spec.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/rules/rule_conditions.hpp"
#include "velmorant/store/triage/split.hpp"
#include "velmorant/store/foundation/stored_names.hpp"

namespace velmorant {

// An account may have at most this many enabled rules.
inline constexpr std::int64_t kMaxEnabledRules = 200;

// One usable enabled rule.
struct EnabledRule {
  Condition condition;
  std::int64_t id = 0;
  RuleKind kind = RuleKind::Written;
  Triage route = Triage::act;  // never unsure

  friend bool operator==(const EnabledRule&, const EnabledRule&) = default;
};

namespace rules {

// The account's enabled rules, newest id first. A row whose condition does not read or does not
// pass validation, or whose kind or route is not one of the known words, is left out silently
// (it stays in the table).
[[nodiscard]] Result<std::vector<EnabledRule>> enabled_rules(db::Connection& conn, std::int64_t account_id);

// The facts message `message_id` is matched against; none when the message does not exist.
[[nodiscard]] Result<std::optional<RuleFacts>> message_facts(db::Connection& conn, std::int64_t message_id);

// Fails with InvalidArgument "at most 200 rules" when the account already has 200 or more
// enabled rules; disabled rules do not count.
[[nodiscard]] Status check_rule_limit(db::Connection& conn, std::int64_t account_id);

// The rule reason recorded on a triage row a rule decided: "rule|" and the rule id.
[[nodiscard]] std::string rule_reason(std::int64_t rule_id);

}  // namespace rules
}  // namespace velmorant

// The `rule` rows of an account: making a rule from the user's conditions or from the rule
// model's answer, storing it (or re-enabling the same rule) within the limit of enabled rules,
// and deleting it. The route lives in `action` only; `spec` holds the condition document alone.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "velmorant/store/documents/rule_spec.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/rules/rule_conditions.hpp"
#include "velmorant/store/foundation/stored_names.hpp"
#include "velmorant/store/foundation/write_tx.hpp"

namespace velmorant {

// A rule as stored: its condition, row, account, route and kind.
struct StoredRule {
  Condition when;
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  RuleSplit route = RuleSplit::Act;
  RuleKind kind = RuleKind::Written;
  friend bool operator==(const StoredRule&, const StoredRule&) = default;
};

namespace rules {

// A rule of kind written from the user's conditions, once the tree passes validation.
[[nodiscard]] std::expected<CompiledRule, RuleSpecError> written_rule(Condition when, RuleSplit route);

// Reads the rule model's answer as a rule of kind compiled: one JSON object with exactly "when"
// and "route", only white space around it. NotARule for anything else; a rule that reads but
// fails validation gives the validation's error.
[[nodiscard]] std::expected<CompiledRule, RuleSpecError> parse_compiled_rule(std::string_view answer);

// Stores the rule for the account. The same rule (account, `spec` text and action) already
// enabled is returned as it is; a disabled one is enabled again. Inserting or re-enabling is
// refused with "at most 200 rules" when the account already has 200 enabled rules.
[[nodiscard]] Result<StoredRule> add_rule(WriteTx& tx, std::int64_t account_id, const CompiledRule& rule);

// Deletes the rule; its account, or nothing when no rule has that id. Triage rows the rule
// decided stay as they are.
[[nodiscard]] Result<std::optional<std::int64_t>> delete_rule(WriteTx& tx, std::int64_t rule_id);

}  // namespace rules
}  // namespace velmorant

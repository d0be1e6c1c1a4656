// The rules service of the core object: the rules list, confirming and removing a rule (each
// followed by a pass of the account's rules over its Inbox), and written rule proposals.

#include <utility>
#include <variant>

#include "store_call.hpp"
#include "velmorant/ffi/core.hpp"
#include "velmorant/store/rules/rule_conditions.hpp"
#include "velmorant/store/rules/rule_reroute.hpp"
#include "velmorant/store/rules/rule_storage.hpp"

namespace velmorant {
namespace {

using core_calls::on_store;

// Turns a condition picked in the interface into the one the rules engine evaluates. The text
// cases each become a single test of their own type, with the text passed on as it was picked.
Condition condition_of(const RuleCondition& picked) {
  using T = Condition::Type;
  return std::visit(
      [](const auto& c) -> Condition {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, RuleCondition::FromAddress>) {
          return Condition::test(T::FromAddress, c.address);
        } else if constexpr (std::is_same_v<C, RuleCondition::FromDomain>) {
          return Condition::test(T::FromDomain, c.domain);
        } else if constexpr (std::is_same_v<C, RuleCondition::FromNameContains>) {
          return Condition::test(T::FromNameContains, c.text);
        } else if constexpr (std::is_same_v<C, RuleCondition::SubjectContains>) {
          return Condition::test(T::SubjectContains, c.text);
        } else if constexpr (std::is_same_v<C, RuleCondition::AddressedTo>) {
          return Condition::test(T::AddressedTo, c.address);
        } else if constexpr (std::is_same_v<C, RuleCondition::ListId>) {
          return Condition::test(T::ListId, c.list_id);
        } else if constexpr (std::is_same_v<C, RuleCondition::Signal>) {
          Condition signal = Condition::of_signal(c.signal);
          // A signal can be asked for as present or absent, and absence is the negation of the
          // same test. With present false, the result is "not signal", which matches messages that
          // lack it.
          return c.present ? signal : Condition::negate(std::move(signal));
        } else {
          // The remaining alternative is the thread length, recognised only by being none of the
          // above. A new alternative needs its own branch before this one.
          return Condition::thread_len_at_least(c.count);
        }
      },
      picked.value);
}

RuleInfo rule_info(std::int64_t id, RuleKind kind, const Condition& when, RuleSplit route) {
  return RuleInfo{id, kind, rules::describe_condition(when), route};
}

// The split of an enabled rule's route, which is never unsure.
RuleSplit rule_split(Triage route) {
  // There is no default case, so a compiler that checks enum switches can point here when Triage
  // gains a value. Until it is handled, such a value would come out as Act.
  switch (route) {
    case Triage::decide:
      return RuleSplit::Decide;
    case Triage::read:
      return RuleSplit::Read;
    case Triage::discard:
      return RuleSplit::Discard;
    case Triage::act:
    case Triage::unsure:
      break;
  }
  return RuleSplit::Act;
}

}  // namespace

std::string ProposedRule::description() const { return rules::describe_condition(rule_.when); }

namespace api {

// Builds a rule without storing it; nothing reaches the database until confirm_rule. The
// conditions keep the order in which they were picked.
Result<std::shared_ptr<const ProposedRule>> propose_rule(const std::vector<RuleCondition>& conditions,
                                                         RuleSplit route, bool match_all) {
  std::vector<Condition> members;
  members.reserve(conditions.size());
  for (const RuleCondition& c : conditions) members.push_back(condition_of(c));
  // The group is made even around a single condition.
  Condition group = match_all ? Condition::all(std::move(members)) : Condition::any(std::move(members));
  auto written = rules::written_rule(std::move(group), route);
  // What written_rule refuses comes back as an invalid argument with the refusal's own text. An
  // empty list of conditions isn't caught earlier, so it gets as far as that check too.
  if (!written) return std::unexpected(CoreError::invalid_argument(std::string(rules::spec_error_text(written.error()))));
  return std::make_shared<const ProposedRule>(std::move(*written));
}

}  // namespace api

Result<std::vector<RuleInfo>> Core::rules(std::int64_t account_id) {
  auto enabled = on_store(*this, [&](Store& s) { return read::enabled_rules(s, account_id); });
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  std::vector<RuleInfo> out;
  out.reserve(enabled->size());
  // The stored route is a Triage and has to go through rule_split, whereas confirm_rule already
  // has a RuleSplit in hand.
  for (const EnabledRule& r : *enabled) out.push_back(rule_info(r.id, r.kind, r.condition, rule_split(r.route)));
  return out;
}

Result<RuleInfo> Core::confirm_rule(std::int64_t account_id, const ProposedRule& rule) {
  // The rule is written before the pass over the Inbox, in a job of its own, so that the pass
  // already finds it among the account's rules.
  auto stored = write([&](WriteTx& tx) { return rules::add_rule(tx, account_id, rule.rule()); });
  if (!stored) return std::unexpected(std::move(stored.error()));
  // Whether new, enabled again or already there, the rule set is applied to the Inbox again; the
  // rule stays stored when the pass fails.
  auto applied = on_store(*this, [&](Store& s) { return rules::apply_rules_to_inbox(s, account_id); });
  if (!applied) return std::unexpected(std::move(applied.error()));
  // The answer is built from what was stored, not from the proposal: if the rule was already
  // there, its id and kind are those of the existing one.
  return rule_info(stored->id, stored->kind, stored->when, stored->route);
}

// Gives true after a removal and its pass, false when there was no rule to delete, and an error
// when either step fails. An error from the pass comes after the rule is already gone.
Result<bool> Core::remove_rule(std::int64_t rule_id) {
  auto account = write([&](WriteTx& tx) { return rules::delete_rule(tx, rule_id); });
  if (!account) return std::unexpected(std::move(account.error()));
  // No account means that nothing was deleted, so there is no Inbox to go over again.
  if (!*account) return false;
  // The caller gives only a rule id; the account for the pass is the one that delete_rule reports.
  // The first star opens the Result, the second the optional.
  auto applied = on_store(*this, [&](Store& s) { return rules::apply_rules_to_inbox(s, **account); });
  if (!applied) return std::unexpected(std::move(applied.error()));
  return true;
}

}  // namespace velmorant

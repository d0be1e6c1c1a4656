// Records of the core object's rules operations, in their fields' order (the order they cross the
// exported interface in), the proposed rule the interface holds until the user confirms it, and
// `api::propose_rule`, which builds one from the conditions the user picked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velmorant/store/documents/rule_spec.hpp"
#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/foundation/stored_names.hpp"

namespace velmorant {

// One enabled rule as the rules list shows it.
struct RuleInfo {
  std::int64_t id = 0;
  RuleKind kind = RuleKind::Written;
  std::string description;
  RuleSplit route = RuleSplit::Act;
  friend bool operator==(const RuleInfo&, const RuleInfo&) = default;
};

// One condition the user picked; each case is one condition of the stored tree (a signal that
// must be absent is "not" around the signal).
struct RuleCondition {
  struct FromAddress {
    std::string address;
    friend bool operator==(const FromAddress&, const FromAddress&) = default;
  };
  struct FromDomain {
    std::string domain;
    friend bool operator==(const FromDomain&, const FromDomain&) = default;
  };
  struct FromNameContains {
    std::string text;
    friend bool operator==(const FromNameContains&, const FromNameContains&) = default;
  };
  struct SubjectContains {
    std::string text;
    friend bool operator==(const SubjectContains&, const SubjectContains&) = default;
  };
  struct AddressedTo {
    std::string address;
    friend bool operator==(const AddressedTo&, const AddressedTo&) = default;
  };
  struct ListId {
    std::string list_id;
    friend bool operator==(const ListId&, const ListId&) = default;
  };
  struct Signal {
    RuleSignal signal = RuleSignal::WroteToSender;
    bool present = true;
    friend bool operator==(const Signal&, const Signal&) = default;
  };
  struct ThreadLenAtLeast {
    std::uint32_t count = 0;
    friend bool operator==(const ThreadLenAtLeast&, const ThreadLenAtLeast&) = default;
  };

  std::variant<FromAddress, FromDomain, FromNameContains, SubjectContains, AddressedTo, ListId, Signal,
               ThreadLenAtLeast>
      value;

  friend bool operator==(const RuleCondition&, const RuleCondition&) = default;
};

// A rule that passed validation and waits for the user's confirmation: written from picked
// conditions, or compiled by the on-device model from a sentence. Immutable; shared by whoever
// holds it, and confirmable more than once.
class ProposedRule {
 public:
  explicit ProposedRule(CompiledRule rule) : rule_(std::move(rule)) {}

  // The same sentence the rules list shows for the stored rule.
  [[nodiscard]] std::string description() const;
  [[nodiscard]] RuleKind kind() const { return rule_.kind; }
  [[nodiscard]] RuleSplit route() const { return rule_.route; }
  [[nodiscard]] const CompiledRule& rule() const { return rule_; }

 private:
  CompiledRule rule_;
};

namespace api {

// A written rule of the conditions under one group (all of them when `match_all`, else any), in
// the given order; nothing is stored. InvalidArgument "a group of conditions is empty", "too
// many conditions" (more than 16 nodes, the group and each "not" counted) or "a condition has a
// value that can't be right".
[[nodiscard]] Result<std::shared_ptr<const ProposedRule>> propose_rule(const std::vector<RuleCondition>& conditions,
                                                                       RuleSplit route, bool match_all);

}  // namespace api
}  // namespace velmorant

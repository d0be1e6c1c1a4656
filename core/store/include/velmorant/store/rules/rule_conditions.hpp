// A rule's condition tree at work: the checks a tree must pass before it may become a rule (or
// be used as one), its evaluation against what is known of one message, and its description in
// plain English. Pure functions over values in memory; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/documents/rule_spec.hpp"
#include "velmorant/store/rules/message_facts.hpp"

namespace velmorant {

// Why a condition tree, or an answer of the rule model, is refused.
enum class RuleSpecError : std::uint8_t { NotARule, EmptyGroup, TooManyConditions, BadValue };

// The limits of a condition tree.
inline constexpr std::uint32_t kMaxConditionLevels = 4;  // the root is level 1
inline constexpr std::uint32_t kMaxConditionNodes = 16;  // groups and "not" included
inline constexpr std::size_t kMaxConditionChars = 200;   // text values, in characters
inline constexpr std::uint32_t kMinThreadLen = 2;
inline constexpr std::uint32_t kMaxThreadLen = 1000;
// A message offers at most this many To and Cc addresses to the evaluation.
inline constexpr std::size_t kMaxRuleRecipients = 200;

// What one message offers to the evaluation, already normalised.
struct RuleFacts {
  std::string sender_name;                    // folded words; empty when none
  std::string subject;                        // folded words; empty when none
  std::vector<std::string> recipients;        // To and Cc addresses, lower-cased
  std::optional<std::string> sender_address;  // lower-cased
  std::optional<std::string> list_id;         // lower-cased
  MessageFacts facts;

  // Normalises the message's stored values: the name and subject are folded with
  // `text::fold_words`, the addresses and the list id lower-cased, and at most
  // `kMaxRuleRecipients` recipients kept.
  static RuleFacts make(const MessageFacts& facts, std::optional<std::string_view> sender_address,
                        std::optional<std::string_view> sender_name, std::optional<std::string_view> subject,
                        std::optional<std::string_view> list_id, const std::vector<std::string>& recipients);

  friend bool operator==(const RuleFacts&, const RuleFacts&) = default;
};

namespace rules {

// "not a rule", "a group of conditions is empty", "too many conditions", "a condition has a value
// that can't be right".
[[nodiscard]] std::string_view spec_error_text(RuleSpecError error);

// Checks `condition` as a node at `level`, counting every node it visits in `counter` (shared by
// the whole walk). Callers pass the root with level 1 and a counter of 0. The walk is depth
// first, members left to right, and stops at the first failure.
[[nodiscard]] std::expected<void, RuleSpecError> validate_condition(const Condition& condition, std::uint32_t level,
                                                                     std::uint32_t& counter);
// The whole tree from the root (level 1, counter 0).
[[nodiscard]] std::expected<void, RuleSpecError> validate_tree(const Condition& root);

// Whether the condition holds for the facts. Rule values are lower-cased or folded here.
[[nodiscard]] bool condition_matches(const Condition& condition, const RuleFacts& facts);

// The condition in words, stored values shown as stored.
[[nodiscard]] std::string describe_condition(const Condition& condition);
// A member's description inside a group or after "not": a group of two or more members in
// parentheses, anything else unchanged.
[[nodiscard]] std::string describe_operand(const Condition& condition);

}  // namespace rules
}  // namespace velmorant

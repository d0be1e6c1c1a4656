// Rule documents: a rule's condition tree (stored in `rule.spec`, externally tagged:
// {"all":[{"from_domain":"x.org"},{"not":{"signal":"bulk_header"}}]}), its route word (stored in
// `rule.action`), and the two answers of the rule model, `CompiledRule`
// ({"when":<condition>,"route":"read"}) and `CompiledRefusal` ({"unable":true}), which are read
// strictly and never stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/documents/json_error.hpp"
#include "velmorant/store/foundation/stored_names.hpp"

namespace velmorant {

enum class RuleSignal : std::uint8_t {
  WroteToSender,    // the reader has written to this sender before
  RepliedInThread,  // the reader has replied in this conversation
  BulkHeader,       // sent to a mailing list
  AutoSubmitted,    // sent by a machine
  HasInvite,        // carries a calendar invitation
  HasAttachment,
  InTo,  // the reader is in To
  InCc,  // the reader is in Cc
};

enum class RuleSplit : std::uint8_t { Act, Decide, Read, Discard };

struct Condition {
  enum class Type : std::uint8_t {
    All,
    Any,
    Not,
    FromAddress,
    FromDomain,
    FromNameContains,
    SubjectContains,
    AddressedTo,
    ListId,
    Signal,
    ThreadLenAtLeast,
  };

  Type type = Type::All;
  std::vector<Condition> children;  // all and any: the members; not: the one inner condition
  std::string text;                 // the six text tests
  RuleSignal signal = RuleSignal::WroteToSender;
  std::uint32_t count = 0;  // thread_len_at_least

  static Condition all(std::vector<Condition> members) { return {Type::All, std::move(members), {}, {}, 0}; }
  static Condition any(std::vector<Condition> members) { return {Type::Any, std::move(members), {}, {}, 0}; }
  static Condition negate(Condition inner) {
    Condition c{Type::Not, {}, {}, {}, 0};
    c.children.push_back(std::move(inner));
    return c;
  }
  static Condition test(Type type, std::string text) { return {type, {}, std::move(text), {}, 0}; }
  static Condition of_signal(RuleSignal s) { return {Type::Signal, {}, {}, s, 0}; }
  static Condition thread_len_at_least(std::uint32_t n) { return {Type::ThreadLenAtLeast, {}, {}, {}, n}; }

  friend bool operator==(const Condition&, const Condition&) = default;
};

// A rule as a value: a condition, the split it routes to, and whether the rule model made it
// (the rule model's answer document holds only `when` and `route`) or the user wrote it.
struct CompiledRule {
  Condition when;
  RuleSplit route = RuleSplit::Act;
  RuleKind kind = RuleKind::Compiled;
  friend bool operator==(const CompiledRule&, const CompiledRule&) = default;
};

// The rule model's way of declining a sentence.
struct CompiledRefusal {
  bool unable = false;
};

namespace rules {

// "all", "from_domain", ... and "act", "decide", ...; "wrote_to_sender", ...
std::string_view condition_name(Condition::Type type);
std::string_view split_word(RuleSplit split);
std::string_view signal_name(RuleSignal signal);
// The route stored in `rule.action`: exactly one of the four words.
std::optional<RuleSplit> split_from_word(std::string_view word);

// The compact JSON of a condition tree, for `rule.spec`.
std::string write_condition(const Condition& condition);
// Reads one whole condition document (only white space may follow it).
[[nodiscard]] json::JsonResult<Condition> parse_condition(std::string_view text);
// Reads an answer as a `CompiledRule`, members outside `when` and `route` refused. The
// condition is not validated here.
[[nodiscard]] json::JsonResult<CompiledRule> read_compiled_rule(std::string_view answer);
// True only when the answer, after leading white space, begins with `{` and reads as a
// `CompiledRefusal` whose `unable` is true.
bool parse_refusal(std::string_view answer);

}  // namespace rules
}  // namespace velmorant

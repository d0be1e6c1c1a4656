/*
 * Reads and writes rule conditions as JSON, and reads the two kinds of answer a rule can be
 * compiled to: a rule or a refusal. A condition is an object with a single member, whose name
 * gives the type and whose value gives the operand, so conditions nest and both read and write
 * recurse. The name tables are indexed by the enum values, and that one numbering serves lookups
 * in both directions. Compiled rules reuse the condition reader for their when member.
 */
#include "velmorant/store/documents/rule_spec.hpp"

#include <array>

#include "velmorant/store/documents/json_reader.hpp"
#include "velmorant/store/documents/json_writer.hpp"

namespace velmorant::rules {
namespace {

// The position is the Condition::Type value: condition_name indexes this table and read casts an
// index back. A name put in the middle needs the same change in the enum.
constexpr std::array<std::string_view, 11> kConditions{
    "all",         "any",     "not",    "from_address", "from_domain", "from_name_contains", "subject_contains",
    "addressed_to", "list_id", "signal", "thread_len_at_least"};
// The order matches RuleSignal, and kSplits matches RuleSplit, because indices are cast to those
// enums after reading.
constexpr std::array<std::string_view, 8> kSignals{"wrote_to_sender", "replied_in_thread", "bulk_header", "auto_submitted",
                                                   "has_invite",      "has_attachment",    "in_to",       "in_cc"};
constexpr std::array<std::string_view, 4> kSplits{"act", "decide", "read", "discard"};
constexpr std::array<std::string_view, 2> kRuleFields{"when", "route"};
constexpr std::array<std::string_view, 1> kRefusalFields{"unable"};

// An all condition holding one signal and one negated list gives
// {"all":[{"signal":"in_to"},{"not":{"list_id":"x"}}]}.
void write(std::string& out, const Condition& c) {
  out += "{";
  json::append_string(out, condition_name(c.type));
  out += ':';
  switch (c.type) {
    case Condition::Type::All:
    case Condition::Type::Any:
      out += '[';
      for (std::size_t i = 0; i < c.children.size(); ++i) {
        if (i) out += ',';
        write(out, c.children[i]);
      }
      out += ']';
      break;
    case Condition::Type::Not:
      if (c.children.empty()) {
        // A not without its condition cannot be built through the factories; write the
        // closest readable form rather than a broken document.
        out += "{\"all\":[]}";
      } else {
        // A not has one operand, so only the first child is written.
        write(out, c.children.front());
      }
      break;
    case Condition::Type::Signal:
      json::append_string(out, signal_name(c.signal));
      break;
    case Condition::Type::ThreadLenAtLeast:
      json::append_uint(out, c.count);
      break;
    default:
      // The remaining types, from_address to list_id, keep their operand in text.
      json::append_string(out, c.text);
  }
  out += '}';
}

json::JsonResult<Condition> read(const json::Decoder& d, const json::Value& v) {
  // Gives the index of a known name, or an error at the given position that lists the names
  // allowed.
  auto variant_index = [&](const std::string& name, std::size_t at) -> json::JsonResult<std::size_t> {
    for (std::size_t i = 0; i < kConditions.size(); ++i) {
      if (kConditions[i] == name) return i;
    }
    return std::unexpected(d.fail_at(at, "unknown variant `" + name + "`, expected " + json::list_names(kConditions)));
  };
  if (v.kind == json::Kind::String) {
    // A bare string is refused either way. The lookup comes first so that an unknown name is
    // reported as unknown, while a known one such as "all" is told it lacks its operand.
    auto i = variant_index(v.string, v.end);
    if (!i) return std::unexpected(i.error());
    return std::unexpected(d.fail(v, "invalid type: unit variant, expected newtype variant"));
  }
  if (v.kind != json::Kind::Object) return std::unexpected(d.invalid_type(v, "enum Condition"));
  if (v.members.empty()) return std::unexpected(d.fail(v, "expected value"));
  // The first member alone decides the type; further members are dealt with at the end.
  const json::Member& m = v.members.front();
  auto index = variant_index(m.key, m.key_end);
  if (!index) return std::unexpected(index.error());
  Condition c;
  c.type = static_cast<Condition::Type>(*index);
  const json::Value& x = m.value;
  switch (c.type) {
    case Condition::Type::All:
    case Condition::Type::Any: {
      if (x.kind != json::Kind::Array) return std::unexpected(d.invalid_type(x, "a sequence"));
      // An empty list is accepted, so {"all":[]} gives a condition without children.
      c.children.reserve(x.items.size());
      for (const json::Value& item : x.items) {
        // Each level of nesting adds a call, and the first child that fails ends the whole read.
        auto child = read(d, item);
        if (!child) return std::unexpected(child.error());
        c.children.push_back(std::move(*child));
      }
      break;
    }
    case Condition::Type::Not: {
      auto inner = read(d, x);
      if (!inner) return std::unexpected(inner.error());
      c.children.push_back(std::move(*inner));
      break;
    }
    case Condition::Type::Signal: {
      auto s = d.unit_variant(x, "RuleSignal", kSignals);
      if (!s) return std::unexpected(s.error());
      c.signal = static_cast<RuleSignal>(*s);
      break;
    }
    case Condition::Type::ThreadLenAtLeast: {
      auto n = d.u32(x);
      if (!n) return std::unexpected(n.error());
      c.count = *n;
      break;
    }
    default: {
      auto t = d.string(x);
      if (!t) return std::unexpected(t.error());
      c.text = std::move(*t);
    }
  }
  // Extra members are refused only after the first has been read, so an error inside the first is
  // reported ahead of this one.
  if (v.members.size() > 1) return std::unexpected(d.fail_at(v.members[1].sep + 1, "expected value"));
  return c;
}

}  // namespace

// The value is used as an index without a range check, so it has to be one of the enum's named
// values; the same goes for the two functions below.
std::string_view condition_name(Condition::Type type) { return kConditions[static_cast<std::size_t>(type)]; }
std::string_view split_word(RuleSplit split) { return kSplits[static_cast<std::size_t>(split)]; }
std::string_view signal_name(RuleSignal signal) { return kSignals[static_cast<std::size_t>(signal)]; }

// The match is exact, case included: "read" gives a split, while "Read" gives nullopt.
std::optional<RuleSplit> split_from_word(std::string_view word) {
  for (std::size_t i = 0; i < kSplits.size(); ++i) {
    if (kSplits[i] == word) return static_cast<RuleSplit>(i);
  }
  return std::nullopt;
}

std::string write_condition(const Condition& condition) {
  std::string out;
  write(out, condition);
  return out;
}

json::JsonResult<Condition> parse_condition(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::unexpected(doc.error());
  return read(json::Decoder(*doc), doc->root());
}

json::JsonResult<CompiledRule> read_compiled_rule(std::string_view answer) {
  auto doc = json::Document::parse(answer);
  if (!doc) return std::unexpected(doc.error());
  json::Decoder d(*doc);
  CompiledRule rule;
  const json::RecordShape shape{"struct CompiledRule", kRuleFields, 0, /*deny_unknown=*/true};
  // The index follows kRuleFields: 0 is when and 1 is route. The shape denies unknown members, so
  // an answer with anything else in it is an error.
  auto r = json::read_record(d, doc->root(), shape, [&](std::size_t i, const json::Value& v) -> json::Visit {
    if (i == 0) {
      auto c = read(d, v);
      if (!c) return std::unexpected(c.error());
      rule.when = std::move(*c);
    } else {
      auto s = d.unit_variant(v, "RuleSplit", kSplits);
      if (!s) return std::unexpected(s.error());
      rule.route = static_cast<RuleSplit>(*s);
    }
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return rule;
}

// True only for an object whose unable member is true. Malformed text, an unknown member and
// {"unable":false} all give false, so false does not mean that the answer holds a usable rule.
bool parse_refusal(std::string_view answer) {
  std::size_t i = 0;
  while (i < answer.size() && (answer[i] == ' ' || answer[i] == '\t' || answer[i] == '\n' || answer[i] == '\r')) ++i;
  // Records can also be read from arrays, so requiring a brace first keeps an answer such as
  // [true] from counting as a refusal. Empty or blank text stops here too.
  if (i >= answer.size() || answer[i] != '{') return false;
  auto doc = json::Document::parse(answer);
  if (!doc) return false;
  json::Decoder d(*doc);
  CompiledRefusal refusal;
  const json::RecordShape shape{"struct CompiledRefusal", kRefusalFields, 0, /*deny_unknown=*/true};
  auto r = json::read_record(d, doc->root(), shape, [&](std::size_t, const json::Value& v) -> json::Visit {
    auto b = d.boolean(v);
    if (!b) return std::unexpected(b.error());
    refusal.unable = *b;
    return {};
  });
  return r.has_value() && refusal.unable;
}

}  // namespace velmorant::rules

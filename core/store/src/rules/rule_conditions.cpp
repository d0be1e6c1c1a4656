#include "velmorant/store/rules/rule_conditions.hpp"

#include <algorithm>

#include "velmorant/store/content/mail_text.hpp"
#include "velmorant/sanitize/utf8.hpp"
#include "velmorant/store/rules/rule_text.hpp"

namespace velmorant {
namespace {

using Type = Condition::Type;

// A character below U+0020 or from U+007F to U+009F.
bool has_c0_or_c1(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::decode(text, i);
    if (d.cp < 0x20 || (d.cp >= 0x7F && d.cp <= 0x9F)) return true;
    i += d.len;
  }
  return false;
}

bool valid_address(std::string_view v) {
  const std::size_t at = v.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  if (mail_text::char_count(v) > kMaxConditionChars) return false;
  if (text::has_space_or_control(v)) return false;
  const std::string_view domain = v.substr(at + 1);
  if (domain.find('@') != std::string_view::npos) return false;
  if (v.find_first_of("*<>") != std::string_view::npos) return false;
  return rules::is_valid_domain(domain);
}

bool valid_contains(std::string_view v) {
  return mail_text::char_count(v) <= kMaxConditionChars && !has_c0_or_c1(v) && !text::fold_words(v).empty();
}

bool valid_list_id(std::string_view v) {
  return !v.empty() && mail_text::char_count(v) <= kMaxConditionChars && !text::has_space_or_control(v) &&
         v.find_first_of("<>") == std::string_view::npos;
}

bool domain_matches(std::string_view address, std::string_view value) {
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return false;
  const std::string_view domain = address.substr(at + 1);
  const std::string wanted = mail_text::lower(value);
  if (domain == wanted) return true;
  return domain.size() > wanted.size() && domain.ends_with(wanted) && domain[domain.size() - wanted.size() - 1] == '.';
}

bool contains_folded(std::string_view haystack, std::string_view value) {
  const std::string wanted = text::fold_words(value);
  return !wanted.empty() && haystack.find(wanted) != std::string_view::npos;
}

bool signal_holds(RuleSignal signal, const MessageFacts& f) {
  switch (signal) {
    case RuleSignal::WroteToSender: return f.wrote_to_sender;
    case RuleSignal::RepliedInThread: return f.replied_in_thread;
    case RuleSignal::BulkHeader: return f.bulk_header;
    case RuleSignal::AutoSubmitted: return f.auto_submitted;
    case RuleSignal::HasInvite: return f.has_invite;
    case RuleSignal::HasAttachment: return f.has_attachment;
    case RuleSignal::InTo: return f.addressed == Addressed::To;
    case RuleSignal::InCc: return f.addressed == Addressed::Cc;
  }
  return false;
}

std::string_view signal_text(RuleSignal signal) {
  switch (signal) {
    case RuleSignal::WroteToSender: return "you have written to the sender";
    case RuleSignal::RepliedInThread: return "you replied in the thread";
    case RuleSignal::BulkHeader: return "sent to a mailing list";
    case RuleSignal::AutoSubmitted: return "sent automatically";
    case RuleSignal::HasInvite: return "has a calendar invitation";
    case RuleSignal::HasAttachment: return "has an attachment";
    case RuleSignal::InTo: return "you are in To";
    case RuleSignal::InCc: return "you are in Cc";
  }
  return {};
}

std::string join_members(const std::vector<Condition>& members, std::string_view glue) {
  std::string out;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i) out += glue;
    out += rules::describe_operand(members[i]);
  }
  return out;
}

std::string quoted(std::string_view prefix, std::string_view value) {
  std::string out(prefix);
  out += '"';
  out += value;
  out += '"';
  return out;
}

}  // namespace

RuleFacts RuleFacts::make(const MessageFacts& facts, std::optional<std::string_view> sender_address,
                          std::optional<std::string_view> sender_name, std::optional<std::string_view> subject,
                          std::optional<std::string_view> list_id, const std::vector<std::string>& recipients) {
  RuleFacts out;
  out.facts = facts;
  if (sender_name) out.sender_name = text::fold_words(*sender_name);
  if (subject) out.subject = text::fold_words(*subject);
  if (sender_address) out.sender_address = mail_text::lower(*sender_address);
  if (list_id) out.list_id = mail_text::lower(*list_id);
  const std::size_t n = std::min(recipients.size(), kMaxRuleRecipients);
  out.recipients.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.recipients.push_back(mail_text::lower(recipients[i]));
  return out;
}

namespace rules {

std::string_view spec_error_text(RuleSpecError error) {
  switch (error) {
    case RuleSpecError::NotARule: return "not a rule";
    case RuleSpecError::EmptyGroup: return "a group of conditions is empty";
    case RuleSpecError::TooManyConditions: return "too many conditions";
    case RuleSpecError::BadValue: return "a condition has a value that can't be right";
  }
  return "not a rule";
}

std::expected<void, RuleSpecError> validate_condition(const Condition& c, std::uint32_t level,
                                                      std::uint32_t& counter) {
  if (level > kMaxConditionLevels) return std::unexpected(RuleSpecError::TooManyConditions);
  if (++counter > kMaxConditionNodes) return std::unexpected(RuleSpecError::TooManyConditions);
  bool ok = true;
  switch (c.type) {
    case Type::All:
    case Type::Any:
      if (c.children.empty()) return std::unexpected(RuleSpecError::EmptyGroup);
      for (const Condition& member : c.children) {
        if (auto r = validate_condition(member, level + 1, counter); !r) return r;
      }
      return {};
    case Type::Not:
      // A "not" holds exactly one member; one built without it cannot be evaluated.
      if (c.children.size() != 1) return std::unexpected(RuleSpecError::BadValue);
      return validate_condition(c.children.front(), level + 1, counter);
    case Type::FromAddress:
    case Type::AddressedTo: ok = valid_address(c.text); break;
    case Type::FromDomain: ok = is_valid_domain(c.text); break;
    case Type::FromNameContains:
    case Type::SubjectContains: ok = valid_contains(c.text); break;
    case Type::ListId: ok = valid_list_id(c.text); break;
    case Type::Signal: break;
    case Type::ThreadLenAtLeast: ok = c.count >= kMinThreadLen && c.count <= kMaxThreadLen; break;
  }
  if (!ok) return std::unexpected(RuleSpecError::BadValue);
  return {};
}

std::expected<void, RuleSpecError> validate_tree(const Condition& root) {
  std::uint32_t counter = 0;
  return validate_condition(root, 1, counter);
}

bool condition_matches(const Condition& c, const RuleFacts& f) {
  switch (c.type) {
    case Type::All:
      return std::all_of(c.children.begin(), c.children.end(),
                         [&](const Condition& m) { return condition_matches(m, f); });
    case Type::Any:
      return std::any_of(c.children.begin(), c.children.end(),
                         [&](const Condition& m) { return condition_matches(m, f); });
    case Type::Not: return c.children.size() == 1 && !condition_matches(c.children.front(), f);
    case Type::FromAddress: return f.sender_address && *f.sender_address == mail_text::lower(c.text);
    case Type::FromDomain: return f.sender_address && domain_matches(*f.sender_address, c.text);
    case Type::FromNameContains: return contains_folded(f.sender_name, c.text);
    case Type::SubjectContains: return contains_folded(f.subject, c.text);
    case Type::AddressedTo: {
      const std::string wanted = mail_text::lower(c.text);
      return std::find(f.recipients.begin(), f.recipients.end(), wanted) != f.recipients.end();
    }
    case Type::ListId: return f.list_id && *f.list_id == mail_text::lower(c.text);
    case Type::Signal: return signal_holds(c.signal, f.facts);
    case Type::ThreadLenAtLeast: return f.facts.thread_len >= c.count;
  }
  return false;
}

std::string describe_condition(const Condition& c) {
  switch (c.type) {
    case Type::All: return join_members(c.children, " and ");
    case Type::Any: return join_members(c.children, " or ");
    case Type::Not: return "not " + (c.children.empty() ? std::string() : describe_operand(c.children.front()));
    case Type::FromAddress: return "from " + c.text;
    case Type::FromDomain: return "from anyone at " + c.text;
    case Type::FromNameContains: return quoted("sender's name contains ", c.text);
    case Type::SubjectContains: return quoted("subject contains ", c.text);
    case Type::AddressedTo: return "addressed to " + c.text;
    case Type::ListId: return "sent through the list " + c.text;
    case Type::Signal: return std::string(signal_text(c.signal));
    case Type::ThreadLenAtLeast: return "the conversation has at least " + std::to_string(c.count) + " messages";
  }
  return {};
}

std::string describe_operand(const Condition& c) {
  const bool group = (c.type == Type::All || c.type == Type::Any) && c.children.size() >= 2;
  if (!group) return describe_condition(c);
  return "(" + describe_condition(c) + ")";
}

}  // namespace rules
}  // namespace velmorant

/*
 * Supplies what rule matching needs: the enabled rules of an account as parsed conditions, and the
 * facts of one message to test them against. Callers load the rules first, then the facts, and
 * test in list order, so the first match decides. The text from rule_reason is stored with a
 * decision and later compared to tell which rule made it. The limit check is for code that is
 * about to enable one more rule. A missing message gives an empty optional, while a failed query
 * gives an error.
 */
#include "velmorant/store/rules/rule_matching.hpp"

#include <string>

#include "velmorant/store/rules/message_facts.hpp"

namespace velmorant {
namespace {

// Callers stop at the first match, so the descending id is the precedence: if rules 3 and 7 both
// match, rule 7 wins.
constexpr std::string_view kEnabledRules =
    "SELECT id, kind, spec, action FROM rule WHERE account_id = ?1 AND enabled = 1 ORDER BY id DESC";

// The LEFT JOIN keeps a message that has no sender contact, with a null email. A plain JOIN would
// drop its row, and message_facts would take the message as missing.
constexpr std::string_view kMessageTexts =
    "SELECT s.email, m.sender, m.subject, m.list_id"
    " FROM message m LEFT JOIN contact s ON s.id = m.from_contact_id"
    " WHERE m.id = ?1";

constexpr std::string_view kRecipients =
    "SELECT u.email FROM message_participant p JOIN contact u ON u.id = p.contact_id"
    " WHERE p.message_id = ?1 AND p.role IN (?2, ?3) ORDER BY p.role, p.contact_id LIMIT ?4";

constexpr std::string_view kEnabledCount = "SELECT count(*) FROM rule WHERE account_id = ?1 AND enabled = 1";

Triage triage_of(RuleSplit split) {
  switch (split) {
    case RuleSplit::Act: return Triage::act;
    case RuleSplit::Decide: return Triage::decide;
    case RuleSplit::Read: return Triage::read;
    case RuleSplit::Discard: return Triage::discard;
  }
  // Reached only by a value outside the four cases, such as one cast from a number.
  return Triage::unsure;
}

}  // namespace

namespace rules {

std::string rule_reason(std::int64_t rule_id) { return "rule|" + std::to_string(rule_id); }

// Database errors end the whole load, but a row whose spec, kind or action can't be understood is
// left out and the other rules still apply. Such a row still counts in check_rule_limit, which
// counts rows without parsing them.
Result<std::vector<EnabledRule>> enabled_rules(db::Connection& conn, std::int64_t account_id) {
  auto st = conn.prepare(kEnabledRules);
  if (!st) return std::unexpected(st.error());
  st->bind(1, account_id);
  std::vector<EnabledRule> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto id = st->get_int64(0);
    if (!id) return std::unexpected(id.error());
    auto kind_text = st->get_text(1);
    if (!kind_text) return std::unexpected(kind_text.error());
    auto spec = st->get_text(2);
    if (!spec) return std::unexpected(spec.error());
    auto action = st->get_text(3);
    if (!action) return std::unexpected(action.error());

    auto condition = parse_condition(*spec);
    if (!condition) continue;
    if (!validate_tree(*condition)) continue;
    const auto kind = kind_from_name(*kind_text);
    if (!kind) continue;
    const auto split = split_from_word(*action);
    if (!split) continue;
    out.push_back(EnabledRule{std::move(*condition), *id, *kind, triage_of(*split)});
  }
  return out;
}

Result<std::optional<RuleFacts>> message_facts(db::Connection& conn, std::int64_t message_id) {
  std::optional<std::string> address, name, subject, list_id;
  {
    auto st = conn.prepare(kMessageTexts);
    if (!st) return std::unexpected(st.error());
    st->bind(1, message_id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<RuleFacts>{};
    // The order must follow the columns of kMessageTexts: 0 is the email, 1 the sender, 2 the
    // subject and 3 the list id.
    std::optional<std::string>* into[] = {&address, &name, &subject, &list_id};
    for (int i = 0; i < 4; ++i) {
      auto v = st->get_opt_text(i);
      if (!v) return std::unexpected(v.error());
      *into[i] = std::move(*v);
    }
  }
  // This is the function of the triage namespace, not a recursive call. It can also come back
  // empty, which is passed on as a missing message.
  auto facts = triage::message_facts(conn, message_id);
  if (!facts) return std::unexpected(facts.error());
  if (!*facts) return std::optional<RuleFacts>{};

  std::vector<std::string> recipients;
  {
    auto st = conn.prepare(kRecipients);
    if (!st) return std::unexpected(st.error());
    // The To and Cc roles share one limit, and rows are sorted by role before it cuts, so a long
    // list loses the end of the role that sorts last.
    st->bind(1, message_id)
        .bind(2, static_cast<std::int64_t>(ParticipantRole::to))
        .bind(3, static_cast<std::int64_t>(ParticipantRole::cc))
        .bind(4, static_cast<std::int64_t>(kMaxRuleRecipients));
    auto emails = db::collect_texts(*st);
    if (!emails) return std::unexpected(emails.error());
    recipients = std::move(*emails);
  }
  // A display name that only repeats the address says nothing of its own.
  if (name && address && *name == *address) name.reset();
  return RuleFacts::make(**facts, address, name, subject, list_id, recipients);
}

// Call this before the row is enabled, in the same transaction. With a limit of N, N - 1 enabled
// rules pass and leave room for one more, while N are refused.
Status check_rule_limit(db::Connection& conn, std::int64_t account_id) {
  auto n = conn.query_int64(kEnabledCount, account_id);
  if (!n) return std::unexpected(n.error());
  if (n->value_or(0) >= kMaxEnabledRules) {
    return std::unexpected(CoreError::invalid_argument("at most " + std::to_string(kMaxEnabledRules) + " rules"));
  }
  return {};
}

}  // namespace rules
}  // namespace velmorant

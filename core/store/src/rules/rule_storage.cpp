/*
 * Turns a proposed rule into a checked one and keeps the rule table. A condition comes either from
 * the caller or from the JSON text of an answer, and both ways pass validate_tree before a
 * CompiledRule is returned. add_rule then stores it within the caller's write transaction, reusing
 * a row with the same account, condition and action.
 */
#include "velmorant/store/rules/rule_storage.hpp"

#include <string>
#include <utility>

#include "velmorant/store/rules/rule_matching.hpp"

namespace velmorant::rules {
namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::expected<CompiledRule, RuleSpecError> written_rule(Condition when, RuleSplit route) {
  if (auto bad = validate_tree(when); !bad) return std::unexpected(bad.error());
  return CompiledRule{std::move(when), route, RuleKind::Written};
}

// Leading JSON whitespace is allowed, but the first other character must be an opening brace.
// Empty text, blank text or prose before the object gives NotARule, while an object that reads
// well but breaks the tree rules gives the error of validate_tree.
std::expected<CompiledRule, RuleSpecError> parse_compiled_rule(std::string_view answer) {
  std::size_t i = 0;
  while (i < answer.size() && is_json_space(answer[i])) ++i;
  if (i >= answer.size() || answer[i] != '{') return std::unexpected(RuleSpecError::NotARule);
  auto read = read_compiled_rule(answer);
  if (!read) return std::unexpected(RuleSpecError::NotARule);
  if (auto bad = validate_tree(read->when); !bad) return std::unexpected(bad.error());
  // Set here whatever the reader put in, so the kind depends on the path the rule took and not on
  // the answer.
  read->kind = RuleKind::Compiled;
  return std::move(*read);
}

Result<StoredRule> add_rule(WriteTx& tx, std::int64_t account_id, const CompiledRule& rule) {
  // Disabled rows match too, so that they can be enabled again, and the kind is not compared. If
  // there are several equal rows, the lowest id is used.
  constexpr std::string_view kSame =
      "SELECT id, kind, enabled FROM rule WHERE account_id = ?1 AND spec = ?2 AND action = ?3 ORDER BY id LIMIT 1";
  constexpr std::string_view kEnable = "UPDATE rule SET enabled = 1 WHERE id = ?1";
  constexpr std::string_view kInsert =
      "INSERT INTO rule(account_id, kind, spec, action, enabled) VALUES (?1, ?2, ?3, ?4, 1)";

  // Duplicates are found by comparing this text, so a change in how write_condition prints a
  // condition would stop older rows from matching.
  const std::string spec = write_condition(rule.when);
  const std::string_view action = split_word(rule.route);
  // The id 0 is only held until the row is found or inserted.
  StoredRule stored{rule.when, 0, account_id, rule.route, rule.kind};

  std::optional<std::int64_t> found;
  bool enabled = false;
  {
    auto st = tx.conn.prepare(kSame);
    if (!st) return std::unexpected(st.error());
    st->bind_all(account_id, spec, action);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (*row) {
      auto id = st->get_int64(0);
      if (!id) return std::unexpected(id.error());
      auto kind = st->get_text(1);
      if (!kind) return std::unexpected(kind.error());
      auto on = st->get_bool(2);
      if (!on) return std::unexpected(on.error());
      found = *id;
      enabled = *on;
      // A stored kind this build does not know keeps the proposal's kind.
      if (auto known = kind_from_name(*kind)) stored.kind = *known;
    }
  }
  if (found) {
    stored.id = *found;
    // An enabled duplicate adds nothing to the count, so it is returned even when the account is
    // at its limit, and nothing is written.
    if (enabled) return stored;
    // Enabling the row raises the count by one, so it needs the same check as an insert.
    if (auto limit = check_rule_limit(tx.conn, account_id); !limit) return std::unexpected(limit.error());
    if (auto ran = tx.conn.execute(kEnable, *found); !ran) return std::unexpected(ran.error());
    return stored;
  }
  if (auto limit = check_rule_limit(tx.conn, account_id); !limit) return std::unexpected(limit.error());
  if (auto ran = tx.conn.execute(kInsert, account_id, kind_name(rule.kind), spec, action); !ran) {
    return std::unexpected(ran.error());
  }
  // Read directly after the insert, because another insert on this connection would change the
  // value.
  stored.id = tx.conn.last_insert_rowid();
  return stored;
}

// RETURNING gives the account of the deleted rule in the same statement. An unknown id is not an
// error and gives an empty optional.
Result<std::optional<std::int64_t>> delete_rule(WriteTx& tx, std::int64_t rule_id) {
  constexpr std::string_view kDelete = "DELETE FROM rule WHERE id = ?1 RETURNING account_id";
  return tx.conn.query_int64(kDelete, rule_id);
}

}  // namespace velmorant::rules

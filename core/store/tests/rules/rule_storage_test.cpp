#include "velmorant/store/rules/rule_storage.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/mail_store.hpp"

namespace velmorant {
namespace {

using T = Condition::Type;

std::string s(std::int64_t v) { return std::to_string(v); }

Condition domain(const std::string& d) { return Condition::test(T::FromDomain, d); }

class RuleStorage : public ::testing::Test {
 protected:
  RuleStorage() {
    account_ = db_.add_account("me@example.com", true);
    other_ = db_.add_account("other@example.com", true);
  }
  Result<StoredRule> add(std::int64_t account, const CompiledRule& rule) {
    return db_.write([&](WriteTx& tx) { return rules::add_rule(tx, account, rule); });
  }
  Result<std::optional<std::int64_t>> remove(std::int64_t id) {
    return db_.write([&](WriteTx& tx) { return rules::delete_rule(tx, id); });
  }
  std::vector<std::string> rows() { return db_.rows_of("SELECT id, account_id, kind, spec, action, enabled FROM rule ORDER BY id"); }
  // `n` rules of the account, each routing one domain ("<prefix><i>.org") to read.
  void fill(std::int64_t account, int n, const std::string& prefix, int enabled = 1) {
    db_.exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + s(n) +
             ") INSERT INTO rule(account_id, kind, spec, action, enabled) SELECT " + s(account) +
             ", 'written', '{\"from_domain\":\"" + prefix + "' || i || '.org\"}', 'read', " + s(enabled) +
             " FROM k ORDER BY i");
  }

  mail_testing::MailStore db_;
  std::int64_t account_ = 0;
  std::int64_t other_ = 0;
};

TEST(RuleAnswers, OnlyOneWellFormedRuleObjectIsARule) {
  struct Case {
    const char* name;
    const char* answer;
    std::optional<RuleSpecError> error;
  };
  const Case cases[] = {
      {"rule with white space around", " \n{\"when\":{\"from_domain\":\"x.org\"},\"route\":\"read\"}\t\r\n", {}},
      {"route first", R"({"route":"act","when":{"all":[{"from_domain":"x.org"}]}})", {}},
      {"empty", "", RuleSpecError::NotARule},
      {"only white space", " \n\t ", RuleSpecError::NotARule},
      {"a word first", R"(Sure {"when":{"from_domain":"x.org"},"route":"read"})", RuleSpecError::NotARule},
      {"code fence", "```json\n{\"when\":{\"from_domain\":\"x.org\"},\"route\":\"read\"}\n```", RuleSpecError::NotARule},
      {"extra field", R"({"when":{"from_domain":"x.org"},"route":"read","why":"x"})", RuleSpecError::NotARule},
      {"text after", R"({"when":{"from_domain":"x.org"},"route":"read"} ok)", RuleSpecError::NotARule},
      {"two objects", R"({"when":{"from_domain":"x.org"},"route":"read"}{"unable":true})", RuleSpecError::NotARule},
      {"refusal not unable", R"({"unable":false})", RuleSpecError::NotARule},
      {"unknown route", R"({"when":{"from_domain":"x.org"},"route":"later"})", RuleSpecError::NotARule},
      {"array form", R"([{"from_domain":"x.org"},"read"])", RuleSpecError::NotARule},
      {"empty group", R"({"when":{"all":[{"from_domain":"x.org"},{"any":[]}]},"route":"read"})",
       RuleSpecError::EmptyGroup},
      {"bad value", R"({"when":{"thread_len_at_least":1},"route":"read"})", RuleSpecError::BadValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = rules::parse_compiled_rule(c.answer);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), *c.error);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->kind, RuleKind::Compiled);
    }
  }
  auto read = rules::parse_compiled_rule(R"({"route":"discard","when":{"from_domain":"x.org"}})");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (CompiledRule{domain("x.org"), RuleSplit::Discard, RuleKind::Compiled}));
}

TEST(RuleAnswers, WrittenRuleIsValidatedAndOfKindWritten) {
  auto one = rules::written_rule(Condition::all({domain("x.org")}), RuleSplit::Act);
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, (CompiledRule{Condition::all({domain("x.org")}), RuleSplit::Act, RuleKind::Written}));
  EXPECT_EQ(rules::describe_condition(one->when), "from anyone at x.org");
  auto empty = rules::written_rule(Condition::any({}), RuleSplit::Act);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), RuleSpecError::EmptyGroup);
  auto bad = rules::written_rule(Condition::all({domain("nodot")}), RuleSplit::Act);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), RuleSpecError::BadValue);
}

TEST_F(RuleStorage, StoresTheConditionAloneAndTheRouteAsItsWord) {
  const CompiledRule rule{Condition::all({domain("X.org"), Condition::negate(Condition::of_signal(RuleSignal::BulkHeader))}),
                          RuleSplit::Decide, RuleKind::Compiled};
  auto stored = add(account_, rule);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(*stored, (StoredRule{rule.when, stored->id, account_, RuleSplit::Decide, RuleKind::Compiled}));
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        s(stored->id) + "|" + s(account_) +
                        R"(|compiled|{"all":[{"from_domain":"X.org"},{"not":{"signal":"bulk_header"}}]}|decide|1)"}));
}

TEST_F(RuleStorage, TheSameRuleIsStoredOnceAndADisabledOneIsEnabledAgain) {
  const CompiledRule written{domain("x.org"), RuleSplit::Read, RuleKind::Written};
  const std::int64_t id = add(account_, written).value().id;
  const auto before = rows();
  auto again = add(account_, CompiledRule{domain("x.org"), RuleSplit::Read, RuleKind::Compiled});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, id);
  EXPECT_EQ(again->kind, RuleKind::Written);  // the stored kind stands
  EXPECT_EQ(rows(), before);

  // Another route, another account, or members in another order: each is a rule of its own.
  const std::int64_t act = add(account_, CompiledRule{domain("x.org"), RuleSplit::Act}).value().id;
  const std::int64_t elsewhere = add(other_, written).value().id;
  const auto ab = Condition::any({domain("a.org"), domain("b.org")});
  const auto ba = Condition::any({domain("b.org"), domain("a.org")});
  const std::int64_t first = add(account_, CompiledRule{ab, RuleSplit::Read}).value().id;
  const std::int64_t second = add(account_, CompiledRule{ba, RuleSplit::Read}).value().id;
  EXPECT_EQ((std::set<std::int64_t>{id, act, elsewhere, first, second}).size(), 5u);

  db_.exec("UPDATE rule SET enabled = 0 WHERE id = " + s(id));
  auto revived = add(account_, CompiledRule{domain("x.org"), RuleSplit::Read, RuleKind::Compiled});
  ASSERT_TRUE(revived);
  EXPECT_EQ(revived->id, id);
  EXPECT_EQ(revived->kind, RuleKind::Written);
  EXPECT_EQ(db_.int_of("SELECT enabled FROM rule WHERE id = " + s(id)), 1);

  // A stored kind this build does not know gives way to the proposal's.
  db_.exec("UPDATE rule SET kind = 'Written' WHERE id = " + s(id));
  EXPECT_EQ(add(account_, CompiledRule{domain("x.org"), RuleSplit::Read, RuleKind::Compiled}).value().kind,
            RuleKind::Compiled);
}

TEST_F(RuleStorage, TwoHundredEnabledRulesIsTheLimit) {
  fill(account_, 199, "on");
  fill(account_, 50, "off", 0);  // disabled rules do not count
  fill(other_, 200, "on");       // nor do another account's
  const std::int64_t last = add(account_, CompiledRule{domain("last.org"), RuleSplit::Act}).value().id;

  const auto before = rows();
  auto fresh = add(account_, CompiledRule{domain("new.org"), RuleSplit::Act});
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error(), CoreError::invalid_argument("at most 200 rules"));
  auto revive = add(account_, CompiledRule{domain("off1.org"), RuleSplit::Read, RuleKind::Written});
  ASSERT_FALSE(revive);
  EXPECT_EQ(revive.error(), CoreError::invalid_argument("at most 200 rules"));
  EXPECT_EQ(rows(), before);

  // The same rule, enabled already, is no new rule.
  auto existing = add(account_, CompiledRule{domain("last.org"), RuleSplit::Act});
  ASSERT_TRUE(existing) << existing.error().message;
  EXPECT_EQ(existing->id, last);

  // Below the limit a disabled rule comes back.
  db_.exec("UPDATE rule SET enabled = 0 WHERE id = " + s(last));
  auto revived = add(account_, CompiledRule{domain("off1.org"), RuleSplit::Read, RuleKind::Written});
  ASSERT_TRUE(revived) << revived.error().message;
  EXPECT_EQ(db_.int_of("SELECT count(*) FROM rule WHERE account_id = " + s(account_) + " AND enabled = 1"), 200);
}

TEST_F(RuleStorage, DeleteAnswersTheAccountOrNothing) {
  const std::int64_t id = add(other_, CompiledRule{domain("x.org"), RuleSplit::Read}).value().id;
  const std::int64_t kept = add(account_, CompiledRule{domain("x.org"), RuleSplit::Read}).value().id;
  auto missing = remove(id + kept + 100);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, std::nullopt);
  EXPECT_EQ(rows().size(), 2u);
  auto gone = remove(id);
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, other_);
  EXPECT_EQ(db_.rows_of("SELECT id FROM rule ORDER BY id"), (std::vector<std::string>{s(kept)}));
}

}  // namespace
}  // namespace velmorant

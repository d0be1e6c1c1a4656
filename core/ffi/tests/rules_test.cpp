/*
 * Covers written rules from proposal to removal. api::propose_rule checks the conditions and words
 * the description without an account; confirm_rule then stores the proposal for one account and
 * runs it over the inbox, and remove_rule takes back both the rule and its decisions. The store
 * tests compare what these calls return with the rows of the rule, triage and ai_work tables.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/accounts_setup.hpp"
#include "support/core_fixture.hpp"
#include "velmorant/ffi/core.hpp"

namespace velmorant {
namespace {

using core_testing::add_account;
using core_testing::CoreFixture;
using core_testing::exec;
using core_testing::query_text;
using C = RuleCondition;

// For tests that need a valid rule: a refused proposal fails the test and returns null. By default
// the rule routes to Read and requires all of its conditions.
std::shared_ptr<const ProposedRule> propose(std::vector<RuleCondition> conditions, RuleSplit route = RuleSplit::Read,
                                            bool all = true) {
  auto rule = api::propose_rule(conditions, route, all);
  EXPECT_TRUE(rule) << (rule ? "" : rule.error().message);
  return rule ? *rule : nullptr;
}

// The limit is 16 nodes, and the group itself is one. Fifteen plain conditions make 15 + 1 = 16
// and pass; sixteen make 17 and are refused.
TEST(ProposeRule, GroupsAndLimitsAreChecked) {
  const std::vector<RuleCondition> fifteen(15, C{C::Signal{RuleSignal::HasAttachment, true}});
  std::vector<RuleCondition> sixteen = fifteen;
  sixteen.push_back(C{C::ThreadLenAtLeast{3}});
  // A signal that must be absent is two nodes: seven of them, the group and one more make 16.
  std::vector<RuleCondition> negated(7, C{C::Signal{RuleSignal::BulkHeader, false}});
  negated.push_back(C{C::ThreadLenAtLeast{3}});
  std::vector<RuleCondition> too_negated = negated;
  // Swapping the plain last condition for a negated one gives 8 * 2 + 1 = 17 nodes, one over the
  // limit, though there are still only eight conditions.
  too_negated.back() = C{C::Signal{RuleSignal::InCc, false}};

  struct Case {
    const char* name;
    std::vector<RuleCondition> conditions;
    const char* refusal;  // nullptr: proposed
  };
  // Shared by the cases in which a single value is at fault. For the thread length both ends are
  // tried: 2 and 1000 are accepted, 1 and 1001 are not.
  const char* bad = "a condition has a value that can't be right";
  const Case cases[] = {
      {"empty", {}, "a group of conditions is empty"},
      {"15 conditions", fifteen, nullptr},
      {"16 conditions", sixteen, "too many conditions"},
      {"7 negated and one", negated, nullptr},
      {"8 negated", too_negated, "too many conditions"},
      {"two at-signs", {C{C::FromAddress{"a@b@example.org"}}}, bad},
      {"nothing before the at-sign", {C{C::FromAddress{"@example.org"}}}, bad},
      {"angle bracket", {C{C::AddressedTo{"a<b@example.org"}}}, bad},
      {"space", {C{C::FromAddress{"a b@example.org"}}}, bad},
      {"host without a dot", {C{C::FromAddress{"a@localhost"}}}, bad},
      {"leading dot", {C{C::FromDomain{".example.org"}}}, bad},
      {"two dots", {C{C::FromDomain{"example..org"}}}, bad},
      {"length 1", {C{C::ThreadLenAtLeast{1}}}, bad},
      {"length 1001", {C{C::ThreadLenAtLeast{1001}}}, bad},
      {"length 2", {C{C::ThreadLenAtLeast{2}}}, nullptr},
      {"length 1000", {C{C::ThreadLenAtLeast{1000}}}, nullptr},
      {"blank subject", {C{C::SubjectContains{"  "}}}, bad},
      {"list id", {C{C::ListId{"news.example.org"}}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rule = api::propose_rule(c.conditions, RuleSplit::Discard, true);
    // Accepted cases end here; the checks below the branch are for refusals only.
    if (!c.refusal) {
      ASSERT_TRUE(rule) << rule.error().message;
      EXPECT_EQ((*rule)->kind(), RuleKind::Written);
      EXPECT_EQ((*rule)->route(), RuleSplit::Discard);
      continue;
    }
    ASSERT_FALSE(rule);
    EXPECT_EQ(rule.error().kind, CoreError::Kind::InvalidArgument);
    EXPECT_EQ(rule.error().message, c.refusal);
  }
}

// Conditions are joined in the order given, with "and" when all must hold and "or" when one is
// enough. A single condition has no joining word, so its flag does not show in the text.
TEST(ProposeRule, DescriptionsReadAsSentences) {
  struct Case {
    std::vector<RuleCondition> conditions;
    bool all;
    const char* description;
  };
  const Case cases[] = {
      {{C{C::FromDomain{"example.org"}}}, true, "from anyone at example.org"},
      {{C{C::Signal{RuleSignal::BulkHeader, false}}}, false, "not sent to a mailing list"},
      {{C{C::FromAddress{"boss@example.org"}}, C{C::SubjectContains{"invoice"}}},
       true,
       "from boss@example.org and subject contains \"invoice\""},
      {{C{C::FromNameContains{"Ann"}}, C{C::ThreadLenAtLeast{3}}, C{C::Signal{RuleSignal::InTo, true}}},
       false,
       "sender's name contains \"Ann\" or the conversation has at least 3 messages or you are in To"},
  };
  for (const Case& c : cases) {
    auto rule = propose(c.conditions, RuleSplit::Act, c.all);
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->description(), c.description);
  }
}

class CoreRules : public CoreFixture {
 protected:
  std::int64_t rule_rows() { return count("SELECT count(*) FROM rule"); }
  // Fills the account with enabled rules of its own until it has `n`.
  void fill_rules(std::int64_t account, int n) {
    // Adds n rows to those already there, written straight into the table and so past the checks
    // of confirm_rule. The lengths run from 2 to n + 1, for example 2 to 199 for n = 198, so the
    // rows differ from each other and stay within the accepted range. The first row is always
    // made, so n must be at least 1.
    exec(*core_,
         "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ?2) "
         "INSERT INTO rule(account_id, kind, spec, action, enabled) "
         "SELECT ?1, 'written', json_object('thread_len_at_least', i + 1), 'read', 1 FROM k",
         account, n);
  }
};

TEST_F(CoreRules, ARuleIsStoredOnceAndListedNewestFirst) {
  const auto account = add_account(*core_, {});
  auto none = core_->rules(account);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto first = propose({C{C::FromDomain{"example.org"}}, C{C::Signal{RuleSignal::HasAttachment, true}}});
  auto stored = core_->confirm_rule(account, *first);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(stored->kind, RuleKind::Written);
  EXPECT_EQ(stored->route, RuleSplit::Read);
  EXPECT_EQ(stored->description, "from anyone at example.org and has an attachment");

  // Confirming again (or the same rule proposed again) finds the stored one.
  auto again = core_->confirm_rule(account, *first);
  ASSERT_TRUE(again);
  // The whole stored rule is compared, and the row count shows that nothing was added.
  EXPECT_EQ(*again, *stored);
  EXPECT_EQ(rule_rows(), 1);

  // Another order or another route is another rule.
  auto swapped = core_->confirm_rule(
      account, *propose({C{C::Signal{RuleSignal::HasAttachment, true}}, C{C::FromDomain{"example.org"}}}));
  auto routed = core_->confirm_rule(
      account, *propose({C{C::FromDomain{"example.org"}}, C{C::Signal{RuleSignal::HasAttachment, true}}},
                        RuleSplit::Act));
  ASSERT_TRUE(swapped && routed);
  EXPECT_EQ(rule_rows(), 3);

  // A stored rule whose condition no longer passes is not listed.
  exec(*core_, "INSERT INTO rule(account_id, kind, spec, action, enabled) VALUES (?1, 'written', ?2, 'read', 1)",
       account, std::string(R"({"thread_len_at_least":1})"));
  auto listed = core_->rules(account);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  // The reverse of the order in which the three were confirmed.
  EXPECT_EQ((*listed)[0], *routed);
  EXPECT_EQ((*listed)[1], *swapped);
  EXPECT_EQ((*listed)[2], *stored);
}

// The twin is stored first, 198 filler rows bring the count to 199, and one more confirmed rule
// reaches 200. The next new rule is refused and leaves no row behind.
TEST_F(CoreRules, AtMost200EnabledRulesButAnEnabledTwinAlwaysPasses) {
  const auto account = add_account(*core_, {});
  auto twin = propose({C{C::FromDomain{"example.org"}}});
  ASSERT_TRUE(core_->confirm_rule(account, *twin));
  fill_rules(account, 198);  // 199 enabled
  ASSERT_TRUE(core_->confirm_rule(account, *propose({C{C::FromDomain{"two.example.org"}}})));
  ASSERT_EQ(rule_rows(), 200);

  auto refused = core_->confirm_rule(account, *propose({C{C::FromDomain{"three.example.org"}}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, CoreError::Kind::InvalidArgument);
  EXPECT_EQ(refused.error().message, "at most 200 rules");
  EXPECT_EQ(rule_rows(), 200);
  // At the limit this still succeeds, because it finds the stored rule and adds none.
  EXPECT_TRUE(core_->confirm_rule(account, *twin));

  // Another account has its own limit.
  const auto other = add_account(*core_, {.email = "other@example.org"});
  // The same proposal was stored for the first account, but neither that row nor that account's
  // full count stands in the way here.
  EXPECT_TRUE(core_->confirm_rule(other, *twin));
}

TEST_F(CoreRules, ConfirmingAndRemovingRunTheRulesOverTheInbox) {
  const auto account = seed_demo();
  // A received Inbox message alone in its thread, with its body stored and no decision of the user.
  const auto message = count(
      "SELECT m.id FROM message m JOIN message_container mc ON mc.message_id = m.id "
      "JOIN container c ON c.id = mc.container_id AND c.role = 'inbox' "
      "WHERE m.body_state = 2 AND m.from_contact_id IS NOT NULL "
      "AND (SELECT count(*) FROM message o WHERE o.thread_id = m.thread_id) = 1 "
      "AND NOT EXISTS (SELECT 1 FROM triage t WHERE t.message_id = m.id AND t.source IN ('user', 'pin')) "
      "ORDER BY m.id LIMIT 1");
  ASSERT_GT(message, 0);
  // Taking the address from the message itself makes sure that the rule matches it.
  const auto sender = query_text(*core_, "SELECT c.email FROM message m JOIN contact c ON c.id = m.from_contact_id "
                                         "WHERE m.id = ?1", message);
  const std::string decision = "SELECT count(*) FROM triage WHERE message_id = " + std::to_string(message);

  auto rule = core_->confirm_rule(account, *propose({C{C::FromAddress{sender}}}, RuleSplit::Discard));
  ASSERT_TRUE(rule) << rule.error().message;
  // The reason carries the id of the deciding rule, so a rule with id 7 leaves "rule|7".
  EXPECT_EQ(count(decision + " AND source = 'rule' AND label = 'discard' AND reason = 'rule|" +
                  std::to_string(rule->id) + "'"),
            1);

  const std::string triage_work =
      "SELECT count(*) FROM ai_work WHERE task = 'triage' AND message_id = " + std::to_string(message);
  // Checked before the removal, so that the one row found afterwards can only come from removing
  // the rule.
  EXPECT_EQ(count(triage_work), 0);

  // Removing an id that has no rule is a success with the value false, and the existing decision
  // stands.
  auto unknown = core_->remove_rule(rule->id + 1000);
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);
  EXPECT_EQ(count(decision + " AND source = 'rule'"), 1);

  auto removed = core_->remove_rule(rule->id);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  // Removing the rule also deletes its decision, which leaves the message with none; it is then
  // queued once for triage.
  EXPECT_EQ(count(decision), 0);
  EXPECT_EQ(count(triage_work), 1);
  auto listed = core_->rules(account);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}

TEST_F(CoreRules, AThreadTheUserMovedKeepsItsSplit) {
  const auto account = seed_demo();
  const auto message = count(
      "SELECT m.id FROM message m JOIN message_container mc ON mc.message_id = m.id "
      "JOIN container c ON c.id = mc.container_id AND c.role = 'inbox' "
      "WHERE m.body_state = 2 AND m.from_contact_id IS NOT NULL "
      "AND (SELECT count(*) FROM message o WHERE o.thread_id = m.thread_id) = 1 ORDER BY m.id LIMIT 1");
  ASSERT_GT(message, 0);
  // Written before the rule is confirmed, as the user's choice has to be there when the rules run.
  // OR REPLACE lets it take the place of a decision the demo data may already hold for the
  // message.
  exec(*core_,
       "INSERT OR REPLACE INTO triage(message_id, label, confidence, source, model_ver, decided_at) "
       "VALUES (?1, 'act', 1.0, 'user', 'user', 0)",
       message);
  const auto sender = query_text(*core_, "SELECT c.email FROM message m JOIN contact c ON c.id = m.from_contact_id "
                                         "WHERE m.id = ?1", message);
  // The rule says discard and the user said act, so an overwritten decision would show in the
  // count below.
  ASSERT_TRUE(core_->confirm_rule(account, *propose({C{C::FromAddress{sender}}}, RuleSplit::Discard)));
  EXPECT_EQ(count("SELECT count(*) FROM triage WHERE source = 'user' AND label = 'act' AND message_id = " +
                  std::to_string(message)),
            1);
}

}  // namespace
}  // namespace velmorant

/*
 * Checks the database side of rule matching: loading an account's enabled rules, building the
 * facts of one stored message, and limiting the number of rules. Rows are written straight into
 * the tables, partly in states that normal validation would refuse, and then read back through the
 * rules functions. The tests separate two kinds of bad data: a rule whose content is unusable is
 * skipped, while a column that can't be read as its type fails the whole read.
 */
#include "velmorant/store/rules/rule_matching.hpp"

#include <gtest/gtest.h>

#include "support/mail_fixture.hpp"
#include "velmorant/store/rules/rule_text.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;

std::string s(std::int64_t v) { return std::to_string(v); }

class RuleMatching : public MailFixture {
 protected:
  // Inserts the row as given, with no check of kind, spec or action, so that tests can store
  // unusable rules. Without an account it uses the fixture's own. A failed insert marks the test
  // as failed and returns 0.
  std::int64_t add_rule(std::string_view kind, std::string_view spec, std::string_view action, bool enabled = true,
                        std::optional<std::int64_t> account = std::nullopt) {
    auto id = db_.write([&](WriteTx& tx) -> Result<std::int64_t> {
      auto ok = tx.conn.execute("INSERT INTO rule(account_id, kind, spec, action, enabled) VALUES (?1, ?2, ?3, ?4, ?5)",
                                account.value_or(account_), kind, spec, action, enabled);
      if (!ok) return std::unexpected(ok.error());
      // Read inside the same write, before another insert on this connection could change it.
      return tx.conn.last_insert_rowid();
    });
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
  }
  Result<std::vector<EnabledRule>> rules_of(std::int64_t account) {
    return db_.read([&](db::Connection& c) { return rules::enabled_rules(c, account); });
  }
  Status limit() {
    return db_.read([&](db::Connection& c) { return rules::check_rule_limit(c, account_); });
  }
};

// Eight rows belong to the fixture's account and six of them must be dropped, each for a different
// reason, without an error for the rest.
TEST_F(RuleMatching, EnabledRulesNewestFirstSkippingUnusableRows) {
  const std::string good = R"({"from_domain":"shop.example"})";
  const std::int64_t r1 = add_rule("written", good, "read");
  add_rule("written", good, "unsure");                                     // not a route
  add_rule("typed", good, "act");                                          // unknown kind
  add_rule("written", R"({"from_domain":"shop.example"} x)", "act");       // trailing text
  add_rule("written", R"({"thread_len_at_least":1})", "act");              // fails validation
  add_rule("written", R"({"any":[]})", "act");                             // empty group
  add_rule("compiled", good, "discard", /*enabled=*/false);                // disabled
  // White space around the JSON is allowed, unlike the trailing text in the row above that is
  // skipped.
  const std::int64_t r8 = add_rule("compiled", " {\"signal\":\"bulk_header\"}\r\n\t ", "discard");
  const std::int64_t other = db_.add_account("other@example.com", true);
  add_rule("written", good, "act", true, other);

  auto got = rules_of(account_);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  // The later insert comes first. The order matters, because when several rules match a message
  // the newest one decides.
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0], (EnabledRule{Condition::of_signal(RuleSignal::BulkHeader), r8, RuleKind::Compiled,
                                    Triage::discard}));
  EXPECT_EQ((*got)[1], (EnabledRule{Condition::test(Condition::Type::FromDomain, "shop.example"), r1,
                                    RuleKind::Written, Triage::read}));
  // An account with no rules gives an empty list, not an error.
  auto none = rules_of(424242);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(RuleMatching, AnUnreadableColumnFailsTheRead) {
  add_rule("written", R"({"from_domain":"shop.example"})", "read");
  // The type of the column is wrong here, not just its content. That counts as a store error and
  // is reported, whereas a text that doesn't parse merely drops its own rule.
  db_.exec("UPDATE rule SET spec = x'7b7d'");  // a blob, not text
  auto got = rules_of(account_);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().is_store());
}

TEST_F(RuleMatching, MessageFactsAreNormalisedForMatching) {
  RemoteMessage m = mail_testing::message("r1", 1000, "  Your   INVOICE\tfor May");
  m.sender = MailAddress{"Ann@Shop.Example", std::string("Ann  LEE")};
  const std::int64_t id = insert(m).message_id;
  db_.exec("UPDATE message SET list_id = 'News.Shop', bulk_header = 1 WHERE id = " + s(id));
  db_.exec("INSERT INTO contact(account_id, email) VALUES (" + s(account_) + ", 'Team@Corp.IO'), (" + s(account_) +
           ", 'me@example.com'), (" + s(account_) + ", 'hidden@corp.io')");
  db_.exec("INSERT INTO message_participant(message_id, contact_id, role) SELECT " + s(id) +
           ", id, CASE email WHEN 'Team@Corp.IO' THEN 1 WHEN 'me@example.com' THEN 2 ELSE 3 END FROM contact"
           " WHERE email IN ('Team@Corp.IO', 'me@example.com', 'hidden@corp.io')");

  auto got = db_.read([&](db::Connection& c) { return rules::message_facts(c, id); });
  ASSERT_TRUE(got.has_value()) << got.error().message;
  // There are two layers: the outer result tells whether the read worked, the inner optional
  // whether the message exists.
  ASSERT_TRUE(got->has_value());
  const RuleFacts& f = **got;
  EXPECT_EQ(f.sender_address, "ann@shop.example");
  EXPECT_EQ(f.subject, "your invoice for may");
  EXPECT_EQ(f.list_id, "news.shop");
  EXPECT_EQ(f.recipients, (std::vector<std::string>{"team@corp.io", "me@example.com"}));  // no Bcc
  EXPECT_TRUE(f.facts.bulk_header);
  EXPECT_EQ(f.facts.addressed, Addressed::Cc);
  EXPECT_EQ(f.facts.thread_len, 1u);
  // The stored sender text is what the sync wrote for the display name.
  const auto stored = db_.text_of("SELECT sender FROM message WHERE id = " + s(id));
  // The expected name is computed from the stored text, so the test checks the folding without
  // depending on how the sync formats a sender.
  EXPECT_EQ(f.sender_name, text::fold_words(stored.value_or("")));

  // A name that merely repeats the address is dropped; one differing in case is kept.
  db_.exec("UPDATE message SET sender = 'Ann@Shop.Example' WHERE id = " + s(id));
  auto same = db_.read([&](db::Connection& c) { return rules::message_facts(c, id); });
  ASSERT_TRUE(same.has_value() && same->has_value());
  EXPECT_EQ((*same)->sender_name, "");
  // Once folded, this text and the address are equal. Keeping the name therefore requires
  // comparing the stored texts before folding.
  db_.exec("UPDATE message SET sender = 'ann@shop.example' WHERE id = " + s(id));
  auto cased = db_.read([&](db::Connection& c) { return rules::message_facts(c, id); });
  ASSERT_TRUE(cased.has_value() && cased->has_value());
  EXPECT_EQ((*cased)->sender_name, "ann@shop.example");

  // An unknown id is a successful read with no value, so callers must test both layers.
  auto missing = db_.read([&](db::Connection& c) { return rules::message_facts(c, 424242); });
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
}

TEST_F(RuleMatching, RecipientsStopAtTwoHundred) {
  const std::int64_t id = insert(mail_testing::message("r1", 1000)).message_id;
  db_.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250)"
      " INSERT INTO contact(account_id, email) SELECT " +
      s(account_) + ", 'p' || i || '@corp.io' FROM n");
  // The contacts are split between roles 1 and 2, leaving each role well below 200. A cap applied
  // per role would let all 250 through; the expected 200 shows that it covers both roles together.
  db_.exec("INSERT INTO message_participant(message_id, contact_id, role) SELECT " + s(id) +
           ", id, 1 + (id % 2) FROM contact WHERE email LIKE 'p%@corp.io'");
  auto got = db_.read([&](db::Connection& c) { return rules::message_facts(c, id); });
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ((*got)->recipients.size(), 200u);
}

TEST_F(RuleMatching, RuleLimitCountsEnabledRulesOnly) {
  // 199 enabled rules leave room for one more. The disabled rule added next doesn't use that
  // place, so the check still passes; the enabled one after it is the 200th, and from then on the
  // check fails. It tells whether another rule may be added, so it has to run before the insert.
  db_.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 199)"
      " INSERT INTO rule(account_id, kind, spec, action, enabled) SELECT " +
      s(account_) + ", 'written', '{\"signal\":\"in_to\"}', 'act', 1 FROM n");
  add_rule("written", "{}", "act", /*enabled=*/false);
  EXPECT_TRUE(limit().has_value());
  add_rule("written", "{}", "act");
  auto full = limit();
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error(), CoreError::invalid_argument("at most 200 rules"));
  // Another account's rules do not count.
  auto other = db_.read([&](db::Connection& c) { return rules::check_rule_limit(c, account_ + 1); });
  EXPECT_TRUE(other.has_value());
}

}  // namespace
}  // namespace velmorant

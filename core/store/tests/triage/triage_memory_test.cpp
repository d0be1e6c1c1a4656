/*
 * Tests what the store remembers about senders, domains and mailing lists, from deriving the keys
 * of a message to reading a verdict. A message yields sender facts, each correction upserts one
 * key and reports whether it has just become decisive, and a lookup over the facts picks the
 * strongest decisive entry. Upserts also fill a caller-owned restore list with the state each key
 * had before its first change. The rows share one account, and a failed write must leave the table
 * as it was.
 */
#include "velmorant/store/triage/triage_memory.hpp"

#include <gtest/gtest.h>

#include "support/mail_fixture.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;

std::string s(std::int64_t v) { return std::to_string(v); }

// Fixture that reaches each step separately: rows can be taught through upsert or planted as they
// stand with SQL.
class TriageMemory : public MailFixture {
 protected:
  // A message whose sender contact has `email` (none: no sender contact) and whose list id is `list`.
  std::int64_t message_from(std::optional<std::string> email, std::optional<std::string> list) {
    // The message is inserted normally and then pointed at a hand-made contact, so the address
    // reaches sender_facts with its spaces and capitals unchanged.
    const std::int64_t id = insert(mail_testing::message("r" + s(++seq_), 1000)).message_id;
    // Used without quotes in the UPDATE, so a message without an email gets a real SQL NULL as its
    // contact.
    std::string contact = "NULL";
    if (email) {
      db_.exec("INSERT INTO contact(account_id, email) VALUES (" + s(account_) + ", '" + *email + "')");
      contact = s(*db_.int_of("SELECT max(id) FROM contact"));
    }
    const std::string list_sql = list ? "'" + *list + "'" : "NULL";
    db_.exec("UPDATE message SET from_contact_id = " + contact + ", list_id = " + list_sql + " WHERE id = " + s(id));
    return id;
  }
  SenderFacts facts(std::int64_t message) {
    auto got = db_.read([&](db::Connection& c) { return triage::sender_facts(c, message); });
    EXPECT_TRUE(got) << got.error().message;
    // A failed read has already been reported by the EXPECT; returning empty facts lets the test
    // go on to its other checks.
    return got.value_or(SenderFacts{});
  }
  // The result tells whether this write made the key decisive, not whether the key is decisive
  // now. The restore list belongs to the caller, so several calls can share it.
  Result<bool> teach(std::vector<MemoryRestore>& restores, std::string_view scope, std::string_view key, Triage label,
                     bool always) {
    return db_.write([&](WriteTx& tx) {
      return triage_memory::upsert(tx, restores, account_, scope, key, label, always);
    });
  }
  std::string row(std::string_view scope, std::string_view key) {
    auto rows = db_.rows_of("SELECT label, count, always FROM triage_memory WHERE scope = '" + std::string(scope) +
                            "' AND key = '" + std::string(key) + "' ORDER BY account_id");
    return rows.empty() ? "" : rows.front();
  }
  // The fixed update time 5 differs from the store's clock, so a restore entry holding 5 must come
  // from the planted row.
  void put(std::string_view scope, std::string_view key, std::string_view label, int count, bool always) {
    db_.exec("INSERT INTO triage_memory(account_id, scope, key, label, count, always, updated_at) VALUES (" +
             s(account_) + ", '" + std::string(scope) + "', '" + std::string(key) + "', '" + std::string(label) +
             "', " + s(count) + ", " + s(always ? 1 : 0) + ", 5)");
  }
  std::optional<MemoryVerdict> verdict_of(const SenderFacts& f) {
    auto got = db_.read([&](db::Connection& c) { return triage_memory::verdict(c, f); });
    EXPECT_TRUE(got) << got.error().message;
    return got.value_or(std::nullopt);
  }
  // Numbers the remote ids so that each inserted message is a new one.
  int seq_ = 0;
};

TEST_F(TriageMemory, SenderFactsDeriveTheKeysOfAMessage) {
  struct Case {
    std::optional<std::string> email;
    std::optional<std::string> list;
    std::optional<std::string> sender;
    std::optional<std::string> domain;
    std::optional<std::string> list_key;
  };
  using std::nullopt;
  const std::vector<Case> cases = {
      {"  Ann@Shop.Example.ORG ", " <News.Shop> ", "ann@shop.example.org", "shop.example.org", " <News.Shop> "},
      {"ME@Example.com", "list-1", nullopt, nullopt, "list-1"},      // the account's own address
      {"bob@example.com", nullopt, "bob@example.com", nullopt, nullopt},  // the own domain
      {"bob@sub.example.com", nullopt, "bob@sub.example.com", "sub.example.com", nullopt},
      {"bob@com", nullopt, "bob@com", "com", nullopt},  // a parent of the own domain
      {"a@b@corp.io", nullopt, "a@b@corp.io", "corp.io", nullopt},
      {"x@GMail.com", nullopt, "x@gmail.com", nullopt, nullopt},  // a public mail domain
      {"x@mail.gmail.com", nullopt, "x@mail.gmail.com", "mail.gmail.com", nullopt},
      {"x@", nullopt, "x@", nullopt, nullopt},
      {"no-at-sign", "   ", nullopt, nullopt, nullopt},
      {nullopt, "l", nullopt, nullopt, "l"},
  };
  for (const Case& c : cases) {
    const std::int64_t id = message_from(c.email, c.list);
    const SenderFacts f = facts(id);
    SCOPED_TRACE(c.email.value_or("(no contact)"));
    EXPECT_EQ(f.sender, c.sender);
    EXPECT_EQ(f.domain, c.domain);
    EXPECT_EQ(f.list, c.list_key);
    EXPECT_EQ(f.account, account_);
    // The contact id is present exactly when a sender key is, so the account's own address drops
    // both.
    EXPECT_EQ(f.contact.has_value(), c.sender.has_value());
    if (f.contact) {
      EXPECT_EQ(*f.contact, *db_.int_of("SELECT from_contact_id FROM message WHERE id = " + s(id)));
    }
  }
  // An unknown message gives empty facts rather than an error, and empty facts give no verdict.
  EXPECT_EQ(facts(987654), SenderFacts{});
  EXPECT_EQ(verdict_of(SenderFacts{}), std::nullopt);
}

// Walks one key through ten writes in order, each building on the row the last one left. The
// result is true on the write that crosses the line: read goes 1, 2, 3 and returns false, true,
// false. Changing the label restarts the count at 1, so the key must earn its verdict again.
TEST_F(TriageMemory, RepeatedCorrectionsMakeAKeyDecisive) {
  std::vector<MemoryRestore> restores;
  const std::string key = "ann@shop.example.org";
  struct Step {
    Triage label;
    bool always;
    bool decisive_now;
    std::string row;
  };
  const std::vector<Step> steps = {
      {Triage::read, false, false, "read|1|0"},
      {Triage::read, false, true, "read|2|0"},
      {Triage::read, false, false, "read|3|0"},
      {Triage::act, false, false, "act|1|0"},   // another label starts again
      {Triage::act, false, true, "act|2|0"},
      {Triage::act, true, false, "act|3|1"},    // already decisive with this label
      {Triage::read, false, false, "act|3|1"},  // an ordinary correction does not overturn "always"
      {Triage::read, true, true, "read|1|1"},
      {Triage::read, false, false, "read|2|1"},  // "always" stays while the label stays
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    auto got = teach(restores, "sender", key, steps[i].label, steps[i].always);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, steps[i].decisive_now);
    EXPECT_EQ(row("sender", key), steps[i].row);
  }
  // One restore entry: the state before the first write.
  ASSERT_EQ(restores.size(), 1u);
  EXPECT_EQ(restores[0], (MemoryRestore{account_, "sender", key, std::nullopt}));

  auto stored = db_.read([&](db::Connection& c) { return triage_memory::read_entry(c, account_, "sender", key); });
  ASSERT_TRUE(stored);
  ASSERT_TRUE(*stored);
  // No transaction time is set in this test, so the update time is the test store's own clock.
  EXPECT_EQ(**stored, (MemoryRow{"read", 2, true, 1'700'000'000'000}));
}

// Each key is taught twice. The second round finds the row from the first, but the list must keep
// the older state: the planted discard row for the domain, and no row for the list key.
TEST_F(TriageMemory, RestoreListKeepsTheFirstPriorStateOfEachKey) {
  put("domain", "corp.io", "discard", 1, false);
  std::vector<MemoryRestore> restores;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(teach(restores, "domain", "corp.io", Triage::act, false));
    ASSERT_TRUE(teach(restores, "list", "l1", Triage::act, false));
  }
  const std::vector<MemoryRestore> expected = {
      {account_, "domain", "corp.io", MemoryRow{"discard", 1, false, 5}},
      {account_, "list", "l1", std::nullopt},
  };
  EXPECT_EQ(restores, expected);
  // A new key with "always" decides at once.
  auto got = teach(restores, "sender", "new@corp.io", Triage::decide, true);
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got);
  EXPECT_EQ(row("sender", "new@corp.io"), "decide|1|1");
}

// Adds competing entries one at a time. A domain count of 1 gives nothing and 2 gives discard;
// then the list beats the sender although the sender's count is higher, 3 against 2. Marking the
// sender always puts it ahead of both.
TEST_F(TriageMemory, VerdictPrefersAlwaysThenListSenderDomain) {
  const SenderFacts f{std::nullopt, "ann@corp.io", "corp.io", "l1", account_};
  EXPECT_EQ(verdict_of(f), std::nullopt);

  put("domain", "corp.io", "discard", 1, false);  // remembered, not decisive
  EXPECT_EQ(verdict_of(f), std::nullopt);
  // The domain row is the only one at this point, so no WHERE is needed.
  db_.exec("UPDATE triage_memory SET count = 2");
  EXPECT_EQ(verdict_of(f), (MemoryVerdict{"domain", Triage::discard, false}));

  put("sender", "ann@corp.io", "read", 3, false);
  put("list", "l1", "act", 2, false);
  EXPECT_EQ(verdict_of(f), (MemoryVerdict{"list", Triage::act, false}));
  db_.exec("UPDATE triage_memory SET always = 1 WHERE scope = 'sender'");
  EXPECT_EQ(verdict_of(f), (MemoryVerdict{"sender", Triage::read, true}));

  // Keys the message does not have are not looked up; another account's rows do not count.
  EXPECT_EQ(verdict_of(SenderFacts{std::nullopt, std::nullopt, "corp.io", std::nullopt, account_}),
            (MemoryVerdict{"domain", Triage::discard, false}));
  // The keys are the same as before and only the account differs, which proves that the lookup is
  // limited to one account.
  EXPECT_EQ(verdict_of(SenderFacts{std::nullopt, "ann@corp.io", "corp.io", "l1", account_ + 100}), std::nullopt);

  // A stored label that is not a known one still decides, but reads as unsure.
  put("list", "odd", "Later", 2, false);
  EXPECT_EQ(verdict_of(SenderFacts{std::nullopt, std::nullopt, std::nullopt, "odd", account_}),
            (MemoryVerdict{"list", Triage::unsure, false}));
}

// The first upsert succeeds, then the table is renamed so that the second must fail inside the
// same transaction.
TEST_F(TriageMemory, FailingStatementIsAStoreErrorAndRollsBack) {
  std::vector<MemoryRestore> restores;
  auto got = db_.write([&](WriteTx& tx) -> Result<bool> {
    auto first = triage_memory::upsert(tx, restores, account_, "sender", "a@corp.io", Triage::act, false);
    if (!first) return first;
    if (auto gone = tx.conn.exec("ALTER TABLE triage_memory RENAME TO triage_memory_gone"); !gone)
      return std::unexpected(gone.error());
    return triage_memory::upsert(tx, restores, account_, "sender", "b@corp.io", Triage::act, false);
  });
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is_store());
  EXPECT_NE(got.error().message.find("no such table"), std::string::npos) << got.error().message;
  // SQLite rolls back the rename together with the first insert. The query succeeding at all shows
  // the table has its name again, and the zero shows the row is gone.
  EXPECT_EQ(db_.int_of("SELECT count(*) FROM triage_memory"), 0);
}

}  // namespace
}  // namespace velmorant

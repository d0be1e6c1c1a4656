/*
 * Covers the read side of triage: statistics over a window of days, the list of remembered senders
 * and rules, and the input handed to the model. The first two read tables filled with plain SQL,
 * which lets them include damaged or unknown values. The model input needs real messages, so it
 * has its own fixture that inserts mail and stores bodies. Its tests show that input is given only
 * while a message still waits for a decision.
 */
#include "velmorant/store/triage/triage_reads.hpp"

#include <gtest/gtest.h>

#include "support/mail_fixture.hpp"

namespace velmorant {
namespace {

using mail_testing::MailStore;

// The test store's clock reads 1,700,000,000,000 ms: day 19675.
constexpr std::int64_t kToday = 19675;

std::string s(std::int64_t v) { return std::to_string(v); }

// Fixture for reads that need an account but no messages.
class TriageReads : public ::testing::Test {
 protected:
  // The account is created in the constructor body, after the member initializers have run, so its
  // id replaces the initial 0.
  TriageReads() { account_ = db_.add_account("me@example.com", true); }
  // An account of 0 stands for the fixture's own. Days are whole days since the epoch:
  // 1,700,000,000,000 / 86,400,000 is 19675 with the remainder dropped.
  void stat(std::int64_t day, const char* label, int routed, int moved, int rescued, std::int64_t account = 0) {
    db_.exec("INSERT INTO triage_stat(account_id, day, lang, label, routed, moved, rescued) VALUES (" +
             s(account ? account : account_) + ", " + s(day) + ", 'latin', '" + label + "', " + s(routed) + ", " +
             s(moved) + ", " + s(rescued) + ")");
  }
  MailStore db_;
  std::int64_t account_ = 0;
};

// Routed act 6 and read 2 make 8 sorted, against 2 unsure, so the shares are 80 and 20 percent.
// Moves count for sorted labels alone, 3 of 8 or 37.5 percent, while rescues add up over both
// kinds: 1 + 2 = 3.
TEST_F(TriageReads, StatisticsSumTheFourteenDaysEndingToday) {
  auto none = read::triage_stats(db_.store(), account_);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, TriageStats{});  // 14 days, zero counts, no percentages

  stat(kToday, "act", 6, 3, 1);
  // Today minus 13 is the first of the fourteen days, so both ends of the window are tested
  // together with the days just outside it.
  stat(kToday - 13, "read", 2, 0, 0);
  stat(kToday - 5, "unsure", 2, 7, 2);
  stat(kToday - 5, "Later", 0, 4, 0);  // another label: routed counts as unsure, moved not at all
  stat(kToday - 14, "act", 100, 100, 100);  // before the window
  stat(kToday + 1, "act", 100, 100, 100);   // after it
  const std::int64_t other = db_.add_account("other@example.com", true);
  // Same day and label as the first row, so a sum that ignored the account would show up at once.
  stat(kToday, "act", 50, 50, 50, other);

  auto got = read::triage_stats(db_.store(), account_);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->days, 14u);
  EXPECT_EQ(got->sorted, 8u);
  EXPECT_EQ(got->unsure, 2u);
  EXPECT_EQ(got->moved, 3u);
  EXPECT_EQ(got->rescued, 3u);
  EXPECT_DOUBLE_EQ(got->sorted_percent.value(), 80.0);
  EXPECT_DOUBLE_EQ(got->unsure_percent.value(), 20.0);
  EXPECT_DOUBLE_EQ(got->moved_percent.value(), 37.5);

  // Only unsure routing: no moved share; more moves than sorted decisions stop at 100.
  db_.exec("DELETE FROM triage_stat");
  stat(kToday, "unsure", 4, 0, 0);
  got = read::triage_stats(db_.store(), account_);
  ASSERT_TRUE(got);
  EXPECT_DOUBLE_EQ(got->unsure_percent.value(), 100.0);
  // Nothing was sorted, so there is no total to divide by and the share is absent instead of zero.
  EXPECT_EQ(got->moved_percent, std::nullopt);
  // Five moves for one sorted decision would be 500 percent, and the share is capped.
  stat(kToday, "decide", 1, 5, 0);
  got = read::triage_stats(db_.store(), account_);
  EXPECT_DOUBLE_EQ(got->moved_percent.value(), 100.0);
  // A damaged negative sum counts as nothing rather than wrapping round.
  stat(kToday - 1, "discard", -9, -9, -9);
  got = read::triage_stats(db_.store(), account_);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->sorted, 1u);
  EXPECT_EQ(got->rescued, 0u);
}

// An entry is a rule when it is marked always or has a count of at least 2. The single-count
// domain and the unknown scope drop out, which leaves five of the seven rows.
TEST_F(TriageReads, MemoryListsSendersAndRulesWithTheirNames) {
  // One contact differs from its key in letter case and has spaces around its name; the other has
  // a blank name. The first must be found and shown as "Ann", the second shown by its address.
  db_.exec("INSERT INTO contact(account_id, email, name) VALUES (" + s(account_) + ", 'Ann@Example.com', '  Ann  '),"
           " (" + s(account_) + ", 'blank@example.com', '   ')");
  const std::string a = s(account_);
  db_.exec("INSERT INTO triage_memory(account_id, scope, key, label, count, always, updated_at) VALUES"
           " (" + a + ", 'sender', 'ann@example.com', 'act', 1, 0, 50),"
           " (" + a + ", 'sender', 'blank@example.com', 'read', 3, 0, 10),"
           " (" + a + ", 'domain', 'shop.example', 'discard', 1, 0, 90),"
           " (" + a + ", 'domain', 'news.example', 'Later', 1, 1, 20),"
           " (" + a + ", 'list', 'dev.lists.example', 'decide', 2, 0, 30),"
           " (" + a + ", 'thread', 'whatever', 'act', 9, 1, 99),"
           " (" + a + ", 'sender', '\xd8\xb3\xd8\xa7\xd8\xb1\xd8\xa9@example.com', 'read', 1, 0, 5)");
  auto got = read::triage_memory_entries(db_.store(), account_);
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->size(), 5u);
  // Rules first (newest update first), then the other sender rows; unknown scopes are skipped and
  // domain rows that are not rules are not listed.
  EXPECT_EQ((*got)[0], (TriageMemoryEntry{MemoryScope::list, "dev.lists.example", "dev.lists.example", false,
                                          Triage::decide, 2, true}));
  EXPECT_EQ((*got)[1], (TriageMemoryEntry{MemoryScope::domain, "news.example", "news.example", false, Triage::unsure,
                                          1, true}));
  EXPECT_EQ((*got)[2], (TriageMemoryEntry{MemoryScope::sender, "blank@example.com", "blank@example.com", false,
                                          Triage::read, 3, true}));
  EXPECT_EQ((*got)[3], (TriageMemoryEntry{MemoryScope::sender, "ann@example.com", "Ann", false, Triage::act, 1, false}));
  // Updated at 5, this sender comes last, and its name must be flagged as right to left.
  EXPECT_TRUE((*got)[4].rtl);
}

// Fixture that stores mail with chosen senders and threads. Here the date is absolute, so a larger
// number is a newer message, and stored set to false leaves the body out.
class TriageInputRead : public mail_testing::MailFixture {
 protected:
  std::int64_t mail(const std::string& remote, MailAddress sender, const std::string& thread,
                    std::vector<std::string> containers = {"INBOX"}, std::int64_t date = 5000, bool stored = true) {
    RemoteMessage m = mail_testing::message(remote, date, "Quote " + thread, std::move(containers));
    m.sender = std::move(sender);
    m.provider_thread_id = thread;
    const std::int64_t id = insert(m).message_id;
    // Body state and body text are set together, as the input read needs a stored body and the
    // test compares its text.
    if (stored)
      db_.exec("UPDATE message SET body_state = 2 WHERE id = " + s(id) + "; UPDATE message_text SET body = 'Body of " +
               remote + "' WHERE id = " + s(id));
    return id;
  }
  // An error fails the test and then looks like "no input", so the EXPECT is what keeps the two
  // apart.
  std::optional<TriageInput> input(std::int64_t message) {
    auto got = read::triage_input(db_.store(), message);
    EXPECT_TRUE(got) << got.error().message;
    return got.value_or(std::nullopt);
  }
};

// Starts with two messages that have no decision, checks the input of each, then gives one a pin
// and the other a model row. The same two messages are read again, so the new rows are the only
// difference.
TEST_F(TriageInputRead, GivesTheModelItsMessageOnlyWhileTriageIsOwed) {
  const MailAddress ann{"ann@acme.io", std::string("Ann Lee")};
  const std::int64_t named = mail("n", ann, "t1");
  auto got = input(named);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, "Body of n");
  EXPECT_EQ(got->sender, std::optional<std::string>("Ann Lee"));
  EXPECT_EQ(got->sender_address, std::optional<std::string>("ann@acme.io"));
  EXPECT_EQ(got->subject, std::optional<std::string>("Quote t1"));
  EXPECT_EQ(got->facts.thread_len, 1u);

  // A sender shown by the address alone is given once, as the address.
  const std::int64_t bare = mail("b", MailAddress{"bob@acme.io", std::nullopt}, "t2");
  got = input(bare);
  ASSERT_TRUE(got);
  // With no display name the name field stays empty, so the address is not repeated in it.
  EXPECT_EQ(got->sender, std::nullopt);
  EXPECT_EQ(got->sender_address, std::optional<std::string>("bob@acme.io"));

  // A pin still lets the model decide; any other decision does not.
  db_.exec("INSERT INTO triage(message_id, label, confidence, source, model_ver, decided_at) VALUES (" + s(named) +
           ", 'read', 1.0, 'pin', 'pin', 1), (" + s(bare) + ", 'read', 0.7, 'model', 'm', 1)");
  EXPECT_TRUE(input(named));
  EXPECT_EQ(input(bare), std::nullopt);

  struct Case {
    const char* name;
    std::int64_t message;
  };
  // Added after the named message but dated 1000 against its 5000, so the newest message is chosen
  // by date and not by insertion order.
  const std::int64_t older = mail("o", ann, "t1", {"INBOX"}, 1000);  // not the thread's newest
  // None of these has a triage row, so each empty result has to come from the condition named in
  // its case.
  const Case none[] = {
      {"body not stored", mail("u", ann, "t3", {"INBOX"}, 5000, false)},
      {"archived", mail("a", ann, "t4", {"ARCHIVE"})},
      {"not the message that sets the split", older},
      {"no such message", 4242},
  };
  for (const Case& c : none) EXPECT_EQ(input(c.message), std::nullopt) << c.name;
}

}  // namespace
}  // namespace velmorant

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "velmorant/store/content/contacts.hpp"
#include "velmorant/store/threads/threading.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::message;

constexpr std::int64_t kT0 = 1'690'000'000'000;
constexpr std::int64_t kMonth = 2'592'000'000;

MailAddress addr(std::string email, std::optional<std::string> name = std::nullopt) {
  return MailAddress{std::move(email), std::move(name)};
}

class Contacts : public MailFixture {
 protected:
  std::int64_t stored(const std::string& remote_id, std::int64_t date, std::vector<std::string> containers = {"INBOX"}) {
    return insert(message(remote_id, date, "Hello", std::move(containers))).message_id;
  }
  Status sender(std::int64_t message_id, const MailAddress& a, std::int64_t date) {
    return db_.write([&](WriteTx& tx) { return contacts::record_sender(tx, message_id, a, date); });
  }
  Status participants(std::int64_t message_id, const std::vector<MailAddress>& to, const std::vector<MailAddress>& cc,
                      const std::vector<MailAddress>& bcc = {}, const std::vector<MailAddress>& reply_to = {},
                      std::int64_t date = kT0) {
    return db_.write([&](WriteTx& tx) {
      return contacts::record_participants(tx, message_id, to, cc, bcc, reply_to, date);
    });
  }
  std::vector<std::string> roles_of(std::int64_t message_id) {
    return db_.rows_of("SELECT c.email, p.role FROM message_participant p JOIN contact c ON c.id = p.contact_id"
                       " WHERE p.message_id = " + std::to_string(message_id) +
                       " AND p.role != 0 ORDER BY p.role, c.email");
  }
  double sent_score(const std::string& email) {
    auto text = db_.text_of("SELECT printf('%.17g', sent_score) FROM contact WHERE email = '" + email + "'");
    return text ? std::stod(*text) : -1;
  }
};

// A page of mail counts the same senders many times in one job: each contact's score and
// last-contacted time are written once, at the end of the job, with what one write per message
// gives (dates in any order; a message counted again adds nothing).
TEST_F(Contacts, ASendersScoreIsWrittenOncePerJobWithEveryMessageCounted) {
  db_.exec("INSERT INTO contact(account_id, email, score, last_contacted_at) VALUES (" + std::to_string(account_) +
           ", 'bob@example.com', 2.5, " + std::to_string(kT0 + 50 * 1000) + ")");
  struct Sent {
    const char* remote_id;
    const char* email;
    std::int64_t date;
  };
  const Sent page[] = {{"p1", "ann@example.com", kT0 + 3000}, {"p2", "bob@example.com", kT0 + 1000},
                       {"p3", "ann@example.com", kT0 + 9000}, {"p4", "Ann@Example.com", kT0 + 2000},
                       {"p5", "bob@example.com", kT0 + 4000}};
  const auto statements = statements_of([&](WriteTx& tx) -> Status {
    std::set<std::int64_t> touched;
    std::int64_t first = 0;
    for (const Sent& m : page) {
      RemoteMessage r = message(m.remote_id, m.date, "Hello", {"INBOX"});
      r.sender = addr(m.email);
      auto in = threading::insert_message(tx, account_, multi_, hint_, r, touched);
      if (!in) return std::unexpected(in.error());
      if (first == 0) first = in->message_id;
    }
    // The backfill records the first message's sender again: counted once all the same.
    if (auto ok = contacts::record_sender(tx, first, addr("ann@example.com"), kT0 + 3000); !ok) return ok;
    // The job's end, as the writer runs it before the commit, traced too.
    return tx.finish();
  });
  EXPECT_EQ(runs_of(statements, "UPDATE contact SET score"), 2u);
  EXPECT_EQ(db_.rows_of("SELECT lower(email), score, last_contacted_at FROM contact ORDER BY 1"),
            (std::vector<std::string>{"ann@example.com|3.0|" + std::to_string(kT0 + 9000),
                                      "bob@example.com|4.5|" + std::to_string(kT0 + 50 * 1000)}));
}

TEST_F(Contacts, SenderIsCountedOncePerMessageAndMatchedWithoutCase) {
  const auto m1 = stored("r1", kT0);
  const auto m2 = stored("r2", kT0 + 1000);
  ASSERT_TRUE(sender(m1, addr("Ann@Example.com", "  Ann  "), kT0));
  ASSERT_TRUE(sender(m1, addr("ann@example.com"), kT0));  // the backfill records it again
  EXPECT_EQ(db_.rows_of("SELECT email, name, score, last_contacted_at FROM contact WHERE email = 'ann@example.com'"),
            std::vector<std::string>{"Ann@Example.com|Ann|1.0|" + std::to_string(kT0)});
  ASSERT_TRUE(sender(m2, addr("ANN@example.com", "Other Name"), kT0 + 1000));
  EXPECT_EQ(db_.rows_of("SELECT name, score, last_contacted_at FROM contact WHERE email = 'ann@example.com'"),
            std::vector<std::string>{"Ann|2.0|" + std::to_string(kT0 + 1000)});
  EXPECT_EQ(count("SELECT count(*) FROM message WHERE from_contact_id ="
                  " (SELECT id FROM contact WHERE email = 'ann@example.com')"),
            2);

  // The same address on another account has a contact of its own.
  const auto other = db_.add_account("other@example.com", true);
  db_.add_container(other, "INBOX", "inbox");
  auto elsewhere = db_.write([&](WriteTx& tx) { return contacts::ensure_contact(tx.conn, other, addr("ann@example.com")); });
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(count("SELECT count(*) FROM contact WHERE email = 'ann@example.com'"), 2);
}

TEST_F(Contacts, NamesAreFilledOnceAndDirectoryContactsBecomeMailContacts) {
  db_.exec("INSERT INTO contact(account_id, email, name, source) VALUES (" + std::to_string(account_) +
           ", 'dir@example.com', NULL, 'directory'), (" + std::to_string(account_) +
           ", 'empty@example.com', '', 'mail')");
  auto ids = db_.write([&](WriteTx& tx) -> Result<std::vector<std::int64_t>> {
    std::vector<std::int64_t> out;
    for (const MailAddress& a : {addr("dir@example.com", "   "), addr("dir@example.com", " Dee "),
                                 addr("DIR@example.com", "Later"), addr("empty@example.com", "Emma"),
                                 addr("new@example.com", "\t")}) {
      auto id = contacts::ensure_contact(tx.conn, account_, a);
      if (!id) return std::unexpected(id.error());
      out.push_back(*id);
    }
    return out;
  });
  ASSERT_TRUE(ids) << ids.error().message;
  EXPECT_EQ((*ids)[0], (*ids)[1]);
  EXPECT_EQ((*ids)[1], (*ids)[2]);
  EXPECT_EQ(db_.rows_of("SELECT email, coalesce(name, 'NULL'), source FROM contact WHERE email != 'sender@example.com'"
                        " ORDER BY email"),
            (std::vector<std::string>{"dir@example.com|Dee|mail", "empty@example.com||mail", "new@example.com|NULL|mail"}));
}

TEST_F(Contacts, RecipientsGetRowsByRoleAndCcReplacesTo) {
  const auto m = stored("r1", kT0);
  // The backfill first records everyone as To.
  ASSERT_TRUE(participants(m, {addr("a@x.com"), addr("b@x.com"), addr("c@x.com")}, {}));
  // The real headers: a on To, b on Cc, c on both, d on Bcc, e as Reply-To.
  ASSERT_TRUE(participants(m, {addr("a@x.com"), addr("c@x.com")}, {addr("b@x.com"), addr("c@x.com")},
                           {addr("d@x.com")}, {addr("e@x.com", "E")}));
  EXPECT_EQ(roles_of(m), (std::vector<std::string>{"a@x.com|1", "b@x.com|2", "c@x.com|2", "d@x.com|3", "e@x.com|4"}));
  // Not in Sent: no score moved.
  EXPECT_EQ(count("SELECT count(*) FROM contact WHERE sent_score != 0"), 0);

  ASSERT_TRUE(sender(m, addr("boss@x.com", "Boss"), kT0));
  auto read = db_.read([&](db::Connection& c) { return contacts::message_participants(c, m); });
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->sender, addr("boss@x.com", "Boss"));
  EXPECT_EQ(read->to, (std::vector<MailAddress>{addr("a@x.com")}));
  EXPECT_EQ(read->cc, (std::vector<MailAddress>{addr("b@x.com"), addr("c@x.com")}));
  EXPECT_EQ(read->reply_to, (std::vector<MailAddress>{addr("e@x.com", "E")}));
}

TEST_F(Contacts, MailInSentRaisesTheDecayedSentScoreOncePerRecipient) {
  const auto first = stored("s1", kT0, {"SENT"});
  const auto second = stored("s2", kT0, {"SENT"});
  const auto older = stored("s3", kT0 - kMonth, {"SENT"});
  const double t = static_cast<double>(kT0) / 2592000000.0;

  ASSERT_TRUE(participants(first, {addr("p@x.com")}, {addr("q@x.com")}, {}, {addr("r@x.com")}, kT0));
  EXPECT_DOUBLE_EQ(sent_score("p@x.com"), t);
  EXPECT_DOUBLE_EQ(sent_score("q@x.com"), t);
  EXPECT_EQ(sent_score("r@x.com"), 0.0);  // Reply-To never raises a score
  EXPECT_EQ(db_.int_of("SELECT last_contacted_at FROM contact WHERE email = 'p@x.com'"), kT0);

  // Storing the same headers again raises nothing.
  ASSERT_TRUE(participants(first, {addr("p@x.com")}, {addr("q@x.com")}, {}, {}, kT0));
  EXPECT_DOUBLE_EQ(sent_score("p@x.com"), t);

  // A second message of the same date adds exactly one; one thirty days older adds log2(1.5).
  ASSERT_TRUE(participants(second, {addr("p@x.com")}, {}, {}, {}, kT0));
  EXPECT_NEAR(sent_score("p@x.com"), t + 1.0, 1e-9);
  ASSERT_TRUE(participants(older, {addr("q@x.com")}, {}, {}, {}, kT0 - kMonth));
  EXPECT_NEAR(sent_score("q@x.com"), t + std::log2(1.5), 1e-9);
  EXPECT_EQ(db_.int_of("SELECT last_contacted_at FROM contact WHERE email = 'q@x.com'"), kT0);
}

TEST(SentScore, CombinesWithoutOverflowAndStartsFromTheFirstMessage) {
  EXPECT_EQ(contacts::raised_sent_score(0.0, 651.9), 651.9);
  EXPECT_DOUBLE_EQ(contacts::raised_sent_score(600.0, 600.0), 601.0);
  // 2^5000 overflows a double; the log form does not.
  EXPECT_DOUBLE_EQ(contacts::raised_sent_score(5000.0, 10.0), 5000.0);
  EXPECT_TRUE(std::isfinite(contacts::raised_sent_score(5000.0, 4999.0)));
}

TEST_F(Contacts, MissingMessagesAndEmptyParticipantLists) {
  EXPECT_FALSE(sender(987654, addr("a@x.com"), kT0).has_value());
  EXPECT_FALSE(participants(987654, {addr("a@x.com")}, {}).has_value());
  EXPECT_EQ(count("SELECT count(*) FROM contact WHERE email = 'a@x.com'"), 0);
  const auto m = stored("r1", kT0);
  auto read = db_.read([&](db::Connection& c) { return contacts::message_participants(c, m + 1000); });
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, MessageParticipants{});
  auto account = db_.read([&](db::Connection& c) { return contacts::message_account(c, m + 1000); });
  ASSERT_FALSE(account);
  EXPECT_TRUE(account.error().is_store());
}

TEST(ParseAddressList, ReadsBackStoredAddressTexts) {
  struct Case {
    const char* name;
    std::string_view text;
    std::vector<MailAddress> want;
  };
  const Case cases[] = {
      {"two-word name", "Ann Lee ann@x.com", {addr("ann@x.com", "Ann Lee")}},
      {"bare address", "ann@x.com", {addr("ann@x.com")}},
      {"bare address after a space", " ann@x.com", {addr("ann@x.com")}},
      {"name with a comma, then a second address", "Lee, Ann ann@x.com, Bob bob@x.com",
       {addr("ann@x.com", "Lee, Ann"), addr("bob@x.com", "Bob")}},
      {"nameless items joined", " a@x.com,  b@x.com", {addr("a@x.com"), addr("b@x.com")}},
      {"no address at all", "Undisclosed recipients", {}},
      {"trailing words dropped", "a@x.com, Someone", {addr("a@x.com")}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(contacts::parse_address_list(c.text), c.want) << c.name;
}

}  // namespace
}  // namespace velmorant

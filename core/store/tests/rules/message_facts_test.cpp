#include "velmorant/store/rules/message_facts.hpp"

#include <gtest/gtest.h>

#include "support/mail_fixture.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;

std::string s(std::int64_t v) { return std::to_string(v); }

class MessageFactsTest : public MailFixture {
 protected:
  // A message from `from` (none: no sender), in `folders`, replying to `parent` when given.
  std::int64_t add(std::optional<std::string> from, std::vector<std::string> folders = {"INBOX"},
                   std::optional<std::string> parent = std::nullopt) {
    RemoteMessage m = mail_testing::message("r" + s(seq_ + 1), 1001 + seq_, "Hello", std::move(folders));
    ++seq_;
    m.message_id = "<m" + s(seq_) + "@x>";
    if (parent) {
      m.in_reply_to = *parent;
      m.references = {*parent};
    }
    m.sender.reset();
    if (from) m.sender = MailAddress{*from, std::nullopt};
    return insert(m).message_id;
  }
  // A participant row for `email` in `role` (1 To, 2 Cc), its contact created when missing.
  void participant(std::int64_t message, const std::string& email, int role) {
    db_.exec("INSERT OR IGNORE INTO contact(account_id, email) VALUES (" + s(account_) + ", '" + email + "')");
    db_.exec("INSERT INTO message_participant(message_id, contact_id, role) SELECT " + s(message) +
             ", id, " + s(role) + " FROM contact WHERE account_id = " + s(account_) + " AND email = '" + email + "'");
  }
  MessageFacts facts(std::int64_t message) {
    auto got = db_.read([&](db::Connection& c) { return triage::message_facts(c, message); });
    EXPECT_TRUE(got.has_value()) << got.error().message;
    EXPECT_TRUE(got.has_value() && got->has_value()) << "no facts for " << message;
    return got && *got ? **got : MessageFacts{};
  }
  int seq_ = 0;
};

TEST_F(MessageFactsTest, MarksThreadLengthAndKnownSender) {
  const std::int64_t root = add("ann@shop.example");
  const std::int64_t reply = add("ann@shop.example", {"INBOX"}, "<m1@x>");
  ASSERT_EQ(thread_of(root), thread_of(reply));
  db_.exec("UPDATE message SET bulk_header = 1, has_invite = 1, has_attachments = 1 WHERE id = " + s(reply));
  db_.exec("UPDATE contact SET sent_score = 0.5 WHERE email = 'ann@shop.example'");
  const MessageFacts f = facts(reply);
  EXPECT_EQ(f.thread_len, 2u);
  EXPECT_TRUE(f.bulk_header);
  EXPECT_TRUE(f.has_invite);
  EXPECT_TRUE(f.has_attachment);
  EXPECT_TRUE(f.wrote_to_sender);
  EXPECT_FALSE(f.auto_submitted);
  EXPECT_FALSE(f.replied_in_thread);
  EXPECT_EQ(f.addressed, Addressed::Neither);
  EXPECT_EQ(facts(root), (MessageFacts{2, Addressed::Neither, true, false, false, false, false, false}));
}

TEST_F(MessageFactsTest, ASenderWithoutContactKnowsNothing) {
  const std::int64_t id = add(std::nullopt);
  db_.exec("UPDATE message SET auto_submitted = 1 WHERE id = " + s(id));
  const MessageFacts f = facts(id);
  EXPECT_FALSE(f.wrote_to_sender);
  EXPECT_TRUE(f.auto_submitted);  // the stored mark alone
  const std::int64_t plain = add(std::nullopt);
  EXPECT_FALSE(facts(plain).auto_submitted);
}

TEST_F(MessageFactsTest, RepliedInThreadNeedsAnotherMessageInSent) {
  const std::int64_t alone_in_sent = add("me@example.com", {"SENT"});
  EXPECT_FALSE(facts(alone_in_sent).replied_in_thread);

  const std::int64_t root = add("ann@shop.example");
  EXPECT_FALSE(facts(root).replied_in_thread);
  add("me@example.com", {"SENT"}, "<m" + s(seq_) + "@x>");
  EXPECT_TRUE(facts(root).replied_in_thread);
  // A thread with another message outside Sent does not count.
  const std::int64_t other = add("bob@shop.example");
  add("bob@shop.example", {"ARCHIVE"}, "<m" + s(seq_) + "@x>");
  EXPECT_FALSE(facts(other).replied_in_thread);
}

TEST_F(MessageFactsTest, AutomatedSenderAddresses) {
  struct Case {
    const char* address;
    bool automated;
  };
  const Case cases[] = {
      {"no-reply@shop.example", true},    {"No_Reply@shop.example", true},    {"do.not.reply@shop.example", true},
      {"Mailer-Daemon@shop.example", true}, {"Postmaster@shop.example", true}, {"notifications@shop.example", true},
      {"noreply-billing@shop.example", true}, {"reply@shop.example", false},  {"ann.noreply@shop.example", false},
  };
  for (const Case& c : cases) EXPECT_EQ(facts(add(c.address)).auto_submitted, c.automated) << c.address;
}

TEST_F(MessageFactsTest, AddressedInToOrCc) {
  const std::int64_t to = add("ann@shop.example");
  participant(to, "ME@Example.COM", 1);
  const std::int64_t cc = add("ann@shop.example");
  participant(cc, "team@corp.io", 1);
  participant(cc, "me@example.com", 2);
  const std::int64_t both = add("ann@shop.example");
  participant(both, "me@example.com", 2);
  participant(both, "me@example.com", 1);
  const std::int64_t neither = add("ann@shop.example");
  participant(neither, "me@example.com", 3);  // Bcc
  participant(neither, "me@example.com", 0);  // the sender role
  EXPECT_EQ(facts(to).addressed, Addressed::To);
  EXPECT_EQ(facts(cc).addressed, Addressed::Cc);
  EXPECT_EQ(facts(both).addressed, Addressed::To);
  EXPECT_EQ(facts(neither).addressed, Addressed::Neither);

  // Another account with the same address in its contacts is not "the user" of this one.
  auto in_cc = db_.read([&](db::Connection& c) {
    return queries::user_in_recipients(c, account_ + 1000, cc, ParticipantRole::cc);
  });
  ASSERT_TRUE(in_cc.has_value());
  EXPECT_FALSE(*in_cc);
}

TEST_F(MessageFactsTest, MissingMessageGivesNone) {
  auto got = db_.read([&](db::Connection& c) { return triage::message_facts(c, 424242); });
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_FALSE(got->has_value());
}

TEST_F(MessageFactsTest, ADamagedRowIsAStoreError) {
  const std::int64_t id = add("ann@shop.example");
  db_.exec("UPDATE message SET bulk_header = 'yes' WHERE id = " + s(id));
  auto got = db_.read([&](db::Connection& c) { return triage::message_facts(c, id); });
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().is_store());
}

}  // namespace
}  // namespace velmorant

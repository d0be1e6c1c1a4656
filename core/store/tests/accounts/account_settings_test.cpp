/*
 * Exercises the small writes that change one setting of an account (order, label, colour, AI
 * reach, images choice, trusted senders), plus a few reads through the reader pool. A write goes
 * through a WriteTx, and the test then compares the stored text with what it expects, and in
 * several places the set of accounts reported as changed. The error cases matter as much: unknown
 * ids must come back as NotFound, and a refused reorder must leave the stored order alone.
 */
#include "velmorant/store/accounts/account_settings.hpp"

#include <gtest/gtest.h>

#include "support/mail_fixture.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::message;

// Adds two helpers to the fixture, whose ready-made account is account_.
class AccountSettings : public MailFixture {
 protected:
  // The bodies may return results with different value types. Only the error is passed on and the
  // value is dropped, so one helper serves them all; a test that needs the value calls db_.write
  // directly.
  template <class Body>
  Status run(Body body) {
    return db_.write([&](WriteTx& tx) -> Status {
      auto r = body(tx);
      if (!r) return std::unexpected(r.error());
      return {};
    });
  }
  // An id of 0 stands for the fixture's account. A NULL column comes back as the text "NULL" and a
  // lookup without a value as "missing", so the two can be told apart. The column name is pasted
  // into the SQL, so it must be a plain column name.
  std::string account_text(const std::string& column, std::int64_t id = 0) {
    return db_.text_of("SELECT coalesce(" + column + ", 'NULL') FROM account WHERE id = " +
                       std::to_string(id ? id : account_))
        .value_or("missing");
  }
};

TEST_F(AccountSettings, ReorderNamesEveryAccountOnce) {
  const std::int64_t b = db_.add_account("b@x", true), c = db_.add_account("c@x", true);
  ASSERT_TRUE(run([&](WriteTx& tx) { return accounts::reorder_accounts(tx, {c, account_, b}); }));
  EXPECT_EQ(db_.rows_of("SELECT id FROM account ORDER BY position"),
            (std::vector<std::string>{std::to_string(c), std::to_string(account_), std::to_string(b)}));
  EXPECT_EQ(db_.last_changes.accounts, (std::set<std::int64_t>{account_, b, c}));
  // The first order leaves out account_, the second adds the unknown id 99, and the third has the
  // right length but names b twice, so comparing lengths alone would let it through.
  for (const auto& order : std::vector<std::vector<std::int64_t>>{{c, b}, {c, b, account_, 99}, {c, b, b}}) {
    auto got = run([&](WriteTx& tx) { return accounts::reorder_accounts(tx, order); });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "the order must name every account once");
  }
  // The order from the first, accepted call is still stored after the three refusals.
  EXPECT_EQ(db_.rows_of("SELECT id FROM account ORDER BY position"),
            (std::vector<std::string>{std::to_string(c), std::to_string(account_), std::to_string(b)}));
}

TEST_F(AccountSettings, LabelIsTrimmedAndCut) {
  // Blank text is stored as NULL. The limit is 64 characters, not bytes: 63 x's and one two-byte
  // letter are kept as 65 bytes. In the fourth case the cut at 64 leaves 60 x's and four spaces,
  // so trimming has to happen after the cut as well.
  struct Case {
    std::string in, stored;
  } cases[] = {
      {"  Work  ", "Work"},
      {"   ", "NULL"},
      {std::string(70, 'x'), std::string(64, 'x')},
      {std::string(60, 'x') + "    yz", std::string(60, 'x')},
      {std::string(63, 'x') + "\xd9\x85\xd9\x85", std::string(63, 'x') + "\xd9\x85"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(run([&](WriteTx& tx) { return accounts::set_account_label(tx, account_, c.in); }));
    EXPECT_EQ(account_text("label"), c.stored) << c.in;
  }
}

TEST_F(AccountSettings, SingleColumnWritesAndUnknownAccounts) {
  ASSERT_TRUE(run([&](WriteTx& tx) { return accounts::set_account_colour(tx, account_, AccountColour::plum); }));
  ASSERT_TRUE(run([&](WriteTx& tx) { return accounts::set_ai_reach(tx, account_, AiReach::Online); }));
  ASSERT_TRUE(run([&](WriteTx& tx) { return images::set_images_choice(tx, account_, ImagesChoice::Always); }));
  EXPECT_EQ(account_text("colour") + account_text("ai_reach") + account_text("images"), "plumonlinealways");
  EXPECT_EQ(db_.last_changes.accounts, std::set<std::int64_t>{account_});
  // std::function gives the four lambdas one type so they can share a list. Account 99 does not
  // exist, and an update that matches no row has to be an error, not a silent success.
  const std::vector<std::function<Status(WriteTx&)>> writes{
      [](WriteTx& tx) { return accounts::set_account_colour(tx, 99, AccountColour::blue); },
      [](WriteTx& tx) { return accounts::set_ai_reach(tx, 99, AiReach::LocalOnly); },
      [](WriteTx& tx) { return images::set_images_choice(tx, 99, ImagesChoice::Ask); },
      [](WriteTx& tx) { return accounts::set_account_label(tx, 99, "x"); },
  };
  for (const auto& w : writes) {
    auto got = db_.write(w);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, CoreError::Kind::NotFound);
  }
}

TEST_F(AccountSettings, TrustAndUntrustSenders) {
  const std::int64_t m = insert(message("m", 1000)).message_id;
  // The address is already trusted in another letter case, so trusting the message's sender must
  // find this row and not add a second one.
  db_.exec("INSERT INTO image_sender(account_id, email) VALUES (" + std::to_string(account_) +
           ", 'SENDER@example.com')");
  auto got = db_.write([&](WriteTx& tx) { return images::trust_sender(tx, m); });
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "sender@example.com");
  EXPECT_EQ(count("SELECT count(*) FROM image_sender"), 1);
  EXPECT_EQ(db_.write([&](WriteTx& tx) { return images::trust_sender(tx, 999); }).error().kind,
            CoreError::Kind::NotFound);
  // The message still exists but names nobody, which is reported with its own message and not as
  // an unknown id.
  db_.exec("UPDATE message SET from_contact_id = NULL WHERE id = " + std::to_string(m));
  EXPECT_EQ(db_.write([&](WriteTx& tx) { return images::trust_sender(tx, m); }).error().message,
            "the message has no sender");
  // Removing an address that is not on the list succeeds but reports no changed account. The next
  // removal does match, ignoring case, and so reports one.
  ASSERT_TRUE(run([&](WriteTx& tx) { return images::untrust_sender(tx, account_, "nobody@x"); }));
  EXPECT_TRUE(db_.last_changes.accounts.empty());
  ASSERT_TRUE(run([&](WriteTx& tx) { return images::untrust_sender(tx, account_, "sender@EXAMPLE.com"); }));
  EXPECT_EQ(count("SELECT count(*) FROM image_sender"), 0);
  EXPECT_EQ(db_.last_changes.accounts, std::set<std::int64_t>{account_});
}

TEST_F(AccountSettings, PooledReads) {
  auto& pool = *db_.store().readers;
  EXPECT_EQ(read::swipes(pool, SwipeAvailability{}).value(), Swipes::defaults(SwipeAvailability{}));
  // The address is matched without regard to case, but the provider must match too: the same
  // mailbox under "gmail" gives an empty optional, not an error.
  EXPECT_EQ(read::account_by_address(pool, "fake", "ME@example.com").value(), account_);
  EXPECT_EQ(read::account_by_address(pool, "gmail", "me@example.com").value(), std::nullopt);
}

}  // namespace
}  // namespace velmorant

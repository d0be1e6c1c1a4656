#include "velmorant/store/content/contact_backfill.hpp"

#include <gtest/gtest.h>

#include "support/mail_fixture.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::message;

class ContactBackfill : public MailFixture {
 protected:
  // A message as an older store kept it: its address texts, but no participant rows.
  std::int64_t old_message(const std::string& remote_id, const std::string& from, const std::string& to) {
    const std::int64_t id = insert(message(remote_id, 1000)).message_id;
    db_.exec("DELETE FROM message_participant WHERE message_id = " + std::to_string(id) +
             "; UPDATE message SET from_contact_id = NULL WHERE id = " + std::to_string(id) +
             "; UPDATE message_text SET from_ = '" + from + "', to_ = '" + to + "' WHERE id = " + std::to_string(id));
    return id;
  }
  Result<bool> step(std::uint32_t batch) {
    return db_.write([&](WriteTx& tx) { return contacts::backfill_batch(tx, account_, batch); });
  }
  std::optional<std::string> cursor() {
    return db_.text_of("SELECT cursor FROM sync_cursor WHERE scope = 'contact_backfill' AND account_id = " +
                       std::to_string(account_));
  }
  Status record(const std::vector<DirectoryPerson>& people, std::int64_t account = 0) {
    return db_.write(
        [&](WriteTx& tx) { return contacts::record_directory_people(tx, account ? account : account_, people); });
  }
};

TEST_F(ContactBackfill, WalksInBatchesAndRecordsEachMessageOnce) {
  std::int64_t last = 0;
  for (int i = 0; i < 5; ++i) last = old_message("m" + std::to_string(i), "Ann ann@x, Bob bob@x", "Cat cat@x");
  db_.exec("DELETE FROM contact WHERE email = 'sender@example.com'");
  ASSERT_EQ(step(2).value(), false);
  ASSERT_EQ(step(2).value(), false);
  ASSERT_EQ(step(2).value(), true);  // one left
  EXPECT_EQ(cursor(), std::to_string(last));
  EXPECT_EQ(step(2).value(), true);  // nothing left, nothing changed
  EXPECT_EQ(cursor(), std::to_string(last));
  // Only the first sender of each message; the recipients from the To text.
  EXPECT_EQ(db_.rows_of("SELECT email, score FROM contact ORDER BY email"),
            (std::vector<std::string>{"ann@x|5.0", "cat@x|NULL"}));
  EXPECT_EQ(count("SELECT count(*) FROM message_participant WHERE role = 1"), 5);
  // A second walk from the start counts nobody twice.
  db_.exec("UPDATE sync_cursor SET cursor = 'abc' WHERE scope = 'contact_backfill'");
  ASSERT_EQ(step(10).value(), true);
  EXPECT_EQ(db_.rows_of("SELECT email, score FROM contact ORDER BY email"),
            (std::vector<std::string>{"ann@x|5.0", "cat@x|NULL"}));
}

TEST_F(ContactBackfill, MessagesWithRecipientRowsKeepThem) {
  const std::int64_t id = old_message("m", "Ann ann@x", "Cat cat@x");
  db_.exec("INSERT INTO contact(account_id, email) VALUES (" + std::to_string(account_) +
           ", 'cc@x'); INSERT INTO message_participant(message_id, contact_id, role) SELECT " + std::to_string(id) +
           ", id, 2 FROM contact WHERE email = 'cc@x'");
  ASSERT_TRUE(step(10));
  EXPECT_EQ(db_.rows_of("SELECT c.email, p.role FROM message_participant p JOIN contact c ON c.id = p.contact_id "
                        "WHERE p.message_id = " + std::to_string(id) + " ORDER BY p.role"),
            (std::vector<std::string>{"ann@x|0", "cc@x|2"}));
}

TEST_F(ContactBackfill, DirectoryPeopleAreAddedRenewedAndLeaveMailContactsAlone) {
  db_.exec("INSERT INTO contact(account_id, email, name, score) VALUES (" + std::to_string(account_) +
           ", 'mail@x', 'Mail', 3)");
  db_.set_now(10'000'000'000);
  ASSERT_TRUE(record({{"dir@x", std::string("  Dee  ")}, {"blank@x", std::string("   ")}, {"MAIL@x", std::string("New")}}));
  EXPECT_EQ(db_.rows_of("SELECT email, coalesce(name, 'NULL'), source, coalesce(directory_used_at, 0), score "
                        "FROM contact ORDER BY email"),
            (std::vector<std::string>{"blank@x|NULL|directory|10000000000|NULL", "dir@x|Dee|directory|10000000000|NULL",
                                      "mail@x|Mail|mail|0|3.0"}));
  db_.set_now(10'000'000'500);
  ASSERT_TRUE(record({{"DIR@x", std::string("Other")}}));
  EXPECT_EQ(db_.rows_of("SELECT name, directory_used_at FROM contact WHERE email = 'dir@x'"),
            (std::vector<std::string>{"Dee|10000000500"}));
}

TEST_F(ContactBackfill, DirectoryContactsExpireAndAreCapped) {
  const std::int64_t other = db_.add_account("other@example.com", true);
  std::string sql = "INSERT INTO contact(account_id, email, source, directory_used_at) VALUES ";
  for (int i = 0; i < kDirectoryContactsKept + 3; ++i) {
    sql += (i ? ", (" : "(") + std::to_string(account_) + ", 'p" + std::to_string(i) + "@x', 'directory', " +
           std::to_string(i < 4 ? 100 : 200) + ")";
  }
  sql += ", (" + std::to_string(other) + ", 'o@x', 'directory', 1)";
  db_.exec(sql);
  db_.set_now(300);
  ASSERT_TRUE(record({}));
  // The three least recently used go, ties broken by the lower id.
  EXPECT_EQ(count("SELECT count(*) FROM contact WHERE account_id = " + std::to_string(account_)),
            kDirectoryContactsKept);
  EXPECT_EQ(db_.rows_of("SELECT email FROM contact WHERE directory_used_at = 100 ORDER BY email"),
            std::vector<std::string>{"p3@x"});
  // 90 days and one more after the last use.
  db_.set_now(100 + kDirectoryContactLifetimeMs + 1);
  ASSERT_TRUE(record({}));
  EXPECT_EQ(count("SELECT count(*) FROM contact WHERE directory_used_at = 100"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM contact WHERE account_id = " + std::to_string(other)), 1);
}

}  // namespace
}  // namespace velmorant

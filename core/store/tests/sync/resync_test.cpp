/*
 * Checks how a resync finds and deletes messages that a walk of the provider's mailbox did not
 * report. SetUp stores a first page, gives some messages local changes, clears the marks of the
 * scope "walk" and applies a second page under that scope, which marks what it reports. The tests
 * then list the unmarked messages or finish the walk, which deletes them. Marks belong to a scope,
 * so those of another walk must neither protect a message nor be cleared with this one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "velmorant/store/sync/folder_changes.hpp"
#include "velmorant/store/sync/resync.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::message;

constexpr std::int64_t kT0 = 1'690'000'000'000;

class Resync : public MailFixture {
 protected:
  void SetUp() override {
    FolderChanges page;
    page.account = account_;
    // "elsewhere" is in two folders, "archived" is outside the Inbox and "nowhere" is in no
    // folder, which separates the listing of one folder from that of the whole account.
    page.messages = {message("seen", kT0, "Seen"), message("gone", kT0 + 1, "Gone"),
                     message("queued", kT0 + 2, "Queued"), message("drafted", kT0 + 3, "Drafted"),
                     message("elsewhere", kT0 + 4, "Elsewhere", {"INBOX", "ARCHIVE"}),
                     message("archived", kT0 + 5, "Archived", {"ARCHIVE"}),
                     message("nowhere", kT0 + 6, "Nowhere", {})};
    ASSERT_TRUE(apply_page(page));
    // A change in flight covers "queued" and a draft covers "drafted", so neither may be deleted.
    // "gone" is marked under another scope, which must not count as seen in this walk. The SQL
    // writes the account as 1 and so relies on account_ having that id.
    db_.exec("INSERT INTO pending_mutation(client_uuid, account_id, kind, targets, args, state, not_before) VALUES"
             " ('q', 1, 'set_read', '[" + id("queued") + "]', '{}', 'inflight', 0);"
             "INSERT INTO draft(client_uuid, account_id, message_id, kind) VALUES ('d', 1, " + id("drafted") +
             ", 'new');"
             "INSERT INTO sync_seen(account_id, scope, message_id) VALUES (1, 'other', " + id("gone") + "),"
             " (1, 'other', " + id("seen") + ")");
    // The walk of the Inbox reports only "seen".
    ASSERT_TRUE(db_.write([&](WriteTx& tx) { return apply::clear_resync_marks(tx, account_, "walk"); }));
    FolderChanges walk;
    walk.account = account_;
    // The scope makes the page leave marks; the first page set none.
    walk.resync_scope = "walk";
    walk.messages = {message("seen", kT0, "Seen")};
    ASSERT_TRUE(apply_page(walk));
  }
  Status apply_page(const FolderChanges& page) {
    return db_.write([&](WriteTx& tx) { return apply::apply_folder_changes(tx, page); });
  }
  std::string id(const std::string& remote_id) {
    // An unknown remote id gives -1, which matches no message.
    return std::to_string(db_.int_of("SELECT id FROM message WHERE remote_id = '" + remote_id + "'").value_or(-1));
  }
};

// The Inbox listing has "gone" and "elsewhere", the latter despite its second folder. Without a
// folder, "archived" and "nowhere" join them. An unknown folder gives an empty list, not an error
// and not the whole account.
TEST_F(Resync, UnreportedMessagesWithoutLocalChangesAreListed) {
  auto folder = db_.write([&](WriteTx& tx) { return apply::unseen_folder_remote_ids(tx, account_, "walk", "INBOX"); });
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, (std::vector<std::string>{"gone", "elsewhere"}));
  auto all = db_.write([&](WriteTx& tx) { return apply::unseen_remote_ids(tx, account_, "walk"); });
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (std::vector<std::string>{"gone", "elsewhere", "archived", "nowhere"}));
  auto unknown = db_.write([&](WriteTx& tx) { return apply::unseen_messages(tx, account_, "walk", "NOPE"); });
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->empty());
}

TEST_F(Resync, FinishingTheWalkDeletesThemAndClearsItsMarks) {
  auto deleted = db_.write([&](WriteTx& tx) { return apply::finish_resync(tx, account_, "walk", "INBOX"); });
  ASSERT_TRUE(deleted);
  // Two go, the same two the Inbox listing gives; "archived" and "nowhere" were not reported
  // either but lie outside the folder that was walked.
  EXPECT_EQ(*deleted, 2u);
  EXPECT_EQ(db_.rows_of("SELECT remote_id FROM message ORDER BY id"),
            (std::vector<std::string>{"seen", "queued", "drafted", "archived", "nowhere"}));
  // A mark left behind would make a later walk under this scope take its message as reported.
  EXPECT_EQ(count("SELECT count(*) FROM sync_seen WHERE scope = 'walk'"), 0);
  // Another scope's marks stay, but not those of deleted messages.
  EXPECT_EQ(count("SELECT count(*) FROM sync_seen WHERE scope = 'other'"), 1);
  expect_index_consistent();
}

}  // namespace
}  // namespace velmorant

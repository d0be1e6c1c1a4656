/*
 * Tests a folder that is created locally first and settled with the provider later. create adds a
 * usable container under a temporary remote id and queues a folder_create row; due hands that row
 * out, and answer applies the outcome, which is created, rejected or retry. Moves into the folder
 * are queued in the same pending_mutation table and held back until the creation is answered, so
 * the outcome decides their fate too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "velmorant/store/changes/folder_create.hpp"
#include "velmorant/store/changes/outbox.hpp"
#include "velmorant/store/changes/outbox_delivery.hpp"
#include "velmorant/store/documents/capabilities.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::message;

class FolderCreate : public MailFixture {
 protected:
  // Creation is refused without this capability, as Refusals shows by clearing it, so every test
  // starts with it on.
  FolderCreate() {
    AccountCapabilities caps;
    caps.create_folders = true;
    db_.exec("UPDATE account SET capabilities = '" + capabilities::write_capabilities(caps) + "'");
  }
  Result<std::int64_t> create(const std::string& name) {
    return db_.write([&](WriteTx& tx) { return jobs::create_folder(tx, account_, name); });
  }
  // This is a write although it fetches rows, because a row with damaged args is set to failed on
  // the way. A store error fails the test and then reads as an empty list.
  std::vector<DueFolderCreation> due() {
    auto got = db_.write([&](WriteTx& tx) { return folders::due_folder_creations(tx, std::nullopt, 20); });
    EXPECT_TRUE(got);
    return got.value_or(std::vector<DueFolderCreation>{});
  }
  Status answer(std::int64_t row, FolderCreateOutcome outcome) {
    return db_.write([&](WriteTx& tx) { return folders::apply_folder_create_result(tx, row, outcome); });
  }
  Result<std::string> move_to(std::int64_t thread, std::int64_t folder) {
    return db_.write([&](WriteTx& tx) {
      return outbox::change_threads(tx, {thread}, ThreadChange{ThreadChange::Move{Destination{Destination::Folder{folder}}}});
    });
  }
};

TEST_F(FolderCreate, CreatesAUsableFolderAndQueuesItsCreation) {
  auto id = create("  Receipts \t");
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(db_.text_of("SELECT name || '|' || pending FROM container WHERE id = " + std::to_string(*id)), "Receipts|create");
  const std::string remote = db_.text_of("SELECT remote_id FROM container WHERE id = " + std::to_string(*id)).value_or("");
  // The temporary id is the 6 characters of "local:" and 32 lowercase hex digits, which is why the
  // digit check starts at index 6.
  ASSERT_EQ(remote.size(), 6u + 32u);
  EXPECT_TRUE(remote.starts_with("local:"));
  EXPECT_EQ(remote.find_first_not_of("0123456789abcdef", 6), std::string::npos);
  // args refers to the folder by its local id, which stays the same when the remote id is
  // replaced.
  EXPECT_EQ(db_.text_of("SELECT args FROM pending_mutation WHERE kind = 'folder_create'"),
            "{\"folder\":" + std::to_string(*id) + "}");
  const auto items = due();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "Receipts");

  // A move into it waits for the creation.
  const std::int64_t t = thread_of(insert(message("a", 1)).message_id);
  ASSERT_TRUE(move_to(t, *id));
  auto moves = db_.write([&](WriteTx& tx) { return outbox::due_changes(tx, std::nullopt, 20); });
  // Clearing not_before rules out the move's own delay, so the empty result that follows can only
  // come from the wait for the folder.
  db_.exec("UPDATE pending_mutation SET not_before = 0");
  moves = db_.write([&](WriteTx& tx) { return outbox::due_changes(tx, std::nullopt, 20); });
  ASSERT_TRUE(moves);
  EXPECT_TRUE(moves->empty());

  // The answer swaps the temporary id for F-77, clears pending and deletes the queue row. That
  // releases the move, and due_changes returns it at last.
  ASSERT_TRUE(answer(items[0].id, FolderCreateOutcome::created("F-77")));
  EXPECT_EQ(db_.text_of("SELECT remote_id || '|' || coalesce(pending, 'none') FROM container WHERE id = " + std::to_string(*id)),
            "F-77|none");
  EXPECT_EQ(count("SELECT count(*) FROM pending_mutation WHERE kind = 'folder_create'"), 0);
  moves = db_.write([&](WriteTx& tx) { return outbox::due_changes(tx, std::nullopt, 20); });
  EXPECT_EQ(moves->size(), 1u);
  // An answer for a row that is gone changes nothing.
  EXPECT_TRUE(answer(items[0].id, FolderCreateOutcome::rejected("late")));
  // A rejection that was applied would have removed the folder.
  EXPECT_EQ(count("SELECT count(*) FROM container WHERE id = " + std::to_string(*id)), 1);
}

TEST_F(FolderCreate, Refusals) {
  db_.add_container(account_, "Receipts");
  const std::int64_t parent = db_.add_container(account_, "Parent");
  // This Travel lies under Parent, so it doesn't clash with a new top-level folder of the same
  // name.
  db_.exec("INSERT INTO container(account_id, remote_id, name, parent_id) VALUES (1, 'sub', 'Travel', " +
           std::to_string(parent) + ")");
  struct Case {
    const char* name;
    CoreError::Kind kind;
    std::string text;
  };
  // The blanks trim to an empty name, and RECEIPTS clashes with Receipts because case is ignored.
  for (const Case& c : std::vector<Case>{{"   ", CoreError::Kind::InvalidArgument, "a folder needs a name"},
                                         {"RECEIPTS", CoreError::Kind::InvalidArgument,
                                          "a folder with that name is already there"}}) {
    auto got = create(c.name);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind, c.kind);
    EXPECT_EQ(got.error().message, c.text);
  }
  EXPECT_TRUE(create("Travel"));  // beside a subfolder of that name
  // The name is a new one, so neither name rule can be what refuses it.
  db_.exec("UPDATE account SET capabilities = '{}'");
  auto cannot = create("Other");
  ASSERT_FALSE(cannot);
  EXPECT_EQ(cannot.error().kind, CoreError::Kind::NotConfigured);
  EXPECT_EQ(cannot.error().message, "creating folders");
}

TEST_F(FolderCreate, RejectionFailsTheWaitingMovesAndRemovesTheFolder) {
  auto id = create("Receipts");
  ASSERT_TRUE(id);
  const std::int64_t a = insert(message("a", 1)).message_id;
  const std::int64_t b = insert(message("b", 2, "Other")).message_id;
  ASSERT_TRUE(move_to(thread_of(a), *id));
  ASSERT_TRUE(move_to(thread_of(b), *id));
  const auto items = due();
  ASSERT_EQ(items.size(), 1u);
  ASSERT_TRUE(answer(items[0].id, FolderCreateOutcome::rejected("no room")));
  // Just the two moves are left, so the rejected creation's own row is deleted. Each move keeps
  // the provider's reason behind a fixed prefix.
  EXPECT_EQ(db_.rows_of("SELECT state || '|' || last_error FROM pending_mutation ORDER BY id"),
            (std::vector<std::string>{"failed|the folder couldn't be created: no room",
                                      "failed|the folder couldn't be created: no room"}));
  EXPECT_EQ(count("SELECT count(*) FROM container WHERE id = " + std::to_string(*id)), 0);
  // Removing the folder alone would leave both messages without a container; the local effect of
  // the moves has to be reversed too, which puts them back in the inbox.
  EXPECT_EQ(db_.rows_of("SELECT message_id || ':' || container_id FROM message_container ORDER BY 1"),
            (std::vector<std::string>{std::to_string(a) + ":" + std::to_string(inbox_),
                                      std::to_string(b) + ":" + std::to_string(inbox_)}));
  expect_index_consistent();
}

TEST_F(FolderCreate, CreatedWithAnIdAlreadySyncedFoldsTheTwinIn) {
  auto id = create("Receipts");
  ASSERT_TRUE(id);
  // The twin already holds the remote id that the provider will answer with, as when a folder sync
  // stores it before the answer is applied. It gets a subfolder and a message so that the test can
  // follow both.
  const std::int64_t twin = db_.add_container(account_, "F-9");
  const std::int64_t child = db_.add_container(account_, "child");
  db_.exec("UPDATE container SET parent_id = " + std::to_string(twin) + " WHERE id = " + std::to_string(child));
  const std::int64_t a = insert(message("a", 1, "Hello", {"F-9"})).message_id;
  // The folder made locally survives with its id and name. It takes over the remote id, the
  // message and the subfolder, and the twin's row goes.
  ASSERT_TRUE(answer(due()[0].id, FolderCreateOutcome::created("F-9")));
  EXPECT_EQ(count("SELECT count(*) FROM container WHERE id = " + std::to_string(twin)), 0);
  // count gives the first column of the result, so here it compares the container id itself and
  // not a number of rows.
  EXPECT_EQ(count("SELECT container_id FROM message_container WHERE message_id = " + std::to_string(a)), *id);
  EXPECT_EQ(count("SELECT parent_id FROM container WHERE id = " + std::to_string(child)), *id);
  EXPECT_EQ(db_.text_of("SELECT remote_id || '|' || name FROM container WHERE id = " + std::to_string(*id)), "F-9|Receipts");
  expect_index_consistent();
}

TEST_F(FolderCreate, RetryWaitsAndDamagedRowsAreSetAside) {
  auto id = create("Receipts");
  ASSERT_TRUE(id);
  const auto items = due();
  ASSERT_TRUE(answer(items[0].id, FolderCreateOutcome::retry("busy")));
  // A retry keeps the row but puts its next attempt later, so it isn't due at once.
  EXPECT_TRUE(due().empty());
  EXPECT_EQ(db_.text_of("SELECT last_error FROM pending_mutation"), "busy");
  // The row is made due again with args that don't parse. It must be marked failed and not handed
  // out, or it would come up again on each pass.
  db_.exec("UPDATE pending_mutation SET next_attempt_at = 0, args = '{'");
  EXPECT_TRUE(due().empty());
  EXPECT_EQ(db_.text_of("SELECT state FROM pending_mutation"), "failed");
}

}  // namespace
}  // namespace velmorant

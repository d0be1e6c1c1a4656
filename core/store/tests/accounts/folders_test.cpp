/*
 * Checks how a provider's folder reports become rows of the container table and what removing a
 * folder takes with it. The fixture's helpers each run one store function in its own write
 * transaction, and the tests then read the tables back with plain SQL. Folders are matched by
 * remote id, while parent links use row ids that can be filled in later. db_.last_changes
 * describes the latest write, so a check on it has to come before the next one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "velmorant/store/accounts/folders.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::message;

constexpr std::int64_t kT0 = 1'690'000'000'000;

// The parent is given by remote id, so it may name a folder that has no row yet.
RemoteFolder folder(std::string remote_id, std::string name, std::optional<std::string> parent = std::nullopt,
                    std::optional<ContainerRole> role = std::nullopt) {
  return RemoteFolder{std::move(remote_id), std::move(name), std::move(parent), role};
}

class Folders : public MailFixture {
 protected:
  // On failure the store's message is recorded and -1 returned, so the test can run on to its
  // other checks.
  std::int64_t apply(const RemoteFolder& f) {
    auto id = db_.write([&](WriteTx& tx) { return apply::apply_folder_list(tx, account_, f); });
    EXPECT_TRUE(id) << (id ? "" : id.error().message);
    return id.value_or(-1);
  }
  Status remove(const std::string& remote_id) {
    return db_.write([&](WriteTx& tx) { return apply::remove_folder(tx, account_, remote_id); });
  }
  // Gives name|role|parent remote id|parent row id|sync switch, with '-' and 0 for nulls.
  // "Child|-|P|0|0" is a child that names parent P but isn't linked to a row for it.
  std::string row(std::int64_t id) {
    auto rows = db_.rows_of("SELECT name, coalesce(role, '-'), coalesce(parent_remote_id, '-'),"
                            " coalesce(parent_id, 0), sync_enabled FROM container WHERE id = " +
                            std::to_string(id));
    return rows.empty() ? "(none)" : rows.front();
  }
};

TEST_F(Folders, AReportedFolderTakesNameRoleAndParentAndKeepsItsState) {
  const auto id = apply(folder("F1", "Projects"));
  EXPECT_EQ(apply(folder("F1", "Projects")), id);
  // Neither column is part of a folder report, so the rename that follows must leave both values
  // as set here.
  db_.exec("UPDATE container SET sync_enabled = 1, total_count = 4 WHERE id = " + std::to_string(id));
  EXPECT_EQ(apply(folder("F1", "Work")), id);
  EXPECT_EQ(row(id), "Work|-|-|0|1");
  EXPECT_EQ(count("SELECT total_count FROM container WHERE id = " + std::to_string(id)), 4);
  EXPECT_EQ(count("SELECT count(*) FROM container WHERE remote_id = 'F1'"), 1);

  // Applying an unchanged folder writes nothing.
  EXPECT_EQ(rows_changed_by([&](WriteTx& tx) { return apply::apply_folder_list(tx, account_, folder("F1", "Work")); }),
            0);

  // Ill-formed bytes in a reported name are replaced, so the row reads back.
  const auto bad = apply(folder("F2", "Bad\xff name"));
  // The byte \xff can't occur in UTF-8 and is replaced by the three bytes of U+FFFD. The space
  // after each escape also ends it: a hex digit there would be read as part of the escape.
  EXPECT_EQ(row(bad), "Bad\xEF\xBF\xBD name|-|-|0|0");
}

TEST_F(Folders, ParentsAreLinkedWhicheverComesFirst) {
  const auto child = apply(folder("C", "Child", "P"));
  EXPECT_EQ(row(child), "Child|-|P|0|0");
  // Adding P fills in the link of the child already waiting for it, without a second report of
  // that child.
  const auto parent = apply(folder("P", "Parent"));
  EXPECT_EQ(row(child), "Child|-|P|" + std::to_string(parent) + "|0");

  const auto sibling = apply(folder("S", "Sibling", "P"));
  const auto other = apply(folder("Q", "Other parent"));
  apply(folder("C", "Child", "Q"));
  EXPECT_EQ(row(child), "Child|-|Q|" + std::to_string(other) + "|0");
  EXPECT_EQ(row(sibling), "Sibling|-|P|" + std::to_string(parent) + "|0");
}

TEST_F(Folders, ARoleMovesToAnotherFolderWithoutBreakingTheOneRoleRule) {
  // The fixture's Inbox is "INBOX"; the provider now reports another folder as the Inbox first.
  const auto moved = apply(folder("NEW-INBOX", "Inbox", std::nullopt, ContainerRole::inbox));
  EXPECT_EQ(row(moved), "Inbox|inbox|-|0|0");
  // The old holder gives up the role in the write that hands it to NEW-INBOX, before it is itself
  // reported again.
  EXPECT_EQ(row(inbox_), "INBOX|-|-|0|0");
  apply(folder("INBOX", "Old inbox"));
  EXPECT_EQ(count("SELECT count(*) FROM container WHERE role = 'inbox'"), 1);
}

TEST_F(Folders, RemovingAFolderDeletesOnlyWhatLivesNowhereElse) {
  const auto f = apply(folder("F", "Folder"));
  const auto child = apply(folder("FC", "Child", "F"));
  const auto only = insert(message("only", kT0, "Only here", {"F"})).message_id;
  const auto both = insert(message("both", kT0 + 1, "Also in inbox", {"F", "INBOX"})).message_id;
  const auto queued = insert(message("queued", kT0 + 2, "Queued change", {"F"})).message_id;
  const auto acked = insert(message("acked", kT0 + 3, "Acked change", {"F"})).message_id;
  const auto drafted = insert(message("drafted", kT0 + 4, "Draft", {"F"})).message_id;
  const auto failed = insert(message("failed", kT0 + 5, "Failed change", {"F"})).message_id;
  db_.exec("INSERT INTO pending_mutation(client_uuid, account_id, kind, targets, args, state, not_before) VALUES"
           " ('q', 1, 'set_read', '[" + std::to_string(queued) + "]', '{}', 'queued', 0),"
           " ('a', 1, 'set_read', '[" + std::to_string(acked) + "]', '{}', 'acked', 0),"
           " ('f', 1, 'set_read', '[" + std::to_string(failed) + "]', '{}', 'failed', 0);"
           "INSERT INTO draft(client_uuid, account_id, message_id, kind) VALUES ('d', 1, " +
           std::to_string(drafted) + ", 'new');");

  ASSERT_TRUE(remove("F"));
  // "both" has a second folder, "queued" and "acked" have a change in one of those states, and
  // "drafted" has a draft row. "failed" goes along with "only", since a failed change doesn't hold
  // its message.
  EXPECT_EQ(db_.rows_of("SELECT remote_id FROM message ORDER BY id"),
            (std::vector<std::string>{"both", "queued", "acked", "drafted"}));
  EXPECT_EQ(count("SELECT count(*) FROM message_container WHERE container_id = " + std::to_string(f)), 0);
  EXPECT_EQ(count("SELECT count(*) FROM container WHERE id = " + std::to_string(f)), 0);
  // The child keeps its parent's remote id but loses the link, which is the state of a child whose
  // parent hasn't been reported yet.
  EXPECT_EQ(row(child), "Child|-|F|0|0");
  EXPECT_TRUE(db_.last_changes.containers.contains(f));
  (void)only;
  (void)both;
  expect_index_consistent();

  EXPECT_TRUE(remove("F"));  // gone already: nothing to do
}

TEST_F(Folders, SwitchingSyncIsRecordedEvenForAnUnknownContainer) {
  const auto f = apply(folder("F", "Folder"));
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return containers::set_sync_enabled(tx, f, true); }));
  EXPECT_EQ(row(f), "Folder|-|-|0|1");
  EXPECT_TRUE(db_.last_changes.accounts.contains(account_));
  ASSERT_TRUE(db_.write([&](WriteTx& tx) { return containers::set_sync_enabled(tx, 4242, true); }));
  // Compared as a whole set: the id without a row is reported, and f from the write before isn't
  // carried over.
  EXPECT_EQ(db_.last_changes.containers, (std::set<std::int64_t>{4242}));

  // A folder reported again without a role keeps its switch.
  apply(folder("F", "Folder"));
  EXPECT_EQ(row(f), "Folder|-|-|0|1");
}

}  // namespace
}  // namespace velmorant

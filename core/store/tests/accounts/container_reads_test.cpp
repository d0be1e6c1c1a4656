/*
 * Tests the read queries behind folder lists, move destinations and label lists, with rows placed
 * by SQL so that unknown words, loops and bad counts can be stored. The queries run on a reader
 * connection for one account, while folder_index and folder_path work afterwards on the rows
 * already fetched. The label lists share one table but differ in what they leave out and how they
 * sort, so the same labels are read through each and the orders compared.
 */
#include "velmorant/store/accounts/container_reads.hpp"

#include <gtest/gtest.h>

#include <set>

#include "support/mail_store.hpp"
#include "velmorant/store/threads/threading.hpp"

namespace velmorant {
namespace {

using mail_testing::MailStore;

// Keeps the order of the rows, so comparing its result checks both which rows came back and how
// they were sorted.
template <class T>
std::vector<std::int64_t> ids_of(const std::vector<T>& rows) {
  std::vector<std::int64_t> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

TEST(ContainerReads, RoleFoldersFirstThenNamesWithoutCase) {
  MailStore s;
  const auto acc = s.add_account("me@x", false);
  const auto other = s.add_account("you@x", false);
  // 'apple' and 'Zed' tell the two kinds of sorting apart: byte order would put the capital Z
  // first. Container 15 belongs to the other account and must not appear.
  s.exec(
      "INSERT INTO container(id, account_id, remote_id, role, name, parent_id, unread_count, total_count,"
      " sync_enabled) VALUES"
      " (10, " + std::to_string(acc) + ", 'z', NULL, 'Zed', NULL, 0, 0, 0),"
      " (11, " + std::to_string(acc) + ", 'a', NULL, 'apple', 10, 2, 5, 1),"
      " (12, " + std::to_string(acc) + ", 'S', 'sent', 'Sent', NULL, 0, 9, 1),"
      " (13, " + std::to_string(acc) + ", 'I', 'inbox', 'Inbox', NULL, 3, 4, 1),"
      " (14, " + std::to_string(acc) + ", 'q', 'odd', 'Queue', NULL, 0, 0, 0),"
      " (15, " + std::to_string(other) + ", 'o', NULL, 'Other', NULL, 0, 0, 0)");
  auto rows = s.read([&](db::Connection& c) { return queries::container_rows(c, acc); });
  ASSERT_TRUE(rows) << rows.error().message;
  // 'odd' is a stored role word this build does not know: the row still sorts with the role
  // folders (the column is not NULL) and reads as no role.
  EXPECT_EQ(ids_of(*rows), (std::vector<std::int64_t>{13, 14, 12, 11, 10}));
  EXPECT_EQ((*rows)[0].role, ContainerRole::inbox);
  EXPECT_EQ((*rows)[1].role, std::nullopt);
  EXPECT_EQ((*rows)[3], (ContainerRow{11, "a", std::nullopt, "apple", 10, 2, 5, true}));

  // A negative count cannot be held by the unsigned field, and one such row fails the whole list
  // as a store error.
  s.exec("UPDATE container SET unread_count = -1 WHERE id = 10");
  auto bad = s.read([&](db::Connection& c) { return queries::container_rows(c, acc); });
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is_store());
}

TEST(ContainerReads, MoveDestinationsNeedTheAccountAndBuildPaths) {
  MailStore s;
  const auto multi = s.add_account("me@x", true);
  // The result also says whether the account is multi, so an unknown account is NotFound and not
  // an empty list of folders.
  auto missing = s.read([&](db::Connection& c) { return queries::move_destination_rows(c, multi + 50); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CoreError::Kind::NotFound);

  const std::string a = std::to_string(multi);
  // Folders 1 to 3 form a chain, while 5 and 6 are each other's parent and would keep an unbounded
  // walk going for ever.
  s.exec("INSERT INTO container(id, account_id, remote_id, role, name, parent_id, last_moved_at) VALUES"
         " (1, " + a + ", 'r1', NULL, 'Outer', NULL, NULL),"
         " (2, " + a + ", 'r2', NULL, 'Middle', 1, 77),"
         " (3, " + a + ", 'r3', NULL, 'Inner', 2, NULL),"
         " (4, " + a + ", 'r4', 'trash', 'Bin', NULL, NULL),"
         " (5, " + a + ", 'r5', NULL, 'Loop A', 6, NULL),"
         " (6, " + a + ", 'r6', NULL, 'Loop B', 5, NULL)");
  auto rows = s.read([&](db::Connection& c) { return queries::move_destination_rows(c, multi); });
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_TRUE(rows->multi);
  ASSERT_EQ(rows->folders.size(), 6u);
  // The index is built once from the list and then serves each path. A path runs from the
  // outermost folder down to the one asked for, and an unknown id gives an empty string.
  const FolderIndex index = queries::folder_index(rows->folders);
  EXPECT_EQ(queries::folder_path(index, 3), "Outer / Middle / Inner");
  EXPECT_EQ(queries::folder_path(index, 4), "Bin");
  EXPECT_EQ(queries::folder_path(index, 99), "");
  // A parent chain that loops stops after 32 names.
  const std::string looped = queries::folder_path(index, 5);
  // There is one more name than there are separators, so 32 names mean 31 separators. The folder
  // asked for stays last, so the limit cuts the far end of the chain and not the folder itself.
  std::size_t names = 1;
  for (std::size_t p = looped.find(" / "); p != std::string::npos; p = looped.find(" / ", p + 1)) ++names;
  EXPECT_EQ(names, 32u);
  EXPECT_TRUE(looped.ends_with("Loop A"));
}

TEST(ContainerReads, LabelListsLeaveOutPendingDeletesAndSystemLabelsWhereTheyMust) {
  MailStore s;
  const auto acc = s.add_account("me@x", true);
  const std::string a = std::to_string(acc);
  // The groups share position 0, so their names decide the order: Alpha, Beta, Zeta. The capital G
  // in the second group's system word keeps it from being recognised, and it reads as an ordinary
  // group.
  s.exec("INSERT INTO label_group(id, account_id, name, exclusive, system, position) VALUES"
         " (1, " + a + ", 'Zeta', 0, NULL, 0), (2, " + a + ", 'Alpha', 1, 'Gmail_categories', 0),"
         " (3, " + a + ", 'Beta', 1, 'gmail_categories', 0)");
  // Label 4 is waiting to be deleted and label 5 has an unknown scope. Labels 1 and 2 share a
  // name, and label 5 alone has position 1, which puts it last in the catalog despite its name.
  s.exec("INSERT INTO label(id, account_id, scope, name, colour, group_id, position, pending) VALUES"
         " (1, " + a + ", 'local', 'same', 'red', 1, 0, NULL),"
         " (2, " + a + ", 'server', 'same', 'nope', NULL, 0, NULL),"
         " (3, " + a + ", 'system', 'Updates', 'sky', 3, 0, NULL),"
         " (4, " + a + ", 'server', 'Gone', 'red', NULL, 0, 'delete'),"
         " (5, " + a + ", 'weird', 'alpha', 'mint', NULL, 1, NULL)");

  auto catalog = s.read([&](db::Connection& c) { return queries::label_catalog_rows(c, acc); });
  ASSERT_TRUE(catalog) << catalog.error().message;
  // Names compare byte for byte here: "Updates" sorts before "same".
  EXPECT_EQ(ids_of(catalog->labels), (std::vector<std::int64_t>{3, 1, 2, 5}));
  EXPECT_EQ(catalog->labels[1], (LabelRow{1, "same", LabelColour::red, LabelScope::local, 1}));
  // The unknown colour word 'nope' reads as grey, and below the unknown scope reads as system;
  // neither fails the catalog.
  EXPECT_EQ(catalog->labels[2].colour, LabelColour::grey);
  EXPECT_EQ(catalog->labels[3].scope, LabelScope::system);
  EXPECT_EQ(ids_of(catalog->groups), (std::vector<std::int64_t>{2, 3, 1}));
  EXPECT_EQ(catalog->groups[0].system, std::nullopt);
  EXPECT_EQ(catalog->groups[1].system, SystemGroup::GmailCategories);

  auto picker = s.read([&](db::Connection& c) { return queries::picker_label_rows(c, acc, std::nullopt); });
  ASSERT_TRUE(picker);
  // 'weird' scope is not the word 'system', so the picker keeps it; names compare without case.
  EXPECT_EQ(ids_of(*picker), (std::vector<std::int64_t>{5, 1, 2}));
  // The picker passes on the stored colour word as text, where the catalog turns it into a
  // LabelColour.
  EXPECT_EQ((*picker)[0].colour, "mint");
  // Passing 1 takes label 1 out of the list, while std::nullopt above leaves nothing out.
  auto without = s.read([&](db::Connection& c) { return queries::picker_label_rows(c, acc, std::int64_t{1}); });
  ASSERT_TRUE(without);
  EXPECT_EQ(ids_of(*without), (std::vector<std::int64_t>{5, 2}));

  // Label 1 has three threads of which two are unread. Label 2 has one, already read, and still
  // gets a row with a count of 0.
  s.exec("INSERT INTO thread_label(label_id, last_msg_at, thread_id, unread) VALUES"
         " (1, 10, 100, 1), (1, 11, 101, 1), (1, 12, 102, 0), (2, 10, 100, 0)");
  auto sidebar = s.read([&](db::Connection& c) { return queries::sidebar_label_rows(c, acc); });
  ASSERT_TRUE(sidebar);
  // Label 5 comes last here although the picker puts it first, so the two lists do not share a
  // sort order.
  ASSERT_EQ(ids_of(*sidebar), (std::vector<std::int64_t>{1, 2, 5}));
  EXPECT_EQ((*sidebar)[0].unread_threads, 2u);
  EXPECT_EQ((*sidebar)[1].unread_threads, 0u);

  // Label 1 is local and label 2 is not. An id that matches no label gives false and not an error,
  // so a caller cannot tell it from a label of another scope.
  for (auto [label, want] : {std::pair{1, true}, std::pair{2, false}, std::pair{99, false}}) {
    auto local = s.read([&](db::Connection& c) { return queries::label_has_scope(c, label); });
    ASSERT_TRUE(local);
    EXPECT_EQ(*local, want) << label;
  }
}

TEST(ContainerReads, LabelUsageCountsMessagesAndDistinctThreads) {
  MailStore s;
  const auto acc = s.add_account("me@x", true);
  s.add_container(acc, "INBOX", "inbox");
  for (const char* id : {"m1", "m2", "m3"}) {
    auto r = s.write([&](WriteTx& tx) -> Status {
      // insert_message needs a set to report touched threads in; this test has no use for it.
      std::set<std::int64_t> touched;
      auto ins = threading::insert_message(tx, acc, true, ThreadHint::None,
                                           mail_testing::message(id, 1000, std::string("Subject ") + id), touched);
      if (!ins) return std::unexpected(ins.error());
      return {};
    });
    ASSERT_TRUE(r) << r.error().message;
  }
  // The messages arrive in separate threads. Moving m2 into the thread of m1 makes the number of
  // messages and the number of threads differ.
  s.exec("UPDATE message SET thread_id = (SELECT thread_id FROM message WHERE remote_id = 'm1') WHERE remote_id = 'm2'");
  const auto same_thread = s.add_label(acc, "local", std::nullopt, "Same thread");
  const auto two_threads = s.add_label(acc, "local", std::nullopt, "Two threads");
  s.add_label(acc, "local", std::nullopt, "Unused");
  const auto deleted = s.add_label(acc, "server", "gone", "Deleted");
  s.exec("UPDATE label SET pending = 'delete' WHERE id = " + std::to_string(deleted));
  // Finds the message by its remote id. A name that matches nothing would insert no row and raise
  // no error, so a typing mistake shows up only in the counts.
  const auto add = [&](std::int64_t label, const char* remote) {
    s.exec("INSERT INTO message_label(message_id, label_id) SELECT id, " + std::to_string(label) +
           " FROM message WHERE remote_id = '" + remote + "'");
  };
  add(same_thread, "m1");
  add(same_thread, "m2");
  add(two_threads, "m1");
  add(two_threads, "m3");
  add(deleted, "m3");
  auto usage = s.read([&](db::Connection& c) { return queries::label_usage(c, acc); });
  ASSERT_TRUE(usage) << usage.error().message;
  // The first label is on m1 and m2, two messages in one thread; the second is on m1 and m3, in
  // two threads. "Unused" has no row at all, and the label pending deletion is left out although
  // m3 carries it.
  EXPECT_EQ(*usage, (std::vector<LabelUsageRow>{{same_thread, 2, 1}, {two_threads, 2, 2}}));
}

}  // namespace
}  // namespace velmorant

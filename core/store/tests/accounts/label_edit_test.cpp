/*
 * Checks the lookups and guards that stand in front of a label edit, then the queueing of label
 * operations and the deletion of a label's rows. The guards run in read transactions and answer
 * with an error, either an invalid argument with a text for the user or not found. Queueing and
 * deletion run in write transactions and leave their marks in the transaction or in
 * db_.last_changes. Groups are set up with plain SQL, so a test can build states such as a
 * provider's group directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "velmorant/store/accounts/label_edit.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::message;

constexpr std::int64_t kT0 = 1'690'000'000'000;

TEST(CleanLabelName, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    const char* name;
    std::string_view typed;
    // No value means the name must be refused, as happens when trimming leaves nothing of it.
    std::optional<std::string> want;
  };
  // White space here goes beyond ASCII: the no-break space, next line and ideographic space are
  // trimmed as well. Only the ends are touched, so "Tax  2024" keeps its two inner spaces.
  const Case cases[] = {
      {"spaces and a tab", "  Receipts\t", "Receipts"},
      {"inner spaces stay", " Tax  2024 ", "Tax  2024"},
      {"only spaces and tabs", " \t  ", std::nullopt},
      {"one no-break space", "\u00a0", std::nullopt},
      {"next line and ideographic space", "\u0085Work\u3000", "Work"},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = labels::clean_label_name(c.typed);
    if (c.want) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), CoreError::invalid_argument("a label needs a name")) << c.name;
    }
  }
}

class LabelEdit : public MailFixture {
 protected:
  // Account 0 stands for the fixture's account. A system name makes the group one of the
  // provider's; without it the column is NULL and the group is the user's.
  std::int64_t add_group(const std::string& name, bool exclusive, std::optional<std::string> system = std::nullopt,
                         std::int64_t account = 0) {
    db_.exec("INSERT INTO label_group(account_id, name, exclusive, system) VALUES (" +
             std::to_string(account ? account : account_) + ", '" + name + "', " + (exclusive ? "1" : "0") + ", " +
             (system ? "'" + *system + "'" : "NULL") + ")");
    // The highest id is the row just inserted, as these tests delete no groups.
    return *db_.int_of("SELECT max(id) FROM label_group");
  }
  void put_in_group(std::int64_t label, std::int64_t group) {
    db_.exec("UPDATE label SET group_id = " + std::to_string(group) + " WHERE id = " + std::to_string(label));
  }
  template <class Op>
  auto read(Op op) {
    return db_.read(op);
  }
};

TEST_F(LabelEdit, NamesClashIgnoringAsciiCaseExceptWithSystemLabelsAndItself) {
  const auto work = db_.add_label(account_, "server", "W1", "Work");
  db_.add_label(account_, "system", "INBOX", "INBOX");
  db_.add_label(account_, "local", std::nullopt, "Été");
  struct Case {
    const char* name;
    std::string candidate;
    // The id of the label being renamed, which may keep its own name or change only its case.
    std::optional<std::int64_t> leave_out;
    bool free;
  };
  // Case is folded for ASCII letters only: "work" clashes with "Work", but "été" doesn't clash
  // with "Été". A system label's name doesn't block a user's label.
  const Case cases[] = {
      {"ASCII case differs", "work", std::nullopt, false},
      {"only a system label has it", "Inbox", std::nullopt, true},
      {"renaming a label to itself in another case", "WORK", work, true},
      {"non-ASCII case differs", "été", std::nullopt, true},
      {"exact local name", "Été", std::nullopt, false},
  };
  for (const Case& c : cases) {
    auto got = read([&](db::Connection& conn) { return labels::check_name_free(conn, account_, c.candidate, c.leave_out); });
    EXPECT_EQ(got.has_value(), c.free) << c.name;
    // The second condition keeps error() from being read on a success, which the check above has
    // already reported.
    if (!c.free && !got) {
      // The message quotes the name as it was typed, "work", and not the spelling of the label
      // that holds it.
      EXPECT_EQ(got.error(), CoreError::invalid_argument("there's already a label called \u201c" + c.candidate + "\u201d"))
          << c.name;
    }
  }
}

TEST_F(LabelEdit, LabelInfoHidesLabelsBeingDeleted) {
  const auto work = db_.add_label(account_, "server", "W1", "Work");
  // The scope text is one the store doesn't know and is expected to read back as system.
  const auto odd = db_.add_label(account_, "weird", std::nullopt, "Odd");
  db_.exec("UPDATE label SET colour = 'mint' WHERE id = " + std::to_string(work));
  auto info = read([&](db::Connection& conn) { return labels::label_info(conn, work); });
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (LabelFacts{account_, LabelScope::server, "Work", "mint"}));
  auto weird = read([&](db::Connection& conn) { return labels::label_info(conn, odd); });
  ASSERT_TRUE(weird);
  EXPECT_EQ(weird->scope, LabelScope::system);

  db_.exec("UPDATE label SET pending = 'delete' WHERE id = " + std::to_string(work));
  // One label is being deleted and the other id has no row. Both give not found, so a caller can't
  // tell them apart.
  for (std::int64_t id : {work, odd + 100}) {
    auto gone = read([&](db::Connection& conn) { return labels::label_info(conn, id); });
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().is_not_found());
  }
}

TEST_F(LabelEdit, ExclusiveGroupsGiveTheOtherLabelsToTakeOff) {
  const auto group = add_group("Status", true);
  const auto c = db_.add_label(account_, "local", std::nullopt, "C");
  const auto a = db_.add_label(account_, "local", std::nullopt, "A");
  const auto b = db_.add_label(account_, "server", "B1", "B");
  const auto loose = db_.add_label(account_, "local", std::nullopt, "Loose");
  const auto sys = db_.add_label(account_, "system", "CATEGORY_SOCIAL", "Social");
  // The group mixes local and server labels, as exclusiveness goes by group and not by scope.
  for (auto id : {a, b, c}) put_in_group(id, group);

  auto siblings = [&](std::int64_t label, std::int64_t account) {
    return read([&](db::Connection& conn) { return labels::label_scope_and_group(conn, account, label); });
  };
  // The label asked about is left out of its own result: for b that gives c and a. A label with no
  // group, or in a group that isn't exclusive, gives an empty set and no error.
  EXPECT_EQ(siblings(b, account_), (std::set<std::int64_t>{c, a}));
  EXPECT_EQ(siblings(loose, account_), std::set<std::int64_t>{});
  db_.exec("UPDATE label_group SET exclusive = 0 WHERE id = " + std::to_string(group));
  EXPECT_EQ(siblings(b, account_), std::set<std::int64_t>{});

  auto managed = siblings(sys, account_);
  ASSERT_FALSE(managed);
  EXPECT_EQ(managed.error(), CoreError::invalid_argument("this label is managed by the provider"));
  const auto other = db_.add_account("other@example.com", true);
  // A label of one account asked for through another counts as not found, so its existence isn't
  // revealed by a different error.
  auto foreign = siblings(a, other);
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(foreign.error().is_not_found());
}

TEST_F(LabelEdit, OnlyTheUsersOwnGroupsMayBeEdited) {
  const auto mine = add_group("Mine", true);
  const auto provider = add_group("Gmail categories", true, "gmail_categories");
  const auto other_account = db_.add_account("other@example.com", true);
  const auto theirs = add_group("Theirs", false, std::nullopt, other_account);

  auto check = [&](std::int64_t account, std::int64_t group) {
    return read([&](db::Connection& conn) { return labels::group_system(conn, account, group); });
  };
  // This lookup starts from the group alone and gives back its account, where the one above is
  // told the account and checks that the group belongs to it.
  auto owner = [&](std::int64_t group) {
    return read([&](db::Connection& conn) { return labels::group_account_and_system(conn, group); });
  };
  EXPECT_TRUE(check(account_, mine));
  EXPECT_EQ(check(account_, provider).error(), CoreError::invalid_argument("this group is managed by the provider"));
  EXPECT_TRUE(check(account_, theirs).error().is_not_found());
  EXPECT_EQ(owner(mine), account_);
  EXPECT_EQ(owner(theirs), other_account);
  EXPECT_EQ(owner(provider).error(), CoreError::invalid_argument("this group is managed by the provider"));
  EXPECT_TRUE(owner(theirs + 100).error().is_not_found());
}

TEST_F(LabelEdit, QueuedLabelOperationIsDueNowWithoutTargets) {
  auto queued = db_.write([&](WriteTx& tx) -> Status {
    // Fixing the transaction's time makes the expected not_before exactly 1234, which means due at
    // once.
    tx.now = 1234;
    if (auto ok = outbox::enqueue_label_op(tx, account_, LabelOp{LabelOp::Recolour{3, "grey"}}); !ok) return ok;
    // Checked between the two calls to show that the first operation alone sets the mark.
    if (!tx.outbox_changed) return store_error("outbox mark not set");
    return outbox::enqueue_label_op(tx, account_, LabelOp{LabelOp::Create{4}});
  });
  ASSERT_TRUE(queued) << queued.error().message;
  // The client id is random, so its shape is checked instead: length 32, and 0 from the GLOB when
  // it holds nothing but lower-case hex digits.
  const auto rows = db_.rows_of(
      "SELECT account_id, kind, targets, args, coalesce(inverse, 'NULL'), not_before, state, attempts,"
      " length(client_uuid), client_uuid GLOB '*[^0-9a-f]*' FROM pending_mutation ORDER BY id");
  const auto a = std::to_string(account_);
  // A recolour records the colour to go back to, while a creation has nothing earlier to record.
  // Neither has targets or an inverse.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      a + "|label_recolour|[]|{\"op\":\"recolour\",\"label\":3,\"before\":\"grey\"}|NULL|1234|queued|0|32|0",
                      a + "|label_create|[]|{\"op\":\"create\",\"label\":4}|NULL|1234|queued|0|32|0"}));
  EXPECT_EQ(count("SELECT count(DISTINCT client_uuid) FROM pending_mutation"), 2);
}

TEST_F(LabelEdit, DeletingALabelRefreshesEachOfItsThreads) {
  auto labelled = [&](const std::string& remote_id) {
    RemoteMessage m = message(remote_id, kT0, "subject " + remote_id);
    m.labels = {"L1", "L2"};
    return thread_of(insert(m).message_id);
  };
  const auto t1 = labelled("m1");
  const auto t2 = labelled("m2");
  const auto l1 = *db_.int_of("SELECT id FROM label WHERE remote_id = 'L1'");
  // Two threads with two labels each give 4; deleting L1 must bring the stored counts down to 2.
  ASSERT_EQ(count("SELECT sum(label_count) FROM thread"), 4);

  auto deleted = db_.write([&](WriteTx& tx) { return labels::delete_label_rows(tx, l1); });
  ASSERT_TRUE(deleted) << deleted.error().message;
  EXPECT_EQ(count("SELECT count(*) FROM label WHERE id = " + std::to_string(l1)), 0);
  EXPECT_EQ(count("SELECT count(*) FROM message_label WHERE label_id = " + std::to_string(l1)), 0);
  EXPECT_EQ(count("SELECT sum(label_count) FROM thread"), 2);
  // Both threads have to be reported, since each one showed the deleted label.
  EXPECT_TRUE(db_.last_changes.threads.contains(t1) && db_.last_changes.threads.contains(t2));
  EXPECT_EQ(db_.last_changes.label_accounts, (std::set<std::int64_t>{account_}));
  expect_index_consistent();

  // Deleting the same id again succeeds with an empty change set.
  auto again = db_.write([&](WriteTx& tx) { return labels::delete_label_rows(tx, l1); });
  ASSERT_TRUE(again);
  EXPECT_TRUE(db_.last_changes.empty());
}

}  // namespace
}  // namespace velmorant

/*
 * Checks how a provider's label listing is merged into the label table. Single labels go through
 * apply_label_catalog, removals through remove_label_by_remote_id, and a full listing through
 * drop_unlisted_labels, each in its own write transaction. The tests look at three results of a
 * write: the rows, the counts stored on threads, and the change set in db_.last_changes. A
 * repeated write is expected to leave that change set empty. The last test covers how stored
 * colour and scope names are read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "velmorant/store/accounts/label_catalog.hpp"

namespace velmorant {
namespace {

using mail_testing::MailFixture;
using mail_testing::message;

constexpr std::int64_t kT0 = 1'690'000'000'000;

// No colour means the provider gave none, which isn't the same as grey: a label listed again
// without one keeps the colour it has.
RemoteLabel remote(std::string id, std::string name, bool system = false, bool categories = false,
                   std::optional<LabelColour> colour = std::nullopt) {
  return RemoteLabel{std::move(id), std::move(name), system, categories, colour};
}

class LabelCatalog : public MailFixture {
 protected:
  std::int64_t apply(const RemoteLabel& label) {
    auto id = db_.write([&](WriteTx& tx) { return labels::apply_label_catalog(tx, account_, label); });
    // The streamed message is evaluated only when the check fails, so error() isn't read from a
    // successful result.
    EXPECT_TRUE(id) << id.error().message;
    return id.value_or(-1);
  }
  // Applies the label and gives how many rows the job changed.
  std::int64_t changes_applying(const RemoteLabel& label) {
    return rows_changed_by([&](WriteTx& tx) { return labels::apply_label_catalog(tx, account_, label); });
  }
  // Gives scope|name|colour|group|position. The coalesce is needed because joining a NULL with ||
  // makes the whole text NULL, and a label without a group would then read as "missing".
  std::string label_row(std::int64_t id) {
    return db_.text_of("SELECT scope || '|' || name || '|' || colour || '|' || coalesce(group_id, 'NULL') || '|' ||"
                       " position FROM label WHERE id = " + std::to_string(id))
        .value_or("missing");
  }
  // Labels are given by remote id and needn't exist beforehand: inserting the message creates the
  // ones the store doesn't know.
  std::int64_t labelled_thread(const std::string& remote_id, std::vector<std::string> labels) {
    RemoteMessage m = message(remote_id, kT0, "subject " + remote_id);
    m.labels = std::move(labels);
    return thread_of(insert(m).message_id);
  }
  // Reads the count stored on the thread row, not one worked out from the memberships, so it shows
  // whether the thread was refreshed.
  std::int64_t label_count(std::int64_t thread) {
    return count("SELECT label_count FROM thread WHERE id = " + std::to_string(thread));
  }
};

TEST_F(LabelCatalog, CategoriesShareOneExclusiveSystemGroup) {
  // A group of the user's own already holds position 0, so the categories group has to be placed
  // after it, at 1.
  db_.exec("INSERT INTO label_group(account_id, name, position) VALUES (" + std::to_string(account_) + ", 'Mine', 0)");
  const auto social = apply(remote("CATEGORY_SOCIAL", "Social", true, true));
  EXPECT_EQ(db_.last_changes.label_accounts, (std::set<std::int64_t>{account_}));
  const auto updates = apply(remote("CATEGORY_UPDATES", "Updates", true, true));
  // Two category labels give one group row, so the second label found the group the first one
  // made. A NULL in the system column marks the user's own group.
  EXPECT_EQ(db_.rows_of("SELECT name, exclusive, coalesce(system, 'NULL'), position FROM label_group ORDER BY id"),
            (std::vector<std::string>{"Mine|0|NULL|0", "Gmail categories|1|gmail_categories|1"}));
  const auto group = std::to_string(*db_.int_of("SELECT id FROM label_group WHERE system = 'gmail_categories'"));
  EXPECT_EQ(label_row(social), "system|Social|grey|" + group + "|0");
  EXPECT_EQ(label_row(updates), "system|Updates|grey|" + group + "|1");
}

TEST_F(LabelCatalog, RelistingFollowsTheProviderButKeepsTheStoresOwnPlacement) {
  const auto work = apply(remote("L1", "Work", false, false, LabelColour::red));
  const auto cat = apply(remote("CATEGORY_PROMOTIONS", "Promotions", true, true));
  EXPECT_EQ(label_row(work), "server|Work|red|NULL|0");

  // Unchanged: nothing is written and the account is not reported.
  EXPECT_EQ(changes_applying(remote("L1", "Work", false, false, LabelColour::red)), 0);
  EXPECT_TRUE(db_.last_changes.label_accounts.empty());
  // Listed without a colour: keeps red.
  EXPECT_EQ(changes_applying(remote("L1", "Work")), 0);

  // The user moves both into a group of their own and the server label to another position.
  db_.exec("INSERT INTO label_group(account_id, name, position) VALUES (" + std::to_string(account_) + ", 'Mine', 5)");
  const auto mine = std::to_string(*db_.int_of("SELECT id FROM label_group WHERE name = 'Mine'"));
  // There is no WHERE, so both labels move to the new group and to position 9.
  db_.exec("UPDATE label SET group_id = " + mine + ", position = 9");
  EXPECT_EQ(apply(remote("L1", "Office", false, false, LabelColour::sky)), work);  // renamed under its id
  // Name and colour follow the provider, while the group and position set in the store survive.
  EXPECT_EQ(label_row(work), "server|Office|sky|" + mine + "|9");
  EXPECT_EQ(db_.last_changes.label_accounts, (std::set<std::int64_t>{account_}));
  // A system label goes back to the categories group, or to none when no longer a category.
  apply(remote("CATEGORY_PROMOTIONS", "Promotions", true, true));
  const auto group = std::to_string(*db_.int_of("SELECT id FROM label_group WHERE system = 'gmail_categories'"));
  // Only the group is put back for a system label; position 9 stays, here and after it leaves the
  // categories below.
  EXPECT_EQ(label_row(cat), "system|Promotions|grey|" + group + "|9");
  apply(remote("CATEGORY_PROMOTIONS", "Promotions", true, false));
  EXPECT_EQ(label_row(cat), "system|Promotions|grey|NULL|9");
}

TEST_F(LabelCatalog, ChangingBetweenSystemAndServerRefreshesItsThreads) {
  const auto thread = labelled_thread("m1", {"IMPORTANT"});
  ASSERT_EQ(label_count(thread), 1);  // first met on a message: a server label named by its id
  apply(remote("IMPORTANT", "Important", true));
  // System labels aren't counted on a thread, so the change of scope alone takes the count from 1
  // to 0, with the membership still there. The switch back to server restores it.
  EXPECT_EQ(label_count(thread), 0);
  EXPECT_TRUE(db_.last_changes.threads.contains(thread));
  apply(remote("IMPORTANT", "Important", false));
  EXPECT_EQ(label_count(thread), 1);
  expect_index_consistent();
}

TEST_F(LabelCatalog, RemovingALabelDropsItsMembershipsAndRefreshesItsThreads) {
  const auto t1 = labelled_thread("m1", {"L1", "L2"});
  const auto t2 = labelled_thread("m2", {"L1"});
  // The counts below are checked for each thread, which would prove little if both messages had
  // landed in one.
  ASSERT_NE(t1, t2);
  auto removed = db_.write([&](WriteTx& tx) { return labels::remove_label_by_remote_id(tx, account_, "L1"); });
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(count("SELECT count(*) FROM label WHERE remote_id = 'L1'"), 0);
  // Three memberships existed, L1 and L2 on m1 and L1 on m2; the one left is L2 on m1.
  EXPECT_EQ(count("SELECT count(*) FROM message_label"), 1);
  EXPECT_EQ(label_count(t1), 1);
  EXPECT_EQ(label_count(t2), 0);
  EXPECT_EQ(db_.last_changes.label_accounts, (std::set<std::int64_t>{account_}));
  expect_index_consistent();

  // Removing a label that is already gone succeeds and reports no change.
  auto again = db_.write([&](WriteTx& tx) { return labels::remove_label_by_remote_id(tx, account_, "L1"); });
  ASSERT_TRUE(again);
  EXPECT_TRUE(db_.last_changes.empty());
}

// A listing of every label the provider has: the provider labels it leaves out go, unless a change
// of theirs is still on its way to the provider or mail still carries them.
TEST_F(LabelCatalog, AListingOfEveryLabelDropsTheProviderLabelsItLeavesOut) {
  // Rows marked carried or listed need a remote id, because the loop dereferences it for them. The
  // rows without one are a label still being created and a local label.
  struct Case {
    const char* name;
    const char* scope;
    std::optional<std::string> remote_id;
    const char* pending;  // the label's pending mark, or none
    bool carried;         // a message carries it
    bool change_queued;   // a rename of it is still to go
    bool listed;
    bool stays;
  };
  const Case cases[] = {
      {"listed", "server", "R1", nullptr, false, false, true, true},
      {"left out", "server", "R2", nullptr, false, false, false, false},
      {"left out, carried by mail", "server", "R3", nullptr, true, false, false, true},
      {"left out, its deletion on its way", "server", "R4", "delete", false, false, false, true},
      {"left out, its rename on its way", "server", "R5", nullptr, false, true, false, true},
      {"left out, its creation on its way", "server", std::nullopt, "create", false, false, false, true},
      {"local", "local", std::nullopt, nullptr, false, false, false, true},
      {"a system label left out", "system", "R8", nullptr, false, false, false, true},
  };
  std::vector<std::string> listed;
  std::vector<std::int64_t> ids;
  int n = 0;
  for (const Case& c : cases) {
    // The label is added before any message carries it, so the insert below finds this row by
    // remote id and doesn't make another.
    const std::int64_t id = db_.add_label(account_, c.scope, c.remote_id, c.name, n++);
    ids.push_back(id);
    if (c.pending != nullptr) {
      db_.exec("UPDATE label SET pending = '" + std::string(c.pending) + "' WHERE id = " + std::to_string(id));
    }
    if (c.carried) {
      RemoteMessage m = message("m" + std::to_string(id), kT0, "carried");
      m.labels = {*c.remote_id};
      insert(m);
    }
    if (c.change_queued) {
      // The queued rename is tied to its label only by the "label" number inside the JSON args;
      // targets is empty and the label's own pending mark stays unset.
      db_.exec("INSERT INTO pending_mutation(client_uuid, account_id, kind, targets, args, not_before) VALUES ('u" +
               std::to_string(id) + "', " + std::to_string(account_) + ", 'label_rename', '[]', '{\"op\":\"rename\",\"label\":" +
               std::to_string(id) + ",\"name\":\"New\",\"before\":\"Old\"}', 0)");
    }
    if (c.listed) listed.push_back(*c.remote_id);
  }
  auto dropped = db_.write([&](WriteTx& tx) { return labels::drop_unlisted_labels(tx, account_, listed); });
  ASSERT_TRUE(dropped) << dropped.error().message;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Of the eight labels only "left out" goes: it is a server label, not listed, on no message
    // and with no change waiting.
    EXPECT_EQ(count("SELECT count(*) FROM label WHERE id = " + std::to_string(ids[i])), cases[i].stays ? 1 : 0);
  }
  EXPECT_EQ(db_.last_changes.label_accounts, (std::set<std::int64_t>{account_}));
  expect_index_consistent();

  // Listed again as it is: nothing more goes.
  auto again = db_.write([&](WriteTx& tx) { return labels::drop_unlisted_labels(tx, account_, listed); });
  ASSERT_TRUE(again);
  EXPECT_TRUE(db_.last_changes.empty());
}

TEST(MailNames, StoredColoursAndScopesReadWithoutFailing) {
  // Names match in exact case and an unknown one falls back instead of failing: "Red" gives grey,
  // and "Server" gives system, the scope whose labels the user can't edit.
  EXPECT_EQ(label_colour_from_name("slate"), LabelColour::slate);
  EXPECT_EQ(label_colour_from_name("Red"), LabelColour::grey);
  EXPECT_EQ(label_colour_name(LabelColour::indigo), "indigo");
  EXPECT_EQ(label_scope_from_name("local"), LabelScope::local);
  EXPECT_EQ(label_scope_from_name("Server"), LabelScope::system);
}

}  // namespace
}  // namespace velmorant

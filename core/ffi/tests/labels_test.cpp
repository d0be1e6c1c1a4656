#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/accounts_setup.hpp"
#include "support/core_fixture.hpp"
#include "velmorant/ffi/core.hpp"
#include "velmorant/store/changes/waiting_writes.hpp"

namespace velmorant {
namespace {

using core_testing::AccountSetup;
using core_testing::add_account;
using core_testing::CoreFixture;
using core_testing::exec;

void expect_refused(const Status& done, CoreError::Kind kind, std::string_view text = {}) {
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, kind) << done.error().message;
  EXPECT_EQ(done.error().message, text);
}

template <class T>
void expect_refused(const Result<T>& done, CoreError::Kind kind, std::string_view text = {}) {
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, kind) << done.error().message;
  EXPECT_EQ(done.error().message, text);
}

class CoreLabels : public CoreFixture {
 protected:
  std::int64_t label(std::int64_t account, std::string_view name, LabelScope scope = LabelScope::local) {
    auto id = core_->create_label(account, name, LabelColour::red, scope, std::nullopt);
    EXPECT_TRUE(id) << (id ? "" : id.error().message);
    return id ? *id : 0;
  }
  std::int64_t queued(std::string_view kind) {
    return count("SELECT count(*) FROM pending_mutation WHERE kind = '" + std::string(kind) + "'");
  }
  std::int64_t queued_total() { return count("SELECT count(*) FROM pending_mutation"); }
};

TEST_F(CoreLabels, NamesAreTrimmedAndClashesFoldOnlyAsciiCase) {
  const auto account = add_account(*core_, {});
  const auto work = label(account, "  work \t");
  EXPECT_EQ(count("SELECT count(*) FROM label WHERE name = 'work' AND id = " + std::to_string(work)), 1);

  expect_refused(core_->create_label(account, "Work", LabelColour::red, LabelScope::local, std::nullopt),
                 CoreError::Kind::InvalidArgument, "there's already a label called “Work”");
  expect_refused(core_->create_label(account, " \u00a0 ", LabelColour::red, LabelScope::local, std::nullopt),
                 CoreError::Kind::InvalidArgument, "a label needs a name");
  expect_refused(core_->create_label(account, "Mine", LabelColour::red, LabelScope::system, std::nullopt),
                 CoreError::Kind::InvalidArgument, "only the provider makes its own labels");
  expect_refused(core_->create_label(account + 99, "Mine", LabelColour::red, LabelScope::local, std::nullopt),
                 CoreError::Kind::NotFound);
  // Non-ASCII letters differ by case: two names.
  label(account, "Équipe");
  label(account, "équipe");
  // Another account's names are its own.
  const auto other = add_account(*core_, {.email = "other@example.org"});
  label(other, "WORK");
}

TEST_F(CoreLabels, AServerLabelIsStoredAndQueuedAsTheAccountsCatalogueAllows) {
  struct Case {
    const char* name;
    LabelCatalog catalog;
    bool remote_is_name;
    bool pending;
  };
  const Case cases[] = {
      {"full", LabelCatalog::Full, false, true},
      {"fixed names", LabelCatalog::FixedNames, true, true},
      {"messages only", LabelCatalog::MessagesOnly, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto account = add_account(*core_, {.email = std::string(c.name) + "@example.org", .catalog = c.catalog});
    const auto before = queued("label_create");
    const auto id = label(account, "Projects", LabelScope::server);
    const std::string row = " FROM label WHERE id = " + std::to_string(id);
    EXPECT_EQ(count("SELECT remote_id IS 'Projects'" + row), c.remote_is_name ? 1 : 0);
    EXPECT_EQ(count("SELECT remote_id IS NULL" + row), c.remote_is_name ? 0 : 1);
    EXPECT_EQ(count("SELECT pending IS 'create'" + row), c.pending ? 1 : 0);
    EXPECT_EQ(queued("label_create") - before, c.pending ? 1 : 0);
  }
  // A local label is never queued, whatever the catalogue.
  const auto before = queued_total();
  label(add_account(*core_, {.email = "local@example.org"}), "Mine");
  EXPECT_EQ(queued_total(), before);
}

TEST_F(CoreLabels, RenamingAndRecolouringWriteOnlyRealChanges) {
  const auto full = add_account(*core_, {});
  const auto work = label(full, "work", LabelScope::server);
  const auto start = queued_total();

  // Same name (spaces around it) and same colour: nothing queued.
  ASSERT_TRUE(core_->rename_label(work, "  work  "));
  ASSERT_TRUE(core_->recolour_label(work, LabelColour::red));
  EXPECT_EQ(queued_total(), start);

  // The label itself is left out of the name rule: work to Work is a rename.
  ASSERT_TRUE(core_->rename_label(work, "Work"));
  EXPECT_EQ(count("SELECT count(*) FROM pending_mutation WHERE kind = 'label_rename' AND "
                  "json_extract(args, '$.before') = 'work' AND json_extract(args, '$.label') = " +
                  std::to_string(work)),
            1);
  ASSERT_TRUE(core_->recolour_label(work, LabelColour::sky));
  EXPECT_EQ(count("SELECT count(*) FROM pending_mutation WHERE kind = 'label_recolour' AND "
                  "json_extract(args, '$.before') = 'red'"),
            1);
  EXPECT_EQ(count("SELECT colour = 'sky' AND name = 'Work' FROM label WHERE id = " + std::to_string(work)), 1);

  const auto other = label(full, "Other");
  expect_refused(core_->rename_label(other, "WORK"), CoreError::Kind::InvalidArgument,
                 "there's already a label called “WORK”");
  expect_refused(core_->rename_label(other, ""), CoreError::Kind::InvalidArgument, "a label needs a name");
  expect_refused(core_->rename_label(other + 100, "x"), CoreError::Kind::NotFound);

  // Where the provider knows labels by name, a server label cannot be renamed; a recolour is
  // queued only where the provider keeps colours.
  const auto fixed = add_account(*core_, {.email = "fixed@example.org", .catalog = LabelCatalog::FixedNames});
  const auto named = label(fixed, "Named", LabelScope::server);
  expect_refused(core_->rename_label(named, "Renamed"), CoreError::Kind::InvalidArgument,
                 "this account can't rename a label: create a new one and delete this one");
  const auto bare = add_account(*core_, {.email = "bare@example.org", .catalog = LabelCatalog::MessagesOnly});
  const auto plain = label(bare, "Plain", LabelScope::server);
  const auto before = queued("label_recolour");
  ASSERT_TRUE(core_->recolour_label(plain, LabelColour::green));
  ASSERT_TRUE(core_->recolour_label(named, LabelColour::green));
  EXPECT_EQ(queued("label_recolour") - before, 1);
}

TEST_F(CoreLabels, ProviderLabelsAndGroupsAreRefused) {
  const auto account = add_account(*core_, {});
  const auto system_label = exec(*core_,
                                 "INSERT INTO label(account_id, scope, remote_id, name, colour) "
                                 "VALUES (?1, 'system', 'IMPORTANT', 'Important', 'red')",
                                 account);
  const auto system_group = exec(*core_,
                                 "INSERT INTO label_group(account_id, name, exclusive, system) "
                                 "VALUES (?1, 'Categories', 1, 'gmail_categories')",
                                 account);
  const std::string label_text = "this label is managed by the provider";
  const std::string group_text = "this group is managed by the provider";
  expect_refused(core_->rename_label(system_label, "Mine"), CoreError::Kind::InvalidArgument, label_text);
  expect_refused(core_->recolour_label(system_label, LabelColour::sky), CoreError::Kind::InvalidArgument, label_text);
  expect_refused(core_->delete_label(system_label), CoreError::Kind::InvalidArgument, label_text);
  expect_refused(core_->set_label_group(system_label, std::nullopt), CoreError::Kind::InvalidArgument, label_text);

  const auto mine = label(account, "Mine");
  expect_refused(core_->set_label_group(mine, system_group), CoreError::Kind::InvalidArgument, group_text);
  expect_refused(core_->create_label(account, "New", LabelColour::red, LabelScope::local, system_group),
                 CoreError::Kind::InvalidArgument, group_text);
  expect_refused(core_->rename_label_group(system_group, "Tabs"), CoreError::Kind::InvalidArgument, group_text);
  expect_refused(core_->delete_label_group(system_group), CoreError::Kind::InvalidArgument, group_text);
  expect_refused(core_->set_label_group_exclusive(system_group, false), CoreError::Kind::InvalidArgument,
                 group_text);
  // The system group's name is taken all the same.
  expect_refused(core_->create_label_group(account, "categories", false), CoreError::Kind::InvalidArgument,
                 "there's already a group called “categories”");
}

TEST_F(CoreLabels, ADeletedServerLabelKeepsItsNameUntilTheProviderHasDeletedIt) {
  const auto account = add_account(*core_, {.catalog = LabelCatalog::MessagesOnly});
  const auto server = label(account, "Old", LabelScope::server);
  const auto local = label(account, "Mine");
  const auto before = queued_total();

  ASSERT_TRUE(core_->delete_label(server));
  // No thread carries it: only the deletion is queued.
  EXPECT_EQ(queued_total() - before, 1);
  EXPECT_EQ(queued("label_delete"), 1);
  expect_refused(core_->create_label(account, "old", LabelColour::red, LabelScope::local, std::nullopt),
                 CoreError::Kind::InvalidArgument, "there's already a label called “old”");
  expect_refused(core_->rename_label(server, "Older"), CoreError::Kind::NotFound);
  expect_refused(core_->delete_label(server), CoreError::Kind::NotFound);

  ASSERT_TRUE(core_->delete_label(local));
  EXPECT_EQ(count("SELECT count(*) FROM label WHERE id = " + std::to_string(local)), 0);
  label(account, "mine");

  auto list = core_->labels(account);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->labels.size(), 1u);
  EXPECT_EQ(list->labels[0].name, "mine");
}

TEST_F(CoreLabels, DeletingALabelOnThreadsTakesItOffBeforeTheCallReturns) {
  const auto account = seed_demo();
  const auto local = label(account, "Follow up");
  // Put the local label on two threads of the demo.
  const auto first = count("SELECT min(id) FROM thread");
  const std::vector<std::int64_t> two{first, count("SELECT min(id) FROM thread WHERE id > " + std::to_string(first))};
  ASSERT_TRUE(store::set_label(store(), two, local, true));
  auto uses = core_->label_uses({two[0], two[1], two[0]});
  ASSERT_TRUE(uses);
  const auto carried = std::ranges::find(*uses, local, &LabelUse::label);
  ASSERT_NE(carried, uses->end());
  EXPECT_EQ(carried->threads, 3u);
  EXPECT_TRUE(std::ranges::is_sorted(*uses, {}, &LabelUse::label));

  ASSERT_TRUE(core_->delete_label(local));
  EXPECT_EQ(count("SELECT count(*) FROM message_label WHERE label_id = " + std::to_string(local)), 0);
  EXPECT_EQ(count("SELECT count(*) FROM thread_label WHERE label_id = " + std::to_string(local)), 0);
  auto after = core_->thread_labels(two[0]);
  ASSERT_TRUE(after);
  EXPECT_EQ(std::ranges::count(*after, local), 0);
}

TEST_F(CoreLabels, GroupsHoldLabelsWithoutChangingThreads) {
  const auto account = add_account(*core_, {});
  expect_refused(core_->create_label_group(account, "   ", true), CoreError::Kind::InvalidArgument,
                 "a label needs a name");
  auto group = core_->create_label_group(account, " Status ", true);
  ASSERT_TRUE(group) << group.error().message;
  expect_refused(core_->create_label_group(account, "STATUS", false), CoreError::Kind::InvalidArgument,
                 "there's already a group called “STATUS”");
  ASSERT_TRUE(core_->rename_label_group(*group, "status"));
  ASSERT_TRUE(core_->rename_label_group(*group, "status"));

  const auto a = label(account, "Waiting");
  auto b = core_->create_label(account, "Done", LabelColour::green, LabelScope::local, *group);
  ASSERT_TRUE(b);
  ASSERT_TRUE(core_->set_label_group(a, *group));
  ASSERT_TRUE(core_->set_label_group_exclusive(*group, false));
  ASSERT_TRUE(core_->set_label_group_exclusive(*group, true));

  auto list = core_->labels(account);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->groups.size(), 1u);
  EXPECT_EQ(list->groups[0], (LabelGroupInfo{*group, "status", true, std::nullopt}));
  ASSERT_EQ(list->labels.size(), 2u);
  EXPECT_EQ(list->labels[0], (LabelInfo{a, "Waiting", LabelColour::red, LabelScope::local, *group}));
  EXPECT_EQ(list->labels[1], (LabelInfo{*b, "Done", LabelColour::green, LabelScope::local, *group}));

  // A group of another account is not there for this label.
  const auto other = add_account(*core_, {.email = "other@example.org"});
  auto foreign = core_->create_label_group(other, "Theirs", false);
  ASSERT_TRUE(foreign);
  expect_refused(core_->set_label_group(a, *foreign), CoreError::Kind::NotFound);
  expect_refused(core_->create_label(account, "X", LabelColour::red, LabelScope::local, *foreign),
                 CoreError::Kind::NotFound);

  ASSERT_TRUE(core_->delete_label_group(*group));
  list = core_->labels(account);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->groups.empty());
  ASSERT_EQ(list->labels.size(), 2u);
  EXPECT_EQ(list->labels[0].group_id, std::nullopt);
  EXPECT_EQ(list->labels[1].group_id, std::nullopt);
  expect_refused(core_->rename_label_group(*group, "again"), CoreError::Kind::NotFound);
  EXPECT_EQ(queued_total(), 0);
}

TEST_F(CoreLabels, ReadsOfLabelsNobodyCarries) {
  const auto account = add_account(*core_, {});
  label(account, "Unused");
  auto usage = core_->label_usage(account);
  ASSERT_TRUE(usage);
  EXPECT_TRUE(usage->empty());
  auto uses = core_->label_uses({});
  ASSERT_TRUE(uses);
  EXPECT_TRUE(uses->empty());
  auto none = core_->thread_labels(12345);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto sidebar = core_->sidebar_labels(account);
  ASSERT_TRUE(sidebar);
  ASSERT_EQ(sidebar->size(), 1u);
  EXPECT_EQ((*sidebar)[0].unread_threads, 0u);
}

TEST_F(CoreLabels, TheDemoMailboxsLabelsAreCountedPerMessageAndThread) {
  const auto account = seed_demo();
  auto usage = core_->label_usage(account);
  ASSERT_TRUE(usage);
  ASSERT_FALSE(usage->empty());
  for (const LabelUsage& u : *usage) {
    const auto id = std::to_string(u.label_id);
    EXPECT_EQ(u.messages, count("SELECT count(*) FROM message_label WHERE label_id = " + id));
    EXPECT_EQ(u.threads, count("SELECT count(DISTINCT m.thread_id) FROM message_label ml JOIN message m ON "
                               "m.id = ml.message_id WHERE ml.label_id = " + id));
    EXPECT_GE(u.threads, 1u);
  }
}

}  // namespace
}  // namespace velmorant

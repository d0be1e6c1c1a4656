#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/accounts_setup.hpp"
#include "support/core_fixture.hpp"
#include "velmorant/ffi/core.hpp"

namespace velmorant {
namespace {

using core_testing::AccountSetup;
using core_testing::add_account;
using core_testing::add_folder;
using core_testing::CoreFixture;
using core_testing::exec;

using CoreFolders = CoreFixture;

std::vector<std::string> names_of(const std::vector<MoveDestination>& entries) {
  std::vector<std::string> out;
  for (const MoveDestination& e : entries) out.push_back(e.name + (e.recent ? "*" : ""));
  return out;
}

TEST_F(CoreFolders, TheFolderListPutsRoleFoldersFirstInRoleOrder) {
  const auto account = seed_demo();
  auto folders = core_->containers(account);
  ASSERT_TRUE(folders) << folders.error().message;
  std::vector<std::string> names;
  for (const ContainerInfo& f : *folders) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Inbox", "Snoozed", "Drafts", "Sent", "Archive", "Junk", "Trash",
                                             "Clients", "Receipts", "Travel"}));
  EXPECT_EQ((*folders)[0].role, ContainerRole::inbox);
  EXPECT_EQ((*folders)[7].role, std::nullopt);
  EXPECT_GT((*folders)[0].total_threads, 0u);
}

TEST_F(CoreFolders, CreatingAFolderChecksItsNameAmongTopLevelFolders) {
  const auto account = add_account(*core_, {});
  const auto inbox = add_folder(*core_, account, "Inbox", "inbox");
  add_folder(*core_, account, "Nested", std::nullopt, inbox);

  struct Case {
    const char* name;
    CoreError::Kind kind;
    const char* text;
  };
  const Case refused[] = {
      {"inbox", CoreError::Kind::InvalidArgument, "a folder with that name is already there"},
      {" \t ", CoreError::Kind::InvalidArgument, "a folder needs a name"},
  };
  for (const Case& c : refused) {
    auto made = core_->create_folder(account, c.name);
    ASSERT_FALSE(made) << c.name;
    EXPECT_EQ(made.error().kind, c.kind);
    EXPECT_EQ(made.error().message, c.text);
  }
  EXPECT_EQ(count("SELECT count(*) FROM pending_mutation"), 0);

  // A sub-folder elsewhere does not take the name.
  auto made = core_->create_folder(account, "  nested ");
  ASSERT_TRUE(made) << made.error().message;
  const std::string row = " FROM container WHERE id = " + std::to_string(*made);
  EXPECT_EQ(count("SELECT name = 'nested' AND parent_id IS NULL AND role IS NULL AND pending = 'create'" + row), 1);
  EXPECT_EQ(count("SELECT remote_id GLOB 'local:" + std::string(32, '?') + "' AND length(remote_id) = 38" + row), 1);
  EXPECT_EQ(count("SELECT count(*) FROM pending_mutation WHERE kind = 'folder_create' AND targets = '[]'"), 1);
  auto listed = core_->containers(account);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->back().id, *made);
}

TEST_F(CoreFolders, AnAccountThatCannotCreateFoldersWritesNothing) {
  const auto account = add_account(*core_, {.create_folders = false});
  auto made = core_->create_folder(account, "Projects");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind, CoreError::Kind::NotConfigured);
  EXPECT_EQ(made.error().message, "creating folders");
  EXPECT_EQ(count("SELECT count(*) FROM container"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM pending_mutation"), 0);

  auto unknown = core_->create_folder(account + 5, "Projects");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, CoreError::Kind::NotFound);
}

TEST_F(CoreFolders, OpeningAFolderTurnsItsSyncOn) {
  const auto account = add_account(*core_, {});
  const auto folder = add_folder(*core_, account, "Projects");
  ASSERT_TRUE(core_->open_folder(folder));
  EXPECT_EQ(count("SELECT sync_enabled FROM container WHERE id = " + std::to_string(folder)), 1);
  EXPECT_TRUE(core_->open_folder(folder + 100));
}

TEST_F(CoreFolders, ThePickerWithoutFoldersOffersArchiveOnlyToMultiLabelAccounts) {
  const auto exclusive = add_account(*core_, {});
  const auto multi = add_account(*core_, {.email = "multi@example.org", .membership = Membership::Multi});
  auto none = core_->move_destinations(exclusive, std::nullopt, std::nullopt);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_TRUE(none->empty());

  auto label = core_->create_label(multi, "Team", LabelColour::mint, LabelScope::local, std::nullopt);
  ASSERT_TRUE(label);
  auto offered = core_->move_destinations(multi, std::nullopt, std::nullopt);
  ASSERT_TRUE(offered);
  ASSERT_EQ(offered->size(), 2u);
  EXPECT_EQ((*offered)[0], (MoveDestination{Destination{Destination::Role{ContainerRole::archive}}, "Archive",
                                            "Archive", ContainerRole::archive, false, std::nullopt}));
  EXPECT_EQ((*offered)[1], (MoveDestination{Destination{Destination::Label{*label}}, "Team", "Team", std::nullopt,
                                            false, LabelColour::mint}));
  // The label shown is not offered.
  offered = core_->move_destinations(multi, std::nullopt, *label);
  ASSERT_TRUE(offered);
  EXPECT_EQ(names_of(*offered), (std::vector<std::string>{"Archive"}));
}

TEST_F(CoreFolders, ThePickerOffersFiveRecentFoldersThenRolesThenTheRestByPath) {
  const auto account = add_account(*core_, {.membership = Membership::Multi});
  const auto inbox = add_folder(*core_, account, "Inbox", "inbox");
  add_folder(*core_, account, "Trash", "trash");
  add_folder(*core_, account, "Sent", "sent");
  std::vector<std::int64_t> used;
  for (const char* name : {"u1", "u2", "u3", "u4", "u5", "u6", "u7"}) used.push_back(add_folder(*core_, account, name));
  for (std::size_t i = 0; i < used.size(); ++i) {
    exec(*core_, "UPDATE container SET last_moved_at = ?1 WHERE id = ?2", static_cast<std::int64_t>(1000 + i), used[i]);
  }
  const auto b = add_folder(*core_, account, "b");
  add_folder(*core_, account, "A");
  add_folder(*core_, account, "c");
  add_folder(*core_, account, "inner", std::nullopt, b);
  auto team = core_->create_label(account, "Team", LabelColour::mint, LabelScope::local, std::nullopt);
  auto urgent = core_->create_label(account, "Urgent", LabelColour::red, LabelScope::local, std::nullopt);
  ASSERT_TRUE(team && urgent);
  exec(*core_, "UPDATE label SET last_moved_at = 5 WHERE id = ?1", *urgent);

  auto offered = core_->move_destinations(account, inbox, std::nullopt);
  ASSERT_TRUE(offered) << offered.error().message;
  // The recent label first, then the five newest folders, the roles (not the Inbox shown, never
  // Sent, Archive offered to a multi-label account), the rest by lower-cased path, other labels.
  EXPECT_EQ(names_of(*offered), (std::vector<std::string>{"Urgent*", "u7*", "u6*", "u5*", "u4*", "u3*", "Archive",
                                                          "Trash", "A", "b", "inner", "c", "u1", "u2", "Team"}));
  const auto inner = std::ranges::find(*offered, std::string("inner"), &MoveDestination::name);
  ASSERT_NE(inner, offered->end());
  EXPECT_EQ(inner->path, "b / inner");
}

TEST_F(CoreFolders, AParentLoopGivesAPathOfAtMost32Names) {
  const auto account = add_account(*core_, {});
  const auto a = add_folder(*core_, account, "a");
  const auto b = add_folder(*core_, account, "b", std::nullopt, a);
  exec(*core_, "UPDATE container SET parent_id = ?1 WHERE id = ?2", b, a);
  auto offered = core_->move_destinations(account, std::nullopt, std::nullopt);
  ASSERT_TRUE(offered) << offered.error().message;
  ASSERT_EQ(offered->size(), 2u);
  for (const MoveDestination& e : *offered) {
    const auto names = std::ranges::count(e.path, '/') + 1;
    EXPECT_EQ(names, 32) << e.path;
  }
}

TEST_F(CoreFolders, AnExclusiveAccountsPickerHoldsNoLabel) {
  const auto account = seed_demo();
  auto offered = core_->move_destinations(account, std::nullopt, std::nullopt);
  ASSERT_TRUE(offered);
  EXPECT_EQ(names_of(*offered),
            (std::vector<std::string>{"Inbox", "Archive", "Junk", "Trash", "Clients", "Receipts", "Travel"}));
}

}  // namespace
}  // namespace velmorant

#include "velmorant/shell/accounts/account_removal_accessory.hpp"

#include <gtest/gtest.h>

#include "support/qt_app.hpp"

namespace velmorant::shell {
namespace {

using bindings::AccountInfo;
using bindings::ProviderKind;

AccountInfo account(std::int64_t id, std::string email, std::optional<ProviderKind> kind,
                    std::optional<std::string> label = std::nullopt) {
  AccountInfo info;
  info.id = id;
  info.email = std::move(email);
  info.providerKind = kind;
  info.label = std::move(label);
  return info;
}

// Gmail and Microsoft accounts have notes; the demo provider has none. Only Microsoft accounts
// can have their access removed by the program.
std::optional<bindings::AccessRemovalNote> note(ProviderKind kind) {
  if (kind == ProviderKind::fake) return std::nullopt;
  return bindings::AccessRemovalNote{kind == ProviderKind::gmail ? "Google" : "Microsoft",
                                     kind == ProviderKind::gmail ? "Remove it at myaccount.google.com." : "Remove it at myapps.microsoft.com."};
}
bool canRemove(const AccountInfo& a) { return a.providerKind == ProviderKind::graph; }

class RemovalAccessory : public ::testing::Test {
 protected:
  RemovalAccessory() { platform::testing::app(); }
  const AccountInfo gmail = account(1, "ann@gmail.com", ProviderKind::gmail, std::string("Personal"));
  const AccountInfo work = account(2, "ann@work.example", ProviderKind::graph);
  const AccountInfo demo = account(3, "demo@velmorant.test", ProviderKind::fake);
};

TEST_F(RemovalAccessory, GivenAccountWithoutNoteShowsNothing) {
  AccountRemovalAccessory accessory({gmail, work, demo}, demo, std::nullopt, canRemove, note);
  EXPECT_EQ(accessory.picker(), nullptr);
  EXPECT_FALSE(accessory.worthShowing());
  EXPECT_EQ(accessory.currentAccount()->id, 3);
  EXPECT_FALSE(accessory.alsoRemoveAccess());
}

TEST_F(RemovalAccessory, PickerListsAccountsAndPreselects) {
  AccountRemovalAccessory accessory({gmail, work, demo}, std::nullopt, 2, canRemove, note);
  ASSERT_NE(accessory.picker(), nullptr);
  EXPECT_EQ(accessory.picker()->count(), 3);
  EXPECT_EQ(accessory.picker()->itemText(0), QStringLiteral("Personal"));
  EXPECT_EQ(accessory.picker()->itemText(1), QStringLiteral("ann@work.example"));
  EXPECT_EQ(accessory.picker()->accessibleName(), QStringLiteral("Account to remove"));
  EXPECT_EQ(accessory.currentAccount()->id, 2);
  EXPECT_TRUE(accessory.worthShowing());
  EXPECT_FALSE(accessory.checkbox()->isHidden());
  EXPECT_EQ(accessory.checkbox()->text(), QStringLiteral("Also remove Velmorant's access at Microsoft"));
  EXPECT_EQ(accessory.effect()->text(), QStringLiteral("This signs the account out of Velmorant on your other devices too."));
  EXPECT_EQ(accessory.note()->text(), QStringLiteral("Remove it at myapps.microsoft.com."));
  EXPECT_EQ(accessory.width(), 300);

  AccountRemovalAccessory unknown({gmail, work}, std::nullopt, 42, canRemove, note);
  EXPECT_EQ(unknown.currentAccount()->id, 1);
}

TEST_F(RemovalAccessory, TickIsClearedByPickingAndHiddenChoiceAnswersNo) {
  AccountRemovalAccessory accessory({gmail, work}, std::nullopt, 2, canRemove, note);
  const int height = accessory.height();
  accessory.checkbox()->setChecked(true);
  EXPECT_TRUE(accessory.alsoRemoveAccess());

  accessory.picker()->setCurrentIndex(0);  // Gmail: a note, but no removal by the program
  EXPECT_FALSE(accessory.checkbox()->isChecked());
  EXPECT_TRUE(accessory.checkbox()->isHidden());
  EXPECT_TRUE(accessory.effectRow()->isHidden());
  EXPECT_FALSE(accessory.note()->isHidden());
  EXPECT_EQ(accessory.note()->text(), QStringLiteral("Remove it at myaccount.google.com."));
  accessory.checkbox()->setChecked(true);  // held, but hidden
  EXPECT_FALSE(accessory.alsoRemoveAccess());
  EXPECT_EQ(accessory.height(), height);  // the dialog keeps its size
}

TEST_F(RemovalAccessory, EmptyListHasNothing) {
  AccountRemovalAccessory accessory({}, std::nullopt, std::nullopt, canRemove, note);
  ASSERT_NE(accessory.picker(), nullptr);
  EXPECT_EQ(accessory.picker()->count(), 0);
  EXPECT_EQ(accessory.height(), 0);
  EXPECT_FALSE(accessory.currentAccount());
  EXPECT_FALSE(accessory.alsoRemoveAccess());
}

}  // namespace
}  // namespace velmorant::shell

#include "velmorant/platform/account_removal_text.hpp"

#include <gtest/gtest.h>

namespace velmorant::platform {
namespace {

const AccountRemovalText kGoogle{"Google", "Open your Google Account's security page and remove Velmorant.", "computer"};

TEST(AccountRemovalText, TextsPutTheirPiecesTogetherExactly) {
  EXPECT_EQ(kGoogle.revocationChoice(), "Also remove Velmorant's access at Google");
  EXPECT_EQ(kGoogle.revocationEffect(), "This signs the account out of Velmorant on your other devices too.");
  EXPECT_EQ(kGoogle.accessNotRemovedTitle(), "Velmorant's access at Google wasn't removed");
  EXPECT_EQ(kGoogle.accessNotRemovedMessage("Work"),
            "\u201C\u2068Work\u2069\u201D was removed from this computer, but Google didn't confirm that Velmorant's access was "
            "removed, so Velmorant may still be signed in to it on your other devices. Open your Google Account's "
            "security page and remove Velmorant.");
}

TEST(AccountRemovalText, NothingTrimmedOrAdded) {
  const AccountRemovalText bare{"Microsoft ", "", "computer"};
  const auto message = bare.accessNotRemovedMessage("a@b.example");
  EXPECT_TRUE(message.ends_with("devices. ")) << message;
  EXPECT_NE(message.find("Microsoft  didn't confirm"), std::string::npos) << message;
  const AccountRemovalText other{"Elsewhere", "x", "computer"};
  EXPECT_EQ(other.revocationEffect(), bare.revocationEffect());
}

TEST(AccountRemovalText, FromTheCoresNoteSaysComputer) {
  const auto text = AccountRemovalText::fromNote({"Google", "Remove it."});
  EXPECT_EQ(text, (AccountRemovalText{"Google", "Remove it.", "computer"}));
  bindings::AccountInfo noKind;
  noKind.email = "a@b.example";
  EXPECT_EQ(AccountRemovalText::forAccount(noKind), std::nullopt) << "no provider kind, no texts";
}

TEST(AccountRemovalText, ShownNameIsTheLabelElseTheAddress) {
  bindings::AccountInfo account;
  account.email = "ann@example.com";
  account.displayName = "Ann";
  EXPECT_EQ(shownName(account), "ann@example.com");
  account.label = "";
  EXPECT_EQ(shownName(account), "ann@example.com");
  account.label = "Work";
  EXPECT_EQ(shownName(account), "Work");
}

}  // namespace
}  // namespace velmorant::platform

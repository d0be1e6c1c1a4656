#include "velmorant/shell/accounts/add_account_sheet.hpp"

#include <gtest/gtest.h>

#include <QTest>

#include "support/qt_app.hpp"

namespace velmorant::shell {
namespace {

using bindings::AccountColour;
using bindings::ProviderKind;
using Choice = AddAccountSheet::Choice;

std::vector<bindings::SignInProvider> providers() {
  return {{ProviderKind::graph, "Microsoft 365 or Outlook", "Microsoft data use."},
          {ProviderKind::gmail, "Gmail", "Google data use."}};
}

struct Reports {
  std::vector<std::optional<Choice>> seen;
  void watch(AddAccountSheet& sheet) {
    sheet.onDone = [this](std::optional<Choice> choice) { seen.push_back(choice); };
  }
};

TEST(AddAccountSheet, EmptyProviderListStillReportsAChoice) {
  platform::testing::app();
  AddAccountSheet sheet({}, true, AccountColour::teal);
  Reports reports;
  reports.watch(sheet);
  EXPECT_TRUE(sheet.providerButtons().empty());
  EXPECT_EQ(sheet.provider(), ProviderKind::graph);
  EXPECT_EQ(sheet.continueButton()->text(), QStringLiteral("Continue to the provider"));
  EXPECT_EQ(sheet.dataUse()->text(), QString());
  sheet.done();
  ASSERT_EQ(reports.seen.size(), 1u);
  EXPECT_EQ(reports.seen[0], (Choice{ProviderKind::graph, AccountColour::teal}));
}

TEST(AddAccountSheet, PickingProviderAndColour) {
  platform::testing::app();
  AddAccountSheet sheet(providers(), false, AccountColour::plum);
  EXPECT_EQ(sheet.colours()->checkedId(), 2);  // plum is the third colour
  EXPECT_EQ(sheet.colours()->button(2)->toolTip(), QStringLiteral("Plum"));
  EXPECT_EQ(sheet.continueButton()->text(), QStringLiteral("Continue to Microsoft 365 or Outlook"));
  EXPECT_EQ(sheet.dataUse()->text(), QStringLiteral("Microsoft data use."));

  QTest::mouseClick(sheet.providerButtons()[1], Qt::LeftButton);
  EXPECT_EQ(sheet.provider(), ProviderKind::gmail);
  EXPECT_TRUE(sheet.providerButtons()[1]->isChecked());
  EXPECT_FALSE(sheet.providerButtons()[0]->isChecked());
  EXPECT_EQ(sheet.continueButton()->text(), QStringLiteral("Continue to Gmail"));
  EXPECT_EQ(sheet.dataUse()->text(), QStringLiteral("Google data use."));

  QTest::mouseClick(sheet.colours()->button(4), Qt::LeftButton);
  EXPECT_EQ(sheet.colour(), AccountColour::graphite);
  sheet.pickProvider(new QPushButton(&sheet));  // not one of the sheet's providers: nothing changes
  EXPECT_EQ(sheet.provider(), ProviderKind::gmail);
}

TEST(AddAccountSheet, EscapeCancelsReturnContinuesOnce) {
  platform::testing::app();
  {
    AddAccountSheet sheet(providers(), true, AccountColour::blue);
    Reports reports;
    reports.watch(sheet);
    sheet.show();
    QTest::keyClick(&sheet, Qt::Key_Escape);
    sheet.cancel();  // a second end reports nothing
    ASSERT_EQ(reports.seen.size(), 1u);
    EXPECT_EQ(reports.seen[0], std::nullopt);
    EXPECT_FALSE(sheet.isVisible());
  }
  {
    AddAccountSheet sheet(providers(), true, AccountColour::blue);
    Reports reports;
    reports.watch(sheet);
    sheet.show();
    QTest::keyClick(&sheet, Qt::Key_Return);
    sheet.done();
    ASSERT_EQ(reports.seen.size(), 1u);
    EXPECT_EQ(reports.seen[0], (Choice{ProviderKind::graph, AccountColour::blue}));
  }
}

// A provider that cannot sign in stays listed; while it is chosen the sheet says why and Continue
// (and Return) starts nothing. The settings that could not be used are listed under the providers.
TEST(AddAccountSheet, AProviderWithoutSignInSaysWhyAndStartsNothing) {
  platform::testing::app();
  AddAccountSheet sheet(providers(), false, AccountColour::teal);
  Reports reports;
  reports.watch(sheet);
  const std::string why = "Sign-in with Microsoft isn't set up on this computer.";
  const std::string problem = "/home/u/.config/velmorant/sign-in.conf, line 3: this line is neither a [group] nor a "
                              "setting (name = value).";
  sheet.setSignInNotes({{ProviderKind::graph, why}}, {problem});
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));

  ASSERT_EQ(sheet.providerButtons().size(), 2u);
  EXPECT_EQ(sheet.provider(), ProviderKind::graph);
  EXPECT_TRUE(sheet.notSetUpNote()->isVisible());
  EXPECT_EQ(sheet.notSetUpNote()->text().toStdString(), why);
  EXPECT_FALSE(sheet.continueButton()->isEnabled());
  EXPECT_TRUE(sheet.problemsNote()->isVisible());
  EXPECT_TRUE(sheet.problemsNote()->text().contains(QString::fromStdString(problem)));
  EXPECT_EQ(sheet.problemsNote()->textFormat(), Qt::PlainText);
  EXPECT_EQ(sheet.notSetUpNote()->textFormat(), Qt::PlainText);
  sheet.grab().save(QStringLiteral("add_account_sheet_not_set_up.png"));

  QTest::keyClick(&sheet, Qt::Key_Return);
  QTest::mouseClick(sheet.continueButton(), Qt::LeftButton);
  sheet.done();
  EXPECT_TRUE(reports.seen.empty());
  EXPECT_TRUE(sheet.isVisible());

  QTest::mouseClick(sheet.providerButtons()[1], Qt::LeftButton);
  EXPECT_FALSE(sheet.notSetUpNote()->isVisible());
  EXPECT_TRUE(sheet.continueButton()->isEnabled());
  QTest::keyClick(&sheet, Qt::Key_Return);
  ASSERT_EQ(reports.seen.size(), 1u);
  EXPECT_EQ(reports.seen[0], (Choice{ProviderKind::gmail, AccountColour::teal}));
}

}  // namespace
}  // namespace velmorant::shell

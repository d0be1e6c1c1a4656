#include "velmorant/shell/settings/accounts_pane.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "palette/settings_core.hpp"
#include "palette/theme_scope.hpp"
#include "velmorant/shell/settings/image_senders_list.hpp"

namespace velmorant::shell {
namespace {

using bindings::AccountColour;
using bindings::AccountInfo;
using bindings::ImagesChoice;

class AccountsPaneTest : public ::testing::Test {
 protected:
  std::unique_ptr<AccountsPane> pane() { return std::make_unique<AccountsPane>(store_.core()); }
  [[nodiscard]] std::vector<std::int64_t> order() const {
    std::vector<std::int64_t> ids;
    for (const auto& account : store_.accounts()) ids.push_back(account.id);
    return ids;
  }
  void typeName(AccountsPane& pane, const QString& text) {
    pane.nameField()->setFocus();
    pane.nameField()->selectAll();
    QTest::keyClicks(pane.nameField(), text.isEmpty() ? QString() : text);
    if (text.isEmpty()) QTest::keyClick(pane.nameField(), Qt::Key_Backspace);
  }

  testing::ThemeScope theme_;
  testing::SettingsCore store_;
};

TEST_F(AccountsPaneTest, NoAccountsShowsTheEmptyTextAndAddStillWorks) {
  auto accounts = pane();
  int adds = 0;
  accounts->onAdd = [&] { ++adds; };
  EXPECT_EQ(accounts->title(), QStringLiteral("Accounts"));
  EXPECT_EQ(accounts->table()->count(), 0);
  EXPECT_TRUE(accounts->form()->isHidden());
  EXPECT_FALSE(accounts->emptyLabel()->isHidden());
  EXPECT_EQ(accounts->emptyLabel()->text(), QStringLiteral("No accounts yet. Add one with +."));
  EXPECT_FALSE(accounts->removeButton()->isEnabled());
  accounts->addButton()->click();
  EXPECT_EQ(adds, 1);
}

TEST_F(AccountsPaneTest, FormShowsTheSelectedAccount) {
  const auto ids = store_.addAccounts(2);
  auto accounts = pane();
  ASSERT_EQ(accounts->table()->count(), 2);
  ASSERT_EQ(accounts->selected(), ids[0]);
  const AccountInfo first = store_.accounts()[0];
  EXPECT_FALSE(accounts->form()->isHidden());
  EXPECT_TRUE(accounts->emptyLabel()->isHidden());
  EXPECT_EQ(accounts->address()->text().toStdString(), first.email + " · " + first.providerName);
  EXPECT_EQ(accounts->nameField()->placeholderText().toStdString(), first.email);
  EXPECT_EQ(accounts->statusText()->text(), QStringLiteral("Not known yet"));
  EXPECT_EQ(accounts->signInOut()->text(), QStringLiteral("Sign Out"));
  const std::string shownAs = first.label.value_or(first.email);
  EXPECT_EQ(accounts->signatureNote()->text().toStdString(), "Used only for mail sent from " + shownAs);
  EXPECT_EQ(accounts->imagesPopup()->currentIndex(), first.images == ImagesChoice::always ? 1 : 0);
  EXPECT_TRUE(accounts->imageSenders().senders().empty());

  accounts->selectAccount(ids[1]);
  EXPECT_EQ(accounts->selected(), ids[1]);
  EXPECT_EQ(accounts->table()->currentRow(), 1);
  accounts->selectAccount(ids[1] + 1000);  // not an account: nothing
  EXPECT_EQ(accounts->selected(), ids[1]);

  // The selected row's texts are drawn in the selection's text colour, readable on its fill.
  for (int row = 0; row < 2; ++row) {
    const QWidget* cell = accounts->table()->itemWidget(accounts->table()->item(row));
    ASSERT_NE(cell, nullptr);
    for (const QLabel* label : cell->findChildren<QLabel*>()) {
      if (label->text().isEmpty()) continue;
      EXPECT_EQ(label->foregroundRole() == QPalette::HighlightedText, row == 1)
          << "row " << row << ": " << label->text().toStdString();
    }
  }
}

TEST_F(AccountsPaneTest, SignInOrOutFollowsTheStatus) {
  const auto ids = store_.addAccounts(1);
  auto accounts = pane();
  std::vector<std::string> calls;
  accounts->onSignOut = [&](const AccountInfo&) { calls.push_back("out"); };
  accounts->onSignInAgain = [&](const AccountInfo&) { calls.push_back("in"); };
  bindings::AccountSyncStatus sync{ids[0], "Demo", bindings::SyncState{bindings::SyncState::SignedOut{}}, 0, 0, 0, std::nullopt};
  accounts->status = [&](std::int64_t) { return sync; };
  accounts->reload();
  EXPECT_EQ(accounts->signInOut()->text(), QStringLiteral("Sign In Again…"));
  accounts->signInOut()->click();
  sync.state = bindings::SyncState{bindings::SyncState::AuthRequired{std::nullopt}};
  accounts->reload();
  EXPECT_EQ(accounts->signInOut()->text(), QStringLiteral("Sign Out"));
  EXPECT_NE(accounts->statusText()->text(), QStringLiteral("Not known yet"));
  accounts->signInOut()->click();
  EXPECT_EQ(calls, (std::vector<std::string>{"in", "out"}));
}

TEST_F(AccountsPaneTest, NamesAreTrimmedClearedAndOnlyChangesCallTheCore) {
  const auto ids = store_.addAccounts(1);
  auto accounts = pane();
  typeName(*accounts, "  Work \t");
  Q_EMIT accounts->nameField()->editingFinished();
  EXPECT_EQ(store_.accounts()[0].label, std::optional<std::string>("Work"));
  EXPECT_EQ(accounts->nameField()->text(), QStringLiteral("Work"));
  // The same name with blanks around it: no call.
  int reloads = accounts->reloads();
  typeName(*accounts, " Work ");
  Q_EMIT accounts->nameField()->editingFinished();
  EXPECT_EQ(accounts->reloads(), reloads);
  // Clearing the name sends an empty label; the row then shows the address.
  typeName(*accounts, "");
  Q_EMIT accounts->nameField()->editingFinished();
  const AccountInfo cleared = store_.accounts()[0];
  EXPECT_TRUE(!cleared.label || cleared.label->empty());
  EXPECT_TRUE(accounts->rowSpoken(0).startsWith(QString::fromStdString(cleared.email)));
  // Only blanks for an unlabelled account: no call.
  reloads = accounts->reloads();
  typeName(*accounts, "   ");
  Q_EMIT accounts->nameField()->editingFinished();
  EXPECT_EQ(accounts->reloads(), reloads);
  (void)ids;
}

TEST_F(AccountsPaneTest, ANameBeingEditedGoesToItsAccountBeforeTheSelectionMoves) {
  const auto ids = store_.addAccounts(2);
  auto accounts = pane();
  typeName(*accounts, "Home");
  accounts->table()->setCurrentRow(1);  // clicking the other row
  EXPECT_EQ(accounts->selected(), ids[1]);
  const auto stored = store_.accounts();
  EXPECT_EQ(stored[0].label, std::optional<std::string>("Home"));
  EXPECT_NE(stored[1].label, std::optional<std::string>("Home"));
}

TEST_F(AccountsPaneTest, AnEditIsDroppedWhenItsAccountDisappears) {
  const auto ids = store_.addAccounts(2);
  auto accounts = pane();
  accounts->selectAccount(ids[1]);
  typeName(*accounts, "Gone");
  ASSERT_TRUE(store_.core().removeAccount(ids[1], true).has_value());
  accounts->reload();
  EXPECT_EQ(accounts->selected(), ids[0]);
  Q_EMIT accounts->nameField()->editingFinished();
  EXPECT_NE(store_.accounts()[0].label, std::optional<std::string>("Gone"));
}

TEST_F(AccountsPaneTest, ColourAndImagesCallTheCoreOnlyForANewValue) {
  store_.addAccounts(1);
  auto accounts = pane();
  const AccountInfo account = store_.accounts()[0];
  const auto& choices = AccountsPane::colourChoices();
  const int current = static_cast<int>(std::find(choices.begin(), choices.end(), account.colour) - choices.begin());
  const int reloads = accounts->reloads();
  accounts->pickColour(current);
  accounts->pickImages(account.images == ImagesChoice::always ? 1 : 0);
  accounts->pickImages(7);
  EXPECT_EQ(accounts->reloads(), reloads);
  const int other = (current + 1) % static_cast<int>(choices.size());
  accounts->colours()->button(other)->click();
  EXPECT_EQ(store_.accounts()[0].colour, choices[static_cast<std::size_t>(other)]);
  EXPECT_TRUE(accounts->colours()->button(other)->isChecked());
  accounts->pickImages(1);
  EXPECT_EQ(store_.accounts()[0].images, ImagesChoice::always);
  EXPECT_EQ(accounts->imagesPopup()->currentIndex(), 1);
  EXPECT_FALSE(accounts->lastError().has_value());
}

TEST_F(AccountsPaneTest, ReorderByMenuAndDrag) {
  const auto ids = store_.addAccounts(4);
  auto accounts = pane();
  ASSERT_EQ(order(), ids);
  // Moving the third of four to the top.
  accounts->moveAccount(2, 0);
  EXPECT_EQ(order(), (std::vector<std::int64_t>{ids[2], ids[0], ids[1], ids[3]}));
  // Up on the first row and down on the last: nothing.
  const int reloads = accounts->reloads();
  accounts->moveAccountUp(0);
  accounts->moveAccountDown(3);
  accounts->moveAccount(1, 1);
  accounts->moveAccount(1, 2);  // the gap just below itself
  accounts->moveAccount(-1, 2);
  accounts->moveAccount(1, 9);
  EXPECT_EQ(accounts->reloads(), reloads);
  accounts->moveAccountDown(0);
  EXPECT_EQ(order(), (std::vector<std::int64_t>{ids[0], ids[2], ids[1], ids[3]}));
  accounts->table()->setCurrentRow(3);
  accounts->moveAccountUp();  // the selected row
  EXPECT_EQ(order(), (std::vector<std::int64_t>{ids[0], ids[2], ids[3], ids[1]}));
}

TEST_F(AccountsPaneTest, DropsReadTheRowPayloadStrictly) {
  const auto ids = store_.addAccounts(3);
  auto accounts = pane();
  EXPECT_TRUE(accounts->validateDrop(accounts->table()));
  QListWidget other;
  EXPECT_FALSE(accounts->validateDrop(&other));
  EXPECT_FALSE(accounts->validateDrop(nullptr));

  struct Case {
    const char* payload;
    std::optional<std::int64_t> row;
  };
  const Case cases[] = {{"2", 2}, {"+1", 1}, {"-3", -3}, {"1a", std::nullopt}, {"", std::nullopt},
                        {"+", std::nullopt}, {" 1", std::nullopt}, {"99999999999999999999", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(AccountsPane::parseRow(QString::fromLatin1(c.payload)), c.row) << c.payload;

  QMimeData letters;
  letters.setData(AccountsPane::kRowMimeType, "x");
  EXPECT_FALSE(accounts->acceptDrop(&letters, 0));
  QMimeData plain;
  plain.setText("1");
  EXPECT_FALSE(accounts->acceptDrop(&plain, 0));
  // Onto the row just below itself: accepted, nothing moves.
  std::unique_ptr<QMimeData> first(AccountsPane::rowMimeData(0));
  EXPECT_EQ(first->data(AccountsPane::kRowMimeType), QByteArray("0"));
  EXPECT_TRUE(accounts->acceptDrop(first.get(), 1));
  EXPECT_EQ(order(), ids);
  // A plus sign and 1: row 1 to the end.
  QMimeData plus;
  plus.setData(AccountsPane::kRowMimeType, "+1");
  EXPECT_TRUE(accounts->acceptDrop(&plus, 3));
  EXPECT_EQ(order(), (std::vector<std::int64_t>{ids[0], ids[2], ids[1]}));
}

TEST_F(AccountsPaneTest, RowsShowTheirSwitchKey) {
  store_.addAccounts(2);
  AccountsPane accounts(store_.core());
  accounts.key = [](int position) -> std::optional<std::string> {
    if (position == 0) return "Ctrl+1";
    return std::nullopt;
  };
  // Keys are read when rows are built: a change of order rebuilds them.
  accounts.moveAccount(1, 0);
  const auto stored = store_.accounts();
  EXPECT_EQ(accounts.rowSpoken(0).toStdString(), stored[0].label.value_or(stored[0].email) + ", " + stored[0].email + ", Ctrl+1");
  EXPECT_EQ(accounts.rowSpoken(1).toStdString(), stored[1].label.value_or(stored[1].email) + ", " + stored[1].email);
}

TEST_F(AccountsPaneTest, AFailedChangeAlertsAndShowsWhatIsStored) {
  const auto ids = store_.addAccounts(2);
  QWidget window;
  auto* accounts = new AccountsPane(store_.core(), &window);
  window.show();
  accounts->selectAccount(ids[1]);
  // The account goes away behind the pane's back: its colour cannot be stored.
  ASSERT_TRUE(store_.core().removeAccount(ids[1], true).has_value());
  const auto& choices = AccountsPane::colourChoices();
  const AccountInfo gone = accounts->accounts()[1];
  const int other = (static_cast<int>(std::find(choices.begin(), choices.end(), gone.colour) - choices.begin()) + 1) %
                    static_cast<int>(choices.size());
  accounts->pickColour(other);
  ASSERT_TRUE(accounts->lastError().has_value());
  EXPECT_TRUE(accounts->lastError()->starts_with("Couldn't save the change: ")) << *accounts->lastError();
  auto* alert = window.findChild<QMessageBox*>(QStringLiteral("settingsAlert"));
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text().toStdString(), *accounts->lastError());
  EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
  // The pane read the accounts again: the form shows the one still stored.
  EXPECT_EQ(accounts->accounts().size(), 1u);
  EXPECT_EQ(accounts->selected(), ids[0]);
  alert->close();
  // The next change that works clears the error.
  accounts->pickImages(store_.accounts()[0].images == ImagesChoice::always ? 0 : 1);
  EXPECT_FALSE(accounts->lastError().has_value());
}

}  // namespace
}  // namespace velmorant::shell

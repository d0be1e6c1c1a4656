#include "velmorant/shell/sidebar/account_header_view.hpp"

#include <gtest/gtest.h>

#include <QWidgetAction>

#include "palette/theme_scope.hpp"

namespace velmorant::shell::sidebar {
namespace {

using Entry = AccountHeaderView::Entry;

Entry entry(std::int64_t id, std::string name, std::optional<std::string> attention = std::nullopt,
            std::optional<std::string> key = std::nullopt) {
  Entry e;
  e.id = id;
  e.name = std::move(name);
  e.detail = e.name.substr(0, 3) + "@example.com";
  e.colour = bindings::AccountColour::plum;
  e.attention = std::move(attention);
  if (key) e.key = bindings::KeyChord{*key, true, false, false, false};
  return e;
}

// The account rows of a menu.
std::vector<AccountMenuRow*> accountRows(QMenu& menu) {
  std::vector<AccountMenuRow*> rows;
  for (QAction* action : menu.actions()) {
    if (auto* widget = qobject_cast<QWidgetAction*>(action)) rows.push_back(static_cast<AccountMenuRow*>(widget->defaultWidget()));
  }
  return rows;
}

class AccountHeaderTest : public ::testing::Test {
 protected:
  testing::ThemeScope theme_;
  AccountHeaderView header_;
};

TEST_F(AccountHeaderTest, ShowsTheCurrentAccountAndWhetherAnotherNeedsAttention) {
  EXPECT_TRUE(header_.isHidden());
  const std::vector<Entry> entries{entry(1, "Home", "Needs sign-in"), entry(2, "Work"), entry(3, "Club", "Signed out"),
                                   entry(4, "Shop", "Waiting for admin approval")};
  struct Case {
    const char* name;
    std::int64_t current;
    bool attention;
    QString tip;
  };
  const Case cases[] = {
      {"others need attention: the first one names the tip", 2, true, "Home: Needs sign-in"},
      {"the current account's own attention does not count", 1, true, "Club: Signed out"},
  };
  for (const auto& c : cases) {
    const Entry current = entries[static_cast<std::size_t>(c.current - 1)];
    header_.show(current, entries);
    EXPECT_FALSE(header_.isHidden()) << c.name;
    EXPECT_EQ(header_.nameText(), QString::fromStdString(current.name)) << c.name;
    EXPECT_EQ(header_.detailText(), QString::fromStdString(current.detail)) << c.name;
    EXPECT_EQ(header_.attentionShown(), c.attention) << c.name;
    EXPECT_EQ(header_.attentionTip(), c.tip) << c.name;
    EXPECT_EQ(header_.accessibleName(),
              "Account: " + QString::fromStdString(current.name) + ", another account needs attention")
        << c.name;
  }
  const std::vector<Entry> alone{entry(1, "Home", "Needs sign-in"), entry(2, "Work")};
  header_.show(alone[0], alone);
  EXPECT_FALSE(header_.attentionShown());
  EXPECT_TRUE(header_.attentionTip().isEmpty());
  EXPECT_EQ(header_.accessibleName(), "Account: Home");
  EXPECT_EQ(header_.accessibleDescription(), "Switch account");

  const int updates = header_.updates();
  header_.show(alone[0], alone);
  EXPECT_EQ(header_.updates(), updates);
  header_.show(std::nullopt, alone);
  EXPECT_TRUE(header_.isHidden());
}

TEST_F(AccountHeaderTest, TheMenuListsAccountsWithChecksBadgesAndKeys) {
  std::vector<Entry> entries;
  for (int i = 1; i <= 10; ++i) {
    entries.push_back(entry(i, "Account " + std::to_string(i), i == 2 ? std::optional<std::string>("Needs sign-in") : std::nullopt,
                            i <= 9 ? std::optional<std::string>(std::to_string(i)) : std::nullopt));
  }
  header_.show(entries[2], entries);
  header_.unreadCount = [](std::int64_t id) { return id == 1 ? 0 : static_cast<int>(id * 10); };
  header_.settingsKey = bindings::KeyChord{",", true, false, false, false};
  std::unique_ptr<QMenu> menu(header_.makeMenu());
  const auto rows = accountRows(*menu);
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[0]->content().badge, 0);  // no badge for no unread mail
  EXPECT_EQ(rows[1]->content().badge, 20);
  EXPECT_EQ(rows[1]->content().detail, "Needs sign-in · Acc@example.com");
  EXPECT_TRUE(rows[1]->content().warning);
  EXPECT_EQ(rows[1]->accessibleName(), "Account 2, Acc@example.com, Needs sign-in");
  EXPECT_EQ(rows[0]->content().detail, "Acc@example.com");
  EXPECT_TRUE(rows[2]->content().checked);
  EXPECT_FALSE(rows[0]->content().checked);
  EXPECT_EQ(rows[0]->content().key, QKeySequence("Ctrl+1").toString(QKeySequence::NativeText));
  EXPECT_EQ(menu->actions()[8]->shortcut(), QKeySequence("Ctrl+9"));
  EXPECT_TRUE(rows[9]->content().key.isEmpty());  // a tenth account has no key
  EXPECT_TRUE(menu->actions()[9]->shortcut().isEmpty());

  const auto actions = menu->actions();
  ASSERT_EQ(actions.size(), 13);
  EXPECT_TRUE(actions[10]->isSeparator());
  EXPECT_EQ(actions[11]->text(), "Add account…");
  EXPECT_EQ(actions[12]->text(), "Settings…");
  EXPECT_EQ(actions[12]->shortcut(), QKeySequence("Ctrl+,"));
}

TEST_F(AccountHeaderTest, MenuChoicesGoToTheCallbacks) {
  const std::vector<Entry> entries{entry(1, "Home"), entry(2, "Work")};
  header_.show(entries[0], entries);
  {
    std::unique_ptr<QMenu> menu(header_.makeMenu());  // no callbacks: nothing happens
    for (QAction* action : menu->actions()) action->trigger();
  }
  std::vector<std::string> calls;
  header_.onSelect = [&](std::int64_t id) { calls.push_back("select " + std::to_string(id)); };
  header_.onAddAccount = [&] { calls.push_back("add"); };
  header_.onSettings = [&] { calls.push_back("settings"); };
  header_.addAccountTitle = "Add Account…";
  std::unique_ptr<QMenu> menu(header_.makeMenu());
  const auto rows = accountRows(*menu);
  rows[0]->onTrigger();  // the current account is chosen again
  menu->actions()[1]->trigger();
  menu->actions()[3]->trigger();
  menu->actions()[4]->trigger();
  EXPECT_EQ(calls, (std::vector<std::string>{"select 1", "select 2", "add", "settings"}));
  EXPECT_EQ(menu->actions()[3]->text(), "Add Account…");  // the titles of the moment

  // With no entries: the separator, adding an account and the settings.
  header_.show(std::nullopt, {});
  std::unique_ptr<QMenu> empty(header_.makeMenu());
  ASSERT_EQ(empty->actions().size(), 3);
  EXPECT_TRUE(empty->actions()[0]->isSeparator());
}

}  // namespace
}  // namespace velmorant::shell::sidebar

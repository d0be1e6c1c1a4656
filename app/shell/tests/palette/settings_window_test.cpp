#include "velmorant/shell/settings/settings_window.hpp"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "palette/settings_core.hpp"
#include "palette/theme_scope.hpp"
#include "velmorant/shell/settings/accounts_pane.hpp"
#include "velmorant/shell/settings/general_pane.hpp"
#include "velmorant/shell/settings/intelligence_pane.hpp"
#include "velmorant/shell/settings/labels_pane.hpp"
#include "velmorant/shell/session/login_item.hpp"

namespace velmorant::shell {
namespace {

using Pane = SettingsWindow::Pane;

class SettingsWindowTest : public ::testing::Test {
 protected:
  SettingsWindowTest() : ids_(store_.addAccounts(2)) {
    auto login = std::make_shared<AutostartLoginItem>(theme_.folder() / "autostart", "co.tevrin.velmorant",
                                                      "/usr/bin/velmorant");
    window_ = std::make_unique<SettingsWindow>(new GeneralPane(login, theme_.defaults()),
                                               new AccountsPane(store_.core()), new LabelsPane(store_.core()),
                                               new IntelligencePane(theme_.defaults(), nullptr, timers_));
  }

  testing::ThemeScope theme_;
  testing::SettingsCore store_;
  std::vector<std::int64_t> ids_;
  std::shared_ptr<ManualTimers> timers_ = std::make_shared<ManualTimers>();
  std::unique_ptr<SettingsWindow> window_;
};

TEST_F(SettingsWindowTest, FourCheckableTabsOverOneStack) {
  EXPECT_TRUE(window_->isWindow());
  const char* titles[] = {"General", "Accounts", "Labels", "Intelligence"};
  for (int i = 0; i < 4; ++i) {
    QToolButton* tab = window_->tab(static_cast<Pane>(i));
    EXPECT_EQ(tab->text().toStdString(), titles[i]);
    EXPECT_TRUE(tab->isCheckable());
  }
  EXPECT_EQ(window_->stack()->count(), 4);
  EXPECT_TRUE(window_->tab(Pane::general)->isChecked());
  EXPECT_EQ(SettingsWindow::paneFromIndex(3), Pane::intelligence);
  EXPECT_FALSE(SettingsWindow::paneFromIndex(4).has_value());
  EXPECT_FALSE(SettingsWindow::paneFromIndex(-1).has_value());
  // Not resizable by the user.
  EXPECT_EQ(window_->minimumSize(), window_->maximumSize());
}

TEST_F(SettingsWindowTest, ShowKeepsOrSwitchesTheTabAndDoesNotMoveAVisibleWindow) {
  window_->show(std::nullopt, std::nullopt);
  EXPECT_EQ(window_->currentPane(), Pane::general);
  window_->tab(Pane::labels)->click();
  EXPECT_EQ(window_->currentPane(), Pane::labels);
  window_->move(40, 50);
  const QPoint where = window_->pos();
  window_->show(std::nullopt, std::nullopt);
  EXPECT_EQ(window_->currentPane(), Pane::labels);
  EXPECT_EQ(window_->pos(), where);
  window_->show(Pane::accounts, std::nullopt);
  EXPECT_EQ(window_->currentPane(), Pane::accounts);
  EXPECT_TRUE(window_->tab(Pane::accounts)->isChecked());
}

TEST_F(SettingsWindowTest, SwitchingTabsFitsTheWindowKeepingItsTop) {
  window_->show(Pane::general, std::nullopt);
  window_->move(100, 80);
  const QSize general = window_->size();
  window_->tab(Pane::accounts)->click();
  EXPECT_NE(window_->size(), general);
  EXPECT_EQ(window_->pos(), QPoint(100, 80));
  const QSize accounts = window_->size();
  window_->tab(Pane::accounts)->click();  // the same tab: the frame stays
  EXPECT_EQ(window_->size(), accounts);
  window_->tab(Pane::general)->click();
  EXPECT_EQ(window_->size(), general);
  EXPECT_EQ(window_->pos(), QPoint(100, 80));
}

TEST_F(SettingsWindowTest, AnAccountIsShownInTheAccountsAndLabelsPanes) {
  window_->show(Pane::labels, std::nullopt);
  ASSERT_EQ(window_->labels().account(), ids_[0]);
  window_->show(std::nullopt, ids_[1]);
  EXPECT_EQ(window_->accounts().selected(), ids_[1]);
  EXPECT_EQ(window_->labels().account(), ids_[1]);
  EXPECT_FALSE(window_->labels().selection().has_value() &&
               window_->labels().selection()->kind == LabelsPane::Selection::Kind::group);
}

}  // namespace
}  // namespace velmorant::shell

#include "velmorant/shell/settings/settings_window.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <map>
#include <optional>

#include "palette/settings_core.hpp"
#include "palette/theme_scope.hpp"
#include "velmorant/shell/settings/accounts_pane.hpp"
#include "velmorant/shell/settings/general_pane.hpp"
#include "velmorant/shell/settings/intelligence_pane.hpp"
#include "velmorant/shell/settings/labels_pane.hpp"
#include "velmorant/shell/session/login_item.hpp"
#include "velmorant/shell/list/symbol_images.hpp"
#include "velmorant/shell/theme/theme.hpp"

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

// The colour most of a pixmap's drawn pixels have (fully transparent ones left out), or none.
std::optional<QRgb> drawnColour(const QPixmap& pixmap) {
  const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  std::map<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) == 255) ++counts[image.pixel(x, y) | 0xFF000000u];
  if (counts.empty()) return std::nullopt;
  return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}

TEST_F(SettingsWindowTest, EachTabShowsItsSymbolInTheAppearancesColour) {
  window_->show(Pane::general, std::nullopt);
  for (const bool dark : {false, true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    Theme::setAppearance(Appearance{dark, false}, false);
    const QRgb wanted = Theme::textSecondary().resolve().rgb();
    for (int i = 0; i < 4; ++i) {
      const auto pane = static_cast<Pane>(i);
      SCOPED_TRACE(SettingsWindow::tabSymbol(pane).toStdString());
      EXPECT_TRUE(list::hasSymbol(SettingsWindow::tabSymbol(pane)));
      QToolButton* tab = window_->tab(pane);
      ASSERT_FALSE(tab->icon().isNull());
      const auto colour = drawnColour(tab->icon().pixmap(SettingsWindow::kTabSymbolSize));
      ASSERT_TRUE(colour.has_value()) << "the symbol draws nothing";
      EXPECT_EQ(QColor(*colour).name().toStdString(), QColor(wanted).name().toStdString());
      // The symbol sits above its title, inside the button.
      EXPECT_GE(tab->sizeHint().height(), SettingsWindow::kTabSymbolSize + tab->fontMetrics().height());
    }
  }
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

// Switching tabs fits the window to the pane with its top edge and its middle where they were
// (it kept its left edge, so each wider pane grew it to the right only).
TEST_F(SettingsWindowTest, SwitchingTabsFitsTheWindowKeepingItsTopAndMiddle) {
  window_->show(Pane::general, std::nullopt);
  window_->move(400, 80);
  const QSize general = window_->size();
  const int middle = window_->x() + window_->width() / 2;
  for (const Pane pane : {Pane::accounts, Pane::labels, Pane::intelligence, Pane::general}) {
    SCOPED_TRACE(static_cast<int>(pane));
    window_->tab(pane)->click();
    EXPECT_EQ(window_->y(), 80);
    EXPECT_NEAR(window_->x() + window_->width() / 2, middle, 1);
  }
  EXPECT_EQ(window_->size(), general);
  window_->tab(Pane::accounts)->click();
  const QSize accounts = window_->size();
  EXPECT_NE(accounts, general);
  const QPoint where = window_->pos();
  window_->tab(Pane::accounts)->click();  // the same tab: the frame stays
  EXPECT_EQ(window_->size(), accounts);
  EXPECT_EQ(window_->pos(), where);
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

#include "velmorant/shell/palette/status_bar_view.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLabel>
#include <QTest>

#include <tuple>

#include "palette/theme_scope.hpp"
#include "velmorant/shell/widgets/key_cap.hpp"

namespace velmorant::shell {
namespace {

class StatusBarTest : public ::testing::Test {
 protected:
  StatusBarTest() {
    window_.resize(800, 300);
    bar_ = new StatusBarView(&window_);
    bar_->setGeometry(0, 272, 800, StatusBarView::kHeight);
    window_.show();
  }
  [[nodiscard]] QAccessibleInterface* accessible() const { return QAccessible::queryAccessibleInterface(bar_); }

  testing::ThemeScope theme_;
  QWidget window_;
  StatusBarView* bar_;
};

TEST_F(StatusBarTest, FixedHintsAreCtrlKCommandsAndQuestionMarkShortcuts) {
  EXPECT_EQ(bar_->commandsCap()->text(), QStringLiteral("Ctrl+K"));
  EXPECT_EQ(bar_->shortcutsCap()->text(), QStringLiteral("?"));
  EXPECT_FALSE(bar_->isWindow());
  EXPECT_EQ(bar_->height(), 28);
}

TEST_F(StatusBarTest, EmptyDetailIsHidden) {
  bar_->setSyncState("Up to date", "", Theme::ok());
  EXPECT_TRUE(bar_->detailLabel()->isHidden());
  bar_->setSyncState("Syncing", "Inbox", Theme::ok());
  EXPECT_FALSE(bar_->detailLabel()->isHidden());
  EXPECT_EQ(bar_->detailLabel()->text(), QStringLiteral("Inbox"));
}

// In a bar too narrow for everything the sync state stays whole: the key hints at the bar's end
// give way first (Shortcuts, then Commands), then the detail beside it, cut at its tail (whole in
// its tooltip) or left out when little of it would show. Only a bar too narrow for the state alone
// cuts it. Everything comes back when the bar widens, and no text ever runs under a hint.
TEST_F(StatusBarTest, TheDetailGivesWayBeforeTheState) {
  const QString state = QStringLiteral("Microsoft asked us to slow down \u00b7 retrying at 10:42 AM");
  const QString detail = QStringLiteral("3 threads in this view \u00b7 Click to sign in again");
  bar_->setSyncState(state.toStdString(), detail.toStdString(), Theme::ok());
  QLabel* shownState = bar_->stateLabel();
  QLabel* shownDetail = bar_->detailLabel();
  // The room the rest of the bar takes, and the state's whole width.
  const int rest = bar_->minimumSizeHint().width();
  const int whole = shownState->sizeHint().width();
  enum class Detail { whole, cut, left_out };
  enum class Hints { both, commands, none };
  const std::tuple<int, bool, Detail, Hints> cases[] = {
      {1600, true, Detail::whole, Hints::both},
      {rest + whole + 120, true, Detail::cut, Hints::both},
      {rest + whole + 20, true, Detail::left_out, Hints::both},
      // The Shortcuts hint's room goes to the state, and what is left of it to the detail.
      {rest + whole - 10, true, Detail::cut, Hints::commands},
      {whole + 120, true, Detail::left_out, Hints::none},
      {whole / 2, false, Detail::left_out, Hints::none},
      {1600, true, Detail::whole, Hints::both}};
  for (const auto& [width, stateWhole, expected, hints] : cases) {
    window_.resize(width, 300);
    bar_->setGeometry(0, 272, width, StatusBarView::kHeight);
    QCoreApplication::sendPostedEvents();
    (void)bar_->grab();  // paints the labels, which set the tooltips of cut texts
    SCOPED_TRACE(width);
    if (stateWhole) {
      EXPECT_GE(shownState->width(), whole);
      EXPECT_TRUE(shownState->toolTip().isEmpty());
    } else {
      EXPECT_LT(shownState->width(), whole);
      EXPECT_EQ(shownState->toolTip(), state);
    }
    EXPECT_EQ(shownState->text(), state);
    EXPECT_EQ(shownDetail->text(), detail);
    switch (expected) {
      case Detail::whole:
        EXPECT_TRUE(shownDetail->isVisible());
        EXPECT_GE(shownDetail->width(), shownDetail->sizeHint().width());
        EXPECT_TRUE(shownDetail->toolTip().isEmpty());
        break;
      case Detail::cut:
        EXPECT_TRUE(shownDetail->isVisible());
        EXPECT_LT(shownDetail->width(), shownDetail->sizeHint().width());
        EXPECT_EQ(shownDetail->toolTip(), detail);
        break;
      case Detail::left_out:
        EXPECT_FALSE(shownDetail->isVisible());
        break;
    }
    EXPECT_EQ(bar_->commandsCap()->isVisible(), hints != Hints::none);
    EXPECT_EQ(bar_->shortcutsCap()->isVisible(), hints == Hints::both);
    const int end = shownDetail->isVisible() ? shownDetail->geometry().right() : shownState->geometry().right();
    if (hints != Hints::none) EXPECT_LT(end, bar_->commandsCap()->geometry().left());
    for (const KeyCap* cap : {bar_->commandsCap(), bar_->shortcutsCap()})
      if (cap->isVisible()) EXPECT_LE(cap->geometry().right(), width);
  }
}

TEST_F(StatusBarTest, ChordHintSplitsAtTheFirstRunOfSpaces) {
  struct Case {
    std::optional<std::string> hint;
    const char* key;
    const char* rest;
  };
  const Case cases[] = {
      {std::string("G   then I inbox · T sent"), "G", "then I inbox · T sent"},
      {std::string("G"), "G", ""},
      {std::string("  G then"), "G", "then"},
      {std::string(""), "", ""},
      {std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    bar_->setChordHint(c.hint);
    EXPECT_EQ(bar_->chordKey()->text().toStdString(), c.key);
    EXPECT_EQ(bar_->chordKey()->isHidden(), std::string(c.key).empty());
    EXPECT_EQ(bar_->chordLabel()->text().toStdString(), c.rest);
    EXPECT_EQ(bar_->chordHint(), c.hint.value_or(""));
  }
}

TEST_F(StatusBarTest, AccessibleNameJoinsStateDetailAndChord) {
  bar_->setSyncState("Up to date", "", Theme::ok());
  EXPECT_EQ(bar_->accessibleName(), QStringLiteral("Up to date"));
  bar_->setSyncState("Offline", "Sends when you're back online", Theme::warningText());
  bar_->setChordHint(std::string("G then I inbox"));
  EXPECT_EQ(bar_->accessibleName(), QStringLiteral("Offline. Sends when you're back online. G then I inbox"));
}

TEST_F(StatusBarTest, ActionMakesTheBarAButton) {
  int runs = 0;
  EXPECT_EQ(accessible()->role(), QAccessible::StaticText);
  QTest::mouseClick(bar_, Qt::LeftButton, {}, QPoint(700, 14));
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(bar_->performAccessiblePress());

  bar_->setOnActivate([&] { ++runs; });
  EXPECT_EQ(accessible()->role(), QAccessible::Button);
  EXPECT_EQ(bar_->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseClick(bar_, Qt::LeftButton, {}, QPoint(700, 14));  // on the "Commands" hint too
  EXPECT_EQ(runs, 1);
  ASSERT_NE(accessible()->actionInterface(), nullptr);
  accessible()->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(runs, 2);

  bar_->setOnActivate(nullptr);
  EXPECT_EQ(accessible()->role(), QAccessible::StaticText);
  EXPECT_FALSE(bar_->performAccessiblePress());
  EXPECT_EQ(runs, 2);
}

TEST_F(StatusBarTest, DotKeepsTheColourResolvedWhenSet) {
  bar_->setSyncState("Up to date", "", Theme::textPrimary());
  const QColor light = bar_->dotColour();
  Theme::setAppearance(Appearance{true, false}, false);
  EXPECT_EQ(bar_->dotColour(), light);
  EXPECT_NE(Theme::textPrimary().resolve(), light);
}

}  // namespace
}  // namespace velmorant::shell

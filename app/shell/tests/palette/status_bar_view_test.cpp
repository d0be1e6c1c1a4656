#include "velmorant/shell/palette/status_bar_view.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QFontMetricsF>
#include <QLabel>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <tuple>
#include <vector>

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

// A warning the user must act on keeps its words as the bar narrows: the count of threads beside
// it gives way first (its shorter form, then left out), then the key hints, then a state that
// only says all is well (cut, whole in its tooltip, then left out beside its dot), and only a bar
// too narrow for the warning alone cuts it, whole in its tooltip. Any other state keeps its words
// before the warning. The warning was cut behind the whole count ("1 message may not have bee…")
// while the bar had room for it.
TEST_F(StatusBarTest, AWarningKeepsItsWordsWhileTheCountGivesWayFirst) {
  const QString state = QStringLiteral("Synced just now");
  const QString warning = QStringLiteral("1 message may not have been sent");
  const QString count = QStringLiteral("4 threads in this view");
  const QString dot = QStringLiteral(" \u00b7 ");
  enum Step { whole, shorter, alone, noShortcuts, noHints, stateCut, stateLeftOut, cut };
  const QString forms[] = {count + dot + warning, QStringLiteral("4 threads") + dot + warning, warning};
  struct Case {
    bool stateGivesWay;
    std::vector<Step> steps;  // as the bar narrows
  };
  const Case cases[] = {
      {false, {whole, shorter, alone, noShortcuts, noHints, cut}},
      {true, {whole, shorter, alone, noShortcuts, noHints, stateCut, stateLeftOut, cut}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stateGivesWay ? "a state that gives way" : "a state that keeps its words");
    bar_->setSyncState(state.toStdString(), {{count.toStdString(), "4 threads", true}, {warning.toStdString()}},
                       Theme::ok(), c.stateGivesWay);
    QLabel* shownState = bar_->stateLabel();
    QLabel* detail = bar_->detailLabel();
    // The width a text needs to show whole (a fraction of a pixel less cuts it).
    const QFontMetricsF metrics(detail->font());
    const auto needs = [&](const QString& text) { return std::ceil(metrics.horizontalAdvance(text)); };
    std::vector<Step> seen;
    for (int width = 1200; width >= 100; width -= 3) {
      window_.resize(width, 300);
      bar_->setGeometry(0, 272, width, StatusBarView::kHeight);
      QCoreApplication::sendPostedEvents();
      (void)bar_->grab();  // paints the labels, which set the tooltips of cut texts
      SCOPED_TRACE(width);
      if (!detail->isVisible()) break;
      const bool shortcuts = bar_->shortcutsCap()->isVisible();
      const bool commands = bar_->commandsCap()->isVisible();
      // Shortcuts gives way before Commands.
      EXPECT_TRUE(commands || !shortcuts);
      const QString shown = detail->text();
      Step step = cut;
      if (detail->width() >= needs(shown)) {
        const auto form = std::find(std::begin(forms), std::end(forms), shown);
        ASSERT_NE(form, std::end(forms)) << shown.toStdString();
        step = static_cast<Step>(form - std::begin(forms));
        if (step == alone) step = shortcuts ? alone : commands ? noShortcuts : noHints;
        if (step == noHints && !shownState->isVisible()) step = stateLeftOut;
        else if (step == noHints && shownState->width() < shownState->sizeHint().width()) step = stateCut;
        if (step < alone) EXPECT_TRUE(shortcuts);
        EXPECT_TRUE(detail->toolTip().isEmpty()) << detail->toolTip().toStdString();
      } else {
        // Cut only when nothing else is left to give way, and readable whole from its tooltip.
        EXPECT_EQ(shown, warning);
        EXPECT_FALSE(commands);
        EXPECT_EQ(detail->toolTip(), warning);
      }
      if (shownState->isVisible() && shownState->width() < shownState->sizeHint().width())
        EXPECT_EQ(shownState->toolTip(), state);
      if (step < stateCut) EXPECT_GE(shownState->width(), shownState->sizeHint().width());
      if (commands) EXPECT_LT(detail->geometry().right(), bar_->commandsCap()->geometry().left());
      if (shownState->isVisible()) EXPECT_LT(shownState->geometry().right(), detail->geometry().left());
      if (!seen.empty()) EXPECT_GE(step, seen.back()) << "a part came back as the bar narrowed";
      if (seen.empty() || seen.back() != step) seen.push_back(step);
      // The accessible name keeps every part whole.
      EXPECT_EQ(bar_->accessibleName(), state + QStringLiteral(". ") + forms[0]);
    }
    EXPECT_EQ(seen, c.steps);
    EXPECT_EQ(bar_->wholeDetail(), forms[0]);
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

#include "velmorant/shell/sidebar/split_bar.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QTest>

#include <map>
#include <set>

#include "palette/theme_scope.hpp"
#include "velmorant/shell/sidebar/inbox_split.hpp"
#include "velmorant/shell/sidebar/resolved_colour.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::sidebar {
namespace {

using bindings::Triage;

InboxSplit S(Triage triage) { return InboxSplit::split(triage); }

TEST(InboxSplitTest, TitlesAndCycleOrder) {
  std::vector<std::string> titles;
  for (const auto split : InboxSplit::cycle()) titles.push_back(split.title());
  EXPECT_EQ(titles, (std::vector<std::string>{"Act", "Decide", "Read", "Discard", "Unsure"}));
  EXPECT_EQ(InboxSplit::all().title(), "All");
  EXPECT_NE(InboxSplit::all(), S(Triage::act));
  EXPECT_EQ(S(Triage::read), S(Triage::read));
}

TEST(InboxSplitTest, SteppingWrapsAtBothEnds) {
  struct Case {
    const char* name;
    int steps;
    InboxSplit from;
    InboxSplit expected;
  };
  const Case cases[] = {
      {"next after Unsure is Act", 1, S(Triage::unsure), S(Triage::act)},
      {"previous before Act is Unsure", -1, S(Triage::act), S(Triage::unsure)},
      {"next from the whole inbox is Act", 1, InboxSplit::all(), S(Triage::act)},
      {"two forward from the whole inbox is Decide", 2, InboxSplit::all(), S(Triage::decide)},
      {"six forward from the whole inbox is Act again", 6, InboxSplit::all(), S(Triage::act)},
      {"previous from the whole inbox is Unsure", -1, InboxSplit::all(), S(Triage::unsure)},
      {"seven forward is two forward", 7, S(Triage::act), S(Triage::read)},
      {"six back is one back", -6, S(Triage::read), S(Triage::decide)},
      {"no step stays", 0, S(Triage::discard), S(Triage::discard)},
  };
  for (const auto& c : cases) EXPECT_EQ(InboxSplit::stepped(c.steps, c.from), c.expected) << c.name;
}

class SplitBarTest : public ::testing::Test {
 protected:
  testing::ThemeScope theme_;
};

TEST_F(SplitBarTest, TabsFollowTheCycleAndNoneIsOnForTheWholeInbox) {
  SplitBar bar;
  bar.resize(900, 38);
  std::vector<std::string> order;
  std::vector<std::pair<int, SplitTab*>> byPosition;
  for (const auto split : InboxSplit::cycle()) byPosition.push_back({bar.tab(split)->x(), bar.tab(split)});
  std::sort(byPosition.begin(), byPosition.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [x, tab] : byPosition) order.push_back(tab->title()[1].text.toStdString());
  EXPECT_EQ(order, (std::vector<std::string>{"Act", "Decide", "Read", "Discard", "Unsure"}));
  EXPECT_EQ(bar.tab(InboxSplit::all()), nullptr);
  EXPECT_EQ(bar.accessibleName(), "Split inbox");

  for (const auto split : InboxSplit::cycle()) {
    SplitTab* tab = bar.tab(split);
    EXPECT_FALSE(tab->isOn());
    EXPECT_EQ(tab->title()[1].font.weight(), QFont::Medium);
    EXPECT_EQ(tab->title()[1].colour, Theme::textSecondary());
    EXPECT_EQ(tab->title()[2].colour, Theme::textTertiary());
    EXPECT_EQ(tab->title()[0].colour, Theme::triageChip(*split.triage()).text);
    EXPECT_EQ(tab->title()[0].font.pointSize(), 7);
    EXPECT_EQ(tab->titleText(), "● " + QString::fromStdString(split.title()) + "  ");  // no counts yet
    EXPECT_EQ(tab->height(), 30);
  }
}

TEST_F(SplitBarTest, RefreshShowsSelectionAndCountsWithoutGrouping) {
  SplitBar bar;
  bar.selected = S(Triage::read);
  bar.counts = {{S(Triage::act), 1234}, {S(Triage::read), 0}};
  bar.refreshTabs();

  struct Case {
    Triage triage;
    QString text;
    QString spoken;
    bool on;
  };
  const Case cases[] = {
      {Triage::act, "● Act  1234", "Act, 1234 threads", false},
      {Triage::read, "● Read  0", "Read, 0 threads", true},
      {Triage::decide, "● Decide  ", "Decide", false},
  };
  for (const auto& c : cases) {
    SplitTab* tab = bar.tab(S(c.triage));
    EXPECT_EQ(tab->titleText(), c.text);
    EXPECT_EQ(tab->accessibleName(), c.spoken);
    EXPECT_EQ(tab->isOn(), c.on);
    EXPECT_EQ(tab->title()[1].font.weight(), c.on ? QFont::DemiBold : QFont::Medium);
    EXPECT_EQ(tab->title()[1].colour, c.on ? Theme::textPrimary() : Theme::textSecondary());
    EXPECT_EQ(tab->title()[2].colour, c.on ? Theme::textSecondary() : Theme::textTertiary());
    EXPECT_EQ(tab->property("accessibleSelected").toBool(), c.on);
  }
  // A wider count widens its tab.
  const int before = bar.tab(S(Triage::act))->width();
  bar.counts[S(Triage::act)] = 1234567;
  bar.refreshTabs();
  EXPECT_GT(bar.tab(S(Triage::act))->width(), before);
  EXPECT_EQ(bar.tab(S(Triage::act))->width(),
            static_cast<int>(std::ceil(bar.tab(S(Triage::act))->titleSize().width())) + 16);
}

// A bar too narrow for every whole title and the key hint: the hint goes first, then the widest
// names are cut (their whole titles in the tooltips) until every tab lies inside the bar, and
// a tab is never narrower than its name cut to an ellipsis beside what its title still draws.
TEST_F(SplitBarTest, ANarrowBarCutsTheWidestNamesFirstAndKeepsEveryTabInside) {
  SplitBar bar;
  bar.counts = {{S(Triage::act), 3}, {S(Triage::decide), 12}, {S(Triage::read), 40},
                {S(Triage::discard), 7}, {S(Triage::unsure), 2}};
  bar.show();  // resizes reach a shown bar
  bar.resize(1200, 38);
  bar.refreshTabs();
  int natural = 0;
  int narrowest = 0;
  std::map<std::string, int> whole;
  for (const auto split : InboxSplit::cycle()) {
    natural += bar.tab(split)->naturalWidth() + 4;
    narrowest += bar.tab(split)->narrowestWidth() + 4;
    whole[split.title()] = bar.tab(split)->naturalWidth();
  }
  enum class Cut { none, widest, all };
  struct Case {
    const char* name;
    int width;
    Cut cut;
  };
  const Case cases[] = {
      {"room for all", 14 + natural - 4 + 18, Cut::none},
      {"a little short", 14 + natural - 4 + 18 - 12, Cut::widest},
      {"far too short", 14 + narrowest - 4 + 18, Cut::all},
  };
  for (const auto& c : cases) {
    bar.resize(c.width, 38);
    EXPECT_TRUE(bar.hint()->isHidden()) << c.name;
    int cutCount = 0;
    int widestWhole = 0;  // the widest tab left whole, and the narrowest cut, by natural width
    int narrowestCut = 1 << 20;
    std::set<int> cutWidths;
    for (const auto split : InboxSplit::cycle()) {
      SplitTab* tab = bar.tab(split);
      const std::string name = std::string(c.name) + ": " + split.title();
      const QRect inBar(tab->mapTo(&bar, QPoint()), tab->size());
      EXPECT_TRUE(bar.rect().contains(inBar)) << name << " at " << inBar.x() << "+" << inBar.width() << " in "
                                              << bar.width();
      EXPECT_GE(tab->width(), tab->narrowestWidth()) << name;
      EXPECT_EQ(tab->toolTip(), tab->isElided() ? tab->titleText().simplified() : QString()) << name;
      EXPECT_FALSE(tab->titleText().contains(QStringLiteral("…"))) << name;  // the title itself stays whole
      if (tab->isElided()) {
        ++cutCount;
        narrowestCut = std::min(narrowestCut, whole[split.title()]);
        if (tab->width() > tab->narrowestWidth()) cutWidths.insert(tab->width());
        EXPECT_LT(tab->width(), whole[split.title()]) << name;
      } else {
        widestWhole = std::max(widestWhole, whole[split.title()]);
        EXPECT_EQ(tab->width(), whole[split.title()]) << name;
      }
    }
    switch (c.cut) {
      case Cut::none: EXPECT_EQ(cutCount, 0) << c.name; break;
      case Cut::widest:
        EXPECT_GT(cutCount, 0) << c.name;
        EXPECT_LT(cutCount, 5) << c.name;
        EXPECT_GE(narrowestCut, widestWhole) << c.name;  // no whole tab is wider than a cut one
        EXPECT_LE(cutWidths.size(), 1u) << c.name;       // the cut ones share one width
        break;
      case Cut::all: EXPECT_EQ(cutCount, 5) << c.name; break;
    }
  }
  // Widened again, every title is whole.
  bar.resize(1200, 38);
  for (const auto split : InboxSplit::cycle()) EXPECT_FALSE(bar.tab(split)->isElided()) << split.title();
  EXPECT_FALSE(bar.hint()->isHidden());
}

// Short of room, no name is cut below a readable stub (its first three letters and "…") while
// leaving a part out of every title can spare it: the counts give way first, then the dots,
// and only when even the bare stubs do not fit are the names cut further. The tooltip and the
// spoken name keep the whole title and its count.
TEST_F(SplitBarTest, TheCountsThenTheDotsGiveWayBeforeANameIsCutBelowItsStub) {
  struct Counts {
    const char* name;
    std::vector<int> values;  // in the cycle's order; none when empty
  };
  const Counts countSets[] = {
      {"no counts", {}},
      {"one digit", {3, 1, 4, 1, 5}},
      {"two digits", {50, 40, 58, 53, 35}},
      {"five digits", {12345, 67890, 10293, 84756, 56473}},
  };
  for (const auto& counts : countSets) {
    SplitBar bar;
    bar.selected = S(Triage::decide);  // the selected name is drawn bolder, so wider
    for (std::size_t i = 0; i < counts.values.size(); ++i) bar.counts[InboxSplit::cycle()[i]] = counts.values[i];
    bar.show();  // resizes reach a shown bar
    bar.resize(1600, 38);
    bar.refreshTabs();
    // The bar's width at which every tab fits with its name cut to the stub, `leftOut` parts given way.
    const auto stubs = [&](int leftOut) {
      int width = 14 + 4 * 4 + 18;
      for (const auto split : InboxSplit::cycle()) width += bar.tab(split)->stubWidth(leftOut);
      return width;
    };
    struct Case {
      const char* name;
      int width;
      int leftOut;
      bool stubsKept;  // every name whole or at least its stub; else the widest cut below theirs
    };
    const Case cases[] = {
        {"room for the stubs with counts and dots", stubs(0), 0, true},
        {"a point short of that", stubs(0) - 1, 1, true},
        {"room for the stubs with dots", stubs(1), 1, true},
        {"a point short of that", stubs(1) - 1, 2, true},
        {"room for the bare stubs", stubs(2), 2, true},
        {"a point short of the bare stubs", stubs(2) - 1, 2, false},
    };
    for (const auto& c : cases) {
      bar.resize(c.width, 38);
      int belowStub = 0;
      for (const auto split : InboxSplit::cycle()) {
        SplitTab* tab = bar.tab(split);
        const std::string name = std::string(counts.name) + ", " + c.name + ": " + split.title();
        const std::vector<QString> shown = tab->shownRuns();
        ASSERT_EQ(shown.size(), 3u) << name;
        EXPECT_EQ(tab->leftOut(), c.leftOut) << name;
        EXPECT_EQ(shown[2].isEmpty(), c.leftOut >= 1) << name << ": the count";
        EXPECT_EQ(shown[0].isEmpty(), c.leftOut >= 2) << name << ": the dot";
        const QString whole = QString::fromStdString(split.title());
        const bool cut = shown[1] != whole;
        if (cut) EXPECT_TRUE(shown[1].endsWith(QStringLiteral("…"))) << name << ": " << shown[1].toStdString();
        const QString kept = cut ? shown[1].chopped(1) : whole;
        EXPECT_TRUE(whole.startsWith(kept)) << name << ": " << shown[1].toStdString();
        if (kept.size() < std::min<qsizetype>(3, whole.size())) ++belowStub;
        if (c.stubsKept) {
          EXPECT_GE(kept.size(), std::min<qsizetype>(3, whole.size())) << name << ": " << shown[1].toStdString();
        }
        const QRect inBar(tab->mapTo(&bar, QPoint()), tab->size());
        EXPECT_TRUE(bar.rect().contains(inBar)) << name << " at " << inBar.x() << "+" << inBar.width() << " in "
                                                << bar.width();
        // Whatever is not drawn is in the tooltip, the count too.
        EXPECT_EQ(tab->toolTip(), cut || c.leftOut > 0 ? tab->titleText().simplified() : QString()) << name;
        EXPECT_EQ(tab->accessibleName().toStdString(),
                  split.title() + (counts.values.empty() ? "" : ", " + std::to_string(bar.counts[split]) + " threads"))
            << name;
      }
      if (!c.stubsKept) EXPECT_GT(belowStub, 0) << counts.name << ", " << c.name;
    }
    // Wide again: every title whole, nothing in the tooltips.
    bar.resize(1600, 38);
    for (const auto split : InboxSplit::cycle()) {
      EXPECT_EQ(bar.tab(split)->leftOut(), 0) << counts.name << ": " << split.title();
      EXPECT_EQ(bar.tab(split)->shownRuns()[1], QString::fromStdString(split.title())) << counts.name;
      EXPECT_EQ(bar.tab(split)->toolTip(), QString()) << counts.name << ": " << split.title();
    }
  }
}

// A count that changes while the title is drawn short reaches the tooltip.
TEST_F(SplitBarTest, TheTooltipOfAShortTitleFollowsItsCount) {
  SplitBar bar;
  for (const auto split : InboxSplit::cycle()) bar.counts[split] = 10;
  bar.show();
  bar.resize(1600, 38);
  bar.refreshTabs();
  int narrow = 14 + 4 * 4 + 18;
  for (const auto split : InboxSplit::cycle()) narrow += bar.tab(split)->stubWidth(1);
  bar.resize(narrow, 38);
  ASSERT_EQ(bar.tab(S(Triage::read))->leftOut(), 1);
  bar.counts[S(Triage::read)] = 11;  // as wide as before: the rooms stay as they are
  bar.refreshTabs();
  EXPECT_EQ(bar.tab(S(Triage::read))->toolTip(), "● Read 11");
}

// Every count change sets all five titles: only a tab whose title changed is drawn again.
TEST_F(SplitBarTest, ARefreshRedrawsOnlyTheTabsWhoseTitleChanged) {
  SplitBar bar;
  bar.resize(900, 38);
  for (const auto split : InboxSplit::cycle()) bar.counts[split] = 10;
  bar.refreshTabs();
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  QCoreApplication::processEvents();

  struct Paints final : QObject {
    std::map<QObject*, int> seen;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++seen[watched];
      return false;
    }
  } paints;
  for (const auto split : InboxSplit::cycle()) bar.tab(split)->installEventFilter(&paints);
  bar.counts[S(Triage::read)] = 11;  // as wide as before
  bar.refreshTabs();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_GT(paints.seen[bar.tab(S(Triage::read))], 0);
  EXPECT_EQ(bar.tab(S(Triage::read))->titleText(), "● Read  11");
  EXPECT_EQ(bar.tab(S(Triage::read))->accessibleName(), "Read, 11 threads");
  for (const auto split : InboxSplit::cycle())
    if (split != S(Triage::read)) EXPECT_EQ(paints.seen[bar.tab(split)], 0) << split.title();
}

TEST_F(SplitBarTest, PressingATabAsksTheOwnerAndChangesNothing) {
  SplitBar bar;
  bar.resize(900, 38);
  bar.show();
  bar.selected = S(Triage::decide);
  bar.refreshTabs();
  // Without a callback a press does nothing.
  QTest::mouseClick(bar.tab(S(Triage::act)), Qt::LeftButton);

  std::vector<InboxSplit> asked;
  bar.onSelect = [&](InboxSplit split) { asked.push_back(split); };
  QTest::mouseClick(bar.tab(S(Triage::decide)), Qt::LeftButton);  // already selected: asked again
  QTest::mouseClick(bar.tab(S(Triage::unsure)), Qt::LeftButton);
  QAccessibleInterface* tab = QAccessible::queryAccessibleInterface(bar.tab(S(Triage::act)));
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->role(), QAccessible::RadioButton);
  ASSERT_NE(tab->actionInterface(), nullptr);
  tab->actionInterface()->doAction(QAccessibleActionInterface::pressAction());

  EXPECT_EQ(asked, (std::vector<InboxSplit>{S(Triage::decide), S(Triage::unsure), S(Triage::act)}));
  EXPECT_EQ(bar.selected, S(Triage::decide));
  EXPECT_TRUE(bar.tab(S(Triage::decide))->isOn());
  EXPECT_FALSE(bar.tab(S(Triage::unsure))->isOn());
}

TEST_F(SplitBarTest, TheKeyHintShowsCapsAndHidesWhenTooNarrow) {
  SplitBar bar;
  EXPECT_EQ(bar.hint()->shownPieces(),
            (QStringList{"[Tab]", "next split ·", "[1]", "–", "[4]", "move to split"}));
  EXPECT_EQ(bar.hint()->accessibleName(), "Tab: next split. 1 to 4: move to split.");
  QAccessibleInterface* hint = QAccessible::queryAccessibleInterface(bar.hint());
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->role(), QAccessible::StaticText);
  EXPECT_EQ(hint->childCount(), 0);

  bar.show();  // resizes reach a shown bar
  const int required = 14 + bar.tabStack()->width() + 12 + bar.hint()->sizeHint().width() + 18;
  bar.resize(required, 38);
  EXPECT_FALSE(bar.hint()->isHidden());
  EXPECT_EQ(bar.hint()->geometry().right() + 1, required - 18);
  bar.resize(required - 1, 38);
  EXPECT_TRUE(bar.hint()->isHidden());
  bar.resize(required + 40, 38);
  EXPECT_FALSE(bar.hint()->isHidden());
  EXPECT_EQ(bar.tabStack()->x(), 14);
}

TEST_F(SplitBarTest, AnAppearanceChangeRedrawsInTheNewColours) {
  SplitBar bar;
  bar.resize(900, 38);
  bar.selected = S(Triage::act);
  bar.refreshTabs();
  const QPoint background(bar.width() - 4, 4);  // right of the hint, above the line
  const QPoint line(bar.width() / 2, bar.height() - 1);
  for (const Appearance appearance : {Appearance{false, false}, Appearance{true, false}, Appearance{true, true}}) {
    Theme::setAppearance(appearance, false);
    const QImage image = bar.grab().toImage();
    EXPECT_EQ(QColor(image.pixel(background)), Theme::surfaceList().resolve(appearance));
    EXPECT_EQ(QColor(image.pixel(line)), Theme::separator().resolve(appearance));
  }
  // The selected tab is filled, the others are not.
  const QImage image = bar.grab().toImage();
  const QPoint on = bar.tab(S(Triage::act))->mapTo(&bar, QPoint(3, 15));
  const QPoint off = bar.tab(S(Triage::read))->mapTo(&bar, QPoint(3, 15));
  EXPECT_NE(image.pixel(on), image.pixel(off));
  EXPECT_EQ(QColor(image.pixel(off)), Theme::surfaceList().resolve(Theme::appearance()));
}

TEST_F(SplitBarTest, ResolvedColourFollowsTheViewsOwnAppearance) {
  QWidget outer;
  auto* inner = new QWidget(&outer);
  const ThemeColour& colour = Theme::surfaceList();
  Theme::setAppearance({false, false}, false);
  EXPECT_EQ(resolvedColour(colour, inner), colour.resolve({false, false}));
  EXPECT_EQ(resolvedColour(colour, nullptr), colour.resolve({false, false}));

  setAppearanceOverride(outer, Appearance{true, false});
  EXPECT_EQ(effectiveAppearance(inner), (Appearance{true, false}));
  EXPECT_EQ(resolvedColour(colour, inner), colour.resolve({true, false}));
  setAppearanceOverride(*inner, Appearance{true, true});  // the nearest wins
  EXPECT_EQ(resolvedColour(colour, inner), colour.resolve({true, true}));
  EXPECT_EQ(resolvedColour(colour, &outer), colour.resolve({true, false}));

  setAppearanceOverride(outer, std::nullopt);
  setAppearanceOverride(*inner, std::nullopt);
  EXPECT_EQ(resolvedColour(colour, inner), colour.resolve({false, false}));

  // A bar given the dark look draws dark inside a light application.
  SplitBar bar;
  bar.resize(900, 38);
  setAppearanceOverride(bar, Appearance{true, false});
  EXPECT_EQ(QColor(bar.grab().toImage().pixel(bar.width() - 4, 4)), Theme::surfaceList().resolve({true, false}));
}

}  // namespace
}  // namespace velmorant::shell::sidebar

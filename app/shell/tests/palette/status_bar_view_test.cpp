#include "velmorant/shell/palette/status_bar_view.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLabel>
#include <QTest>

#include "palette/theme_scope.hpp"
#include "velmorant/shell/palette/key_cap.hpp"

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

#include "velmorant/shell/reader/summary_card.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include "palette/theme_scope.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::reader {
namespace {

class SummaryCardTest : public ::testing::Test {
 protected:
  testing::ThemeScope theme_;
};

TEST_F(SummaryCardTest, ArabicIsRightAlignedLargerAndMirrorsTheTitleLine) {
  SummaryCard card;
  card.resize(600, 120);
  card.show();
  const struct {
    const char* name;
    QString summary;
    bool rtl;
    int pointSize;
  } cases[] = {
      {"arabic", QString::fromUtf8("\u064a\u0642\u062a\u0631\u062d \u0623\u062d\u0645\u062f \u062a\u0623\u062c\u064a\u0644"),
       true, 15},
      {"back to latin", "Ann proposes moving the launch.", false, 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    card.setSummary(c.summary, c.rtl);
    QApplication::processEvents();
    EXPECT_EQ(card.text()->font().pointSize(), c.pointSize);
    EXPECT_EQ(card.top()->layoutDirection(), c.rtl ? Qt::RightToLeft : Qt::LeftToRight);
    EXPECT_EQ(bool(card.text()->alignment() & Qt::AlignRight), c.rtl);
    EXPECT_EQ(card.star()->geometry().center().x() > card.hideButton()->geometry().center().x(), c.rtl);
    EXPECT_EQ(card.accessibleName(), "AI summary: " + c.summary);
  }
}

TEST_F(SummaryCardTest, ButtonsReportTheirCommandsAndTheHideTipNamesShiftI) {
  SummaryCard card;
  card.hideButton()->click();  // without onCommand: nothing
  std::vector<bindings::CommandId> commands;
  card.onCommand = [&](bindings::CommandId id) { commands.push_back(id); };
  card.hideButton()->click();
  card.reportButton()->click();
  EXPECT_EQ(commands, (std::vector<bindings::CommandId>{bindings::CommandId::hideSummary,
                                                        bindings::CommandId::reportSummary}));
  EXPECT_EQ(card.hideButton()->toolTip(), "Hide the AI summary for this thread (Shift+I)");
  EXPECT_EQ(card.label()->text(), "AI summary \u00B7 made on this computer");
}

TEST_F(SummaryCardTest, BackgroundFollowsTheAppearance) {
  SummaryCard card;
  card.resize(300, 80);
  for (const Appearance appearance : {Appearance{false, false}, Appearance{true, false}, Appearance{true, true}}) {
    Theme::setAppearance(appearance, false);
    const QImage image = card.grab().toImage();
    EXPECT_EQ(QColor(image.pixel(150, 60)).rgb(), Theme::surfaceCard().resolve(appearance).rgb());
    // The star before the title is drawn, in the title's colour for this appearance.
    ASSERT_FALSE(card.star()->pixmap().isNull());
    const QImage star = card.star()->pixmap().toImage();
    QColor inked(Qt::transparent);
    for (int y = 0; y < star.height(); ++y)
      for (int x = 0; x < star.width(); ++x)
        if (star.pixelColor(x, y).alpha() > inked.alpha()) inked = star.pixelColor(x, y);
    ASSERT_GT(inked.alpha(), 128);
    const QColor tertiary = Theme::textTertiary().resolve(appearance);
    EXPECT_NEAR(inked.red(), tertiary.red(), 4);
    EXPECT_NEAR(inked.green(), tertiary.green(), 4);
    EXPECT_NEAR(inked.blue(), tertiary.blue(), 4);
  }
}

}  // namespace
}  // namespace velmorant::shell::reader

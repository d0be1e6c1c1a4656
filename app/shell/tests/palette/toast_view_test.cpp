#include "velmorant/shell/palette/toast_view.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleEvent>
#include <QLabel>
#include <QPushButton>

#include <vector>

#include "palette/theme_scope.hpp"

namespace velmorant::shell {
namespace {

using std::chrono::milliseconds;
using platform::testing::runUntil;

class ToastTest : public ::testing::Test {
 protected:
  ToastTest() {
    window_.resize(900, 600);
    toast_ = new ToastView(&window_, timers_);
  }
  [[nodiscard]] std::string label() const { return toast_->label()->text().toStdString(); }
  [[nodiscard]] double barShare() const {
    return static_cast<double>(toast_->holdBar()->width()) / toast_->panelRect().width();
  }

  testing::ThemeScope theme_;
  std::shared_ptr<ManualTimers> timers_ = std::make_shared<ManualTimers>();
  QWidget window_;
  ToastView* toast_;
};

TEST_F(ToastTest, IsAHiddenChildOfTheWindowContentUntilShown) {
  EXPECT_FALSE(toast_->isWindow());
  EXPECT_EQ(toast_->parentWidget(), &window_);
  EXPECT_TRUE(toast_->isHidden());
  EXPECT_EQ(toast_->opacity(), 0.0);
  toast_->show("Archived", false);
  EXPECT_FALSE(toast_->isHidden());
  EXPECT_TRUE(runUntil([&] { return toast_->opacity() == 1.0; }, 2000));
}

TEST_F(ToastTest, StaysUpUntilFourAndAHalfSecondsAfterTheLastShow) {
  toast_->show("Archived", true);
  timers_->advance(milliseconds(3000));
  toast_->show("Marked as read", false);
  timers_->advance(milliseconds(4400));
  EXPECT_TRUE(toast_->hidePending());
  EXPECT_FALSE(toast_->isHidden());
  timers_->advance(milliseconds(100));
  EXPECT_FALSE(toast_->hidePending());
  EXPECT_TRUE(runUntil([&] { return toast_->isHidden(); }, 2000));
  EXPECT_EQ(toast_->opacity(), 0.0);
}

TEST_F(ToastTest, ShowDuringTheFadeWins) {
  toast_->show("Archived", false);
  timers_->advance(ToastView::kHideAfter);
  toast_->show("Moved to Inbox", false);
  platform::testing::drain(400);
  EXPECT_FALSE(toast_->isHidden());
  EXPECT_EQ(toast_->opacity(), 1.0);
  EXPECT_EQ(toast_->text(), QStringLiteral("Moved to Inbox"));
}

TEST_F(ToastTest, FadesInAndOutAndSettlesShownOrHidden) {
  EXPECT_FALSE(toast_->fading());
  toast_->show("Archived", false);
  EXPECT_TRUE(toast_->fading());
  EXPECT_LT(toast_->opacity(), 1.0);
  EXPECT_TRUE(runUntil([&] { return !toast_->fading(); }, 2000));
  EXPECT_EQ(toast_->opacity(), 1.0);
  EXPECT_FALSE(toast_->isHidden());

  timers_->advance(ToastView::kHideAfter);
  EXPECT_TRUE(toast_->fading());
  EXPECT_TRUE(runUntil([&] { return !toast_->fading(); }, 2000));
  EXPECT_EQ(toast_->opacity(), 0.0);
  EXPECT_TRUE(toast_->isHidden());
}

TEST_F(ToastTest, CountdownCountsDownShrinksTheBarAndEndsInSending) {
  struct Case {
    long long hold;
    std::vector<std::string> lines;  // one a second from the start
    double barAfterFirstSecond;      // share of the width; negative when the countdown has ended
  };
  const Case cases[] = {
      {10000, {"Sending to Ann · 10 s", "Sending to Ann · 9 s", "Sending to Ann · 8 s", "Sending to Ann · 7 s",
               "Sending to Ann · 6 s", "Sending to Ann · 5 s", "Sending to Ann · 4 s", "Sending to Ann · 3 s",
               "Sending to Ann · 2 s", "Sending to Ann · 1 s", "Sending…"},
       0.9},
      {1500, {"Sending to Ann · 2 s", "Sending to Ann · 1 s", "Sending…"}, 2.0 / 3.0},
      {0, {"Sending to Ann · 0 s", "Sending…"}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hold);
    toast_->showHold("Sending to Ann", c.hold);
    EXPECT_TRUE(toast_->counting());
    EXPECT_FALSE(toast_->hidePending());  // a countdown never hides by itself
    EXPECT_FALSE(toast_->undoButton()->isHidden());
    ASSERT_NE(toast_->holdBar(), nullptr);
    EXPECT_FALSE(toast_->holdBar()->isHidden());
    EXPECT_DOUBLE_EQ(barShare(), 1.0);
    EXPECT_EQ(toast_->holdBar()->height(), 2);
    EXPECT_EQ(toast_->holdBar()->geometry().bottom(), toast_->panelRect().bottom());
    for (std::size_t second = 0; second < c.lines.size(); ++second) {
      EXPECT_EQ(label(), c.lines[second]) << second;
      if (second == 1 && c.barAfterFirstSecond > 0) {
        EXPECT_NEAR(barShare(), c.barAfterFirstSecond, 0.01);
      }
      timers_->advance(milliseconds(1000));
      if (second + 2 < c.lines.size()) {
        EXPECT_TRUE(toast_->counting());
      }
    }
    EXPECT_FALSE(toast_->counting());
    EXPECT_TRUE(toast_->holdBar()->isHidden());
    EXPECT_TRUE(toast_->undoButton()->isHidden());
    EXPECT_TRUE(toast_->hidePending());  // "Sending…" hides itself
  }
}

TEST_F(ToastTest, AMessageStopsTheCountdownButACountdownLineLeavesItRunning) {
  toast_->showHold("Sending to Ann", 10000);
  timers_->advance(milliseconds(2000));
  toast_->show("Kept 2 s", false);  // ends in " s": the countdown goes on
  EXPECT_TRUE(toast_->counting());
  toast_->show("Send undone", false);
  EXPECT_FALSE(toast_->counting());
  EXPECT_TRUE(toast_->holdBar()->isHidden());
  timers_->advance(milliseconds(20000));
  EXPECT_EQ(toast_->text(), QStringLiteral("Send undone"));
}

TEST_F(ToastTest, UndoTitleAndSpokenText) {
  struct Case {
    std::optional<std::string> key;
    bool undoable;
    const char* title;
    const char* spoken;
  };
  const Case cases[] = {
      {std::nullopt, true, "Undo", "Archived. Undo available."},
      {std::string("Ctrl+Z"), true, "Undo · Ctrl+Z", "Archived. Ctrl+Z to undo."},
      {std::string("Ctrl+Z"), false, "Undo · Ctrl+Z", "Archived"},
  };
  for (const Case& c : cases) {
    toast_->undoKey = c.key;
    toast_->updateUndoTitle();
    toast_->show("Archived", c.undoable);
    EXPECT_EQ(toast_->undoButton()->text().toStdString(), c.title);
    EXPECT_TRUE(toast_->undoButton()->font().bold());
    EXPECT_TRUE(toast_->undoButton()->font().underline());
    EXPECT_EQ(toast_->undoButton()->isHidden(), !c.undoable);
    EXPECT_EQ(toast_->accessibleName().toStdString(), c.spoken);
  }
}

TEST_F(ToastTest, UndoButtonCallsTheHostOnlyWhenSet) {
  toast_->show("Archived", true);
  toast_->undoButton()->click();  // nothing set: nothing happens
  int undone = 0;
  toast_->onUndo = [&] { ++undone; };
  toast_->undoButton()->click();
  EXPECT_EQ(undone, 1);
  // Undo alone does not stop a countdown; the host's outcome message does.
  toast_->showHold("Sending to Ann", 5000);
  toast_->undoButton()->click();
  EXPECT_EQ(undone, 2);
  EXPECT_TRUE(toast_->counting());
}

TEST_F(ToastTest, EachMessageIsAnnouncedButCountdownTicksAreNot) {
  std::vector<std::string> spoken;
  toast_->announce = [&](const QString& text) { spoken.push_back(text.toStdString()); };
  toast_->show("Archived", false);
  toast_->showHold("Sending to Ann", 3000);
  timers_->advance(milliseconds(2000));
  EXPECT_EQ(spoken, (std::vector<std::string>{"Archived", "Sending to Ann · 3 s. Undo available."}));
  timers_->advance(milliseconds(1000));
  EXPECT_EQ(spoken.back(), "Sending…");
}

TEST_F(ToastTest, FadeIsShorterWithReduceMotion) {
  EXPECT_EQ(ToastView::fadeDuration(), milliseconds(150));
  Theme::setAppearance(Appearance{}, true);
  EXPECT_EQ(ToastView::fadeDuration(), milliseconds(100));
}

TEST_F(ToastTest, LongMessageIsCutAtTheFourthLine) {
  std::string text;
  for (int i = 0; i < 80; ++i) text += "word" + std::to_string(i) + " ";
  toast_->show(text, false);
  const QString shown = toast_->label()->text();
  EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
  EXPECT_LT(shown.size(), static_cast<qsizetype>(text.size()));
  EXPECT_EQ(toast_->text(), QString::fromStdString(text));
  EXPECT_EQ(ToastView::cutToLines(QStringLiteral("Short"), toast_->label()->font()), QStringLiteral("Short"));
  EXPECT_LE(toast_->label()->width(), ToastView::kMaxTextWidth);
}

TEST_F(ToastTest, TimersDieWithTheToast) {
  toast_->showHold("Sending to Ann", 10000);
  EXPECT_GT(timers_->pending(), 0u);
  delete toast_;
  EXPECT_EQ(timers_->pending(), 0u);
  timers_->advance(milliseconds(20000));  // nothing left to call
}

TEST_F(ToastTest, PlacedCentredWithThePanelBottomAtTheGivenEdge) {
  toast_->show("Archived", false);
  toast_->placeAbove(500);
  EXPECT_EQ(toast_->mapToParent(toast_->panelRect().bottomLeft()).y() + 1, 500);
  EXPECT_NEAR(toast_->geometry().center().x(), window_.width() / 2, 1);
}

TEST(ManualTimersTest, RunsDueWorkInOrderAndRepeats) {
  ManualTimers timers;
  std::vector<int> ran;
  auto a = timers.once(milliseconds(300), [&] { ran.push_back(1); });
  auto b = timers.repeating(milliseconds(100), [&] { ran.push_back(2); });
  timers.advance(milliseconds(250));
  EXPECT_EQ(ran, (std::vector<int>{2, 2}));
  timers.advance(milliseconds(60));
  EXPECT_EQ(ran, (std::vector<int>{2, 2, 1, 2}));
  b.reset();
  timers.advance(milliseconds(1000));
  EXPECT_EQ(ran.size(), 4u);
  EXPECT_EQ(timers.pending(), 0u);
}

}  // namespace
}  // namespace velmorant::shell

/*
 * Checks the line that sums up a thread: its sentence of names and message count, its triage chip
 * and its flag. The tests feed a ThreadMetaLine through configure() and then read the text, the
 * accessible name and the geometry back from its child widgets. The chip's drawing is read pixel
 * by pixel from an image, and the flag through Qt's accessibility interface, as a screen reader
 * would get it.
 */
#include "velmorant/shell/reader/thread_meta_line.hpp"

#include <gtest/gtest.h>

#include <QLabel>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QImage>

#include "palette/theme_scope.hpp"

namespace velmorant::shell::reader {
namespace {

class ThreadMetaLineTest : public ::testing::Test {
 protected:
  testing::ThemeScope theme_;
};

TEST_F(ThreadMetaLineTest, TextIsolatesNamesAndCountsMessages) {
  ThreadMetaLine line;
  const struct {
    long long count;
    const char* tail;
  } cases[] = {{0, " \u00B7 0 messages"}, {1, " \u00B7 1 message"}, {3, " \u00B7 3 messages"}};
  const QString arabic = QString::fromUtf8("\u0623\u062d\u0645\u062f");
  for (const auto& c : cases) {
    line.configure(bindings::Triage::decide, {arabic, "Bob"}, c.count, false);
    EXPECT_EQ(line.text()->text(),
              QChar(0x2068) + arabic + QChar(0x2069) + ", " + QChar(0x2068) + "Bob" + QChar(0x2069) +
                  QString::fromUtf8(c.tail));
  }
  // The accessible name carries no U+2068 or U+2069 marks and starts with the triage, which the
  // visible text leaves to the chip.
  line.configure(bindings::Triage::decide, {"Ann", "Bob"}, 3, false);
  EXPECT_EQ(line.accessibleName(), "Decide. Ann, Bob. 3 messages");
}

TEST_F(ThreadMetaLineTest, ARightToLeftThreadPutsTheChipAtTheRight) {
  ThreadMetaLine line;
  line.resize(500, 24);
  line.show();
  line.configure(bindings::Triage::act, {"Ann"}, 2, true);
  // Layout changes are posted as events, so they are handled before the geometry is read.
  QApplication::processEvents();
  EXPECT_GT(line.chip()->geometry().left(), 400);
  EXPECT_TRUE(line.text()->alignment() & Qt::AlignRight);
  line.configure(bindings::Triage::act, {"Ann"}, 2, false);
  QApplication::processEvents();
  EXPECT_EQ(line.chip()->geometry().left(), 0);
}

TEST_F(ThreadMetaLineTest, ChipsSizeByTheirSplitAndUnsureIsDashedOnClear) {
  TriageChipView chip;
  EXPECT_EQ(chip.sizeHint(), QSize(0, 0));
  chip.setTriage(bindings::Triage::unsure);
  EXPECT_EQ(chip.sizeHint().height(), 16);
  chip.resize(chip.sizeHint());
  QImage image(chip.size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  chip.render(&image, {}, {}, QWidget::RenderFlags());
  int outline = 0;
  for (int x = 0; x < chip.width(); ++x) outline += qAlpha(image.pixel(x, 0)) > 0 ? 1 : 0;
  EXPECT_GT(outline, 0);                 // the dashed outline...
  // A solid line that missed only its two corner pixels would count width - 2, so the count has to
  // stay below that.
  EXPECT_LT(outline, chip.width() - 2);  // ...with its gaps
  EXPECT_EQ(qAlpha(image.pixel(2, chip.height() / 2)), 0);  // no fill inside
}

TEST_F(ThreadMetaLineTest, TheFlagIsStaticTextThatSendsNothing) {
  ThreadMetaLine line;
  line.flag()->show();
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(line.flag());
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::StaticText);
  EXPECT_EQ(accessible->text(QAccessible::Name), "Flagged");
  // The flag symbol stands before the word.
  const auto* icon = line.flag()->findChildren<QLabel*>().front();
  ASSERT_NE(icon, line.flagText());
  EXPECT_FALSE(icon->pixmap().isNull());
  // A widget without an action interface passes too: there is then no press action to announce.
  if (QAccessibleActionInterface* actions = accessible->actionInterface()) {
    EXPECT_FALSE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
  }
}

}  // namespace
}  // namespace velmorant::shell::reader

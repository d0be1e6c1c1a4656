#include "velmorant/shell/palette/picker_row_view.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>
#include <QPainter>
#include <QTest>

#include "palette/theme_scope.hpp"

namespace velmorant::shell {
namespace {

using Mark = PickerChoice::Mark;
using State = PickerChoice::State;

PickerChoice choice(Mark mark = Mark::none(), bool dot = false, std::string note = {}, std::string selectedNote = {},
                    std::optional<std::string> tag = std::nullopt) {
  PickerChoice c;
  c.id = 4;
  c.title = "Travel";
  c.mark = mark;
  if (dot) c.dot = Theme::labelChip(bindings::LabelColour::sky).dot;
  c.note = std::move(note);
  c.selectedNote = std::move(selectedNote);
  c.tag = std::move(tag);
  c.spoken = "Travel, label";
  return c;
}

class PickerRowTest : public ::testing::Test {
 protected:
  testing::ThemeScope theme_;
};

TEST_F(PickerRowTest, TitleStartsAfterMarkSymbolAndDot) {
  struct Case {
    Mark mark;
    bool symbol;
    bool dot;
    double x;
  };
  const Case cases[] = {
      {Mark::none(), false, false, 10},       {Mark::check(State::on), false, false, 36},
      {Mark::radio(State::off), true, false, 62}, {Mark::check(State::mixed), true, true, 82},
      {Mark::none(), false, true, 30},
  };
  for (const Case& c : cases) {
    PickerChoice row = choice(c.mark, c.dot);
    if (c.symbol) row.symbol = "folder";
    const auto parts = PickerRowView::layout(row, false, QSize(600, 34), c.symbol);
    EXPECT_DOUBLE_EQ(parts.title.x(), c.x);
    EXPECT_DOUBLE_EQ(parts.title.right(), 590);
  }
  // A symbol that names no image takes no room.
  PickerChoice unknown = choice();
  unknown.symbol = "no-such-symbol";
  EXPECT_DOUBLE_EQ(PickerRowView::layout(unknown, false, QSize(600, 34), false).title.x(), 10);
}

TEST_F(PickerRowTest, TrailingTextsAndTheirRoom) {
  struct Case {
    std::string note;
    std::string selectedNote;
    bool selected;
    std::string shown;
  };
  const Case cases[] = {
      {"", "Enter adds", true, "Enter adds"},
      {"", "Enter adds", false, ""},
      {"3 threads", "Enter adds", true, "3 threads"},
      {"3 threads", "Enter adds", false, "3 threads"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PickerRowView::trailingNote(choice(Mark::none(), false, c.note, c.selectedNote), c.selected), c.shown);
  }
  // The tag stands 10 left of the note, the title's box ends 10 before the tag.
  const auto parts = PickerRowView::layout(choice(Mark::none(), false, "3 threads", "", "Work"), false, QSize(600, 34), false);
  EXPECT_DOUBLE_EQ(parts.note.right(), 590);
  EXPECT_NEAR(parts.tag.right(), parts.note.left() - 10, 0.01);
  EXPECT_NEAR(parts.title.right(), parts.tag.left() - 10, 0.01);
  // 130 points or narrower: the note and the tag get no width, the title keeps a box.
  const auto narrow = PickerRowView::layout(choice(Mark::none(), false, "3 threads", "", "Work"), false, QSize(130, 34), false);
  EXPECT_EQ(narrow.note.width(), 0);
  EXPECT_EQ(narrow.tag.width(), 0);
  EXPECT_GT(narrow.title.width(), 0);
}

TEST_F(PickerRowTest, HeadersAndChoicesConfigureHeightRoleAndName) {
  PickerRowView view;
  view.resize(400, 34);
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&view);
  view.configure(PickerRow{PickerRow::Header{"Recent", std::string("used this week")}}, false);
  EXPECT_EQ(view.height(), 26);
  EXPECT_EQ(accessible->role(), QAccessible::StaticText);
  EXPECT_EQ(view.accessibleName(), QStringLiteral("Recent, used this week"));
  EXPECT_EQ(PickerRowView::headerText(PickerRow::Header{"Recent", std::string("used this week")}),
            QStringLiteral("RECENT · used this week"));
  EXPECT_EQ(PickerRowView::headerText(PickerRow::Header{"Recent", std::nullopt}), QStringLiteral("RECENT"));
  view.configure(PickerRow{choice()}, true);
  EXPECT_EQ(view.height(), 34);
  EXPECT_EQ(accessible->role(), QAccessible::Button);
  EXPECT_EQ(view.accessibleName(), QStringLiteral("Travel, label"));
  EXPECT_TRUE(accessible->state().selected);
}

TEST_F(PickerRowTest, AnEqualRowIsNotDrawnAgain) {
  PickerRowView view;
  view.configure(PickerRow{choice()}, false);
  view.configure(PickerRow{choice()}, false);
  EXPECT_EQ(view.redraws(), 1);
  view.configure(PickerRow{choice()}, true);
  EXPECT_EQ(view.redraws(), 2);
}

TEST_F(PickerRowTest, OnlyChoicesClickAndPress) {
  PickerRowView view;
  view.resize(400, 34);
  int clicks = 0;
  EXPECT_FALSE(view.performAccessiblePress());  // no row yet
  view.onClick = [&] { ++clicks; };
  view.configure(PickerRow{PickerRow::Header{"Recent", std::nullopt}}, false);
  QTest::mouseClick(&view, Qt::LeftButton);
  EXPECT_FALSE(view.performAccessiblePress());
  EXPECT_EQ(clicks, 0);
  view.configure(PickerRow{choice()}, false);
  QTest::mouseClick(&view, Qt::LeftButton);
  EXPECT_TRUE(view.performAccessiblePress());
  EXPECT_EQ(clicks, 2);
}

QImage drawMark(const Mark& mark) {
  QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  paintPickerMark(painter, QRectF(0, 0, 16, 16), mark);
  return image;
}

bool near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 && std::abs(a.blue() - b.blue()) < 24;
}

TEST_F(PickerRowTest, MixedMarksDrawABarInTheirInnerColour) {
  const QColor accent = Theme::accentColour().resolve();
  const QColor on = Theme::accentOn().resolve();
  const QImage radio = drawMark(Mark::radio(State::mixed));
  EXPECT_TRUE(near(radio.pixelColor(8, 8), accent));          // the bar
  EXPECT_TRUE(near(radio.pixelColor(8, 4), Qt::white));       // no fill inside the ring
  const QImage check = drawMark(Mark::check(State::mixed));
  EXPECT_TRUE(near(check.pixelColor(8, 8), on));              // the bar on the filled box
  EXPECT_TRUE(near(check.pixelColor(8, 4), accent));
  const QImage off = drawMark(Mark::check(State::off));
  EXPECT_TRUE(near(off.pixelColor(8, 8), Qt::white));
}

TEST_F(PickerRowTest, MarksFollowTheSystemAccentWhenAsked) {
  Theme::setSystemAccent(QColor(0xE0, 0x10, 0x10));
  Theme::setAccountAccent(bindings::AccountColour::green);
  const QColor account = drawMark(Mark::check(State::on)).pixelColor(3, 3);
  (void)theme_.defaults()->setBoolean(Theme::followSystemAccentKey, true);
  const QColor system = drawMark(Mark::check(State::on)).pixelColor(3, 3);
  EXPECT_TRUE(near(system, QColor(0xE0, 0x10, 0x10)));
  EXPECT_FALSE(near(account, system));
}

}  // namespace
}  // namespace velmorant::shell

#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>
#include <QTest>

#include <cmath>

#include "palette/theme_scope.hpp"
#include "velmorant/shell/labels/label_book.hpp"
#include "velmorant/shell/labels/thread_labels_view.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::labels {
namespace {

using bindings::LabelColour;

bindings::LabelInfo label(std::int64_t id, std::string name, LabelColour colour = LabelColour::red) {
  bindings::LabelInfo info;
  info.id = id;
  info.name = std::move(name);
  info.colour = colour;
  info.scope = bindings::LabelScope::server;
  return info;
}

// A book over catalogues per account that counts its reads; an account missing here fails.
struct Catalogues {
  std::map<std::int64_t, bindings::LabelList> lists;
  std::map<std::int64_t, int> reads;
  LabelBook book() {
    return LabelBook([this](std::int64_t account) -> std::optional<bindings::LabelList> {
      ++reads[account];
      const auto found = lists.find(account);
      if (found == lists.end()) return std::nullopt;
      return found->second;
    });
  }
};

TEST(LabelBookTest, IdsBecomeChipsInTheirOrderSkippingUnknownOnes) {
  Catalogues catalogues;
  catalogues.lists[1].labels = {label(10, "Work", LabelColour::sky), label(11, "Travel", LabelColour::mint),
                                label(10, "Shadow")};  // a repeated id: the first wins
  LabelBook book = catalogues.book();

  EXPECT_TRUE(book.shownLabels({}, 1).empty());
  EXPECT_EQ(catalogues.reads[1], 0);  // no ids read nothing

  EXPECT_EQ(book.shownLabels({11, 99, 10, 11}, 1),
            (std::vector<ShownLabel>{{"Travel", LabelColour::mint}, {"Work", LabelColour::sky},
                                     {"Travel", LabelColour::mint}}));
  EXPECT_EQ(book.labels(1).size(), 2u);
  EXPECT_EQ(catalogues.reads[1], 1);  // read once, then kept
}

TEST(LabelBookTest, FailedReadsAreNotKeptAndDroppedEntriesAreReadAgain) {
  Catalogues catalogues;
  catalogues.lists[2].labels = {label(20, "Home")};
  LabelBook book = catalogues.book();

  EXPECT_TRUE(book.shownLabels({30}, 3).empty());
  EXPECT_TRUE(book.labels(3).empty());
  EXPECT_EQ(catalogues.reads[3], 2);  // the failure is tried again
  EXPECT_FALSE(book.byAccount.contains(3));

  catalogues.lists[4] = {};  // an empty catalogue is kept
  EXPECT_TRUE(book.labels(4).empty());
  EXPECT_TRUE(book.labels(4).empty());
  EXPECT_EQ(catalogues.reads[4], 1);

  EXPECT_EQ(book.shownLabels({20}, 2).size(), 1u);
  catalogues.lists[2].labels = {label(20, "Home again")};
  EXPECT_EQ(book.shownLabels({20}, 2)[0].name, "Home");  // still the kept catalogue
  book.byAccount.erase(2);
  EXPECT_EQ(book.shownLabels({20}, 2)[0].name, "Home again");
  EXPECT_EQ(catalogues.reads[2], 2);
  EXPECT_EQ(catalogues.reads[4], 1);  // other accounts stay
}

class ThreadLabelsViewTest : public ::testing::Test {
 protected:
  // The view drawn on a transparent picture.
  static QImage picture(ThreadLabelsView& view) {
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
  }
  testing::ThemeScope theme_;
};

TEST_F(ThreadLabelsViewTest, LabelsNameTheButtonAndTheSameListChangesNothing) {
  ThreadLabelsView view;
  EXPECT_TRUE(view.isHidden());
  EXPECT_EQ(view.sizeHint(), QSize(0, 0));
  EXPECT_EQ(view.accessibleDescription(), "Change labels");

  const std::vector<ShownLabel> labels{{"Work", LabelColour::sky}, {"Travel", LabelColour::mint}};
  view.setLabels(labels);
  view.setLabels(labels);
  EXPECT_EQ(view.rebuilds(), 1);
  EXPECT_FALSE(view.isHidden());
  EXPECT_EQ(view.accessibleName(), "Labels: Work, Travel");
  QAccessibleInterface* button = QAccessible::queryAccessibleInterface(&view);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->role(), QAccessible::Button);

  const auto widths = view.chipWidths();
  ASSERT_EQ(widths.size(), 2u);
  const QFontMetricsF metrics(Theme::font(12, QFont::Medium));
  EXPECT_EQ(widths[0], static_cast<int>(std::ceil(metrics.horizontalAdvance("Work") + 26)));
  EXPECT_EQ(view.sizeHint(), QSize(widths[0] + widths[1] + 6, 20));

  view.setLabels({});
  EXPECT_TRUE(view.isHidden());
  EXPECT_TRUE(view.accessibleName().isEmpty());
  EXPECT_EQ(view.accessibleDescription(), "Change labels");
  EXPECT_EQ(view.sizeHint(), QSize(0, 0));
}

TEST_F(ThreadLabelsViewTest, ChipsFollowTheTextSizeTheyWereMadeWith) {
  struct Case {
    Theme::TextSize size;
    int points;
  };
  for (const Case c : {Case{Theme::TextSize::small, 11}, Case{Theme::TextSize::medium, 12},
                       Case{Theme::TextSize::large, 14}}) {
    theme_.setTextSize(c.size);
    ThreadLabelsView view;
    EXPECT_EQ(view.style().font.pointSize(), c.points);
    EXPECT_EQ(view.style().font.weight(), QFont::Medium);
  }
}

TEST_F(ThreadLabelsViewTest, LongNamesAreCutAndChipsPastTheEdgeAreNotDrawn) {
  ThreadLabelsView view;
  const std::string longName(120, 'W');
  view.setLabels({{"Work", LabelColour::sky}, {longName, LabelColour::red}, {"Later", LabelColour::green}});
  const auto widths = view.chipWidths();
  EXPECT_EQ(widths[1], 240);

  const QColor blue = Theme::labelChip(LabelColour::sky).fill.resolve();
  const QColor red = Theme::labelChip(LabelColour::red).fill.resolve();
  const int second = widths[0] + 6;
  struct Case {
    const char* name;
    int room;            // width left for the second chip
    bool secondDrawn;
  };
  const Case cases[] = {{"more than 20 points left: narrowed", 40, true},
                        {"exactly 20 left: stops", 20, false},
                        {"full room", 400, true}};
  for (const auto& c : cases) {
    view.resize(second + c.room, 24);
    const QImage image = picture(view);
    const int middle = 12;
    EXPECT_EQ(QColor(image.pixel(3, middle)).rgb(), blue.rgb()) << c.name;
    const QColor inSecond = QColor::fromRgba(image.pixel(second + 3, middle));
    if (c.secondDrawn) {
      EXPECT_EQ(inSecond.rgb(), red.rgb()) << c.name;
    } else {
      EXPECT_EQ(inSecond.alpha(), 0) << c.name;
    }
  }
}

TEST_F(ThreadLabelsViewTest, APressAsksToChangeLabels) {
  ThreadLabelsView view;
  view.setLabels({{"Work", LabelColour::sky}});
  view.resize(view.sizeHint());
  view.show();
  QTest::mouseClick(&view, Qt::LeftButton);  // no callback yet
  int clicks = 0;
  view.onClick = [&] { ++clicks; };
  QTest::mouseClick(&view, Qt::LeftButton);
  QAccessibleInterface* button = QAccessible::queryAccessibleInterface(&view);
  ASSERT_NE(button->actionInterface(), nullptr);
  button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(clicks, 2);
}

}  // namespace
}  // namespace velmorant::shell::labels

// The list's scroll bar style: a bar drawn with its kept groove is pixel for pixel the bar the
// application's style draws (light and dark, one and two device pixels per point, moved sliders,
// new sizes and palettes), the groove is drawn once while the bar only scrolls, and the thread
// list's own bar uses it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QStyleFactory>

#include <memory>

#include "list/support/fake_list.hpp"
#include "palette/theme_scope.hpp"
#include "velmorant/shell/list/list_table_view.hpp"
#include "velmorant/shell/list/list_view_controller.hpp"
#include "velmorant/shell/list/scroll_bar_style.hpp"

namespace velmorant::shell::list {
namespace {

// The bar drawn into a picture at a small offset, over a fill the bar must cover.
QImage drawn(QWidget& bar, int ratio) {
  QImage image((bar.size() + QSize(5, 7)) * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(QColor(200, 30, 90));
  bar.render(&image, QPoint(2, 3));
  return image;
}

struct BarPair {
  explicit BarPair(const QPalette& palette) {
    for (QScrollBar* bar : {&own, &kept}) {
      bar->setPalette(palette);
      bar->setRange(0, 100'000);
      bar->setPageStep(400);
      bar->resize(15, 420);
    }
    own.setStyle(ownStyle.get());
    kept.setStyle(&style);
  }
  std::unique_ptr<QStyle> ownStyle{QStyleFactory::create(QApplication::style()->name())};
  ScrollBarStyle style;
  QScrollBar own{Qt::Vertical};
  QScrollBar kept{Qt::Vertical};
};

TEST(ScrollBarStyle, KeptGroovesDrawTheStylesOwnPixels) {
  shell::testing::ThemeScope theme;
  struct Case {
    const char* name;
    bool dark;
    int ratio;
  };
  for (const Case c : {Case{"light", false, 1}, Case{"dark", true, 1}, Case{"light, two pixels a point", false, 2},
                       Case{"dark, two pixels a point", true, 2}}) {
    SCOPED_TRACE(c.name);
    BarPair bars(Theme::palette(Appearance{.dark = c.dark}));
    ASSERT_NE(bars.ownStyle, nullptr);
    const auto same = [&](const char* step) {
      const QImage own = drawn(bars.own, c.ratio);
      EXPECT_TRUE(own == drawn(bars.kept, c.ratio)) << step;
    };
    same("first drawing");
    same("drawn again from the kept groove");
    EXPECT_EQ(bars.style.groovesDrawn(), 1);

    // Scrolling moves the slider over the same groove.
    for (const int value : {1, 50'000, 100'000}) {
      bars.own.setValue(value);
      bars.kept.setValue(value);
      same("slider moved");
    }
    EXPECT_EQ(bars.style.groovesDrawn(), 1);

    // A new height, a disabled bar and the other appearance each get their own groove.
    bars.own.resize(15, 300);
    bars.kept.resize(15, 300);
    same("new height");
    bars.own.setEnabled(false);
    bars.kept.setEnabled(false);
    same("disabled");
    bars.own.setEnabled(true);
    bars.kept.setEnabled(true);
    const QPalette other = Theme::palette(Appearance{.dark = !c.dark});
    bars.own.setPalette(other);
    bars.kept.setPalette(other);
    same("other appearance");
    EXPECT_EQ(bars.style.groovesDrawn(), 4);
  }
}

TEST(ScrollBarStyle, TheThreadListsBarScrollsOverOneGroove) {
  shell::testing::ThemeScope theme;
  testing::ListFixture fixture(10'000);
  ListViewController list;
  list.resize(800, 600);
  list.setModel(fixture.model);
  list.show();
  QApplication::processEvents();
  QScrollBar* bar = list.table()->verticalScrollBar();
  const auto* style = qobject_cast<const ScrollBarStyle*>(bar->style());
  ASSERT_NE(style, nullptr);
  ASSERT_TRUE(bar->isVisible());

  const auto sameAsTheStyle = [&] {
    const QImage kept = drawn(*bar, 1);
    std::unique_ptr<QStyle> own(QStyleFactory::create(QApplication::style()->name()));
    bar->setStyle(own.get());
    const QImage direct = drawn(*bar, 1);
    bar->setStyle(const_cast<ScrollBarStyle*>(style));
    return kept == direct;
  };
  EXPECT_TRUE(sameAsTheStyle());

  bar->repaint();
  const int drawnBefore = style->groovesDrawn();
  for (int page = 0; page < 20; ++page) {
    bar->setValue(bar->value() + list.table()->viewport()->height());
    list.table()->viewport()->repaint();
    bar->repaint();
  }
  EXPECT_EQ(style->groovesDrawn(), drawnBefore);

  // A switch to dark gives the bar the list's new colours, still as the style draws them.
  Theme::setAppearance(Appearance{.dark = true}, false);
  QApplication::processEvents();
  EXPECT_TRUE(sameAsTheStyle());
}

}  // namespace
}  // namespace velmorant::shell::list

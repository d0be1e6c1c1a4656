#include "velmorant/shell/reader/surfaces.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>

#include <velmorant/platform/user_defaults.hpp>

#include "support/qt_app.hpp"
#include "support/temp_folder.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::reader {
namespace {

class SurfacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::app();
    defaults_ = std::make_shared<platform::UserDefaults>(folder_.path() / "velmorant.conf");
    Theme::useDefaults(defaults_);
    Theme::setAccountAccent(bindings::AccountColour::teal);
    Theme::setAppearance({false, false}, false);
  }
  void TearDown() override {
    Theme::setAppearance({false, false}, false);
    Theme::useDefaults(nullptr);
  }

  // The colour drawn at `at`, in the view's own coordinates: the picture has the screen's pixels,
  // twice as many each way at scale 2.
  static QRgb pixel(QWidget& view, QPoint at) {
    const QImage image = view.grab().toImage();
    return image.pixel(at * image.devicePixelRatio());
  }

  platform::testing::TempFolder folder_;
  std::shared_ptr<platform::UserDefaults> defaults_;
};

TEST_F(SurfacesTest, ASurfaceFollowsTheAppearanceWithoutRebuilding) {
  SurfaceView surface(Theme::surfaceList());
  surface.resize(40, 30);
  EXPECT_EQ(QColor(pixel(surface, {20, 15})), Theme::surfaceList().resolve({false, false}));
  Theme::setAppearance({true, false}, false);
  EXPECT_EQ(QColor(pixel(surface, {20, 15})), Theme::surfaceList().resolve({true, false}));
  Theme::setAppearance({true, true}, false);
  EXPECT_EQ(QColor(pixel(surface, {20, 15})), Theme::surfaceList().resolve({true, true}));
}

TEST_F(SurfacesTest, TheDockBorderShowsOnlyWhileDockedInTheAccent) {
  SurfaceView back(Theme::surfaceList());
  back.resize(200, 120);
  auto* host = new DockHost(&back);
  host->setGeometry(10, 10, 180, 100);
  auto* composer = new QLabel(host);  // a docked view filling the host
  composer->setGeometry(host->rect());
  composer->setAutoFillBackground(true);
  composer->setPalette(QPalette(Qt::white));

  EXPECT_FALSE(host->isDocked());
  const QPoint edge(10 + 90, 10);  // the top edge's middle
  EXPECT_EQ(QColor(pixel(back, edge)), QColor(Qt::white));

  host->setDocked(true);
  EXPECT_EQ(host->borderWidth(), 1.5);
  EXPECT_EQ(host->cornerRadius(), 12);
  const QColor teal = Theme::accent(bindings::AccountColour::teal).resolve();
  const QColor drawn(pixel(back, edge));
  EXPECT_NEAR(drawn.red(), teal.red(), 40);
  EXPECT_NEAR(drawn.green(), teal.green(), 40);
  EXPECT_NEAR(drawn.blue(), teal.blue(), 40);
  // The corner is cut round: the surface shows through there.
  EXPECT_EQ(QColor(pixel(back, {10, 10})), Theme::surfaceList().resolve());

  // Following the desktop's accent recolours the border at the next paint.
  Theme::setSystemAccent(QColor(200, 0, 0));
  ASSERT_TRUE(defaults_->setBoolean(Theme::followSystemAccentKey, true));
  EXPECT_EQ(DockHost::borderColour(), QColor(200, 0, 0));
  const QColor followed(pixel(back, edge));
  EXPECT_GT(followed.red(), 150);
  EXPECT_LT(followed.green(), 60);

  host->setDocked(false);
  EXPECT_EQ(host->borderWidth(), 0);
  EXPECT_EQ(QColor(pixel(back, edge)), QColor(Qt::white));
}

TEST_F(SurfacesTest, AViewAtTheTopOfAFlippedViewSitsAtItsTopEdge) {
  FlippedView column;
  column.resize(100, 300);
  auto* first = new QWidget(&column);
  first->setGeometry(0, 0, 100, 20);
  EXPECT_EQ(first->mapTo(&column, QPoint(0, 0)), QPoint(0, 0));
  EXPECT_EQ(column.childrenRect().top(), 0);
}

}  // namespace
}  // namespace velmorant::shell::reader

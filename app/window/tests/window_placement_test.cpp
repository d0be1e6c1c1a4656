// Where the window opens: a geometry kept from an earlier run (another screen, another scale) is
// brought onto the screen the window opens on, whole.
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <velmorant/platform/user_defaults.hpp>

#include "demo_window.hpp"

namespace velmorant::window {
namespace {

class WindowPlacement : public DemoWindow {
 protected:
  // A new launch whose settings file holds `kept` as the window's geometry, as a window of that
  // geometry saves it.
  void launchWithKeptGeometry(const QRect& kept) {
    TearDown();
    retired_.push_back(std::move(folder_));
    folder_ = std::make_unique<QTemporaryDir>();
    const AppDelegate::Options options = demoWindowOptions(folder_->path().toStdString());
    QWidget earlier;
    earlier.setGeometry(kept);
    platform::UserDefaults defaults(platform::UserDefaults::standardPath(options.identity, options.environment));
    ASSERT_TRUE(defaults
                    .setText(MainWindowController::kGeometryKey,
                             QString::fromLatin1(earlier.saveGeometry().toBase64()).toStdString())
                    .has_value());
    SetUp();
  }
};

TEST_F(WindowPlacement, AKeptGeometryIsBroughtWhollyOntoTheScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const struct {
    const char* name;
    QRect kept;
  } cases[] = {
      // Saved at half the scale: twice the screen's size in each direction.
      {"larger than the screen", QRect(screen.topLeft() + QPoint(40, 40), screen.size() * 2)},
      {"mostly below and right of it", QRect(screen.bottomRight() - QPoint(200, 150), QSize(1180, 760))},
      {"above and left of it", QRect(screen.topLeft() - QPoint(900, 600), QSize(1000, 700))},
      {"taller than the screen only", QRect(screen.topLeft() + QPoint(100, 0), QSize(900, screen.height() + 400))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(launchWithKeptGeometry(c.kept));
    const QRect placed = window_->geometry();
    EXPECT_TRUE(screen.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                         << placed.height() << " on " << screen.width() << "x" << screen.height();
    EXPECT_GE(placed.width(), MainWindowController::kMinWidth);
    EXPECT_GE(placed.height(), MainWindowController::kMinHeight);
  }
  // A geometry that fits is kept as it was (on a small screen, one a little smaller than it).
  const QRect fits(screen.topLeft() + QPoint(20, 20),
                   QSize(std::min(1000, screen.width() - 40), std::min(700, screen.height() - 20)));
  ASSERT_NO_FATAL_FAILURE(launchWithKeptGeometry(fits));
  EXPECT_EQ(window_->geometry().size(), fits.size());
  EXPECT_EQ(window_->geometry().topLeft(), fits.topLeft());
}

// A first start (nothing kept) opens the window whole on the screen: the usual size where it fits,
// else the screen's (a 1600x1000 screen at scale 2 is 800x500 points).
TEST_F(WindowPlacement, AFirstStartOpensWhollyOnTheScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect placed = window_->geometry();
  EXPECT_TRUE(screen.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                       << placed.height() << " on " << screen.width() << "x" << screen.height();
  EXPECT_EQ(placed.width(), std::min(MainWindowController::kWidth, screen.width()));
  EXPECT_EQ(placed.height(), std::min(MainWindowController::kHeight, screen.height()));
  // The menus and the sidebar are on the screen, not only the window's middle.
  const QRect menus(window_->menuBar()->mapToGlobal(QPoint()), window_->menuBar()->size());
  EXPECT_TRUE(screen.contains(menus)) << menus.x() << "," << menus.y();
  const QRect sidebar(window_->sidebar()->mapToGlobal(QPoint()), window_->sidebar()->size());
  EXPECT_TRUE(screen.contains(sidebar)) << sidebar.x() << "," << sidebar.y();
}

}  // namespace
}  // namespace velmorant::window

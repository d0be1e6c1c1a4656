// Sheets over an open thread's body, as the X server shows them: the new message's sheet and the
// shortcut sheet cover the body (it was drawn over them: inside the composer, under what is typed,
// so the new message looked as if it quoted the thread, and over the shortcut rows). What the
// screen shows of a sheet's panel is compared with the sheet drawn afresh, light and dark.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QScreen>
#include <QTest>

#include <functional>

#include <velmorant/render/mail_view.hpp>
#include <velmorant/shell/compose/compose_flow.hpp>
#include <velmorant/shell/compose/composer.hpp>
#include <velmorant/shell/palette/shortcut_sheet_view.hpp>
#include <velmorant/shell/reader/thread_view_controller.hpp>

#include "velmorant/build_paths.h"
#include "demo_window.hpp"
#include "screen_check.hpp"

namespace velmorant::window {
namespace {

using bindings::CommandId;

class SheetsOverABody : public DemoWindow {
 protected:
  SheetsOverABody() { withBodies_ = true; }

  // The X server's pixels of `area` (in the window's coordinates).
  QImage screenShows(const QRect& area) const {
    const QPoint global = window_->mapToGlobal(area.topLeft());
    return window_->screen()->grabWindow(0, global.x(), global.y(), area.width(), area.height()).toImage()
        .convertToFormat(QImage::Format_RGB32);
  }
  // The window's widgets drawn afresh over `area`.
  QImage drawn(const QRect& area) const { return window_->grab(area).toImage().convertToFormat(QImage::Format_RGB32); }
};

TEST_F(SheetsOverABody, ASheetOverAnOpenThreadCoversItsBody) {
  window_->perform(CommandId::openThread);
  ASSERT_TRUE(window_->isThreadOpen());
  auto* reader = window_->threadPane();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return reader->current() != nullptr && reader->current()->shownDocument().has_value(); }, 20'000));
  QTest::qWait(1500);  // the pool warms up and the body is drawn

  struct Sheet {
    const char* name;
    std::function<void()> open;
    std::function<QWidget*()> panel;  // the sheet's panel, once it shows
    std::function<void()> close;
  };
  const auto focus = [this] { return QApplication::focusWidget() ? QApplication::focusWidget() : window_; };
  const Sheet sheets[] = {
      {"new-message",
       [&] {
         QTest::keyClick(focus(), 'c');
         ASSERT_TRUE(QTest::qWaitFor([&] { return window_->composeFlow()->composer() != nullptr; }));
         window_->composeFlow()->composer()->editor()->setFocus();
         QTest::keyClicks(focus(), QStringLiteral("A new message of my own, not a quote"));
       },
       [&]() -> QWidget* {
         auto* sheet = window_->composeFlow()->composeSheet();
         return sheet != nullptr && sheet->isVisible() ? sheet->panelView() : nullptr;
       },
       [&] {
         window_->composeFlow()->composer()->editor()->setFocus();
         QTest::keyClick(focus(), Qt::Key_Escape);
         ASSERT_TRUE(QTest::qWaitFor([&] { return window_->composeFlow()->composer() == nullptr; }));
       }},
      {"shortcuts",
       [&] {
         reader->setFocus();
         QTest::keyClick(focus(), '?', Qt::ShiftModifier);
         ASSERT_TRUE(QTest::qWaitFor([&] { return window_->shortcutSheet() != nullptr; }));
       },
       [&]() -> QWidget* {
         auto* sheet = window_->shortcutSheet();
         return sheet != nullptr && sheet->isVisible() ? sheet->panel() : nullptr;
       },
       [&] {
         QTest::keyClick(focus(), Qt::Key_Escape);
         ASSERT_TRUE(QTest::qWaitFor([&] { return window_->shortcutSheet() == nullptr; }));
       }},
  };
  const bool scaled = window_->devicePixelRatio() > 1;
  for (const bool dark : {false, true}) {
    screen::showAppearance(dark);
    QTest::qWait(300);
    for (const Sheet& sheet : sheets) {
      const std::string name = std::string("sheet-over-body-") + sheet.name + (dark ? "-dark" : "-light") +
                               (scaled ? "-scale2" : "");
      SCOPED_TRACE(name);
      ASSERT_NO_FATAL_FAILURE(sheet.open());
      ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.panel() != nullptr; }));
      QWidget* panel = sheet.panel();
      const QRect area(panel->mapTo(window_, QPoint()), panel->size());
      // Inside the rounded corners and the outline, once the screen has settled (two pictures a
      // quarter of a second apart alike): the engine's next frame of the page came over the sheet.
      const QRect inside = area.adjusted(16, 16, -16, -16);
      QImage shows = screenShows(inside);
      QTest::qWaitFor([&] {
        QTest::qWait(250);
        const QImage again = screenShows(inside);
        const bool settled = again == shows;
        shows = again;
        return settled;
      }, 5000);
      QTest::qWait(1000);
      shows = screenShows(inside);
      const double differs = screen::differing(shows, drawn(inside));
      QDir().mkpath(QStringLiteral(VELMORANT_SCREENSHOTS));
      const QString file = QStringLiteral(VELMORANT_SCREENSHOTS "/") + QString::fromStdString(name);
      window_->screen()
          ->grabWindow(0, window_->mapToGlobal(QPoint()).x(), window_->mapToGlobal(QPoint()).y(), window_->width(),
                       window_->height())
          .save(file + QStringLiteral("-screen.png"));
      if (differs > 0) drawn(window_->rect()).save(file + QStringLiteral("-drawn.png"));
      // A body's words over the sheet are some thousandths of its pixels.
      EXPECT_LT(differs, 0.0005) << "the body shows over the sheet: " << differs;
      ASSERT_NO_FATAL_FAILURE(sheet.close());
    }
  }
  screen::showAppearance(false);
}

}  // namespace
}  // namespace velmorant::window

// Pictures of the palette's views in both appearances, for review.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>

#include "palette/screenshot.hpp"
#include "palette/theme_scope.hpp"
#include "velmorant/shell/palette/move_picker.hpp"
#include "velmorant/shell/palette/palette_view.hpp"
#include "velmorant/shell/palette/shortcut_sheet_view.hpp"
#include "velmorant/shell/palette/status_bar_view.hpp"
#include "velmorant/shell/palette/toast_view.hpp"

namespace velmorant::shell {
namespace {

// The window's content behind an overlay: a plain surface.
class Backdrop final : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::surfaceChrome().resolve());
  }
};

class Screenshots : public ::testing::Test {
 protected:
  Screenshots() {
    window_.resize(1100, 700);
    window_.show();
  }
  testing::ThemeScope theme_;
  Backdrop window_;
};

TEST_F(Screenshots, CommandPalette) {
  auto* palette = new PaletteView(PaletteModel(CommandRegistry::fromCore()), &window_);
  palette->setGeometry(window_.rect());
  palette->show();
  palette->reason = [](bindings::CommandId) { return std::nullopt; };
  palette->showCommands("mark", "2 threads in Inbox", true);
  testing::screenshot(window_, "palette-commands");
}

TEST_F(Screenshots, ToastCountdown) {
  auto timers = std::make_shared<ManualTimers>();
  auto* toast = new ToastView(&window_, timers);
  toast->undoKey = "Ctrl+Z";
  toast->updateUndoTitle();
  toast->showHold("Sending to Ann", 10000);
  timers->advance(std::chrono::milliseconds(3000));
  toast->placeAbove(window_.height() - 44);
  platform::testing::runUntil([&] { return toast->opacity() == 1.0; }, 2000);
  testing::screenshot(window_, "toast-countdown");
}

TEST_F(Screenshots, StatusBar) {
  StatusBarView bar;
  bar.resize(1100, StatusBarView::kHeight);
  bar.setChordHint(std::string("G then I inbox · T sent · D drafts"));
  testing::screenshot(bar, "status-bar", [&] { bar.setSyncState("Up to date", "Checked a minute ago", Theme::ok()); });
}

TEST_F(Screenshots, ShortcutSheet) {
  window_.resize(1200, 1000);
  auto* sheet = new ShortcutSheetView(CommandRegistry::fromCore(), &window_);
  sheet->setGeometry(window_.rect());
  sheet->show();
  testing::screenshot(window_, "shortcut-sheet");
}

}  // namespace
}  // namespace velmorant::shell

#include "velmorant/shell/palette/shortcut_sheet_view.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QCoreApplication>
#include <QScrollArea>
#include <QTest>

#include "palette/text_fit.hpp"
#include "palette/theme_scope.hpp"
#include "velmorant/shell/widgets/key_cap.hpp"

namespace velmorant::shell {
namespace {

using bindings::CommandGroup;
using bindings::CommandId;
using bindings::CommandInfo;
using bindings::CommandScope;
using bindings::KeyBinding;
using bindings::KeyContext;

CommandInfo command(CommandId id, std::string title, CommandGroup group, std::optional<std::string> unavailable = {}) {
  return CommandInfo{id, std::move(title), group, CommandScope::core, false, std::move(unavailable), {}};
}

KeyBinding binding(CommandId id, const char* key, const char* display, bool ctrl = false) {
  return KeyBinding{id, std::nullopt, {key, ctrl, false, false, false}, KeyContext::listOrThread, display};
}

CommandRegistry registry() {
  return CommandRegistry(
      {
          command(CommandId::nextThread, "Next thread", CommandGroup::navigate),
          command(CommandId::archive, "Archive", CommandGroup::triage),
          command(CommandId::toggleRead, "Mark as Read or Unread", CommandGroup::triage),
          command(CommandId::compose, "New message", CommandGroup::write),
          command(CommandId::snooze, "Snooze", CommandGroup::triage, "Snoozing is not available"),
          command(CommandId::settings, "Settings…", CommandGroup::mailbox),
          command(CommandId::support, "Support", CommandGroup::help),
      },
      {binding(CommandId::nextThread, "j", "J"), binding(CommandId::archive, "e", "E"),
       binding(CommandId::archive, "Delete", "Ctrl+Del", true), binding(CommandId::archive, "y", "Y"),
       binding(CommandId::archive, "Backspace", "Ctrl+Del", true),  // reads like the Delete binding
       binding(CommandId::snooze, "h", "H"), binding(CommandId::settings, ",", "Ctrl+,", true),
       binding(CommandId::support, "F1", "F1")});
}

class ShortcutSheetTest : public ::testing::Test {
 protected:
  testing::ThemeScope theme_;
};

TEST_F(ShortcutSheetTest, ColumnsListBoundCommandsInCatalogueOrder) {
  const auto rows = ShortcutSheetView::rows(registry());
  ASSERT_EQ(rows.size(), 4u);
  ASSERT_EQ(rows[0].size(), 1u);
  EXPECT_EQ(rows[0][0].title, "Next thread");
  // Triage: Archive before Snooze as in the catalogue (not by title); "Mark as Read" has no key.
  ASSERT_EQ(rows[1].size(), 2u);
  EXPECT_EQ(rows[1][0].id, CommandId::archive);
  EXPECT_EQ(rows[1][1].id, CommandId::snooze);
  EXPECT_TRUE(rows[2].empty());  // Write: its only command has no key
  ASSERT_EQ(rows[3].size(), 1u);  // help commands never appear
  EXPECT_EQ(rows[3][0].id, CommandId::settings);
}

TEST_F(ShortcutSheetTest, TwoCapsShownEveryKeySpoken) {
  const auto rows = ShortcutSheetView::rows(registry());
  const auto& archive = rows[1][0];
  EXPECT_EQ(archive.caps, (std::vector<std::string>{"E", "Y"}));
  EXPECT_EQ(archive.spoken, "Archive: E or Y or Ctrl+Del");
  EXPECT_FALSE(archive.unavailable);
  const auto& snooze = rows[1][1];
  EXPECT_TRUE(snooze.unavailable);
  EXPECT_EQ(snooze.toolTip, "Snoozing is not available");

  ShortcutSheetView sheet(registry());
  sheet.resize(1200, 800);
  const QWidget* line = sheet.rowWidgets()[1][0];
  EXPECT_EQ(line->accessibleName(), QStringLiteral("Archive: E or Y or Ctrl+Del"));
  EXPECT_EQ(line->findChildren<KeyCap*>().size(), 2);
  const auto titles = sheet.rowWidgets()[1][1]->findChildren<QLabel*>();
  const auto title = std::find_if(titles.begin(), titles.end(), [](QLabel* l) { return l->text() == "Snooze"; });
  ASSERT_NE(title, titles.end());
  EXPECT_EQ((*title)->toolTip(), QStringLiteral("Snoozing is not available"));
  EXPECT_EQ((*title)->palette().color(QPalette::WindowText), Theme::textTertiary().resolve());
  EXPECT_EQ(sheet.accessibleName(), QStringLiteral("Keyboard shortcuts"));
}

TEST_F(ShortcutSheetTest, ARowTooNarrowForBothCapsShowsTheFirst) {
  // The row is given its width by the sheet's columns, which a narrow window now puts two to a
  // line; here the row itself is narrowed below a title and two caps, and widened again.
  ShortcutSheetView sheet(registry());
  sheet.resize(1200, 800);
  sheet.show();
  QWidget* line = sheet.rowWidgets()[1][0];  // Archive: E, Y
  const auto caps = line->findChildren<KeyCap*>();
  ASSERT_EQ(caps.size(), 2);
  const int natural = line->width();
  for (const auto& [width, both] : {std::pair{natural, true}, std::pair{60, false}, std::pair{natural, true}}) {
    line->resize(width, line->height());
    EXPECT_TRUE(caps[0]->isVisibleTo(line)) << width;
    EXPECT_EQ(caps[1]->isVisibleTo(line), both) << width;
    EXPECT_EQ(line->accessibleName(), QStringLiteral("Archive: E or Y or Ctrl+Del")) << width;
  }
}

TEST_F(ShortcutSheetTest, PanelWidthFollowsTheWindow) {
  struct Case {
    int window;
    int panel;
  };
  for (const Case c : {Case{1200, 1000}, Case{1032, 1000}, Case{900, 868}}) {
    ShortcutSheetView sheet(registry());
    sheet.resize(c.window, 800);
    sheet.show();
    EXPECT_EQ(sheet.panel()->width(), c.panel) << c.window;
    EXPECT_EQ(sheet.panel()->geometry().center().x(), sheet.rect().center().x());
  }
}

TEST_F(ShortcutSheetTest, OnlyClicksOnTheDimmedAreaClose) {
  ShortcutSheetView sheet(registry());
  sheet.resize(1200, 800);
  sheet.show();
  int closes = 0;
  sheet.onClose = [&] { ++closes; };
  QTest::mouseClick(sheet.panel(), Qt::LeftButton, {}, QPoint(sheet.panel()->width() / 2, sheet.panel()->height() / 2));
  QTest::mouseClick(&sheet, Qt::LeftButton, {}, sheet.panel()->geometry().center());
  EXPECT_EQ(closes, 0);
  QTest::mouseClick(&sheet, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(closes, 1);
}

// Lets every posted layout request and resize run, as the event loop does before painting.
void settle() {
  for (int i = 0; i < 4; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
  }
}

TEST_F(ShortcutSheetTest, EveryRowOfTheCataloguesSheetShowsItsWholeTitleAndCaps) {
  // Titles were cut ("Colo…") and rows squashed to fit a low window; Send showed another key than
  // the composer; in the smallest window the last column ran past the sheet's edge, out of sight,
  // and the note beside the title was cut. Over the real catalogue, at the window's content sizes,
  // large text included.
  const auto registry = CommandRegistry::fromCore();
  for (const auto size : {Theme::TextSize::medium, Theme::TextSize::large}) {
    theme_.setTextSize(size);
    for (const QSize area : {QSize(968, 620), QSize(1400, 920), QSize(740, 420), QSize(720, 400)}) {
      SCOPED_TRACE(std::to_string(area.width()) + "x" + std::to_string(area.height()) + " size " +
                   std::to_string(static_cast<int>(size)));
      ShortcutSheetView sheet(registry);
      sheet.resize(area);
      sheet.show();
      settle();
      EXPECT_TRUE(sheet.rect().contains(sheet.panel()->geometry())) << testing::describe(sheet.panel()->geometry());
      std::vector<const QWidget*> lines;
      bool sendSeen = false;
      const auto table = ShortcutSheetView::rows(registry);
      for (std::size_t c = 0; c < table.size(); ++c) {
        for (std::size_t r = 0; r < table[c].size(); ++r) {
          const QWidget* line = sheet.rowWidgets()[c][r];
          lines.push_back(line);
          SCOPED_TRACE(table[c][r].title);
          const auto* title = line->findChild<QLabel*>();
          ASSERT_NE(title, nullptr);
          EXPECT_EQ(title->text().toStdString(), table[c][r].title);
          EXPECT_EQ(testing::labelOverflow(*title), "");
          std::vector<const QWidget*> parts{title};
          for (const KeyCap* cap : line->findChildren<KeyCap*>()) {
            if (!cap->isVisibleTo(line)) continue;
            parts.push_back(cap);
            EXPECT_GE(cap->width(), cap->sizeHint().width());
            EXPECT_GE(cap->height(), cap->sizeHint().height());
          }
          EXPECT_FALSE(parts.size() < 2) << "at least one cap";
          for (const QWidget* part : parts)
            EXPECT_TRUE(line->rect().contains(part->geometry())) << testing::describe(part->geometry());
          // Within the rows' view from side to side (it scrolls only up and down).
          const QWidget* view = sheet.scrollArea()->viewport();
          const QRect inView(line->mapTo(view, QPoint(0, 0)), line->size());
          EXPECT_GE(inView.left(), 0) << testing::describe(inView);
          EXPECT_LE(inView.right(), view->width() - 1) << testing::describe(inView) << " in " << view->width();
          EXPECT_EQ(testing::overlap(parts), "");
          if (table[c][r].id == CommandId::send) {
            sendSeen = true;
            ASSERT_FALSE(table[c][r].caps.empty());
            EXPECT_EQ(table[c][r].caps.front(), registry.sendKey());
            EXPECT_EQ(table[c][r].caps.front(), "Ctrl+Enter");
          }
        }
      }
      EXPECT_TRUE(sendSeen);
      EXPECT_EQ(testing::overlap(lines), "");
      for (const QLabel* label : sheet.panel()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (label->isVisibleTo(sheet.panel())) EXPECT_EQ(testing::labelOverflow(*label), "") << label->text().toStdString();
    }
  }
}

}  // namespace
}  // namespace velmorant::shell

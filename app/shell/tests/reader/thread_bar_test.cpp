#include "velmorant/shell/reader/thread_bar.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QMenu>
#include <QTest>

#include "palette/theme_scope.hpp"
#include "velmorant/shell/reader/key_cap.hpp"

namespace velmorant::shell::reader {
namespace {

using bindings::CommandId;
using Detail = ThreadBar::Detail;

bindings::KeyBinding binding(CommandId id, const char* key, const char* display) {
  return bindings::KeyBinding{id, std::nullopt, {key, false, false, false, false}, bindings::KeyContext::listOrThread,
                              display};
}

CommandRegistry registry(bool positionKeys, bool snoozeAvailable = true) {
  std::vector<bindings::CommandInfo> commands;
  const std::pair<CommandId, const char*> titles[] = {
      {CommandId::back, "Back"},           {CommandId::archive, "Archive"},   {CommandId::snooze, "Snooze"},
      {CommandId::toggleFlag, "Flag or unflag"}, {CommandId::toggleRead, "Mark as read or unread"},
      {CommandId::trash, "Move to Trash"}, {CommandId::moveToFolder, "Move to folder"},
      {CommandId::labelPicker, "Label"},   {CommandId::nextThread, "Next"}, {CommandId::previousThread, "Previous"}};
  for (const auto& [id, title] : titles) {
    std::optional<std::string> unavailable;
    if (id == CommandId::snooze && !snoozeAvailable) unavailable = "Snoozing is not available";
    commands.push_back(bindings::CommandInfo{id, title, bindings::CommandGroup::triage, bindings::CommandScope::core,
                                             false, unavailable, {}});
  }
  std::vector<bindings::KeyBinding> bindings = {binding(CommandId::back, "Escape", "Esc"),
                                                binding(CommandId::archive, "e", "E"),
                                                binding(CommandId::snooze, "h", "H"),
                                                binding(CommandId::trash, "#", "#")};
  if (positionKeys) {
    bindings.push_back(binding(CommandId::nextThread, "j", "J"));
    bindings.push_back(binding(CommandId::previousThread, "k", "K"));
  }
  return CommandRegistry(std::move(commands), std::move(bindings));
}

class ThreadBarTest : public ::testing::Test {
 protected:
  testing::ThemeScope theme_;
};

TEST_F(ThreadBarTest, PositionTextUsesAnEnDashAndGroupedDigits) {
  ThreadBar bar(registry(true));
  bar.configure("Inbox", std::nullopt, 1234);
  EXPECT_EQ(bar.position(), "\u2013 of 1,234");
  bar.configure("Inbox", 3, 12);
  EXPECT_EQ(bar.position(), "3 of 12");
  EXPECT_EQ(bar.items().front().label, "Inbox");
  EXPECT_EQ(bar.positionKeys(), (std::vector<QString>{"J", "K"}));
}

TEST_F(ThreadBarTest, TheSameConfigurationLaysOutNothing) {
  ThreadBar bar(registry(true));
  bar.resize(1200, 46);
  bar.configure("Inbox", 3, 12);
  const int layouts = bar.layoutCount();
  bar.configure("Inbox", 3, 12);
  bar.layoutIfNeeded();
  EXPECT_EQ(bar.layoutCount(), layouts);
  bar.configure("Inbox", 4, 12);
  EXPECT_EQ(bar.layoutCount(), layouts + 1);
}

TEST_F(ThreadBarTest, DetailFallsLevelByLevelWithTheWidth) {
  ThreadBar bar(registry(true));
  bar.configure("Inbox", 3, 12);
  const int full = bar.requiredWidth(Detail::full);
  const int noKeys = bar.requiredWidth(Detail::noKeys);
  ASSERT_GT(full, bar.requiredWidth(Detail::noPosition));
  const struct {
    int width;
    Detail detail;
  } cases[] = {{full, Detail::full}, {full - 1, Detail::noPosition}, {noKeys, Detail::noKeys},
               {noKeys - 1, Detail::overflow}, {bar.requiredWidth(Detail::overflow) - 40, Detail::overflow}};
  for (const auto& c : cases) {
    bar.resize(c.width, 46);
    bar.layoutIfNeeded();
    EXPECT_EQ(bar.detail(), c.detail) << c.width;
  }
  // Narrower than the back item and "More": the back item keeps its label, every action is in the
  // menu.
  EXPECT_EQ(bar.items()[0].frame.width(), bar.items()[0].labelWidth + 5 + 29);
  EXPECT_EQ(bar.overflowCommands().size(), 7u);
  EXPECT_FALSE(bar.moreFrame().isEmpty());
}

// Too narrow for every action (the reader of the smallest window): the actions keep their labels
// from the left while they and "More" fit inside the bar, and "More" holds every other one, in
// order (they were drawn as symbols the bar had none of, so only "Inbox |" showed).
TEST_F(ThreadBarTest, ActionsThatDoNotFitGoIntoTheMoreMenu) {
  ThreadBar bar(registry(true));
  bar.configure("Inbox", 3, 12);
  const std::vector<CommandId> actions{CommandId::archive, CommandId::snooze,       CommandId::toggleFlag,
                                       CommandId::toggleRead, CommandId::trash, CommandId::moveToFolder,
                                       CommandId::labelPicker};
  for (const int width : {bar.requiredWidth(Detail::noKeys) - 1, 480, 360, 240, bar.requiredWidth(Detail::overflow)}) {
    SCOPED_TRACE(width);
    bar.resize(width, 46);
    bar.layoutIfNeeded();
    ASSERT_EQ(bar.detail(), Detail::overflow);
    std::vector<CommandId> seen;
    int right = 0;
    for (const auto& item : bar.items()) {
      if (item.id == CommandId::back || item.inOverflow) continue;
      EXPECT_TRUE(item.frame.isValid());
      EXPECT_GE(item.frame.width(), item.labelWidth + 5 + 29);  // the label is shown
      seen.push_back(item.id);
      right = std::max(right, item.frame.right());
    }
    const auto hidden = bar.overflowCommands();
    EXPECT_FALSE(hidden.empty());
    seen.insert(seen.end(), hidden.begin(), hidden.end());
    EXPECT_EQ(seen, actions);
    EXPECT_GT(bar.moreFrame().left(), right);
    EXPECT_LE(bar.moreFrame().right(), bar.width() - 1);
    // The accessible children: the shown items and "More", whose help names the hidden ones.
    const auto& elements = bar.elements();
    ASSERT_FALSE(elements.empty());
    EXPECT_TRUE(elements.back().opensOverflow);
    EXPECT_EQ(elements.back().role, QAccessible::ButtonMenu);
    EXPECT_EQ(elements.size(), bar.items().size() - hidden.size() + 1);
  }
  bar.resize(2000, 46);
  bar.layoutIfNeeded();
  EXPECT_TRUE(bar.overflowCommands().empty());
  EXPECT_TRUE(bar.moreFrame().isEmpty());
}

// The "More" menu by mouse and by keys: a click opens it with its first available action chosen,
// every hidden action is in it with its key, Down and Return run the next one, Escape closes it
// running nothing; an unavailable action is in it, disabled.
TEST_F(ThreadBarTest, TheMoreMenuRunsItsActionsFromTheKeyboard) {
  ThreadBar bar(registry(true, false));
  bar.configure("Inbox", 3, 12);
  bar.resize(300, 46);
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  std::vector<CommandId> run;
  bar.onCommand = [&](CommandId id) { run.push_back(id); };
  const auto hidden = bar.overflowCommands();
  ASSERT_GE(hidden.size(), 3u);
  QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.moreFrame().center());
  QMenu* menu = bar.overflowMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }));
  const auto actions = menu->actions();
  ASSERT_EQ(static_cast<std::size_t>(actions.size()), hidden.size());
  const auto item = [&](CommandId id) {
    return *std::find_if(bar.items().begin(), bar.items().end(), [&](const auto& each) { return each.id == id; });
  };
  for (std::size_t i = 0; i < hidden.size(); ++i) {
    const auto& shown = item(hidden[i]);
    EXPECT_EQ(actions[static_cast<int>(i)]->text().section(QLatin1Char('\t'), 0, 0), shown.label);
    EXPECT_EQ(actions[static_cast<int>(i)]->isEnabled(), shown.isEnabled) << shown.label.toStdString();
    if (shown.key) EXPECT_TRUE(actions[static_cast<int>(i)]->text().endsWith(QLatin1Char('\t') + *shown.key));
  }
  std::size_t first = 0;
  while (!item(hidden[first]).isEnabled) ++first;
  std::size_t next = first + 1;
  while (next < hidden.size() && !item(hidden[next]).isEnabled) ++next;
  ASSERT_LT(next, hidden.size());
  EXPECT_EQ(menu->activeAction(), actions[static_cast<int>(first)]);
  QTest::keyClick(menu, Qt::Key_Down);
  QTest::keyClick(menu, Qt::Key_Return);
  EXPECT_EQ(run, std::vector<CommandId>{hidden[next]});
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar.overflowMenu() == nullptr || !bar.overflowMenu()->isVisible(); }));
  // Through the accessible press of "More"; Escape runs nothing.
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&bar);
  QAccessibleInterface* more = accessible->child(accessible->childCount() - 1);
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(more->text(QAccessible::Name), "More actions");
  more->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_NE(bar.overflowMenu(), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar.overflowMenu()->isVisible(); }));
  QTest::keyClick(bar.overflowMenu(), Qt::Key_Escape);
  EXPECT_EQ(run.size(), 1u);
}

TEST_F(ThreadBarTest, WidthsFollowTheirFormulas) {
  ThreadBar bar(registry(false));
  bar.configure("Inbox", 1, 2);
  const auto& archive = bar.items()[1];
  EXPECT_EQ(bar.itemWidth(archive, Detail::full), archive.labelWidth + 5 + 29 + keyCapWidth("E") + 6);
  EXPECT_EQ(bar.itemWidth(archive, Detail::noKeys), archive.labelWidth + 5 + 29);
  // No position keys: the text alone, still ending in " ·".
  const int text = static_cast<int>(std::ceil(QFontMetricsF(Theme::digitsFont(12)).horizontalAdvance("1 of 2 \u00B7")));
  EXPECT_EQ(bar.positionWidth(), text);
  bar.resize(1400, 46);
  bar.layoutIfNeeded();
  EXPECT_EQ(bar.items()[0].frame.topLeft(), QPoint(12, 8));
  EXPECT_EQ(bar.dividerX(), 12 + bar.items()[0].frame.width() + 8);
  EXPECT_EQ(bar.items()[1].frame.x(), 12 + bar.items()[0].frame.width() + 17);
  EXPECT_EQ(bar.items()[2].frame.x(), bar.items()[1].frame.right() + 1 + 2);
}

TEST_F(ThreadBarTest, ClicksRunEnabledItemsOnlyWhenDownAndUpMatch) {
  ThreadBar bar(registry(true, false));
  bar.resize(1400, 46);
  bar.configure("Inbox", 3, 12);
  bar.show();
  std::vector<CommandId> run;
  bar.onCommand = [&](CommandId id) { run.push_back(id); };
  const auto centre = [&](int i) { return bar.items()[static_cast<std::size_t>(i)].frame.center(); };
  QTest::mouseClick(&bar, Qt::LeftButton, {}, centre(1));  // Archive
  QTest::mouseClick(&bar, Qt::LeftButton, {}, centre(2));  // Snooze, unavailable
  QTest::mousePress(&bar, Qt::LeftButton, {}, centre(3));
  QTest::mouseRelease(&bar, Qt::LeftButton, {}, centre(4));  // down on one, up on another
  QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(bar.width() - 2, 2));  // outside every item
  EXPECT_EQ(run, std::vector<CommandId>{CommandId::archive});
  EXPECT_EQ(bar.toolTipAt(centre(2)), "Snoozing is not available");
  EXPECT_EQ(bar.toolTipAt(centre(1)), "Archive (E)");
  EXPECT_TRUE(bar.toolTipAt(QPoint(bar.width() - 2, 2)).isEmpty());
}

TEST_F(ThreadBarTest, AccessibleChildrenAreTheItemsAndThePosition) {
  ThreadBar bar(registry(true, false));
  bar.resize(1400, 46);
  bar.configure("Inbox", 3, 12);
  bar.show();
  std::vector<CommandId> run;
  bar.onCommand = [&](CommandId id) { run.push_back(id); };
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&bar);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::ToolBar);
  EXPECT_EQ(accessible->text(QAccessible::Name), "Thread actions");
  ASSERT_EQ(accessible->childCount(), 9);
  EXPECT_EQ(accessible->child(0)->text(QAccessible::Name), "Back to Inbox");
  EXPECT_EQ(accessible->child(1)->text(QAccessible::Name), "Archive");
  EXPECT_TRUE(accessible->child(2)->state().disabled);
  EXPECT_EQ(accessible->child(8)->text(QAccessible::Name), "Thread 3 of 12 in Inbox");
  EXPECT_EQ(accessible->child(8)->role(), QAccessible::StaticText);
  accessible->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  accessible->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(run, std::vector<CommandId>{CommandId::archive});
  // Narrower: no position element.
  bar.resize(bar.requiredWidth(Detail::noPosition), 46);
  bar.layoutIfNeeded();
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&bar)->childCount(), 8);
}

}  // namespace
}  // namespace velmorant::shell::reader

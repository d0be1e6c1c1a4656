#include "velmorant/shell/commands/main_menu.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QKeyEvent>

#include "support/qt_app.hpp"

namespace velmorant::shell {
namespace {

using bindings::CommandGroup;
using bindings::CommandId;
using bindings::CommandInfo;
using bindings::CommandScope;

CommandInfo info(CommandId id, std::string title, CommandGroup group = CommandGroup::triage,
                 CommandScope scope = CommandScope::core, bool needsThreads = false,
                 std::optional<std::string> unavailable = std::nullopt) {
  CommandInfo out;
  out.id = id;
  out.title = std::move(title);
  out.group = group;
  out.scope = scope;
  out.needsThreads = needsThreads;
  out.unavailable = std::move(unavailable);
  return out;
}

bindings::KeyBinding bind(CommandId id, std::string key, bool ctrl = false, bool shift = false,
                          std::optional<std::string> prefix = std::nullopt, std::string display = {}) {
  bindings::KeyBinding out;
  out.command = id;
  out.prefix = std::move(prefix);
  out.chord.key = std::move(key);
  out.chord.command = ctrl;
  out.chord.shift = shift;
  out.context = bindings::KeyContext::anywhere;
  out.display = display.empty() ? out.chord.key : display;
  return out;
}

struct Recorder final : MenuHandler {
  std::vector<CommandId> performed;
  std::vector<CommandId> disabled;
  int quits = 0;
  void performCommand(const CommandInfo& command) override { performed.push_back(command.id); }
  bool undoable = false;
  bool redoable = false;
  bool commandEnabled(const CommandInfo& command, QAction&) override {
    return std::ranges::find(disabled, command.id) == disabled.end();
  }
  bool canUndo() override { return undoable; }
  bool canRedo() override { return redoable; }
  void about() override {}
  void quit() override { ++quits; }
  void undo() override {}
  void redo() override {}
  void minimize() override {}
  void closeWindow() override {}
};

TEST(MainMenu, ShortcutKeys) {
  const struct {
    const char* name;
    std::optional<Qt::Key> key;
  } cases[] = {{"Return", Qt::Key_Return}, {"Delete", Qt::Key_Backspace}, {"Tab", Qt::Key_Tab},
               {"Escape", Qt::Key_Escape}, {"Space", Qt::Key_Space},      {"k", Qt::Key_K},
               {"#", Qt::Key_NumberSign},  {"1", Qt::Key_1},              {"Up", std::nullopt},
               {"Down", std::nullopt},     {"Left", std::nullopt},        {"return", std::nullopt},
               {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(MainMenu::shortcutKey(c.name), c.key) << c.name;

  bindings::KeyChord chord{"n", true, true, false, false};
  EXPECT_EQ(MainMenu::shortcut(chord), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
  chord = {"k", false, false, true, true};
  EXPECT_EQ(MainMenu::shortcut(chord), QKeySequence(Qt::ALT | Qt::META | Qt::Key_K));
  chord = {"Up", true, false, false, false};
  EXPECT_EQ(MainMenu::shortcut(chord), std::nullopt);
}

TEST(MainMenu, CommandItemsCarryTitlesShortcutsAndTips) {
  platform::testing::app();
  const CommandRegistry registry(
      {info(CommandId::archive, "Archive"), info(CommandId::compose, "New Message"),
       info(CommandId::nextThread, "Next conversation", CommandGroup::navigate),
       info(CommandId::snooze, "Snooze", CommandGroup::triage, CommandScope::core, true, std::string("Snoozing isn't here yet"))},
      {bind(CommandId::archive, "e"), bind(CommandId::archive, "e", true), bind(CommandId::compose, "n", true),
       bind(CommandId::compose, "c", true, false, std::string("g")), bind(CommandId::nextThread, "Down", true),
       bind(CommandId::nextThread, "j"), bind(CommandId::snooze, "h", true)});
  Recorder handler;
  std::unique_ptr<QMenu> menu(MainMenu::commandMenu(
      QStringLiteral("Message"),
      {CommandId::archive, std::nullopt, CommandId::trash, CommandId::compose, CommandId::nextThread, CommandId::snooze},
      registry, handler));
  const auto actions = menu->actions();
  ASSERT_EQ(actions.size(), 6);
  EXPECT_EQ(actions[0]->text(), QStringLiteral("Archive"));
  EXPECT_EQ(actions[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_E));
  EXPECT_EQ(MainMenu::commandPosition(*actions[0]), 0);
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_TRUE(actions[2]->isSeparator());  // trash is not in this catalogue
  EXPECT_EQ(actions[3]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));  // the chord "g c" never
  EXPECT_TRUE(actions[4]->shortcut().isEmpty());  // Ctrl+Down cannot be a shortcut…
  EXPECT_TRUE(actions[4]->toolTip().contains(QStringLiteral("j")));  // …but its keys are listed
  EXPECT_EQ(actions[5]->toolTip(), QStringLiteral("Snoozing isn't here yet"));

  actions[3]->trigger();
  EXPECT_EQ(handler.performed, std::vector<CommandId>{CommandId::compose});

  handler.disabled = {CommandId::archive};
  emit menu->aboutToShow();
  EXPECT_FALSE(actions[0]->isEnabled());
  EXPECT_TRUE(actions[3]->isEnabled());
}

TEST(MainMenu, BarFromTheCoreCatalogue) {
  platform::testing::app();
  const auto registry = CommandRegistry::fromCore();
  Recorder handler;
  std::unique_ptr<QMenuBar> bar(MainMenu::build(registry, handler));
  QStringList titles;
  for (auto* action : bar->actions()) titles << action->text();
  EXPECT_EQ(titles, (QStringList{"Velmorant", "Edit", "Message", "Format", "View", "Go", "Mailbox", "Window", "Help"}));

  const auto find = [&](QMenu* menu, const QString& text) -> QAction* {
    for (auto* action : menu->actions())
      if (action->text() == text) return action;
    return nullptr;
  };
  auto* application = bar->actions()[0]->menu();
  auto* quit = find(application, QStringLiteral("Quit Velmorant"));
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit->trigger();
  EXPECT_EQ(handler.quits, 1);
  EXPECT_NE(find(application, QStringLiteral("How triage is doing")), nullptr);

  auto* format = bar->actions()[3]->menu();
  QMenu* font = nullptr;
  for (auto* action : format->actions())
    if (action->menu() && action->text() == QStringLiteral("Font")) font = action->menu();
  ASSERT_NE(font, nullptr);
  for (auto* action : font->actions()) EXPECT_FALSE(action->text().startsWith(QStringLiteral("Font: ")));
  EXPECT_NE(find(font, QStringLiteral("Sans")), nullptr);

  auto* window = bar->actions()[7]->menu();
  EXPECT_EQ(find(window, QStringLiteral("Close"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_W));
}

// Undo and Redo ask the handler as the Edit menu opens; a key press settles the items whose
// shortcut is on that key, and only those.
TEST(MainMenu, ItemsAreSettledAsTheirMenuOpensAndAsTheirKeyIsPressed) {
  platform::testing::app();
  const auto registry = CommandRegistry::fromCore();
  Recorder handler;
  std::unique_ptr<QMenuBar> bar(MainMenu::build(registry, handler));
  const auto find = [&](const QString& menu, const QString& text) -> QAction* {
    for (auto* top : bar->actions())
      if (top->text() == menu)
        for (auto* action : top->menu()->actions())
          if (action->text() == text) return action;
    return nullptr;
  };
  QAction* undo = find("Edit", "Undo");
  QAction* redo = find("Edit", "Redo");
  QAction* compose = find("Message", "New message");
  QAction* archive = find("Message", "Archive");
  ASSERT_TRUE(undo && redo && compose && archive);
  QMenu* edit = bar->actions()[1]->menu();
  emit edit->aboutToShow();
  EXPECT_FALSE(undo->isEnabled());
  EXPECT_FALSE(redo->isEnabled());
  handler.undoable = true;
  emit edit->aboutToShow();
  EXPECT_TRUE(undo->isEnabled());
  EXPECT_FALSE(redo->isEnabled());

  handler.undoable = false;
  handler.disabled = {CommandId::compose, CommandId::archive};
  const QKeyEvent shiftCtrlZ(QEvent::ShortcutOverride, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  handler.redoable = true;
  MainMenu::validateShortcut(*bar, shiftCtrlZ, registry, handler);
  EXPECT_FALSE(undo->isEnabled());
  EXPECT_TRUE(redo->isEnabled());
  EXPECT_TRUE(compose->isEnabled());  // not on this key: as its menu last left it
  const QKeyEvent ctrlN(QEvent::ShortcutOverride, Qt::Key_N, Qt::ControlModifier);
  MainMenu::validateShortcut(*bar, ctrlN, registry, handler);
  EXPECT_FALSE(compose->isEnabled());
  EXPECT_TRUE(archive->isEnabled());
  EXPECT_TRUE(handler.performed.empty());
}

TEST(MainMenu, FallbacksWhileTheWindowIsNotActive) {
  const struct {
    const char* name;
    CommandInfo command;
    FallbackRoute route;
    bool enabledWhenWindowAllows;
  } cases[] = {
      {"mailbox", info(CommandId::refresh, "Refresh", CommandGroup::mailbox, CommandScope::shell), FallbackRoute::mailbox, true},
      {"update check", info(CommandId::checkForUpdates, "Check", CommandGroup::help, CommandScope::shell), FallbackRoute::mailbox, true},
      {"help link", info(CommandId::support, "Support", CommandGroup::help, CommandScope::shell), FallbackRoute::openLink, true},
      {"compose", info(CommandId::compose, "New", CommandGroup::write, CommandScope::shell), FallbackRoute::showAndPerform, true},
      {"view command", info(CommandId::commandPalette, "Palette", CommandGroup::view, CommandScope::shell), FallbackRoute::showAndPerform, true},
      {"archive", info(CommandId::archive, "Archive", CommandGroup::triage, CommandScope::core, true), FallbackRoute::nothing, false},
      {"needs threads", info(CommandId::whyHere, "Why", CommandGroup::ai, CommandScope::shell, true), FallbackRoute::nothing, false},
      {"write group", info(CommandId::reply, "Reply", CommandGroup::write, CommandScope::shell), FallbackRoute::nothing, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fallbackRoute(c.command), c.route) << c.name;
    EXPECT_EQ(fallbackEnabled(c.command, true, true), c.enabledWhenWindowAllows) << c.name;
    EXPECT_FALSE(fallbackEnabled(c.command, false, true)) << c.name << ": no window";
  }
  // The window's own validation can still disable a Mailbox command; Help links stay enabled.
  EXPECT_FALSE(fallbackEnabled(cases[0].command, true, false));
  EXPECT_TRUE(fallbackEnabled(cases[2].command, true, false));
}

}  // namespace
}  // namespace velmorant::shell

// The window's menu bar, built once from the command catalogue through the command registry:
// every command item shows the catalogue's title, carries the command's position in the registry
// and, when the command has a Ctrl or Super chord that a shortcut can express, that shortcut. The
// few items that are not commands (About, Quit, the Edit items, Minimize, Close) go to the
// handler's own operations. What a command item does, and whether it is enabled, is the handler's:
// the main window while it is active, the application's fallbacks below otherwise. Items are
// validated as their menu opens and again as a key that one of them carries is pressed
// (`validateShortcut`), so a shortcut never runs what its item, shown now, would not.
#pragma once

#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include <optional>
#include <string>
#include <vector>

#include "velmorant/bindings/interface.hpp"
#include "velmorant/shell/commands/command_registry.hpp"

namespace velmorant::shell {

class MenuHandler {
 public:
  virtual ~MenuHandler() = default;
  // A command item chosen (its registry position); not called for positions outside it.
  virtual void performCommand(const bindings::CommandInfo& command) = 0;
  // Whether a command item is enabled now; the handler may also hide, retitle or check `item`.
  virtual bool commandEnabled(const bindings::CommandInfo& command, QAction& item) = 0;
  // Whether Edit's Undo and Redo are enabled now: there is something to undo or redo.
  virtual bool canUndo() = 0;
  virtual bool canRedo() = 0;
  virtual void about() = 0;
  virtual void quit() = 0;
  virtual void undo() = 0;
  virtual void redo() = 0;
  virtual void minimize() = 0;
  virtual void closeWindow() = 0;
};

class MainMenu {
 public:
  MainMenu() = delete;

  // The menu bar: Velmorant, Edit, Message, Format, View, Go, Mailbox, Window, Help.
  [[nodiscard]] static QMenuBar* build(const CommandRegistry& registry, MenuHandler& handler, QWidget* parent = nullptr);
  // A menu with one item per entry; no entry, or a command the registry lacks, is a separator.
  [[nodiscard]] static QMenu* commandMenu(const QString& title, const std::vector<std::optional<bindings::CommandId>>& entries,
                                          const CommandRegistry& registry, MenuHandler& handler, QWidget* parent = nullptr);
  [[nodiscard]] static QMenu* formatMenu(const CommandRegistry& registry, MenuHandler& handler, QWidget* parent = nullptr);
  // The Qt key of a key name a shortcut can carry: "Return", "Delete" (Backspace), "Tab",
  // "Escape", "Space" and single characters; none for arrows and other named keys.
  [[nodiscard]] static std::optional<Qt::Key> shortcutKey(const std::string& keyName);
  // The shortcut of a chord (Ctrl for command, Alt for option, Super for control); none when the
  // key has no shortcut form.
  [[nodiscard]] static std::optional<QKeySequence> shortcut(const bindings::KeyChord& chord);
  // The registry position of a command item's action, from its data.
  [[nodiscard]] static std::optional<long long> commandPosition(const QAction& action);
  // Settles whether `item` is enabled now: a command item by the handler's `commandEnabled`,
  // Undo and Redo by `canUndo` and `canRedo`; any other item is left as it is.
  static void validate(QAction& item, const CommandRegistry& registry, MenuHandler& handler);
  // Settles the items of `bar` whose shortcut is on the key of `event`. Called with the key's
  // shortcut override, before the shortcut is looked up: an item keeps the state of its menu's last
  // opening, so without this its shortcut could run a command that is no longer valid (or be
  // refused one that now is).
  static void validateShortcut(QMenuBar& bar, const QKeyEvent& event, const CommandRegistry& registry,
                               MenuHandler& handler);
};

// The application's answers while the main window is not the active window.
enum class FallbackRoute {
  nothing,        // no window, a position outside the registry, or a command that needs the window
  mailbox,        // the Mailbox actions (and the update check), when they give no reason
  openLink,       // a Help link, opened in the browser
  showAndPerform, // bring the main window forward and let it perform the command
};
[[nodiscard]] FallbackRoute fallbackRoute(const bindings::CommandInfo& command);
// Enabled state of a command item while the main window is not active: `windowEnables` is the
// window's own validation.
[[nodiscard]] bool fallbackEnabled(const bindings::CommandInfo& command, bool hasWindow, bool windowEnables);

}  // namespace velmorant::shell

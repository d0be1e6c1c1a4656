// The application's one index over the core's command catalogue and default key bindings: which
// command a key press means (with a pending two-key chord and the pane that has the keyboard),
// which keys to show for a command, the line shown while a chord is half typed, menu shortcuts,
// the selection bar's key hints and the composer's send key. No shortcut is written into the
// application: every one comes from the core's binding list.
//
// An immutable value: built once per holder and copied freely. Main thread only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <velmorant/bindings/interface.hpp>

#include "velmorant/shell/commands/key_stroke.hpp"

namespace velmorant::shell {

// Which part of the window has the keyboard.
enum class FocusContext { list, thread, compose };

// One key hint of the list's selection bar.
struct SelectionHint {
  std::string key;
  std::string label;
  friend bool operator==(const SelectionHint&, const SelectionHint&) = default;
};

class CommandRegistry {
 public:
  // What one key press means: run a command, the first key of a two-key chord (its key), or nothing.
  struct Match {
    struct Command {
      bindings::CommandId id;
      friend bool operator==(const Command&, const Command&) = default;
    };
    struct Prefix {
      std::string key;
      friend bool operator==(const Prefix&, const Prefix&) = default;
    };
    struct None {
      friend bool operator==(const None&, const None&) = default;
    };
    std::variant<None, Command, Prefix> value;

    static Match command(bindings::CommandId id) { return {Command{id}}; }
    static Match prefix(std::string key) { return {Prefix{std::move(key)}}; }
    static Match none() { return {}; }
    friend bool operator==(const Match&, const Match&) = default;
  };

  CommandRegistry(std::vector<bindings::CommandInfo> commands, std::vector<bindings::KeyBinding> bindings);
  // Over the core's catalogue and bindings.
  static CommandRegistry fromCore();

  [[nodiscard]] const std::vector<bindings::CommandInfo>& commands() const { return commands_; }
  [[nodiscard]] const std::vector<bindings::KeyBinding>& bindings() const { return bindings_; }
  [[nodiscard]] const std::map<bindings::CommandId, bindings::CommandInfo>& byId() const { return byId_; }

  // The command at a catalogue position (a menu item's tag); none outside the catalogue.
  [[nodiscard]] const bindings::CommandInfo* commandAt(long long position) const;
  [[nodiscard]] const bindings::CommandInfo* info(bindings::CommandId id) const;

  // The displays of every binding of the command, simplest first: a plain key before a named
  // key, before one with Ctrl, Alt or Super; a chord after a single key; ties in binding order.
  [[nodiscard]] std::vector<std::string> keys(bindings::CommandId id) const;
  [[nodiscard]] std::optional<std::string> key(bindings::CommandId id) const;
  // None for a command the catalogue marks unavailable; otherwise the first key.
  [[nodiscard]] std::optional<std::string> availableKey(bindings::CommandId id) const;

  // What a key press means, given the pending chord prefix and the focus.
  [[nodiscard]] Match match(const KeyStroke& stroke, const std::optional<std::string>& prefix,
                            FocusContext focus) const;
  // "G then I inbox · T sent · …" while `prefix` is pending; none when nothing continues it.
  [[nodiscard]] std::optional<std::string> chordHint(const std::string& prefix) const;
  // The menu item's shortcut: the first single-key binding of the command that uses Ctrl or Super.
  [[nodiscard]] std::optional<bindings::KeyChord> menuChord(bindings::CommandId id) const;
  [[nodiscard]] std::vector<SelectionHint> selectionHints() const;
  // The key shown for sending in the composer: sending's first key, as the shortcut sheet and the
  // menus show it; empty when sending has no binding.
  [[nodiscard]] std::string sendKey() const;

 private:
  std::vector<bindings::CommandInfo> commands_;
  std::vector<bindings::KeyBinding> bindings_;
  std::map<bindings::CommandId, bindings::CommandInfo> byId_;
};

}  // namespace velmorant::shell

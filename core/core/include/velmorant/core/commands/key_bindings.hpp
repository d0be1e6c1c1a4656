// The default keyboard shortcuts: one ordered list of 113 bindings, each with the text shown for
// it. The application matches key presses against it (by physical key, in the part of the window
// that has focus) and shows the texts in menus, the palette, the shortcut sheet, hints and toasts.
//
// A chord's four flags keep their names; on Linux they mean `command` = Ctrl, `option` = Alt,
// `shift` = Shift and `control` = Super. No default uses Super: desktops and tiling window managers
// take Super chords for themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/core/commands/catalogue.hpp"

namespace velmorant {

// Where a binding applies: anywhere, the thread list, the thread reader, either of those two, or
// the composer.
enum class KeyContext : std::uint8_t { anywhere = 1, list, thread, listOrThread, compose };

struct KeyChord {
  // One character as typed without modifiers, stored in lower case ("j", "#", "?"), or a key
  // name: "Up", "Down", "Return", "Escape", "Tab", "Delete" (the erase key), "Space", "F6", "F9".
  std::string key;
  bool command = false;  // Ctrl
  bool shift = false;
  bool option = false;   // Alt
  bool control = false;  // Super
  friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

struct KeyBinding {
  CommandId command = CommandId::nextThread;
  // The first key of a two-key chord ("g"); none for a single chord.
  std::optional<std::string> prefix;
  KeyChord chord;
  KeyContext context = KeyContext::anywhere;
  // As shown to the user: "G I", "Ctrl+Shift+U", "Ctrl+Alt+\", "Del", "Shift+F6".
  std::string display;

  // A binding owning copies of its texts, with its display text computed. The flags come in the
  // chord's field order: command (Ctrl), shift, option (Alt), control (Super).
  [[nodiscard]] static KeyBinding make(CommandId command, std::optional<std::string_view> prefix,
                                       std::string_view key, bool command_flag, bool shift, bool option,
                                       bool control, KeyContext context);

  friend bool operator==(const KeyBinding&, const KeyBinding&) = default;
};

namespace commands {

// The 113 default bindings in their fixed order (nextThread on "j" first, refresh last).
[[nodiscard]] std::vector<KeyBinding> key_bindings();

// The display text of a chord: the prefix in upper case and a space, then "Ctrl+", "Alt+",
// "Shift+", "Super+" for the flags held, then the key ("Up", "Down", "Tab", "Enter", "Del", "Esc",
// "Space", "F6", a character in upper case). The shifted punctuation keys "&", "(", "*", ">" show
// "Shift+" whatever the flag and the key's unshifted character ("7", "9", "8", ".").
[[nodiscard]] std::string display_text(std::optional<std::string_view> prefix, const KeyChord& chord);

// Whether a pressed key, named as a binding's key is (one character, or "Up", "Tab", ...; with
// "Backspace" and "Del" for the two erase keys and "Enter" for the keypad's), is the binding's
// key. "Delete" is matched by Backspace and Del, "Return" by both Enter keys; single characters
// are compared without ASCII case.
[[nodiscard]] bool key_matches(std::string_view binding_key, std::string_view pressed_key);

// A pressed chord matches when its key does and every flag is the same.
[[nodiscard]] bool chord_matches(const KeyChord& binding, const KeyChord& pressed);

// The chord as keys on a US layout are pressed: a shifted punctuation character becomes its
// unshifted key with Shift held ("?" is Shift+"/", ">" is Shift+"."); anything else is unchanged.
[[nodiscard]] KeyChord physical_chord(const KeyChord& chord);

// Whether one key press could be meant for bindings of both contexts (`anywhere` overlaps every
// context, `listOrThread` overlaps `list` and `thread`).
[[nodiscard]] bool contexts_overlap(KeyContext a, KeyContext b);

}  // namespace commands
}  // namespace velmorant

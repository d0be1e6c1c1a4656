// One key press as the command registry sees it: a key text and four modifier flags. Letter keys
// follow the physical key through a Latin layout (so a Greek, Russian or Arabic layout still gives
// the Latin letter of the key), named keys keep their name, and for a one-character key that is
// not a letter, mark or number the shift flag is always false ("?" is matched as "?" whatever
// produced it).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

class QKeyEvent;

namespace velmorant::shell {

struct KeyStroke {
  // A key name ("Return", "Escape", "Tab", "Delete", "Space", "Up", "Down", "F1" … "F35") or one
  // character, lower-case for letters.
  std::string key;
  bool command = false;  // Ctrl
  bool shift = false;
  bool option = false;   // Alt
  bool control = false;  // Super

  // The stroke of a key press; none when the press gives no usable key. Ctrl is command, Alt is
  // option, Super is control; AltGr, Caps Lock and the keypad flag are ignored.
  static std::optional<KeyStroke> fromEvent(const QKeyEvent& event);

  // The modifiers in the desktop's names, then the key: "Ctrl+Alt+k".
  [[nodiscard]] std::string description() const;

  friend bool operator==(const KeyStroke&, const KeyStroke&) = default;
};

struct KeyStrokeHash {
  std::size_t operator()(const KeyStroke& stroke) const noexcept;
};

}  // namespace velmorant::shell

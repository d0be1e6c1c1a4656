// The character a physical key gives in a Latin keyboard layout. The keymap is the X server's
// (read through xkbcommon) when the application runs on X11, else a built-in "us" keymap. Of its
// layouts, the one in use is taken when it is Latin (its A-position key gives an ASCII letter),
// otherwise the first Latin one. Only shift is applied: Alt-e gives "e".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velmorant::shell {

// One compiled keymap.
class KeyLayout {
 public:
  ~KeyLayout();
  KeyLayout(const KeyLayout&) = delete;
  KeyLayout& operator=(const KeyLayout&) = delete;

  // A keymap from layout names ("us", "de", "ru,us"); none when it cannot be compiled.
  static std::unique_ptr<KeyLayout> fromNames(const std::string& layouts, const std::string& variants = {});
  // The built-in "us" keymap.
  static std::unique_ptr<KeyLayout> us();
  // The keymap of the X server the application is connected to; none off X11.
  static std::unique_ptr<KeyLayout> fromX11Server();

  // The layout (group) keys are read in while `current` is the layout in use.
  [[nodiscard]] std::optional<unsigned> latinLayout(unsigned current) const;
  // The text `keycode` (an xkb key code) gives in the Latin layout, with shift or without; none for
  // a key that gives no text (a dead key, a modifier, an unknown code).
  [[nodiscard]] std::optional<std::string> translate(std::uint32_t keycode, bool shift, unsigned current) const;
  [[nodiscard]] unsigned layoutCount() const;

 private:
  struct Parts;
  explicit KeyLayout(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

// The process's translation, used by key strokes; main thread only.
class KeyTranslator {
 public:
  KeyTranslator() = delete;

  // The text of a physical key in the current Latin layout; none when there is no keymap or the
  // key gives no text.
  static std::optional<std::string> translate(std::uint32_t keycode, bool shift);

  // The layout in use, as the latest key press reported it.
  static void setCurrentLayout(unsigned layout);
  // Replaces the keymap (and follows no server); none goes back to the desktop's keymap.
  static void useLayout(std::unique_ptr<KeyLayout> layout);
  // The keymap changed: it is read again before the next translation.
  static void keymapChanged();
  // Reads the X server's keymap again when it announces a change (on X11; does nothing elsewhere).
  static void followKeymapChanges();
};

}  // namespace velmorant::shell

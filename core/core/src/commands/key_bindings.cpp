#include "velmorant/core/commands/key_bindings.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <utility>

#include "velmorant/text/ascii.hpp"

namespace velmorant {
namespace {

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Full Unicode upper-casing; characters without case stay as they are.
std::string upper(std::string_view text) {
  std::string out;
  if (is_ascii(text)) {
    out.reserve(text.size());
    for (char c : text) out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    return out;
  }
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toUpper(icu::Locale::getRoot());
  s.toUTF8String(out);
  return out;
}

// Shown names of the named keys.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kKeyNames = {{
    {"Up", "Up"},
    {"Down", "Down"},
    {"Tab", "Tab"},
    {"Return", "Enter"},
    {"Delete", "Del"},
    {"Escape", "Esc"},
    {"Space", "Space"},
}};

// The shifted punctuation keys whose display always shows Shift and the unshifted key.
constexpr std::array<std::pair<char, char>, 4> kShownShifted = {{{'&', '7'}, {'(', '9'}, {'*', '8'}, {'>', '.'}}};

// The shifted characters of a US layout and the key each is typed on.
constexpr std::string_view kShifted = "~!@#$%^&*()_+{}|:\"<>?";
constexpr std::string_view kUnshifted = "`1234567890-=[]\\;',./";
static_assert(kShifted.size() == kUnshifted.size());

}  // namespace

KeyBinding KeyBinding::make(CommandId command, std::optional<std::string_view> prefix, std::string_view key,
                            bool command_flag, bool shift, bool option, bool control, KeyContext context) {
  KeyBinding binding;
  binding.command = command;
  if (prefix) binding.prefix = std::string(*prefix);
  binding.chord = KeyChord{std::string(key), command_flag, shift, option, control};
  binding.context = context;
  binding.display = commands::display_text(prefix, binding.chord);
  return binding;
}

namespace commands {

std::string display_text(std::optional<std::string_view> prefix, const KeyChord& chord) {
  std::string out;
  if (prefix) {
    out += upper(*prefix);
    out += ' ';
  }
  if (chord.command) out += "Ctrl+";
  if (chord.option) out += "Alt+";
  if (chord.key.size() == 1) {
    for (const auto& [shifted, plain] : kShownShifted) {
      if (chord.key[0] != shifted) continue;
      out += "Shift+";
      if (chord.control) out += "Super+";
      out += plain;
      return out;
    }
  }
  if (chord.shift) out += "Shift+";
  if (chord.control) out += "Super+";
  for (const auto& [name, shown] : kKeyNames) {
    if (chord.key == name) {
      out += shown;
      return out;
    }
  }
  out += upper(chord.key);
  return out;
}

bool key_matches(std::string_view binding_key, std::string_view pressed_key) {
  if (binding_key == "Delete") return pressed_key == "Delete" || pressed_key == "Backspace" || pressed_key == "Del";
  if (binding_key == "Return") return pressed_key == "Return" || pressed_key == "Enter";
  if (binding_key.size() == 1 && pressed_key.size() == 1) {
    return ascii_lower(binding_key[0]) == ascii_lower(pressed_key[0]);
  }
  return binding_key == pressed_key;
}

bool chord_matches(const KeyChord& binding, const KeyChord& pressed) {
  return binding.command == pressed.command && binding.shift == pressed.shift && binding.option == pressed.option &&
         binding.control == pressed.control && key_matches(binding.key, pressed.key);
}

KeyChord physical_chord(const KeyChord& chord) {
  KeyChord out = chord;
  if (chord.key.size() != 1) return out;
  const std::size_t at = kShifted.find(chord.key[0]);
  if (at == std::string_view::npos) return out;
  out.key = std::string(1, kUnshifted[at]);
  out.shift = true;
  return out;
}

bool contexts_overlap(KeyContext a, KeyContext b) {
  if (a == b || a == KeyContext::anywhere || b == KeyContext::anywhere) return true;
  auto reader_or_list = [](KeyContext c) { return c == KeyContext::list || c == KeyContext::thread; };
  return (a == KeyContext::listOrThread && reader_or_list(b)) || (b == KeyContext::listOrThread && reader_or_list(a));
}

std::vector<KeyBinding> key_bindings() {
  using C = CommandId;
  using K = KeyContext;
  constexpr std::nullopt_t single = std::nullopt;
  // Flags in the chord's order: command (Ctrl), shift, option (Alt), control (Super).
  struct Row {
    C command;
    std::optional<std::string_view> prefix;
    std::string_view key;
    bool ctrl, shift, alt, super;
    K context;
  };
  static constexpr bool o = false;
  static constexpr bool X = true;
  const Row rows[] = {
      {C::nextThread, single, "j", o, o, o, o, K::listOrThread},
      {C::nextThread, single, "Down", o, o, o, o, K::list},
      {C::previousThread, single, "k", o, o, o, o, K::listOrThread},
      {C::previousThread, single, "Up", o, o, o, o, K::list},
      {C::extendSelectionDown, single, "j", o, X, o, o, K::list},
      {C::extendSelectionDown, single, "Down", o, X, o, o, K::list},
      {C::extendSelectionUp, single, "k", o, X, o, o, K::list},
      {C::extendSelectionUp, single, "Up", o, X, o, o, K::list},
      {C::openThread, single, "Return", o, o, o, o, K::list},
      {C::openThread, single, "o", o, o, o, o, K::list},
      {C::nextMessage, single, "n", o, o, o, o, K::thread},
      {C::previousMessage, single, "p", o, o, o, o, K::thread},
      {C::back, single, "Escape", o, o, o, o, K::anywhere},
      {C::nextSplit, single, "Tab", o, o, o, o, K::list},
      {C::previousSplit, single, "Tab", o, X, o, o, K::list},
      // The desktop's own keys for moving between panes (Super+Tab belongs to the desktop).
      {C::nextPane, single, "F6", o, o, o, o, K::anywhere},
      {C::previousPane, single, "F6", o, X, o, o, K::anywhere},
      {C::goInbox, "g", "i", o, o, o, o, K::anywhere},
      {C::goSnoozed, "g", "h", o, o, o, o, K::anywhere},
      {C::goSent, "g", "t", o, o, o, o, K::anywhere},
      {C::goDrafts, "g", "d", o, o, o, o, K::anywhere},
      {C::goArchive, "g", "a", o, o, o, o, K::anywhere},
      {C::goTrash, "g", "#", o, o, o, o, K::anywhere},
      // Ctrl+digit: Super+1…9 start the desktop's pinned applications.
      {C::goToAccount1, single, "1", X, o, o, o, K::anywhere},
      {C::goToAccount2, single, "2", X, o, o, o, K::anywhere},
      {C::goToAccount3, single, "3", X, o, o, o, K::anywhere},
      {C::goToAccount4, single, "4", X, o, o, o, K::anywhere},
      {C::goToAccount5, single, "5", X, o, o, o, K::anywhere},
      {C::goToAccount6, single, "6", X, o, o, o, K::anywhere},
      {C::goToAccount7, single, "7", X, o, o, o, K::anywhere},
      {C::goToAccount8, single, "8", X, o, o, o, K::anywhere},
      {C::goToAccount9, single, "9", X, o, o, o, K::anywhere},
      {C::settings, single, ",", X, o, o, o, K::anywhere},
      {C::archive, single, "e", o, o, o, o, K::listOrThread},
      {C::trash, single, "#", o, o, o, o, K::listOrThread},
      {C::trash, single, "Delete", o, o, o, o, K::listOrThread},
      {C::trash, single, "Delete", X, o, o, o, K::listOrThread},
      {C::toggleRead, single, "u", o, o, o, o, K::listOrThread},
      {C::toggleRead, single, "u", X, X, o, o, K::listOrThread},
      {C::toggleFlag, single, "s", o, o, o, o, K::listOrThread},
      {C::toggleFlag, single, "l", X, X, o, o, K::listOrThread},
      {C::moveToAct, single, "1", o, o, o, o, K::listOrThread},
      {C::moveToDecide, single, "2", o, o, o, o, K::listOrThread},
      {C::moveToRead, single, "3", o, o, o, o, K::listOrThread},
      {C::moveToDiscard, single, "4", o, o, o, o, K::listOrThread},
      {C::alwaysAct, single, "1", o, o, X, o, K::listOrThread},
      {C::alwaysDecide, single, "2", o, o, X, o, K::listOrThread},
      {C::alwaysRead, single, "3", o, o, X, o, K::listOrThread},
      {C::alwaysDiscard, single, "4", o, o, X, o, K::listOrThread},
      {C::whyHere, single, "y", o, o, o, o, K::listOrThread},
      {C::moveToFolder, single, "v", o, o, o, o, K::listOrThread},
      {C::moveToFolder, single, "m", X, X, o, o, K::listOrThread},
      {C::labelPicker, single, "l", o, o, o, o, K::listOrThread},
      {C::snooze, single, "h", o, o, o, o, K::listOrThread},
      {C::select, single, "x", o, o, o, o, K::list},
      {C::selectAll, single, "a", X, o, o, o, K::list},
      {C::selectAllInView, single, "a", X, X, o, o, K::list},
      {C::undo, single, "z", o, o, o, o, K::anywhere},
      {C::undo, single, "z", X, o, o, o, K::anywhere},
      {C::redo, single, "z", X, X, o, o, K::anywhere},
      {C::compose, single, "c", o, o, o, o, K::anywhere},
      {C::compose, single, "n", X, o, o, o, K::anywhere},
      {C::reply, single, "r", o, o, o, o, K::listOrThread},
      {C::reply, single, "r", X, o, o, o, K::listOrThread},
      {C::replyAll, single, "a", o, o, o, o, K::listOrThread},
      {C::replyAll, single, "r", X, X, o, o, K::listOrThread},
      {C::forward, single, "f", o, o, o, o, K::listOrThread},
      {C::forward, single, "f", X, X, o, o, K::listOrThread},
      {C::send, single, "Return", X, o, o, o, K::compose},
      {C::send, single, "d", X, X, o, o, K::compose},
      {C::sendAndArchive, single, "Return", X, X, o, o, K::compose},
      {C::discardDraft, single, "Delete", X, X, o, o, K::compose},
      {C::discardDraft, single, "Delete", X, X, o, o, K::thread},
      {C::attachFile, single, "a", X, X, o, o, K::compose},
      {C::showCc, single, "c", X, X, o, o, K::compose},
      {C::showBcc, single, "b", X, X, o, o, K::compose},
      {C::editRecipients, single, "e", X, X, o, o, K::compose},
      {C::toggleQuote, single, ">", X, o, o, o, K::compose},
      {C::bold, single, "b", X, o, o, o, K::compose},
      {C::italic, single, "i", X, o, o, o, K::compose},
      {C::underline, single, "u", X, o, o, o, K::compose},
      {C::bulletList, single, "*", X, o, o, o, K::compose},
      {C::numberedList, single, "&", X, o, o, o, K::compose},
      {C::quoteBlock, single, "(", X, o, o, o, K::compose},
      {C::clearFormatting, single, "\\", X, o, X, o, K::compose},
      {C::fontDefault, single, "1", X, o, X, o, K::compose},
      {C::fontSans, single, "2", X, o, X, o, K::compose},
      {C::fontSerif, single, "3", X, o, X, o, K::compose},
      {C::fontMono, single, "4", X, o, X, o, K::compose},
      {C::sizeUp, single, "=", X, o, o, o, K::compose},
      {C::sizeDown, single, "-", X, o, o, o, K::compose},
      // Ctrl+Alt+Shift+digit: beside the fonts' Ctrl+Alt+digit, with no Super.
      {C::colorDefault, single, "1", X, X, X, o, K::compose},
      {C::colorRed, single, "2", X, X, X, o, K::compose},
      {C::colorOrange, single, "3", X, X, X, o, K::compose},
      {C::colorGreen, single, "4", X, X, X, o, K::compose},
      {C::colorTeal, single, "5", X, X, X, o, K::compose},
      {C::colorBlue, single, "6", X, X, X, o, K::compose},
      {C::colorPurple, single, "7", X, X, X, o, K::compose},
      {C::search, single, "/", o, o, o, o, K::anywhere},
      {C::search, single, "f", X, o, X, o, K::anywhere},
      {C::searchSender, single, "f", o, X, o, o, K::listOrThread},
      {C::searchServer, single, "Return", X, o, o, o, K::list},
      {C::commandPalette, single, "k", X, o, o, o, K::anywhere},
      {C::shortcutSheet, single, "?", o, o, o, o, K::anywhere},
      {C::toggleSidebar, single, "F9", o, o, o, o, K::anywhere},
      {C::showMainWindow, single, "0", X, o, o, o, K::anywhere},
      {C::loadImages, single, "i", o, o, o, o, K::thread},
      {C::alwaysLoadImages, single, "i", o, o, X, o, K::thread},
      {C::quickLookAttachment, single, "Space", o, o, o, o, K::thread},
      {C::openAttachment, single, "o", o, o, o, o, K::thread},
      {C::saveAttachments, single, "s", X, o, o, o, K::thread},
      {C::hideSummary, single, "i", o, X, o, o, K::thread},
      {C::refresh, single, "n", X, X, o, o, K::anywhere},
  };

  std::vector<KeyBinding> out;
  out.reserve(std::size(rows));
  for (const Row& r : rows) out.push_back(KeyBinding::make(r.command, r.prefix, r.key, r.ctrl, r.shift, r.alt, r.super, r.context));
  return out;
}

}  // namespace commands
}  // namespace velmorant

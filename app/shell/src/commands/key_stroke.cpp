#include "velmorant/shell/commands/key_stroke.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QString>

#include <functional>

#include "text/unicode_text.hpp"
#include "velmorant/shell/commands/key_translator.hpp"

namespace velmorant::shell {
namespace {

// The keys that keep their name, whatever the layout.
std::optional<KeyStroke> namedKey(int key) {
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return KeyStroke{"Return"};
    case Qt::Key_Escape: return KeyStroke{"Escape"};
    case Qt::Key_Tab: return KeyStroke{"Tab"};
    case Qt::Key_Backtab: return KeyStroke{"Tab", false, true};  // Qt's name for Shift+Tab
    case Qt::Key_Backspace:
    case Qt::Key_Delete: return KeyStroke{"Delete"};
    case Qt::Key_Space: return KeyStroke{"Space"};
    case Qt::Key_Up: return KeyStroke{"Up"};
    case Qt::Key_Down: return KeyStroke{"Down"};
    default: break;
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return KeyStroke{"F" + std::to_string(key - Qt::Key_F1 + 1)};
  return std::nullopt;
}

// X11 reports the layout in use with every key press, in bits 13 and 14 of the event's state.
unsigned eventLayout(const QKeyEvent& event) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return 0;
  return (event.nativeModifiers() >> 13) & 0x3;
}

// The key's characters without the modifiers' effect, lower-cased: Qt's key code when it is a
// character (Ctrl+A still reports A), else the event's text when it is printable.
std::optional<std::string> plainCharacters(const QKeyEvent& event) {
  const int key = event.key();
  if (key > 0x20 && key < 0x01000000 && key != 0x7F) {
    const char32_t scalar = static_cast<char32_t>(key);
    return text::lower(QString::fromUcs4(&scalar, 1).toStdString());
  }
  const QString typed = event.text();
  if (typed.isEmpty()) return std::nullopt;
  for (QChar c : typed) {
    if (c.category() == QChar::Other_Control) return std::nullopt;
  }
  return text::lower(typed.toStdString());
}

}  // namespace

std::optional<KeyStroke> KeyStroke::fromEvent(const QKeyEvent& event) {
  const Qt::KeyboardModifiers modifiers = event.modifiers();
  const bool command = modifiers.testFlag(Qt::ControlModifier);
  const bool shift = modifiers.testFlag(Qt::ShiftModifier);
  const bool option = modifiers.testFlag(Qt::AltModifier);
  const bool control = modifiers.testFlag(Qt::MetaModifier);

  if (auto named = namedKey(event.key())) {
    named->command = command;
    named->shift = named->shift || shift;
    named->option = option;
    named->control = control;
    return named;
  }

  std::optional<std::string> typed;
  if (event.nativeScanCode() != 0) {
    KeyTranslator::setCurrentLayout(eventLayout(event));
    typed = KeyTranslator::translate(event.nativeScanCode(), shift);
  }
  if (!typed) typed = plainCharacters(event);
  if (!typed || !text::isOneCharacter(*typed)) return std::nullopt;

  // Punctuation and symbols are matched as typed: their shift is part of the character.
  const QString character = QString::fromStdString(*typed);
  for (char32_t scalar : character.toUcs4()) {
    if (!text::isAlphanumeric(scalar)) return KeyStroke{*typed, command, false, option, control};
  }
  return KeyStroke{text::lower(*typed), command, shift, option, control};
}

std::string KeyStroke::description() const {
  std::string out;
  if (command) out += "Ctrl+";
  if (option) out += "Alt+";
  if (shift) out += "Shift+";
  if (control) out += "Super+";
  return out + key;
}

std::size_t KeyStrokeHash::operator()(const KeyStroke& stroke) const noexcept {
  std::size_t hash = std::hash<std::string>{}(stroke.key);
  for (bool flag : {stroke.command, stroke.shift, stroke.option, stroke.control}) {
    hash = hash * 31 + (flag ? 1 : 0);
  }
  return hash;
}

}  // namespace velmorant::shell

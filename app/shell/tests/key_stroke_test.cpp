#include "velmorant/shell/commands/key_stroke.hpp"

#include <gtest/gtest.h>

#include <QKeyEvent>

#include <unordered_set>

#include "support/qt_app.hpp"
#include "velmorant/shell/commands/key_translator.hpp"

namespace velmorant::shell {
namespace {

// xkb key codes of a PC keyboard (the evdev code plus 8).
constexpr quint32 kKeyA = 38, kKeyE = 26, kKeyK = 45, kKeyY = 29, kKey3 = 12, kKeySlash = 61, kKeyTab = 23,
                  kKeyReturn = 36, kKeyKpEnter = 104, kKeyBackspace = 22, kKeyDelete = 119, kKeyF6 = 72,
                  kKeyLeft = 113, kKeyGrave = 49;

struct Press {
  int key;
  Qt::KeyboardModifiers modifiers;
  quint32 scanCode;
  QString text;
};

std::optional<KeyStroke> strokeOf(const Press& press) {
  const QKeyEvent event(QEvent::KeyPress, press.key, press.modifiers, press.scanCode, 0, 0, press.text);
  return KeyStroke::fromEvent(event);
}

class KeyStrokeTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::testing::app(); }
  void TearDown() override { KeyTranslator::useLayout(nullptr); }

  static void use(const std::string& layouts) {
    auto layout = KeyLayout::fromNames(layouts);
    ASSERT_NE(layout, nullptr) << layouts;
    KeyTranslator::useLayout(std::move(layout));
  }
};

TEST_F(KeyStrokeTest, StrokesOnAUsLayout) {
  use("us");
  using Qt::NoModifier;
  const Qt::KeyboardModifiers shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier, alt = Qt::AltModifier;
  struct Case {
    const char* name;
    Press press;
    std::optional<KeyStroke> expected;
  };
  const Case cases[] = {
      {"Return", {Qt::Key_Return, NoModifier, kKeyReturn, "\r"}, KeyStroke{"Return"}},
      {"keypad Enter", {Qt::Key_Enter, Qt::KeypadModifier, kKeyKpEnter, "\r"}, KeyStroke{"Return"}},
      {"Shift+Tab", {Qt::Key_Backtab, shift, kKeyTab, ""}, KeyStroke{"Tab", false, true}},
      {"Ctrl+Tab", {Qt::Key_Tab, ctrl, kKeyTab, "\t"}, KeyStroke{"Tab", true}},
      {"Backspace", {Qt::Key_Backspace, NoModifier, kKeyBackspace, "\b"}, KeyStroke{"Delete"}},
      {"Delete", {Qt::Key_Delete, NoModifier, kKeyDelete, ""}, KeyStroke{"Delete"}},
      {"Shift+F6", {Qt::Key_F6, shift, kKeyF6, ""}, KeyStroke{"F6", false, true}},
      {"Alt+e gives e", {Qt::Key_E, alt, kKeyE, "é"}, KeyStroke{"e", false, false, true}},
      {"Shift+3 is # without shift", {Qt::Key_NumberSign, shift, kKey3, "#"}, KeyStroke{"#"}},
      {"Shift+/ is ? without shift", {Qt::Key_Question, shift, kKeySlash, "?"}, KeyStroke{"?"}},
      {"Shift+a", {Qt::Key_A, shift, kKeyA, "A"}, KeyStroke{"a", false, true}},
      {"Caps Lock a", {Qt::Key_A, NoModifier, kKeyA, "A"}, KeyStroke{"a"}},
      {"Ctrl+Super+k", {Qt::Key_K, ctrl | Qt::MetaModifier, kKeyK, "\v"}, KeyStroke{"k", true, false, false, true}},
      {"AltGr is ignored", {0x20AC, Qt::GroupSwitchModifier, kKeyE, "€"}, KeyStroke{"e"}},
      {"Left goes through the layout and gives nothing", {Qt::Key_Left, NoModifier, kKeyLeft, ""}, std::nullopt},
      {"a modifier alone", {Qt::Key_Shift, shift, 50, ""}, std::nullopt},
      {"a made-up press: its key", {Qt::Key_Question, shift, 0, "?"}, KeyStroke{"?"}},
      {"a made-up press: its text", {0, NoModifier, 0, "ß"}, KeyStroke{"ß"}},
      {"two characters", {0, NoModifier, 0, "ab"}, std::nullopt},
      {"a control character", {0, ctrl, 0, "\x01"}, std::nullopt},
      {"an accented letter and its mark are one character", {0, NoModifier, 0, "e\u0301"}, KeyStroke{"e\u0301"}},
  };
  for (const auto& c : cases) EXPECT_EQ(strokeOf(c.press), c.expected) << c.name;
}

TEST_F(KeyStrokeTest, LettersFollowThePhysicalKey) {
  struct Case {
    const char* layouts;
    Press press;
    std::optional<KeyStroke> expected;
  };
  const Case cases[] = {
      // A Russian layout in use: the Latin layout beside it names the key.
      {"ru,us", {0x43B /* л */, Qt::NoModifier, kKeyK, "л"}, KeyStroke{"k"}},
      {"ru,us", {0x41B /* Л */, Qt::ShiftModifier, kKeyK, "Л"}, KeyStroke{"k", false, true}},
      // A Latin layout other than US gives the letter printed on the key.
      {"de", {Qt::Key_Z, Qt::NoModifier, kKeyY, "z"}, KeyStroke{"z"}},
      {"fr", {Qt::Key_Q, Qt::NoModifier, kKeyA, "q"}, KeyStroke{"q"}},
      // With no Latin layout at all the event's own character is used.
      {"ru", {0x43B, Qt::NoModifier, kKeyK, "л"}, KeyStroke{"л"}},
      // A dead key gives no text of its own; nothing else says what it is.
      {"de", {Qt::Key_Dead_Circumflex, Qt::NoModifier, kKeyGrave, ""}, std::nullopt},
  };
  for (const auto& c : cases) {
    use(c.layouts);
    EXPECT_EQ(strokeOf(c.press), c.expected) << c.layouts << " " << c.press.text.toStdString();
  }
}

TEST_F(KeyStrokeTest, LatinLayoutChoice) {
  struct Case {
    const char* layouts;
    unsigned current;
    std::optional<unsigned> latin;
  };
  const Case cases[] = {{"ru,us", 0, 1}, {"us,ru", 1, 0}, {"de,fr", 1, 1}, {"us", 3, 0}, {"gr,ru", 0, std::nullopt}};
  for (const auto& c : cases) {
    auto layout = KeyLayout::fromNames(c.layouts);
    ASSERT_NE(layout, nullptr) << c.layouts;
    EXPECT_EQ(layout->latinLayout(c.current), c.latin) << c.layouts << " in use " << c.current;
  }
  EXPECT_EQ(KeyLayout::fromNames("no-such-layout"), nullptr);
  // Off X11 the translation uses the built-in US keymap.
  KeyTranslator::useLayout(nullptr);
  EXPECT_EQ(KeyTranslator::translate(kKeyA, false), "a");
  EXPECT_EQ(KeyTranslator::translate(kKey3, true), "#");
  EXPECT_EQ(KeyTranslator::translate(kKeyReturn, false), std::nullopt);
  EXPECT_EQ(KeyTranslator::translate(100000, false), std::nullopt);
}

TEST(KeyStroke, DescriptionAndHash) {
  EXPECT_EQ((KeyStroke{"k", false, false, true, true}).description(), "Alt+Super+k");
  EXPECT_EQ((KeyStroke{"Return", true, true}).description(), "Ctrl+Shift+Return");
  EXPECT_EQ(KeyStroke{"?"}.description(), "?");
  std::unordered_set<KeyStroke, KeyStrokeHash> strokes{KeyStroke{"k"}, KeyStroke{"k", true}, KeyStroke{"k", false, true},
                                                       KeyStroke{"k"}};
  EXPECT_EQ(strokes.size(), 3u);
}

}  // namespace
}  // namespace velmorant::shell

#include "velmorant/shell/commands/command_registry.hpp"

#include <gtest/gtest.h>

namespace velmorant::shell {
namespace {

using bindings::CommandGroup;
using bindings::CommandId;
using bindings::CommandInfo;
using bindings::CommandScope;
using bindings::KeyBinding;
using bindings::KeyChord;
using bindings::KeyContext;
using Match = CommandRegistry::Match;

CommandInfo info(CommandId id, std::string title, std::optional<std::string> unavailable = std::nullopt) {
  return CommandInfo{id, std::move(title), CommandGroup::navigate, CommandScope::shell, false, std::move(unavailable), {}};
}

struct Flags {
  bool command = false, shift = false, option = false, control = false;
};

KeyBinding bind(CommandId id, std::string key, KeyContext context, Flags flags = {},
                std::optional<std::string> prefix = std::nullopt, std::string display = {}) {
  if (display.empty()) display = (prefix ? *prefix + " " : std::string()) + key;
  return KeyBinding{id, std::move(prefix), KeyChord{std::move(key), flags.command, flags.shift, flags.option, flags.control},
                    context, std::move(display)};
}

KeyStroke stroke(std::string key, Flags flags = {}) {
  return KeyStroke{std::move(key), flags.command, flags.shift, flags.option, flags.control};
}

constexpr Flags kShift{false, true}, kCtrl{true}, kCtrlShift{true, true}, kAlt{false, false, true},
    kSuper{false, false, false, true};

// A small catalogue: a chord family on "g", a key bound alone and as a chord start, keys bound
// twice, punctuation, an unavailable command and one bound but not in the catalogue.
class CommandRegistryTest : public ::testing::Test {
 protected:
  CommandRegistry registry_{
      {info(CommandId::goInbox, "Go to Inbox"), info(CommandId::goTrash, "Go to Trash"),
       info(CommandId::goSent, "Sent Mail"), info(CommandId::archive, "Archive"), info(CommandId::trash, "Trash"),
       info(CommandId::snooze, "Snooze", "Snoozing needs a server"), info(CommandId::moveToAct, "Move to Act"),
       info(CommandId::moveToDiscard, "Move to Discard"), info(CommandId::back, "Back"),
       info(CommandId::send, "Send"), info(CommandId::labelPicker, "Labels…"),
       info(CommandId::archive, "Archive again")},
      {
          bind(CommandId::goInbox, "i", KeyContext::anywhere, {}, "g", "G I"),
          bind(CommandId::goTrash, "t", KeyContext::anywhere, {}, "g", "G T"),
          bind(CommandId::goSent, "s", KeyContext::anywhere, {}, "g", "G S"),
          bind(CommandId::compose, "c", KeyContext::anywhere, {}, "g", "G C"),  // not in the catalogue
          bind(CommandId::labelPicker, "g", KeyContext::compose),
          bind(CommandId::archive, "Return", KeyContext::list, kCtrl, std::nullopt, "Ctrl+Enter"),
          bind(CommandId::archive, "e", KeyContext::listOrThread, {}, std::nullopt, "E"),
          bind(CommandId::trash, "#", KeyContext::listOrThread, {}, std::nullopt, "Shift+3"),
          bind(CommandId::trash, "Delete", KeyContext::listOrThread, {}, std::nullopt, "Del"),
          bind(CommandId::snooze, "h", KeyContext::listOrThread, {}, std::nullopt, "H"),
          bind(CommandId::moveToAct, "1", KeyContext::listOrThread, {}, std::nullopt, "1"),
          bind(CommandId::moveToDiscard, "4", KeyContext::listOrThread, {}, std::nullopt, "4"),
          bind(CommandId::back, "Escape", KeyContext::anywhere, {}, std::nullopt, "Esc"),
          bind(CommandId::back, "?", KeyContext::thread),
          bind(CommandId::redo, "a", KeyContext::list),  // bound, not in the catalogue
          bind(CommandId::undo, "x", KeyContext::list, kSuper),
          bind(CommandId::send, "Return", KeyContext::compose, kCtrl, std::nullopt, "Ctrl+Enter"),
          bind(CommandId::send, "d", KeyContext::compose, kCtrlShift, std::nullopt, "Ctrl+Shift+D"),
          bind(CommandId::send, "s", KeyContext::compose, kAlt, "g", "G Alt+S"),
          bind(CommandId::trash, "e", KeyContext::thread, {}, std::nullopt, "E (shadowed)"),
      }};
};

TEST_F(CommandRegistryTest, MatchesStrokes) {
  struct Case {
    const char* name;
    KeyStroke stroke;
    std::optional<std::string> prefix;
    FocusContext focus;
    Match expected;
  };
  const Case cases[] = {
      {"plain key", stroke("e"), {}, FocusContext::list, Match::command(CommandId::archive)},
      {"earlier binding wins", stroke("e"), {}, FocusContext::thread, Match::command(CommandId::archive)},
      {"listOrThread not while composing", stroke("e"), {}, FocusContext::compose, Match::none()},
      {"anywhere in the list", stroke("Escape"), {}, FocusContext::list, Match::command(CommandId::back)},
      {"anywhere in the composer", stroke("Escape"), {}, FocusContext::compose, Match::command(CommandId::back)},
      {"g starts a chord outside the composer", stroke("g"), {}, FocusContext::list, Match::prefix("g")},
      {"g alone where it is bound alone", stroke("g"), {}, FocusContext::compose,
       Match::command(CommandId::labelPicker)},
      {"shift-g starts nothing", stroke("g", kShift), {}, FocusContext::list, Match::none()},
      {"ctrl-g starts nothing", stroke("g", kCtrl), {}, FocusContext::list, Match::none()},
      {"chord's second key", stroke("t"), "g", FocusContext::thread, Match::command(CommandId::goTrash)},
      {"second key that continues nothing", stroke("e"), "g", FocusContext::list, Match::none()},
      {"a prefix never leads to another", stroke("g"), "g", FocusContext::list, Match::none()},
      {"unknown prefix", stroke("i"), "q", FocusContext::list, Match::none()},
      {"second key keeps modifier rules", stroke("s", kAlt), "g", FocusContext::compose, Match::command(CommandId::send)},
      {"second key keeps context rules", stroke("s", kAlt), "g", FocusContext::list, Match::none()},
      {"second key with a modifier too many", stroke("i", kCtrl), "g", FocusContext::list, Match::none()},
      {"punctuation ignores shift", stroke("#", kShift), {}, FocusContext::list, Match::command(CommandId::trash)},
      {"punctuation without shift", stroke("#"), {}, FocusContext::list, Match::command(CommandId::trash)},
      {"? with shift", stroke("?", kShift), {}, FocusContext::thread, Match::command(CommandId::back)},
      {"letters compare shift", stroke("e", kShift), {}, FocusContext::list, Match::none()},
      {"digits compare shift", stroke("1", kShift), {}, FocusContext::list, Match::none()},
      {"named keys compare shift", stroke("Escape", kShift), {}, FocusContext::list, Match::none()},
      {"ctrl must match", stroke("Return", kCtrl), {}, FocusContext::list, Match::command(CommandId::archive)},
      {"ctrl missing", stroke("Return"), {}, FocusContext::list, Match::none()},
      {"alt too many", stroke("e", kAlt), {}, FocusContext::list, Match::none()},
      {"super is control", stroke("x", kSuper), {}, FocusContext::list, Match::command(CommandId::undo)},
      {"a command outside the catalogue still matches", stroke("a"), {}, FocusContext::list,
       Match::command(CommandId::redo)},
      {"keys compare exactly", stroke("E"), {}, FocusContext::list, Match::none()},
  };
  for (const auto& c : cases) EXPECT_EQ(registry_.match(c.stroke, c.prefix, c.focus), c.expected) << c.name;
}

TEST_F(CommandRegistryTest, KeysSimplestFirst) {
  EXPECT_EQ(registry_.keys(CommandId::archive), (std::vector<std::string>{"E", "Ctrl+Enter"}));
  EXPECT_EQ(registry_.keys(CommandId::trash), (std::vector<std::string>{"Shift+3", "E (shadowed)", "Del"}));
  // Shift with a letter counts as a modifier: Ctrl+Shift+D weighs as much as Ctrl+Enter, and the
  // catalogue's order decides.
  EXPECT_EQ(registry_.keys(CommandId::send), (std::vector<std::string>{"Ctrl+Enter", "Ctrl+Shift+D", "G Alt+S"}));
  EXPECT_EQ(registry_.key(CommandId::send), "Ctrl+Enter");
  EXPECT_EQ(registry_.key(CommandId::whyHere), std::nullopt);
  EXPECT_EQ(registry_.availableKey(CommandId::snooze), std::nullopt) << "unavailable";
  EXPECT_EQ(registry_.key(CommandId::snooze), "H");
  EXPECT_EQ(registry_.availableKey(CommandId::redo), "a") << "bound, not in the catalogue";
  EXPECT_EQ(registry_.sendKey(), registry_.key(CommandId::send)) << "the composer shows the first key";
}

TEST_F(CommandRegistryTest, ChordHint) {
  // "Go to " is dropped and the rest lower-cased; other titles keep their capitals; a command
  // outside the catalogue is left out.
  EXPECT_EQ(registry_.chordHint("g"), "G then I inbox · T trash · S Sent Mail · S Send");
  EXPECT_EQ(registry_.chordHint("q"), std::nullopt);
}

TEST_F(CommandRegistryTest, CatalogueLookups) {
  ASSERT_NE(registry_.commandAt(0), nullptr);
  EXPECT_EQ(registry_.commandAt(0)->id, CommandId::goInbox);
  EXPECT_EQ(registry_.commandAt(-1), nullptr);
  EXPECT_EQ(registry_.commandAt(static_cast<long long>(registry_.commands().size())), nullptr);
  ASSERT_NE(registry_.commandAt(11), nullptr);
  EXPECT_EQ(registry_.commandAt(11)->title, "Archive again") << "positions keep duplicates";
  ASSERT_NE(registry_.info(CommandId::archive), nullptr);
  EXPECT_EQ(registry_.info(CommandId::archive)->title, "Archive") << "the first entry of an id stays";
  EXPECT_EQ(registry_.info(CommandId::compose), nullptr);
}

TEST_F(CommandRegistryTest, MenuChordAndSelectionHints) {
  EXPECT_EQ(registry_.menuChord(CommandId::archive), (KeyChord{"Return", true, false, false, false}));
  EXPECT_EQ(registry_.menuChord(CommandId::undo), (KeyChord{"x", false, false, false, true}));
  EXPECT_EQ(registry_.menuChord(CommandId::trash), std::nullopt) << "plain and shifted keys give none";
  EXPECT_EQ(registry_.menuChord(CommandId::back), std::nullopt);
  // Snooze is unavailable, so it has no hint.
  EXPECT_EQ(registry_.selectionHints(),
            (std::vector<SelectionHint>{{"E", "archive"}, {"1–4", "move"}, {"?", "clear"}}));
}

TEST(CommandRegistry, EmptyBindingList) {
  CommandRegistry registry({info(CommandId::send, "Send")}, {});
  EXPECT_EQ(registry.match(stroke("g"), std::nullopt, FocusContext::list), Match::none());
  EXPECT_TRUE(registry.keys(CommandId::send).empty());
  EXPECT_EQ(registry.chordHint("g"), std::nullopt);
  EXPECT_EQ(registry.sendKey(), "");
  EXPECT_TRUE(registry.selectionHints().empty());
}

// The core's own catalogue and bindings.
TEST(CommandRegistry, OverTheCoresCatalogue) {
  const auto registry = CommandRegistry::fromCore();
  ASSERT_EQ(registry.commands().size(), 114u);
  EXPECT_EQ(registry.match(stroke("e"), std::nullopt, FocusContext::list), Match::command(CommandId::archive));
  EXPECT_EQ(registry.match(stroke("g"), std::nullopt, FocusContext::list), Match::prefix("g"));
  EXPECT_EQ(registry.match(stroke("i"), "g", FocusContext::thread), Match::command(CommandId::goInbox));
  EXPECT_EQ(registry.match(stroke("#", kShift), "g", FocusContext::list), Match::command(CommandId::goTrash));
  EXPECT_EQ(registry.match(stroke("F6"), std::nullopt, FocusContext::compose), Match::command(CommandId::nextPane));
  EXPECT_EQ(registry.match(stroke("Return", kCtrl), std::nullopt, FocusContext::compose),
            Match::command(CommandId::send));
  EXPECT_EQ(registry.sendKey(), "Ctrl+Enter");
  EXPECT_EQ(registry.key(CommandId::send), "Ctrl+Enter") << "the shortcut sheet and the menus show the same";
  const auto hint = registry.chordHint("g");
  ASSERT_TRUE(hint);
  EXPECT_TRUE(hint->starts_with("G then I inbox")) << *hint;
  for (const auto& binding : registry.bindings()) {
    // Every default binding's command is in the catalogue.
    EXPECT_NE(registry.info(binding.command), nullptr) << binding.display;
  }
}

}  // namespace
}  // namespace velmorant::shell

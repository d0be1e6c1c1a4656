#include "velmorant/core/commands/key_bindings.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace velmorant {
namespace {

using K = KeyContext;

struct Expected {
  const char* command;
  KeyContext context;
  const char* display;
};

// Every default binding in its order, with the text shown for it on Linux.
const Expected kBindings[] = {
    {"nextThread", K::listOrThread, "J"},
    {"nextThread", K::list, "Down"},
    {"previousThread", K::listOrThread, "K"},
    {"previousThread", K::list, "Up"},
    {"extendSelectionDown", K::list, "Shift+J"},
    {"extendSelectionDown", K::list, "Shift+Down"},
    {"extendSelectionUp", K::list, "Shift+K"},
    {"extendSelectionUp", K::list, "Shift+Up"},
    {"openThread", K::list, "Enter"},
    {"openThread", K::list, "O"},
    {"nextMessage", K::thread, "N"},
    {"previousMessage", K::thread, "P"},
    {"back", K::anywhere, "Esc"},
    {"nextSplit", K::list, "Tab"},
    {"previousSplit", K::list, "Shift+Tab"},
    {"nextPane", K::anywhere, "F6"},
    {"previousPane", K::anywhere, "Shift+F6"},
    {"goInbox", K::anywhere, "G I"},
    {"goSnoozed", K::anywhere, "G H"},
    {"goSent", K::anywhere, "G T"},
    {"goDrafts", K::anywhere, "G D"},
    {"goArchive", K::anywhere, "G A"},
    {"goTrash", K::anywhere, "G #"},
    {"goToAccount1", K::anywhere, "Ctrl+1"},
    {"goToAccount2", K::anywhere, "Ctrl+2"},
    {"goToAccount3", K::anywhere, "Ctrl+3"},
    {"goToAccount4", K::anywhere, "Ctrl+4"},
    {"goToAccount5", K::anywhere, "Ctrl+5"},
    {"goToAccount6", K::anywhere, "Ctrl+6"},
    {"goToAccount7", K::anywhere, "Ctrl+7"},
    {"goToAccount8", K::anywhere, "Ctrl+8"},
    {"goToAccount9", K::anywhere, "Ctrl+9"},
    {"settings", K::anywhere, "Ctrl+,"},
    {"archive", K::listOrThread, "E"},
    {"trash", K::listOrThread, "#"},
    {"trash", K::listOrThread, "Del"},
    {"trash", K::listOrThread, "Ctrl+Del"},
    {"toggleRead", K::listOrThread, "U"},
    {"toggleRead", K::listOrThread, "Ctrl+Shift+U"},
    {"toggleFlag", K::listOrThread, "S"},
    {"toggleFlag", K::listOrThread, "Ctrl+Shift+L"},
    {"moveToAct", K::listOrThread, "1"},
    {"moveToDecide", K::listOrThread, "2"},
    {"moveToRead", K::listOrThread, "3"},
    {"moveToDiscard", K::listOrThread, "4"},
    {"alwaysAct", K::listOrThread, "Alt+1"},
    {"alwaysDecide", K::listOrThread, "Alt+2"},
    {"alwaysRead", K::listOrThread, "Alt+3"},
    {"alwaysDiscard", K::listOrThread, "Alt+4"},
    {"whyHere", K::listOrThread, "Y"},
    {"moveToFolder", K::listOrThread, "V"},
    {"moveToFolder", K::listOrThread, "Ctrl+Shift+M"},
    {"labelPicker", K::listOrThread, "L"},
    {"snooze", K::listOrThread, "H"},
    {"select", K::list, "X"},
    {"selectAll", K::list, "Ctrl+A"},
    {"selectAllInView", K::list, "Ctrl+Shift+A"},
    {"undo", K::anywhere, "Z"},
    {"undo", K::anywhere, "Ctrl+Z"},
    {"redo", K::anywhere, "Ctrl+Shift+Z"},
    {"compose", K::anywhere, "C"},
    {"compose", K::anywhere, "Ctrl+N"},
    {"reply", K::listOrThread, "R"},
    {"reply", K::listOrThread, "Ctrl+R"},
    {"replyAll", K::listOrThread, "A"},
    {"replyAll", K::listOrThread, "Ctrl+Shift+R"},
    {"forward", K::listOrThread, "F"},
    {"forward", K::listOrThread, "Ctrl+Shift+F"},
    {"send", K::compose, "Ctrl+Enter"},
    {"send", K::compose, "Ctrl+Shift+D"},
    {"sendAndArchive", K::compose, "Ctrl+Shift+Enter"},
    {"discardDraft", K::compose, "Ctrl+Shift+Del"},
    {"discardDraft", K::thread, "Ctrl+Shift+Del"},
    {"attachFile", K::compose, "Ctrl+Shift+A"},
    {"showCc", K::compose, "Ctrl+Shift+C"},
    {"showBcc", K::compose, "Ctrl+Shift+B"},
    {"editRecipients", K::compose, "Ctrl+Shift+E"},
    {"toggleQuote", K::compose, "Ctrl+Shift+."},
    {"bold", K::compose, "Ctrl+B"},
    {"italic", K::compose, "Ctrl+I"},
    {"underline", K::compose, "Ctrl+U"},
    {"bulletList", K::compose, "Ctrl+Shift+8"},
    {"numberedList", K::compose, "Ctrl+Shift+7"},
    {"quoteBlock", K::compose, "Ctrl+Shift+9"},
    {"clearFormatting", K::compose, "Ctrl+Alt+\\"},
    {"fontDefault", K::compose, "Ctrl+Alt+1"},
    {"fontSans", K::compose, "Ctrl+Alt+2"},
    {"fontSerif", K::compose, "Ctrl+Alt+3"},
    {"fontMono", K::compose, "Ctrl+Alt+4"},
    {"sizeUp", K::compose, "Ctrl+="},
    {"sizeDown", K::compose, "Ctrl+-"},
    {"colorDefault", K::compose, "Ctrl+Alt+Shift+1"},
    {"colorRed", K::compose, "Ctrl+Alt+Shift+2"},
    {"colorOrange", K::compose, "Ctrl+Alt+Shift+3"},
    {"colorGreen", K::compose, "Ctrl+Alt+Shift+4"},
    {"colorTeal", K::compose, "Ctrl+Alt+Shift+5"},
    {"colorBlue", K::compose, "Ctrl+Alt+Shift+6"},
    {"colorPurple", K::compose, "Ctrl+Alt+Shift+7"},
    {"search", K::anywhere, "/"},
    {"search", K::anywhere, "Ctrl+Alt+F"},
    {"searchSender", K::listOrThread, "Shift+F"},
    {"searchServer", K::list, "Ctrl+Enter"},
    {"commandPalette", K::anywhere, "Ctrl+K"},
    {"shortcutSheet", K::anywhere, "?"},
    {"toggleSidebar", K::anywhere, "F9"},
    {"showMainWindow", K::anywhere, "Ctrl+0"},
    {"loadImages", K::thread, "I"},
    {"alwaysLoadImages", K::thread, "Alt+I"},
    {"quickLookAttachment", K::thread, "Space"},
    {"openAttachment", K::thread, "O"},
    {"saveAttachments", K::thread, "Ctrl+S"},
    {"hideSummary", K::thread, "Shift+I"},
    {"refresh", K::anywhere, "Ctrl+Shift+N"},
};

TEST(KeyBindings, EveryBindingInOrderWithItsLinuxDisplay) {
  const std::vector<KeyBinding> bindings = commands::key_bindings();
  ASSERT_EQ(bindings.size(), 113u);
  ASSERT_EQ(std::size(kBindings), 113u);
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    SCOPED_TRACE(std::to_string(i + 1) + " " + kBindings[i].command);
    EXPECT_EQ(commands::id_name(bindings[i].command), kBindings[i].command);
    EXPECT_EQ(bindings[i].context, kBindings[i].context);
    EXPECT_EQ(bindings[i].display, kBindings[i].display);
    EXPECT_EQ(bindings[i].display, commands::display_text(bindings[i].prefix, bindings[i].chord));
    // No default holds Super: the desktop owns those chords.
    EXPECT_FALSE(bindings[i].chord.control);
    // Single-character keys are stored in lower case; prefixes are one character.
    const std::string& key = bindings[i].chord.key;
    if (key.size() == 1) EXPECT_FALSE(key[0] >= 'A' && key[0] <= 'Z');
    if (bindings[i].prefix) EXPECT_EQ(*bindings[i].prefix, "g");
  }
}

TEST(KeyBindings, ChordsKeepTheirStoredShape) {
  const std::vector<KeyBinding> bindings = commands::key_bindings();
  struct Case {
    std::size_t position;
    KeyChord chord;
  };
  const Case cases[] = {
      {23, {"#", false, false, false, false}},       // goTrash after "g"
      {36, {"Delete", false, false, false, false}},  // trash on the erase key
      {52, {"m", true, true, false, false}},         // moveToFolder, Ctrl+Shift+M
      {78, {">", true, false, false, false}},        // shifted punctuation carries no shift
      {85, {"\\", true, false, true, false}},        // one backslash
      {104, {"?", false, false, false, false}},
      {17, {"F6", false, true, false, false}},
      {105, {"F9", false, false, false, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(bindings[c.position - 1].chord, c.chord) << c.position;
  EXPECT_EQ(bindings[17].prefix, std::optional<std::string>("g"));
  EXPECT_EQ(bindings[0].prefix, std::nullopt);
}

TEST(KeyBindings, NineteenCommandsHaveNoDefault) {
  std::set<CommandId> bound;
  for (const KeyBinding& b : commands::key_bindings()) bound.insert(b.command);
  const std::set<std::string_view> unbound = {
      "moveToInbox", "removeQuote", "toggleSignature", "editSignature", "addLink",      "newRule",    "toggleDensity",
      "reportSummary", "triagePanel", "signIn",     "adminApproval", "signOut", "removeAccount", "addAccount",
      "manageLabels", "support",     "privacyPolicy", "termsOfUse", "checkForUpdates"};
  ASSERT_EQ(unbound.size(), 19u);
  for (int n = 1; n <= 114; ++n) {
    const auto id = static_cast<CommandId>(n);
    EXPECT_EQ(bound.contains(id), !unbound.contains(commands::id_name(id))) << commands::id_name(id);
  }
}

TEST(KeyBindings, ContextsOverlap) {
  struct Case {
    KeyContext a;
    KeyContext b;
    bool overlap;
  };
  const Case cases[] = {
      {K::anywhere, K::compose, true},  {K::thread, K::anywhere, true},    {K::listOrThread, K::list, true},
      {K::thread, K::listOrThread, true}, {K::list, K::list, true},        {K::list, K::thread, false},
      {K::compose, K::list, false},     {K::listOrThread, K::compose, false}, {K::compose, K::thread, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(commands::contexts_overlap(c.a, c.b), c.overlap) << int(c.a) << " " << int(c.b);
    EXPECT_EQ(commands::contexts_overlap(c.b, c.a), c.overlap) << int(c.b) << " " << int(c.a);
  }
}

// The keys a chord's key is pressed as (the erase key is either of two).
std::vector<std::string> pressed_keys(const std::string& key) {
  if (key == "Delete") return {"Backspace", "Del"};
  if (key == "Return") return {"Return", "Enter"};
  return {key};
}

TEST(KeyBindings, NoPhysicalChordIsTakenTwiceWhereContextsOverlap) {
  const std::vector<KeyBinding> bindings = commands::key_bindings();
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    for (std::size_t j = i + 1; j < bindings.size(); ++j) {
      const KeyBinding& a = bindings[i];
      const KeyBinding& b = bindings[j];
      if (!commands::contexts_overlap(a.context, b.context)) continue;
      const KeyChord pa = commands::physical_chord(a.chord);
      const KeyChord pb = commands::physical_chord(b.chord);
      // A single chord on a prefix key would swallow the two-key chords.
      if (a.prefix.has_value() != b.prefix.has_value()) {
        const KeyBinding& two = a.prefix ? a : b;
        const KeyChord single = commands::physical_chord(a.prefix ? b.chord : a.chord);
        EXPECT_FALSE(commands::chord_matches(single, KeyChord{*two.prefix}))
            << i + 1 << " " << a.display << " / " << j + 1 << " " << b.display;
        continue;
      }
      if (a.prefix != b.prefix) continue;
      for (const std::string& key : pressed_keys(pb.key)) {
        KeyChord pressed = pb;
        pressed.key = key;
        EXPECT_FALSE(commands::chord_matches(pa, pressed))
            << i + 1 << " " << a.display << " / " << j + 1 << " " << b.display;
      }
    }
  }
}

TEST(KeyBindings, TheCheckSeesAChordSpelledTwoWays) {
  // "?" and Shift+"/" are one physical chord; so are the two spellings of Shift+">".
  EXPECT_EQ(commands::physical_chord({"?"}), (KeyChord{"/", false, true}));
  EXPECT_EQ(commands::physical_chord({">", true}), (KeyChord{".", true, true}));
  EXPECT_EQ(commands::physical_chord({"#"}), (KeyChord{"3", false, true}));
  EXPECT_EQ(commands::physical_chord({"j", false, true}), (KeyChord{"j", false, true}));
  EXPECT_EQ(commands::physical_chord({"Delete", true}), (KeyChord{"Delete", true}));
}

TEST(KeyBindings, NoDefaultTakesAChordTheDesktopReserves) {
  // Pressed chords as the desktop sees them: key, Ctrl, Shift, Alt, Super.
  std::vector<KeyChord> reserved = {
      {"Tab", false, false, true},      {"Tab", false, true, true},      {"F4", false, false, true},
      {"Space", false, false, true},    {"F2", false, false, true},      {"Del", true, false, true},
      {"Backspace", true, false, true}, {"t", true, false, true},        {"l", true, false, true},
      {"Escape", true, false, true},    {"Escape", true},
  };
  for (const char* arrow : {"Up", "Down", "Left", "Right"}) {
    reserved.push_back({arrow, true, false, true});
    reserved.push_back({arrow, true, true, true});
  }
  for (int f = 1; f <= 12; ++f) reserved.push_back({"F" + std::to_string(f), true, false, true});
  for (const KeyBinding& b : commands::key_bindings()) {
    const KeyChord physical = commands::physical_chord(b.chord);
    EXPECT_FALSE(physical.control) << b.display;
    for (const KeyChord& r : reserved) EXPECT_FALSE(commands::chord_matches(physical, r)) << b.display << " " << r.key;
  }
}

TEST(KeyBindings, PressedKeysMatchTheirBindingKeys) {
  struct Case {
    const char* binding;
    const char* pressed;
    bool matches;
  };
  const Case cases[] = {
      {"Delete", "Backspace", true}, {"Delete", "Del", true}, {"Delete", "Delete", true}, {"Delete", "d", false},
      {"Return", "Enter", true},     {"Return", "Return", true}, {"Return", "Space", false}, {"j", "J", true},
      {"j", "k", false},             {"#", "#", true},         {"F6", "F6", true},         {"F6", "F9", false},
      {"Up", "up", false},           {"Escape", "Esc", false}, {"a", "", false},          {"", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(commands::key_matches(c.binding, c.pressed), c.matches) << c.binding << " / " << c.pressed;

  const KeyChord ctrl_del{"Delete", true};
  EXPECT_TRUE(commands::chord_matches(ctrl_del, {"Backspace", true}));
  EXPECT_FALSE(commands::chord_matches(ctrl_del, {"Backspace"}));
  EXPECT_FALSE(commands::chord_matches(ctrl_del, {"Backspace", true, true}));
  EXPECT_FALSE(commands::chord_matches(ctrl_del, {"Del", true, false, true}));
}

TEST(KeyBindings, DisplayTextRule) {
  struct Case {
    std::optional<std::string_view> prefix;
    KeyChord chord;
    const char* display;
  };
  const Case cases[] = {
      {std::nullopt, {"x", true, true, true, true}, "Ctrl+Alt+Shift+Super+X"},
      {std::nullopt, {"Tab", false, true, false, true}, "Shift+Super+Tab"},
      {std::nullopt, {"*", true, true}, "Ctrl+Shift+8"},           // Shift shown once
      {std::nullopt, {"(", false, false, false, true}, "Shift+Super+9"},
      {std::nullopt, {"&", false, false, true}, "Alt+Shift+7"},
      {std::nullopt, {"Escape"}, "Esc"},
      {std::nullopt, {"F12"}, "F12"},
      {"g", {"\xC3\xA9"}, "G \xC3\x89"},                            // é upper-cased
      {std::nullopt, {"\xC3\x9F"}, "SS"},                           // full upper-casing of ß
      {std::nullopt, {"\xD8\xB1"}, "\xD8\xB1"},                     // a letter without case stays
      {"\xC3\xA9", {"1"}, "\xC3\x89 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(commands::display_text(c.prefix, c.chord), c.display) << c.display;

  const KeyBinding b = KeyBinding::make(CommandId::goInbox, "g", "i", false, false, false, false, K::anywhere);
  EXPECT_EQ(b.display, "G I");
  EXPECT_EQ(b.chord, (KeyChord{"i"}));
}

}  // namespace
}  // namespace velmorant

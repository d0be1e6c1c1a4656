#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "compose/compose_support.hpp"
#include "velmorant/enchant/library.hpp"
#include "velmorant/shell/compose/compose_highlighter.hpp"
#include "velmorant/shell/compose/find_field.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {
namespace {

using bindings::CommandId;
using bindings::FontChoice;
using bindings::SizeStep;
using bindings::TextColor;
using bindings::TextDirection;
using bindings::TextRun;
using models::ComposeMarkup;
using models::InlineStyle;
using namespace testing;

TextRun styled(std::string text, bool bold, bool italic, bool underline, std::optional<FontChoice> font,
               std::optional<SizeStep> size, std::optional<TextColor> colour,
               std::optional<std::string> link = std::nullopt) {
  return TextRun{std::move(text), bold, italic, underline, std::move(link), font, size, colour};
}

bindings::ComposeDoc everyStyleDoc() {
  bindings::TableBlock table;
  table.headerRows = 1;
  table.dir = TextDirection::ltr;
  table.rows = {bindings::TableRow{{bindings::TableCell{{bindings::TextBlock{paragraphKind(), std::nullopt, {run("a")}}}, 1, 1},
                                    bindings::TableCell{{}, 2, 1}}},
                bindings::TableRow{{bindings::TableCell{{}, 1, 1}}}};
  bindings::ComposeDoc doc;
  doc.blocks = {
      textBlock(paragraphKind(), {styled("Bold ", true, false, false, {}, {}, {}),
                                  styled("italic ", false, true, false, {}, {}, {}),
                                  styled("under ", false, false, true, {}, {}, {}),
                                  styled("serif ", false, false, false, FontChoice::serif, {}, {}),
                                  styled("mono ", false, false, false, FontChoice::mono, SizeStep::small, {}),
                                  styled("sans big ", true, true, false, FontChoice::sans, SizeStep::large, TextColor::red),
                                  styled("head", false, false, true, {}, SizeStep::heading, TextColor::purple)}),
      textBlock(paragraphKind(), {run("Colours: "), styled("orange ", false, false, false, {}, {}, TextColor::orange),
                                  styled("green ", false, false, false, {}, {}, TextColor::green),
                                  styled("teal ", false, false, false, {}, {}, TextColor::teal),
                                  styled("blue", false, false, false, {}, {}, TextColor::blue)}),
      textBlock(bulletKind(0), {run("first bullet")}),
      textBlock(bulletKind(1), {run("second level")}),
      textBlock(bulletKind(2), {run("third level")}),
      textBlock(numberKind(0), {run("one")}),
      textBlock(numberKind(1), {run("one.one")}),
      textBlock(numberKind(2), {run("deep")}),
      textBlock(numberKind(0), {run("two")}),
      textBlock(quoteKind(), {run("A quote "), styled("with a link", false, false, false, {}, {}, {}, "https://example.com/a")}),
      textBlock(paragraphKind(), {run("\u0645\u0631\u062D\u0628\u0627 \u0628\u0643")}, TextDirection::rtl),
      textBlock(paragraphKind(), {run("\u05E9\u05DC\u05D5\u05DD")}),
      textBlock(paragraphKind(), {run("Explicitly left")}, TextDirection::ltr),
      bindings::DocBlock{bindings::DocBlock::Table{table}},
      textBlock(paragraphKind(), {run("line one\nline two")}),
  };
  return doc;
}

class ComposeEditorTest : public EditorTest {};

TEST_F(ComposeEditorTest, EveryKindOfDocumentSurvivesLoadingAndReadingBack) {
  const bindings::ComposeDoc doc = everyStyleDoc();
  editor().load(doc);
  EXPECT_EQ(editor().composeDoc(), doc);
  EXPECT_FALSE(editor().document()->isUndoAvailable());
  // An empty document has no blocks.
  editor().load(bindings::ComposeDoc{});
  EXPECT_TRUE(editor().composeDoc().blocks.empty());
}

TEST_F(ComposeEditorTest, LoadingCannotBeUndone) {
  editor().load(plainDoc({"first"}));
  moveToEnd();
  type("abc");
  EXPECT_TRUE(editor().document()->isUndoAvailable());
  editor().load(plainDoc({"second"}));
  EXPECT_FALSE(editor().document()->isUndoAvailable());
  editor().undo();
  EXPECT_EQ(editor().toPlainText(), QStringLiteral("second"));
}

TEST_F(ComposeEditorTest, FormatCommandsRestyleTheSelection) {
  struct Case {
    CommandId command;
    InlineStyle expected;
  };
  const auto with = [](auto change) {
    InlineStyle style;
    change(style);
    return style;
  };
  const std::vector<Case> cases = {
      {CommandId::bold, with([](InlineStyle& s) { s.bold = true; })},
      {CommandId::italic, with([](InlineStyle& s) { s.italic = true; })},
      {CommandId::underline, with([](InlineStyle& s) { s.underline = true; })},
      {CommandId::fontDefault, InlineStyle{}},
      {CommandId::fontSans, with([](InlineStyle& s) { s.font = FontChoice::sans; })},
      {CommandId::fontSerif, with([](InlineStyle& s) { s.font = FontChoice::serif; })},
      {CommandId::fontMono, with([](InlineStyle& s) { s.font = FontChoice::mono; })},
      {CommandId::sizeUp, with([](InlineStyle& s) { s.size = SizeStep::large; })},
      {CommandId::sizeDown, with([](InlineStyle& s) { s.size = SizeStep::small; })},
      {CommandId::colorDefault, InlineStyle{}},
      {CommandId::colorRed, with([](InlineStyle& s) { s.color = TextColor::red; })},
      {CommandId::colorOrange, with([](InlineStyle& s) { s.color = TextColor::orange; })},
      {CommandId::colorGreen, with([](InlineStyle& s) { s.color = TextColor::green; })},
      {CommandId::colorTeal, with([](InlineStyle& s) { s.color = TextColor::teal; })},
      {CommandId::colorBlue, with([](InlineStyle& s) { s.color = TextColor::blue; })},
      {CommandId::colorPurple, with([](InlineStyle& s) { s.color = TextColor::purple; })},
      {CommandId::clearFormatting, InlineStyle{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.command));
    editor().load(plainDoc({"some words here"}));
    select(5, 10);
    EXPECT_TRUE(editor().performFormat(c.command));
    const auto blocks = editor().composeDoc().blocks;
    ASSERT_EQ(blocks.size(), 1u);
    const auto& spans = std::get<bindings::DocBlock::Text>(blocks[0].value).block.spans;
    if (c.expected == InlineStyle{}) {
      ASSERT_EQ(spans.size(), 1u);
      continue;
    }
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[1].text, "words");
    const TextRun& r = spans[1];
    EXPECT_EQ((InlineStyle{r.bold, r.italic, r.underline, r.font, r.size, r.color}), c.expected);
    EXPECT_EQ(spans[0].text, "some ");
    EXPECT_EQ(spans[2].text, " here");
  }
}

TEST_F(ComposeEditorTest, ToggleReadsTheFirstCharacterAndWritesEveryRun) {
  bindings::ComposeDoc doc;
  doc.blocks = {textBlock(paragraphKind(), {styled("bold", true, false, false, {}, {}, {}), run(" plain")})};
  editor().load(doc);
  select(0, 10);
  ASSERT_TRUE(editor().performFormat(CommandId::bold));
  const auto spans = std::get<bindings::DocBlock::Text>(editor().composeDoc().blocks[0].value).block.spans;
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_FALSE(spans[0].bold);
}

TEST_F(ComposeEditorTest, WithoutSelectionOnlyTheNextTypedTextChanges) {
  editor().load(plainDoc({"plain"}));
  moveToEnd();
  ASSERT_TRUE(editor().performFormat(CommandId::bold));
  type(" strong");
  const auto spans = std::get<bindings::DocBlock::Text>(editor().composeDoc().blocks[0].value).block.spans;
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].text, "plain");
  EXPECT_FALSE(spans[0].bold);
  EXPECT_EQ(spans[1].text, " strong");
  EXPECT_TRUE(spans[1].bold);
}

TEST_F(ComposeEditorTest, SizeStepsStopAtTheEndsOfTheLadder) {
  struct Case {
    std::optional<SizeStep> from;
    CommandId command;
    std::optional<SizeStep> to;
  };
  const std::vector<Case> cases = {
      {std::nullopt, CommandId::sizeUp, SizeStep::large},     {std::nullopt, CommandId::sizeDown, SizeStep::small},
      {SizeStep::heading, CommandId::sizeUp, SizeStep::heading}, {SizeStep::small, CommandId::sizeDown, SizeStep::small},
      {SizeStep::large, CommandId::sizeUp, SizeStep::heading},   {SizeStep::small, CommandId::sizeUp, std::nullopt},
  };
  for (const Case& c : cases) {
    bindings::ComposeDoc doc;
    doc.blocks = {textBlock(paragraphKind(), {styled("word", false, false, false, {}, c.from, {})})};
    editor().load(doc);
    select(0, 4);
    editor().performFormat(c.command);
    EXPECT_EQ(std::get<bindings::DocBlock::Text>(editor().composeDoc().blocks[0].value).block.spans[0].size, c.to);
  }
}

TEST_F(ComposeEditorTest, ClearFormattingKeepsLinksBlocksAndMarkers) {
  bindings::ComposeDoc doc;
  doc.blocks = {textBlock(bulletKind(1), {styled("linked", true, true, true, FontChoice::mono, SizeStep::large,
                                                 TextColor::blue, "https://example.com")})};
  editor().load(doc);
  QTextCursor all = editor().textCursor();
  all.select(QTextCursor::Document);
  editor().setTextCursor(all);
  ASSERT_TRUE(editor().performFormat(CommandId::clearFormatting));
  bindings::ComposeDoc expected;
  expected.blocks = {textBlock(bulletKind(1), {styled("linked", false, false, false, {}, {}, {}, "https://example.com")})};
  EXPECT_EQ(editor().composeDoc(), expected);
  EXPECT_EQ(paragraphs(editor()), std::vector<std::string>{"b1|\u2022\tlinked"});
}

TEST_F(ComposeEditorTest, MarkersKeepThePlainStyle) {
  bindings::ComposeDoc doc;
  doc.blocks = {textBlock(numberKind(0), {run("item")})};
  editor().load(doc);
  select(0, 7);
  ASSERT_TRUE(editor().performFormat(CommandId::colorRed));
  EXPECT_EQ(editor().renderer().runStyle(formatAt(0)), InlineStyle{});
  EXPECT_EQ(editor().renderer().runStyle(formatAt(4)).color, TextColor::red);
}

TEST_F(ComposeEditorTest, CommandsOutsideTheFormatTableChangeNothing) {
  editor().load(plainDoc({"text"}));
  select(0, 4);
  for (const CommandId command : {CommandId::send, CommandId::archive, CommandId::addLink, CommandId::undo}) {
    EXPECT_FALSE(editor().performFormat(command));
  }
  EXPECT_EQ(editor().composeDoc(), plainDoc({"text"}));
  EXPECT_FALSE(editor().document()->isUndoAvailable());
}

TEST_F(ComposeEditorTest, AddLinkNeedsASelection) {
  editor().show();
  editor().load(plainDoc({"see the page"}));
  moveToEnd();
  QObject caller;
  std::vector<QString> hints;
  editor().addLink(&caller, [&](const QString& hint) { hints.push_back(hint); });
  EXPECT_EQ(hints, std::vector<QString>{"Select the text to link first"});
  EXPECT_EQ(editor().linkSheet(), nullptr);
  // A caller that is gone hears nothing.
  QPointer<QObject> gone;
  editor().addLink(gone, [&](const QString& hint) { hints.push_back(hint); });
  EXPECT_EQ(hints.size(), 1u);
}

TEST_F(ComposeEditorTest, TheLinkSheetLinksTheSelectionUnlessItWasCleared) {
  editor().show();
  QObject caller;
  for (const bool clearFirst : {false, true}) {
    editor().load(plainDoc({"see the page"}));
    select(8, 12);
    editor().addLink(&caller, {});
    QDialog* sheet = editor().linkSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    auto* field = sheet->findChild<QLineEdit*>(QStringLiteral("link.field"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->placeholderText(), QStringLiteral("https://"));
    field->setText(QStringLiteral("  https://example.com/page\t"));
    if (clearFirst) moveToEnd();
    sheet->findChild<QPushButton*>(QStringLiteral("link.add"))->click();
    platform::testing::drain();
    const auto spans = std::get<bindings::DocBlock::Text>(editor().composeDoc().blocks[0].value).block.spans;
    if (clearFirst) {
      ASSERT_EQ(spans.size(), 1u);
      EXPECT_FALSE(spans[0].link);
    } else {
      ASSERT_EQ(spans.size(), 2u);
      EXPECT_EQ(spans[1].text, "page");
      EXPECT_EQ(spans[1].link, "https://example.com/page");
    }
  }
}

TEST_F(ComposeEditorTest, TypingArabicRaisesTheParagraphAndDeletingLowersIt) {
  editor().show();
  editor().load(plainDoc({"x"}));
  moveTo(0);
  const double normal = ComposeMarkup::pointSize(std::nullopt, false);
  const QTextBlock block = editor().document()->firstBlock();
  EXPECT_DOUBLE_EQ(block.blockFormat().lineHeight(), 22);
  type(QStringLiteral("\u0628"));
  EXPECT_DOUBLE_EQ(editor().document()->firstBlock().blockFormat().lineHeight(), 26);
  EXPECT_DOUBLE_EQ(formatAt(0).fontPointSize(), normal + 1);
  EXPECT_DOUBLE_EQ(formatAt(1).fontPointSize(), normal + 1);
  key(Qt::Key_Backspace);
  EXPECT_DOUBLE_EQ(editor().document()->firstBlock().blockFormat().lineHeight(), 22);
  EXPECT_DOUBLE_EQ(formatAt(0).fontPointSize(), normal);
  EXPECT_EQ(editor().toPlainText(), QStringLiteral("x"));
}

TEST_F(ComposeEditorTest, SizedRunsKeepTheirSizeInRightToLeftParagraphs) {
  bindings::ComposeDoc doc;
  doc.blocks = {textBlock(paragraphKind(), {styled("big", false, false, false, {}, SizeStep::large, {})})};
  editor().load(doc);
  moveTo(0);
  const double large = formatAt(0).fontPointSize();
  type(QStringLiteral("\u05D0"));
  EXPECT_DOUBLE_EQ(editor().document()->firstBlock().blockFormat().lineHeight(), 26);
  EXPECT_DOUBLE_EQ(formatAt(2).fontPointSize(), large);
}

TEST_F(ComposeEditorTest, BlankMeansOnlyMarkersSpacesAndLineBreaks) {
  struct Case {
    bindings::ComposeDoc doc;
    bool blank;
  };
  bindings::ComposeDoc emptyItems;
  emptyItems.blocks = {textBlock(bulletKind(0), {run(" ")}), textBlock(numberKind(1), {run("\t")}),
                       textBlock(paragraphKind(), {})};
  bindings::ComposeDoc table;
  table.blocks = {bindings::DocBlock{bindings::DocBlock::Table{bindings::TableBlock{}}}};
  const std::vector<Case> cases = {{bindings::ComposeDoc{}, true},
                                   {plainDoc({"", "  ", ""}), true},
                                   {emptyItems, true},
                                   {plainDoc({"", "x"}), false},
                                   {table, false}};
  for (const Case& c : cases) {
    editor().load(c.doc);
    EXPECT_EQ(editor().isBlank(), c.blank);
  }
}

TEST_F(ComposeEditorTest, TypedAddressesBecomeLinks) {
  editor().show();
  editor().load(bindings::ComposeDoc{});
  moveToEnd();
  type(QStringLiteral("see www.example.com/x, mail ann@example.com and plain.text "));
  const auto spans = std::get<bindings::DocBlock::Text>(editor().composeDoc().blocks[0].value).block.spans;
  std::vector<std::pair<std::string, std::string>> links;
  for (const TextRun& r : spans) {
    if (r.link) links.emplace_back(r.text, *r.link);
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"www.example.com/x", "https://www.example.com/x"}, {"ann@example.com", "mailto:ann@example.com"}};
  EXPECT_EQ(links, expected);
}

TEST_F(ComposeEditorTest, CtrlFOpensTheFindFieldAndEnterFindsTheNextMatch) {
  editor().show();
  editor().load(plainDoc({"alpha beta", "beta gamma"}));
  moveTo(0);
  key(Qt::Key_F, Qt::ControlModifier);
  FindField* find = editor().findField();
  ASSERT_TRUE(find->isVisible());
  find->field()->setText(QStringLiteral("beta"));
  QTest::keyClick(find->field(), Qt::Key_Return);
  EXPECT_EQ(editor().textCursor().selectionStart(), 6);
  QTest::keyClick(find->field(), Qt::Key_Return);
  EXPECT_EQ(editor().textCursor().selectionStart(), 11);
  QTest::keyClick(find->field(), Qt::Key_Return);  // wraps
  EXPECT_EQ(editor().textCursor().selectionStart(), 6);
  QTest::keyClick(find->field(), Qt::Key_Escape);
  EXPECT_FALSE(find->isVisible());
}

class FixedDictionary final : public SpellDictionary {
 public:
  bool check(const QString& word) const override {
    return word.compare(QLatin1String("tpyo"), Qt::CaseInsensitive) != 0;
  }
};

TEST_F(ComposeEditorTest, MisspelledWordsAreUnderlinedOutsideLinksWithoutChangingTheText) {
  bindings::ComposeDoc doc;
  doc.blocks = {textBlock(paragraphKind(), {run("a tpyo here "), styled("tpyo", false, false, false, {}, {}, {}, "https://tpyo.example")})};
  editor().load(doc);
  editor().setSpellDictionary(std::make_shared<FixedDictionary>());
  const QTextBlock block = editor().document()->firstBlock();
  bool spelling = false;
  for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
    if (range.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline) {
      EXPECT_EQ(range.start, 2);
      EXPECT_EQ(range.length, 4);
      spelling = true;
    }
  }
  EXPECT_TRUE(spelling);
  EXPECT_EQ(editor().composeDoc(), doc);
}

// Enchant's spelling plug-ins are loaded in a child process that ends without the exit-time leak
// check: the sanitizer runtime of this compiler crashes walking the thread-local storage such
// plug-ins leave behind, which would fail the test for a fault not ours.
TEST(ComposeSpelling, EnchantKnowsEnglish) {
  EXPECT_EXIT(
      {
        int failures = 0;
        const auto dictionary = enchantDictionary({QStringLiteral("en_US"), {}, {}});
        if (dictionary == nullptr) {
          std::fputs("no en_US dictionary: hunspell-en-us is installed by scripts/setup.sh\n", stderr);
          std::_Exit(1);
        }
        if (!dictionary->check(QStringLiteral("message"))) ++failures;
        if (dictionary->check(QStringLiteral("mesage"))) ++failures;
        // A language the machine has no dictionary for still checks, in English.
        const auto unknown = enchantDictionary({QStringLiteral("xx_NOPE"), {QStringLiteral("xx_NOPE")}, {}});
        if (unknown == nullptr || unknown->check(QStringLiteral("mesage"))) ++failures;
        std::_Exit(failures);
      },
      ::testing::ExitedWithCode(0), "");
}

// Under C.UTF-8 (no language in the locale) a new composer still marks a misspelt word, in
// English, when the machine has an English dictionary. In a child process, as above.
TEST(ComposeSpelling, AComposerUnderCUtf8MarksAMisspeltWordInEnglish) {
  platform::testing::app();
  constexpr int noEnglish = 77;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("LANG", "C.UTF-8", 1);
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) ::unsetenv(name);
    const auto english = enchantDictionary({QStringLiteral("en_US"), {}, {}});
    if (english == nullptr || !english->check(QStringLiteral("message"))) std::_Exit(noEnglish);
    ComposeTextView editor;
    configureComposeEditor(editor);
    editor.load(testing::plainDoc({"a mesage here"}));
    platform::testing::drain();  // the highlighter's first pass is queued
    int marks = 0;
    bool right = true;
    for (const QTextLayout::FormatRange& range : editor.document()->firstBlock().layout()->formats()) {
      if (range.format.underlineStyle() != QTextCharFormat::SpellCheckUnderline) continue;
      ++marks;
      right = right && range.start == 2 && range.length == 6;
    }
    std::_Exit(marks == 1 && right ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == noEnglish) GTEST_SKIP() << "no English dictionary on this machine: scripts/setup.sh installs hunspell-en-us";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the misspelt word was not marked once, at 2 for 6";
}

// A new choice in Settings reaches a composer already open: its dictionaries are chosen again.
TEST_F(ComposeEditorTest, AChangeOfTheSpellingChoiceChoosesTheDictionariesAgain) {
  ASSERT_EQ(editor().highlighter()->dictionary(), nullptr);  // the fixture cleared them
  if (enchantDictionaries().isEmpty()) GTEST_SKIP() << "no dictionary on this machine: scripts/setup.sh installs hunspell-en-us";
  Q_EMIT Theme::notifier().spellingChanged();
  EXPECT_NE(editor().highlighter()->dictionary(), nullptr);
}

// A stand-in for Enchant whose dictionaries are the test's: what is listed, what is requested.
struct FakeEnchant {
  static inline std::vector<std::string> listed;
  static inline std::vector<std::string> requested;
  static inline int brokersOpen = 0;
  static inline int dictsOpen = 0;

  static enchant::Library table() {
    enchant::Library lib;
    lib.broker_init = [] {
      ++brokersOpen;
      return reinterpret_cast<EnchantBroker*>(&brokersOpen);
    };
    lib.broker_free = [](EnchantBroker*) { --brokersOpen; };
    lib.broker_dict_exists = [](EnchantBroker*, const char*) { return 0; };  // not to be asked
    lib.broker_list_dicts = [](EnchantBroker*, EnchantDictDescribeFn describe, void* data) {
      for (const std::string& tag : listed) describe(tag.c_str(), "fake", "fake", "fake", data);
    };
    lib.broker_request_dict = [](EnchantBroker*, const char* tag) {
      requested.emplace_back(tag);
      ++dictsOpen;
      return reinterpret_cast<EnchantDict*>(&dictsOpen);
    };
    lib.broker_free_dict = [](EnchantBroker*, EnchantDict*) { --dictsOpen; };
    lib.dict_check = [](EnchantDict*, const char* word, ssize_t) { return std::string_view(word) == "tpyo" ? 1 : 0; };
    return lib;
  }
};

// Whatever the locale and the settings say, only a name Enchant lists is requested; listing none
// means no marks, said once, and every broker and dictionary opened is closed again.
TEST(ComposeSpelling, OnlyADictionaryEnchantListsIsRequested) {
  const enchant::Library lib = FakeEnchant::table();
  const std::expected<const enchant::Library*, std::string> fake = &lib;
  struct Case {
    const char* name;
    std::vector<std::string> listed;
    SpellingSources sources;
    std::vector<std::string> requested;
  };
  const Case cases[] = {
      {"C.UTF-8, no English: the first listed", {"fr_FR", "fr_FR", "de_DE"},
       {{}, {QStringLiteral("../../x"), QStringLiteral("C.UTF-8")}, {QStringLiteral("C")}}, {"fr_FR"}},
      {"an unknown choice, a region not listed", {"de_DE", "en_US"}, {QStringLiteral("xx"), {QStringLiteral("de_AT.UTF-8")}, {}},
       {"de_DE"}},
      {"two languages of the locale", {"en_US", "ar", "de_DE"}, {{}, {QStringLiteral("ar_SA"), QStringLiteral("de_DE")}, {}},
       {"ar", "de_DE"}},
  };
  for (const Case& c : cases) {
    FakeEnchant::listed = c.listed;
    FakeEnchant::requested.clear();
    {
      const auto dictionary = enchantDictionary(c.sources, fake);
      ASSERT_NE(dictionary, nullptr) << c.name;
      EXPECT_EQ(FakeEnchant::requested, c.requested) << c.name;
      EXPECT_TRUE(dictionary->check(QStringLiteral("fine"))) << c.name;
      EXPECT_FALSE(dictionary->check(QStringLiteral("tpyo"))) << c.name;
    }
    EXPECT_EQ(FakeEnchant::brokersOpen, 0) << c.name;
    EXPECT_EQ(FakeEnchant::dictsOpen, 0) << c.name;
  }

  FakeEnchant::listed.clear();
  FakeEnchant::requested.clear();
  ::testing::internal::CaptureStderr();
  const auto first = enchantDictionary({QStringLiteral("en_US"), {QStringLiteral("en_US.UTF-8")}, {}}, fake);
  const auto second = enchantDictionary({}, fake);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_TRUE(FakeEnchant::requested.empty());
  EXPECT_EQ(FakeEnchant::brokersOpen, 0);
  const std::string reason = "no spelling check: the spelling library has no dictionary";
  const auto at = said.find(reason);
  ASSERT_NE(at, std::string::npos) << said;
  EXPECT_EQ(said.find(reason, at + 1), std::string::npos) << said;
}

// Without Enchant every composer gets no dictionary, so no word is marked, and the reason is said
// once however many composers ask.
TEST(ComposeSpelling, NoEnchantMeansNoMarksAndTheReasonSaidOnce) {
  const auto missing = enchant::load("libvelmorant-no-such-library.so.9");
  ASSERT_FALSE(missing.has_value());
  const std::expected<const enchant::Library*, std::string> none = std::unexpected(missing.error());
  ::testing::internal::CaptureStderr();
  const auto first = enchantDictionary({QStringLiteral("en_US"), {}, {}}, none);
  const auto second = enchantDictionary({QStringLiteral("en_US"), {}, {}}, none);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
  const auto at = said.find(missing.error());
  ASSERT_NE(at, std::string::npos) << said;
  EXPECT_EQ(said.find(missing.error(), at + 1), std::string::npos) << said;

  QTextDocument document(QStringLiteral("a tpyo"));
  ComposeHighlighter highlighter(&document);
  highlighter.setDictionary(first);
  EXPECT_TRUE(highlighter.misspelled(QStringLiteral("a tpyo")).isEmpty());
}

}  // namespace
}  // namespace velmorant::shell

namespace velmorant::shell {
namespace {

TEST_F(ComposeEditorTest, LoadingIsNoChangeButTypingIs) {
  int changes = 0;
  QObject::connect(&editor(), &ComposeTextView::changed, [&] { ++changes; });
  editor().setSpellDictionary(std::make_shared<FixedDictionary>());
  editor().load(testing::plainDoc({"a tpyo", "more"}));
  platform::testing::drain();
  EXPECT_EQ(changes, 0);
  moveToEnd();
  type("x");
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace velmorant::shell

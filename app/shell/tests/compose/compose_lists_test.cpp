#include <gtest/gtest.h>

#include "compose/compose_support.hpp"

namespace velmorant::shell {
namespace {

using bindings::CommandId;
using namespace testing;
using Lines = std::vector<std::string>;

bindings::ComposeDoc listDoc(const std::vector<std::pair<bindings::BlockKind, std::string>>& items) {
  bindings::ComposeDoc doc;
  for (const auto& [kind, text] : items) doc.blocks.push_back(textBlock(kind, {run(text)}));
  return doc;
}

class ComposeListsTest : public EditorTest {
 protected:
  void selectAll() {
    QTextCursor cursor = editor().textCursor();
    cursor.select(QTextCursor::Document);
    editor().setTextCursor(cursor);
  }
  int positionOf(int block, int offset = 0) {
    return editor().document()->findBlockByNumber(block).position() + offset;
  }
};

TEST_F(ComposeListsTest, BlockCommandsApplyAndRemoveBlocks) {
  struct Case {
    const char* name;
    bindings::ComposeDoc doc;
    CommandId command;
    Lines expected;
  };
  const std::vector<Case> cases = {
      {"bullets on plain paragraphs", plainDoc({"a", "b"}), CommandId::bulletList, {"b0|\u2022\ta", "b0|\u2022\tb"}},
      {"bullets again make them plain", listDoc({{bulletKind(0), "a"}, {bulletKind(2), "b"}}), CommandId::bulletList,
       {"p|a", "p|b"}},
      {"a mix becomes level-0 bullets", listDoc({{paragraphKind(), "a"}, {bulletKind(2), "b"}}), CommandId::bulletList,
       {"b0|\u2022\ta", "b0|\u2022\tb"}},
      {"numbers over bullets", listDoc({{bulletKind(0), "a"}, {bulletKind(1), "b"}, {bulletKind(0), "c"}}),
       CommandId::numberedList, {"n0|1.\ta", "n0|2.\tb", "n0|3.\tc"}},
      {"quotes drop markers", listDoc({{numberKind(0), "a"}, {bulletKind(1), "b"}}), CommandId::quoteBlock,
       {"q|a", "q|b"}},
      {"quote again is plain", listDoc({{quoteKind(), "a"}}), CommandId::quoteBlock, {"p|a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    editor().load(c.doc);
    selectAll();
    ASSERT_TRUE(editor().performFormat(c.command));
    EXPECT_EQ(paragraphs(editor()), c.expected);
  }
}

TEST_F(ComposeListsTest, NumberedListInAnEmptyEditorStartsAnItem) {
  editor().load(bindings::ComposeDoc{});
  ASSERT_TRUE(editor().performFormat(CommandId::numberedList));
  EXPECT_EQ(paragraphs(editor()), Lines{"n0|1.\t"});
  EXPECT_EQ(editor().textCursor().position(), 3);
  type("first");
  key(Qt::Key_Return);
  type("second");
  EXPECT_EQ(paragraphs(editor()), (Lines{"n0|1.\tfirst", "n0|2.\tsecond"}));
  bindings::ComposeDoc expected = listDoc({{numberKind(0), "first"}, {numberKind(0), "second"}});
  EXPECT_EQ(editor().composeDoc(), expected);
}

TEST_F(ComposeListsTest, ReturnSplitsItemsAndRenumbers) {
  editor().load(listDoc({{numberKind(0), "one"}, {numberKind(0), "twothree"}, {numberKind(0), "four"}}));
  moveTo(positionOf(1, 6));  // "2.\ttwo|three"
  key(Qt::Key_Return);
  EXPECT_EQ(paragraphs(editor()), (Lines{"n0|1.\tone", "n0|2.\ttwo", "n0|3.\tthree", "n0|4.\tfour"}));
  EXPECT_EQ(editor().textCursor().position(), positionOf(2, 3));
}

TEST_F(ComposeListsTest, ReturnInAnEmptyItemEndsTheList) {
  editor().load(listDoc({{bulletKind(0), "a"}}));
  moveToEnd();
  key(Qt::Key_Return);
  EXPECT_EQ(paragraphs(editor()), (Lines{"b0|\u2022\ta", "b0|\u2022\t"}));
  key(Qt::Key_Return);
  EXPECT_EQ(paragraphs(editor()), (Lines{"b0|\u2022\ta", "p|"}));
}

TEST_F(ComposeListsTest, ReturnInAQuoteStaysAQuote) {
  editor().load(listDoc({{quoteKind(), "said"}}));
  moveToEnd();
  key(Qt::Key_Return);
  key(Qt::Key_Return);
  EXPECT_EQ(paragraphs(editor()), (Lines{"q|said", "q|", "q|"}));
}

TEST_F(ComposeListsTest, DeleteRightAfterAMarkerMakesTheParagraphPlain) {
  editor().load(listDoc({{paragraphKind(), "before"}, {bulletKind(1), "item"}}));
  moveTo(positionOf(1, 2));
  key(Qt::Key_Backspace);
  EXPECT_EQ(paragraphs(editor()), (Lines{"p|before", "p|item"}));
  // Elsewhere Delete is the usual one.
  moveTo(positionOf(1, 2));
  key(Qt::Key_Backspace);
  EXPECT_EQ(paragraphs(editor()), (Lines{"p|before", "p|iem"}));
}

TEST_F(ComposeListsTest, TabAndShiftTabChangeLevelsWithinZeroToTwo) {
  struct Case {
    bindings::BlockKind kind;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {bulletKind(0), Qt::Key_Tab, Qt::NoModifier, "b1|\u2022\tx"},
      {bulletKind(2), Qt::Key_Tab, Qt::NoModifier, "b2|\u2022\tx"},
      {numberKind(1), Qt::Key_Backtab, Qt::ShiftModifier, "n0|1.\tx"},
      {bulletKind(0), Qt::Key_Backtab, Qt::ShiftModifier, "b0|\u2022\tx"},
  };
  for (const Case& c : cases) {
    editor().load(listDoc({{c.kind, "x"}}));
    int edits = 0;
    bool tabbedOut = false;
    editor().onEdited = [&] { ++edits; };
    editor().onTabOut = [&](bool) { tabbedOut = true; };
    moveToEnd();
    key(c.key, c.modifiers);
    EXPECT_EQ(paragraphs(editor()), Lines{c.expected});
    EXPECT_EQ(edits, 1);
    EXPECT_FALSE(tabbedOut);
  }
}

TEST_F(ComposeListsTest, TabOutsideListsHandsTheFocusOn) {
  editor().load(plainDoc({"plain"}));
  std::vector<bool> out;
  editor().onTabOut = [&](bool backwards) { out.push_back(backwards); };
  moveToEnd();
  key(Qt::Key_Tab);
  key(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(out, (std::vector<bool>{false, true}));
  EXPECT_EQ(editor().toPlainText(), QStringLiteral("plain"));
  editor().onTabOut = nullptr;
  key(Qt::Key_Tab);
  EXPECT_EQ(editor().toPlainText(), QStringLiteral("plain"));
}

TEST_F(ComposeListsTest, NumberingFollowsLevelsBulletsAndBreaks) {
  struct Case {
    const char* name;
    std::vector<std::pair<bindings::BlockKind, std::string>> items;
    Lines expected;
  };
  const std::vector<Case> cases = {
      {"levels",
       {{numberKind(0), "a"}, {numberKind(1), "b"}, {numberKind(1), "c"}, {numberKind(0), "d"}, {numberKind(1), "e"}},
       {"n0|1.\ta", "n1|1.\tb", "n1|2.\tc", "n0|2.\td", "n1|1.\te"}},
      {"a bullet between", {{numberKind(0), "a"}, {bulletKind(0), "b"}, {numberKind(0), "c"}},
       {"n0|1.\ta", "b0|\u2022\tb", "n0|2.\tc"}},
      {"a paragraph between", {{numberKind(0), "a"}, {paragraphKind(), "b"}, {numberKind(0), "c"}},
       {"n0|1.\ta", "p|b", "n0|1.\tc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    editor().load(listDoc(c.items));
    editor().renumberLists();
    EXPECT_EQ(paragraphs(editor()), c.expected);
  }
  std::vector<std::pair<bindings::BlockKind, std::string>> ten(10, {numberKind(0), "x"});
  editor().load(listDoc(ten));
  EXPECT_EQ(paragraphs(editor()).back(), "n0|10.\tx");
}

TEST_F(ComposeListsTest, IndentingRenumbersTheItemsAround) {
  editor().load(listDoc({{numberKind(0), "a"}, {numberKind(0), "b"}, {numberKind(0), "c"}}));
  moveTo(positionOf(1, 4));
  key(Qt::Key_Tab);
  EXPECT_EQ(paragraphs(editor()), (Lines{"n0|1.\ta", "n1|1.\tb", "n0|2.\tc"}));
  // One undo step takes the indentation back.
  editor().undo();
  EXPECT_EQ(paragraphs(editor()), (Lines{"n0|1.\ta", "n0|2.\tb", "n0|3.\tc"}));
}

TEST_F(ComposeListsTest, TextTypedAfterAMarkerIsContent) {
  editor().load(listDoc({{bulletKind(0), ""}}));
  editor().load(bindings::ComposeDoc{});
  ASSERT_TRUE(editor().performFormat(CommandId::bulletList));
  type("typed");
  EXPECT_EQ(editor().composeDoc(), listDoc({{bulletKind(0), "typed"}}));
  EXPECT_FALSE(editor().isBlank());
}

}  // namespace
}  // namespace velmorant::shell

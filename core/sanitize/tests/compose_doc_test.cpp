#include "velmorant/sanitize/compose_doc.hpp"

#include <gtest/gtest.h>

namespace velmorant {
namespace {

TextBlock runs(std::initializer_list<const char*> texts) {
  TextBlock b;
  for (const char* t : texts) b.spans.push_back(TextRun{t});
  return b;
}

TEST(ComposeDoc, PlainTextJoinsRunsWithNothingBetween) {
  EXPECT_EQ(runs({"Hello", "world"}).plain_text(), "Helloworld");
  EXPECT_EQ(runs({"a ", "", " b"}).plain_text(), "a  b");
  EXPECT_EQ(TextBlock{}.plain_text(), "");
}

TEST(ComposeDoc, BlankMeansOnlyWhiteSpaceRunsAndNoTable) {
  struct Case {
    const char* name;
    ComposeDoc doc;
    bool blank;
  };
  TableBlock empty_table;
  const Case cases[] = {
      {"no blocks", ComposeDoc{}, true},
      {"block without runs", ComposeDoc{{TextBlock{}}}, true},
      {"runs of Unicode white space", ComposeDoc{{runs({" \t\n", "\u00a0\u2003\u3000"}), runs({""})}}, true},
      {"one letter", ComposeDoc{{runs({"  "}), runs({" x "})}}, false},
      {"an empty table", ComposeDoc{{empty_table}}, false},
      {"zero-width space is text", ComposeDoc{{runs({"\u200b"})}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.doc.is_blank(), c.blank) << c.name;
}

TEST(ComposeDoc, CopiesShareNothing) {
  TableCell cell{{runs({"in cell"})}, 1, 1};
  ComposeDoc doc{{runs({"top"}), TableBlock{std::nullopt, 1, {TableRow{{cell}}}}}};
  ComposeDoc copy = doc;
  std::get<TableBlock>(copy.blocks[1]).rows[0].cells[0].blocks[0].spans[0].text = "changed";
  std::get<TextBlock>(copy.blocks[0]).spans[0].bold = true;
  EXPECT_EQ(std::get<TableBlock>(doc.blocks[1]).rows[0].cells[0].blocks[0].plain_text(), "in cell");
  EXPECT_FALSE(std::get<TextBlock>(doc.blocks[0]).spans[0].bold);
  EXPECT_NE(copy, doc);
}

}  // namespace
}  // namespace velmorant

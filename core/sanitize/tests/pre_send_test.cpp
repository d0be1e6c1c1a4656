/*
 * Checks the warnings computed before a message is sent: a blank subject, and a text that speaks
 * of an attachment when none is there. The first two tests ask block_mentions_attachment about
 * single blocks, and the last one runs pre_send_checks on whole documents, where the mention may
 * sit in a nested table cell or be ignored inside a quote. The block helper builds the one-run
 * blocks they share.
 */
#include "velmorant/sanitize/pre_send.hpp"

#include <gtest/gtest.h>

namespace velmorant::compose {
namespace {

TextBlock block(std::string text, BlockKind kind = BlockKind::paragraph()) {
  TextBlock b;
  b.kind = kind;
  b.spans.push_back(TextRun{.text = std::move(text)});
  return b;
}

TEST(AttachmentMention, Words) {
  struct Case {
    const char* text;
    bool mentions;
  };
  const Case cases[] = {
      {"please find the attached report", true},
      {"ATTACHMENT: see below", true},
      {"I enclosed it", true},
      {"attachments.", true},
      {"reattached", false},  // whole words only
      {"the attache case", false},
      {"no files here", false},
      {"ومرفق", true},                      // the waw rule
      {"ومرفقات التقرير", true},
      {"بمرفق", true},                      // the beh rule
      {"فبمرفق", true},                     // feh, then beh
      {"المرفقات", true},                   // article stripped
      {"والمرفقات", true},
      {"أرفقت الملف", true},                // folding turns the hamza alef into alef
      {"مُرفَق", true},                      // tashkeel folded away
      {"مرفقة", true},                      // teh marbuta folds to heh
      {"طيه", true},
      {"مرفوض", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(block_mentions_attachment(block(c.text)), c.mentions);
  }
}

TEST(AttachmentMention, QuotesNeverMention) {
  // The same sentence counts in a bullet but not in a quote, so the block's kind decides here and
  // not its words.
  EXPECT_FALSE(block_mentions_attachment(block("please find the attached report", BlockKind::quote())));
  EXPECT_TRUE(block_mentions_attachment(block("please find the attached report", BlockKind::bullet(1))));
  // Runs are joined with no separator before the words are split.
  TextBlock split;
  split.spans = {TextRun{.text = "see the att"}, TextRun{.text = "ached file", .bold = true}};
  EXPECT_TRUE(block_mentions_attachment(split));
}

TEST(PreSendChecks, SubjectAndDocument) {
  ComposeDoc mentions;
  mentions.blocks.push_back(block("Hello"));
  mentions.blocks.push_back(block("please find the attached report"));

  // The word sits in the second cell, so a search that stops at top-level blocks or at the first
  // cell misses it.
  ComposeDoc in_table;
  TableBlock table;
  table.rows.push_back(TableRow{.cells = {TableCell{.blocks = {block("x")}}, TableCell{.blocks = {block("مرفق")}}}});
  in_table.blocks.push_back(table);

  ComposeDoc quoted;
  quoted.blocks.push_back(block("please find the attached report", BlockKind::quote()));

  struct Case {
    const char* name;
    std::string_view subject;
    const ComposeDoc* doc;
    bool has_attachments;
    PreSendChecks expected;
  };
  // In the expected pair the first flag stands for a blank subject and the second for a mention
  // without an attachment. The no-break space U+00A0 counts as blank too, and an attachment clears
  // the second flag but not the first.
  const Case cases[] = {
      {"mention without attachment", "Report", &mentions, false, {false, true}},
      {"attachment present", "Report", &mentions, true, {false, false}},
      {"mention in a table cell", "x", &in_table, false, {false, true}},
      {"mention only in a quote", "x", &quoted, false, {false, false}},
      {"subject of spaces is blank", " \t\u00A0", &quoted, false, {true, false}},
      {"empty subject", "", &mentions, true, {true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pre_send_checks(c.subject, *c.doc, c.has_attachments), c.expected);
  }
}

}  // namespace
}  // namespace velmorant::compose

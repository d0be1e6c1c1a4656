#include "velmorant/models/compose_markup.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTextBlock>

#include <random>

#include "support/gui_application.hpp"
#include "support/test_compose_renderer.hpp"

namespace velmorant::models {
namespace {

using bindings::BlockKind;
using bindings::DocBlock;
using bindings::TableBlock;
using bindings::TextBlock;
using bindings::TextDirection;
using bindings::TextRun;
using M = ComposeMarkup;

class ComposeMarkupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::ensureGuiApplication(); }
  std::vector<DocBlock> roundTrip(const std::vector<DocBlock>& blocks) {
    return M::document(*M::attributedText(blocks, renderer_), renderer_);
  }
  std::vector<QString> paragraphs(const std::vector<DocBlock>& blocks) {
    const auto document = M::attributedText(blocks, renderer_);
    std::vector<QString> out;
    for (QTextBlock b = document->firstBlock(); b.isValid(); b = b.next()) out.push_back(b.text());
    return out;
  }
  testing::TestComposeRenderer renderer_;
};

TextRun run(std::string text) {
  TextRun r;
  r.text = std::move(text);
  return r;
}

DocBlock textBlock(BlockKind kind, std::vector<TextRun> runs, std::optional<TextDirection> dir = std::nullopt) {
  return DocBlock{DocBlock::Text{TextBlock{std::move(kind), dir, std::move(runs)}}};
}
DocBlock para(std::string text) { return textBlock(BlockKind{BlockKind::Paragraph{}}, {run(std::move(text))}); }
DocBlock emptyPara() { return textBlock(BlockKind{BlockKind::Paragraph{}}, {}); }
DocBlock numbered(int level, std::string text = "x") {
  return textBlock(BlockKind{BlockKind::Number{static_cast<std::uint8_t>(level)}}, {run(std::move(text))});
}
DocBlock bullet(int level, std::vector<TextRun> runs = {run("x")}) {
  return textBlock(BlockKind{BlockKind::Bullet{static_cast<std::uint8_t>(level)}}, std::move(runs));
}
DocBlock table(std::uint8_t headerRows) {
  TableBlock t;
  t.headerRows = headerRows;
  t.dir = TextDirection::rtl;
  bindings::TableCell cell;
  cell.blocks = {TextBlock{BlockKind{BlockKind::Paragraph{}}, std::nullopt, {run("cell")}}};
  cell.colSpan = 1;
  cell.rowSpan = 1;
  t.rows = {bindings::TableRow{{cell, cell}}};
  return DocBlock{DocBlock::Table{t}};
}

TEST_F(ComposeMarkupTest, ParagraphsAndTheFinalTerminator) {
  EXPECT_TRUE(roundTrip({}).empty());
  EXPECT_TRUE(M::attributedText({}, renderer_)->isEmpty());
  EXPECT_EQ(paragraphs({para("A"), emptyPara(), para("B")}), (std::vector<QString>{"A", "", "B"}));
  EXPECT_EQ(roundTrip({para("A"), emptyPara(), para("B")}), (std::vector<DocBlock>{para("A"), emptyPara(), para("B")}));
  EXPECT_EQ(paragraphs({para("A"), emptyPara()}), (std::vector<QString>{"A", ""}));
  EXPECT_EQ(roundTrip({para("A"), emptyPara()}), (std::vector<DocBlock>{para("A")}));
  EXPECT_EQ(roundTrip({para("A"), emptyPara(), emptyPara()}), (std::vector<DocBlock>{para("A"), emptyPara()}));
  EXPECT_TRUE(M::attributedText({emptyPara()}, renderer_)->isEmpty());
  EXPECT_TRUE(roundTrip({emptyPara()}).empty());
}

TEST_F(ComposeMarkupTest, NumberingRestartsAndContinues) {
  EXPECT_EQ(paragraphs({numbered(0), numbered(0), numbered(1), numbered(1), numbered(0), numbered(1)}),
            (std::vector<QString>{"1.\tx", "2.\tx", "1.\tx", "2.\tx", "3.\tx", "1.\tx"}));
  for (const DocBlock& between : {para("p"), textBlock(BlockKind{BlockKind::Quote{}}, {run("q")}), bullet(0), table(0)}) {
    const auto texts = paragraphs({numbered(0), numbered(0), between, numbered(0)});
    EXPECT_EQ(texts.back(), "1.\tx");
  }
  EXPECT_EQ(paragraphs({bullet(1)}), (std::vector<QString>{"\u2022\tx"}));
}

TEST_F(ComposeMarkupTest, LevelsAboveTwoAreWrittenAsTwo) {
  EXPECT_EQ(M::blockValue(BlockKind{BlockKind::Bullet{5}}), "b2");
  EXPECT_EQ(M::blockValue(BlockKind{BlockKind::Number{5}}), "n2");
  EXPECT_EQ(roundTrip({bullet(5), numbered(5)}), (std::vector<DocBlock>{bullet(2), numbered(2)}));
}

TEST_F(ComposeMarkupTest, BlockValuesRead) {
  const std::pair<const char*, BlockKind> cases[] = {
      {"b3", BlockKind{BlockKind::Bullet{3}}},  {"x3", BlockKind{BlockKind::Bullet{3}}},
      {"n7", BlockKind{BlockKind::Number{7}}},  {"n", BlockKind{BlockKind::Paragraph{}}},
      {"p", BlockKind{BlockKind::Paragraph{}}}, {"quote", BlockKind{BlockKind::Paragraph{}}},
      {"", BlockKind{BlockKind::Paragraph{}}},  {"q", BlockKind{BlockKind::Quote{}}},
  };
  for (const auto& [value, kind] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(M::blockKind(QString::fromUtf8(value)), kind);
  }
  EXPECT_TRUE(M::isListItem("b0"));
  EXPECT_FALSE(M::isListItem("q"));
  EXPECT_EQ(M::listLevel(""), 0);
  EXPECT_EQ(M::listLevel("bx"), 0);
  EXPECT_EQ(M::markerText("n1", 12), "12.\t");
  EXPECT_EQ(M::markerText("", 3), "\u2022\t");
}

TEST_F(ComposeMarkupTest, EmptyBlocksAndMarkers) {
  const DocBlock quote = textBlock(BlockKind{BlockKind::Quote{}}, {run(""), run("")}, TextDirection::rtl);
  const auto document = M::attributedText({para("a"), quote}, renderer_);
  EXPECT_FALSE(document->lastBlock().blockFormat().hasProperty(M::blockKey));
  EXPECT_EQ(roundTrip({quote, para("a")}), (std::vector<DocBlock>{emptyPara(), para("a")}));
  // A list item without runs keeps its marker and reads back as itself.
  EXPECT_EQ(roundTrip({bullet(1, {}), para("a")}), (std::vector<DocBlock>{bullet(1, {}), para("a")}));
  // The marker's format equals the next run's but for the marker key: it never becomes content.
  EXPECT_EQ(roundTrip({numbered(0, "plain")}), (std::vector<DocBlock>{numbered(0, "plain")}));
}

TEST_F(ComposeMarkupTest, LineBreaksLinksAndRunMerging) {
  TextRun linked = run("see");
  linked.link = "https://example.com/a";
  TextRun bold = run("B");
  bold.bold = true;
  const DocBlock block = textBlock(BlockKind{BlockKind::Paragraph{}}, {run("one\ntwo"), run(" more"), linked, bold});
  EXPECT_EQ(paragraphs({block}), (std::vector<QString>{QStringLiteral("one\u2028two moresee") + "B"}));
  const auto back = roundTrip({block});
  ASSERT_EQ(back.size(), 1u);
  const auto& runs = std::get<DocBlock::Text>(back[0].value).block.spans;
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].text, "one\ntwo more");
  EXPECT_EQ(runs[1], linked);
  EXPECT_EQ(runs[2], bold);
  // Other line breaks are newlines when read back; frame markers are replaced.
  const auto odd = roundTrip({para("a\r\nb\rc\u2029d\uFDD0e")});
  EXPECT_EQ(odd, (std::vector<DocBlock>{para("a\nb\nc\nd\uFFFDe")}));
}

TEST_F(ComposeMarkupTest, TablesAreOneObjectCharacter) {
  const DocBlock t = table(1);
  const auto document = M::attributedText({para("a"), t, para("b")}, renderer_);
  const QTextBlock middle = document->firstBlock().next();
  ASSERT_EQ(middle.text(), QString(QChar::ObjectReplacementCharacter));
  EXPECT_EQ(roundTrip({para("a"), t, para("b")}), (std::vector<DocBlock>{para("a"), t, para("b")}));
  // A lone object character without a box is text.
  EXPECT_EQ(roundTrip({para("\uFFFC")}), (std::vector<DocBlock>{para("\uFFFC")}));
}

TEST_F(ComposeMarkupTest, RightToLeftLetters) {
  const std::pair<const char*, bool> cases[] = {
      {"12, \u05E9\u05DC\u05D5\u05DD", true}, {"(\u0645\u0631\u062D\u0628\u0627)", true}, {"2024 - 42", false},
      {"", false}, {"abc \u05E9", false}, {"\uFB50", true}, {"\u00E9t\u00E9", false}};
  for (const auto& [text, rtl] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(M::isRightToLeft(std::string_view(text)), rtl);
  }
  const auto resolved = M::resolvingDirections({para("123 \u05D0"), para("123"), table(0),
                                                textBlock(BlockKind{BlockKind::Quote{}}, {run("\u05D0")}, TextDirection::ltr)});
  EXPECT_EQ(std::get<DocBlock::Text>(resolved[0].value).block.dir, TextDirection::rtl);
  EXPECT_EQ(std::get<DocBlock::Text>(resolved[1].value).block.dir, TextDirection::ltr);
  EXPECT_EQ(resolved[2], table(0));
  EXPECT_EQ(std::get<DocBlock::Text>(resolved[3].value).block.dir, TextDirection::ltr);
}

TEST_F(ComposeMarkupTest, FormattingLookups) {
  bindings::FormattingSet set;
  set.normalPoints = 13;
  set.sizes = {{bindings::SizeStep::small, 11}, {bindings::SizeStep::large, 17}};
  set.fonts = {{bindings::FontChoice::serif, "Noto Serif"}};
  set.colors = {{bindings::TextColor::blue, "#2576D3"}, {bindings::TextColor::red, "#"},
                {bindings::TextColor::green, "#xyz"},   {bindings::TextColor::teal, "#-1"},
                {bindings::TextColor::orange, "#8000000000000000"}, {bindings::TextColor::purple, "#+ff"}};
  EXPECT_EQ(M::pointSize(set, std::nullopt, false), 13.0);
  EXPECT_EQ(M::pointSize(set, std::nullopt, true), 14.0);
  EXPECT_EQ(M::pointSize(set, bindings::SizeStep::large, true), 17.0);
  EXPECT_EQ(M::pointSize(set, bindings::SizeStep::heading, false), 13.0);
  EXPECT_EQ(M::color(set, bindings::TextColor::blue), (M::Rgb{0x25 / 255.0, 0x76 / 255.0, 0xD3 / 255.0}));
  EXPECT_EQ(M::color(set, bindings::TextColor::red), std::nullopt);
  EXPECT_EQ(M::color(set, bindings::TextColor::green), std::nullopt);
  EXPECT_EQ(M::color(set, bindings::TextColor::teal), (M::Rgb{1.0, 1.0, 1.0}));
  EXPECT_EQ(M::color(set, bindings::TextColor::orange), std::nullopt);
  EXPECT_EQ(M::color(set, bindings::TextColor::purple), (M::Rgb{0, 0, 1.0}));
  EXPECT_EQ(M::color(set, std::nullopt), std::nullopt);
  EXPECT_EQ(M::fontFamily(set, bindings::FontChoice::serif), "Noto Serif");
  EXPECT_EQ(M::fontFamily(set, bindings::FontChoice::mono), std::nullopt);
  // The core's own set.
  EXPECT_EQ(M::pointSize(std::nullopt, false), static_cast<double>(M::formattingSet().normalPoints));
  EXPECT_EQ(M::sizeSteps()[1], std::nullopt);
  EXPECT_EQ(M::keyName(M::tableKey), "vl.table");
}

// Random documents: what comes back is the document after the markup's normalisations.
class RandomDocuments {
 public:
  explicit RandomDocuments(std::uint64_t seed) : random_(seed) {}

  std::vector<DocBlock> next() {
    std::vector<DocBlock> blocks;
    for (int i = pick(8); i > 0; --i) {
      if (pick(10) == 0) {
        blocks.push_back(table(static_cast<std::uint8_t>(pick(3))));
        continue;
      }
      TextBlock block;
      switch (pick(4)) {
        case 0: block.kind = BlockKind{BlockKind::Paragraph{}}; break;
        case 1: block.kind = BlockKind{BlockKind::Quote{}}; break;
        case 2: block.kind = BlockKind{BlockKind::Bullet{static_cast<std::uint8_t>(pick(5))}}; break;
        default: block.kind = BlockKind{BlockKind::Number{static_cast<std::uint8_t>(pick(5))}};
      }
      if (pick(3) != 0) block.dir = pick(2) ? TextDirection::rtl : TextDirection::ltr;
      for (int r = pick(4); r > 0; --r) {
        TextRun run;
        run.text = text();
        run.bold = pick(3) == 0;
        run.italic = pick(3) == 0;
        run.underline = pick(4) == 0;
        if (pick(4) == 0) run.link = pick(2) ? "https://example.com/" + text() : "";
        if (pick(3) == 0) run.font = static_cast<bindings::FontChoice>(pick(3));
        if (pick(3) == 0) run.size = static_cast<bindings::SizeStep>(pick(3));
        if (pick(3) == 0) run.color = static_cast<bindings::TextColor>(pick(6));
        block.spans.push_back(std::move(run));
      }
      blocks.push_back(DocBlock{DocBlock::Text{std::move(block)}});
    }
    return blocks;
  }

  // Levels above 2 become 2; empty runs go and equal neighbours join; a block that writes no
  // character is an empty paragraph; one empty paragraph at the end goes.
  static std::vector<DocBlock> normalised(std::vector<DocBlock> blocks) {
    for (DocBlock& block : blocks) {
      auto* text = std::get_if<DocBlock::Text>(&block.value);
      if (text == nullptr) continue;
      TextBlock& b = text->block;
      if (auto* bullet = std::get_if<BlockKind::Bullet>(&b.kind.value)) bullet->level = std::min<std::uint8_t>(bullet->level, 2);
      if (auto* number = std::get_if<BlockKind::Number>(&b.kind.value)) number->level = std::min<std::uint8_t>(number->level, 2);
      std::vector<TextRun> runs;
      for (TextRun& run : b.spans) {
        if (run.text.empty()) continue;
        if (!runs.empty()) {
          TextRun& last = runs.back();
          if (last.bold == run.bold && last.italic == run.italic && last.underline == run.underline &&
              last.link == run.link && last.font == run.font && last.size == run.size && last.color == run.color) {
            last.text += run.text;
            continue;
          }
        }
        runs.push_back(std::move(run));
      }
      b.spans = std::move(runs);
      if (b.spans.empty() && !M::isListItem(M::blockValue(b.kind))) b = TextBlock{BlockKind{BlockKind::Paragraph{}}, {}, {}};
    }
    if (!blocks.empty()) {
      const auto* last = std::get_if<DocBlock::Text>(&blocks.back().value);
      if (last != nullptr && last->block.spans.empty() && !M::isListItem(M::blockValue(last->block.kind))) blocks.pop_back();
    }
    return blocks;
  }

 private:
  int pick(int n) { return static_cast<int>(random_() % static_cast<std::uint64_t>(n)); }
  std::string text() {
    static const char* const pieces[] = {"a", "Bc", " ", "\n", "7", ".", "\u05D0", "\u0628", "\u00E9", "\U0001F600", "\uFFFC", "\t"};
    std::string out;
    for (int i = pick(5); i > 0; --i) out += pieces[pick(12)];
    return out;
  }
  std::mt19937_64 random_;
};

std::string describe(const std::vector<DocBlock>& blocks) {
  std::string out;
  for (const DocBlock& block : blocks) {
    if (std::holds_alternative<DocBlock::Table>(block.value)) {
      out += "[table]";
      continue;
    }
    const TextBlock& text = std::get<DocBlock::Text>(block.value).block;
    out += "[" + M::blockValue(text.kind).toStdString() + (text.dir ? (*text.dir == TextDirection::rtl ? " rtl" : " ltr") : "");
    for (const TextRun& run : text.spans) out += " '" + run.text + "'";
    out += "]";
  }
  return out;
}

TEST_F(ComposeMarkupTest, RandomDocumentsRoundTrip) {
  RandomDocuments documents(20251215);
  for (int i = 0; i < 300; ++i) {
    const auto blocks = documents.next();
    const auto back = roundTrip(blocks);
    ASSERT_EQ(back, RandomDocuments::normalised(blocks)) << "document " << i << ": " << describe(blocks);
    // What was read back goes through the same normalisations again.
    ASSERT_EQ(roundTrip(back), RandomDocuments::normalised(back)) << "document " << i << ": " << describe(blocks) << " read " << describe(back);
  }
}

}  // namespace
}  // namespace velmorant::models

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "compose/compose_support.hpp"
#include "velmorant/shell/compose/compose_style.hpp"

namespace velmorant::shell {
namespace {

using bindings::FontChoice;
using bindings::SizeStep;
using bindings::TextColor;
using bindings::TextDirection;
using models::ComposeMarkup;
using models::InlineStyle;

class ComposeStyleTest : public ::testing::Test {
 protected:
  ComposeStyleTest() { platform::testing::app(); }
  QtComposeRenderer renderer;
};

TEST_F(ComposeStyleTest, EveryStyleReadsBackThroughItsFormat) {
  const std::vector<std::optional<FontChoice>> fonts = {std::nullopt, FontChoice::sans, FontChoice::serif,
                                                        FontChoice::mono};
  const std::vector<std::optional<SizeStep>> sizes = {std::nullopt, SizeStep::small, SizeStep::large,
                                                      SizeStep::heading};
  const std::vector<std::optional<TextColor>> colours = {std::nullopt,     TextColor::red,  TextColor::orange,
                                                         TextColor::green, TextColor::teal, TextColor::blue,
                                                         TextColor::purple};
  int checked = 0;
  for (int traits = 0; traits < 8; ++traits) {
    for (const auto& font : fonts) {
      for (const auto& size : sizes) {
        for (const auto& colour : colours) {
          const InlineStyle style{(traits & 1) != 0, (traits & 2) != 0, (traits & 4) != 0, font, size, colour};
          for (const bool rtl : {false, true}) {
            ASSERT_EQ(renderer.runStyle(renderer.runAttributes(style, rtl)), style) << traits << " " << rtl;
            ++checked;
          }
        }
      }
    }
  }
  EXPECT_EQ(checked, 8 * 4 * 4 * 7 * 2);
}

TEST_F(ComposeStyleTest, RightToLeftEnlargesOnlyTheNormalSize) {
  const double normal = ComposeMarkup::pointSize(std::nullopt, false);
  EXPECT_DOUBLE_EQ(renderer.runAttributes(InlineStyle{}, false).fontPointSize(), normal);
  EXPECT_DOUBLE_EQ(renderer.runAttributes(InlineStyle{}, true).fontPointSize(), normal + 1);
  InlineStyle large;
  large.size = SizeStep::large;
  EXPECT_DOUBLE_EQ(renderer.runAttributes(large, true).fontPointSize(), renderer.runAttributes(large, false).fontPointSize());
}

TEST_F(ComposeStyleTest, ColoursComeFromTheFormattingSetAndDefaultToThePalette) {
  InlineStyle red;
  red.color = TextColor::red;
  const auto rgb = ComposeMarkup::color(TextColor::red);
  ASSERT_TRUE(rgb.has_value());
  const QColor colour = renderer.runAttributes(red, false).foreground().color();
  EXPECT_NEAR(colour.redF(), rgb->red, 1e-3);
  EXPECT_NEAR(colour.greenF(), rgb->green, 1e-3);
  EXPECT_NEAR(colour.blueF(), rgb->blue, 1e-3);
  // No colour: no foreground, so the text takes the palette's colour of the appearance at hand.
  EXPECT_FALSE(renderer.runAttributes(InlineStyle{}, false).hasProperty(QTextFormat::ForegroundBrush));
}

TEST_F(ComposeStyleTest, FontsWithoutMarkupReadAsTheDefaultStyle) {
  QTextCharFormat serif;
  serif.setFontFamilies({QStringLiteral("Times")});
  serif.setFontPointSize(30);
  serif.setForeground(Qt::red);
  EXPECT_EQ(renderer.runStyle(serif), InlineStyle{});
  QTextCharFormat unknown;
  unknown.setProperty(ComposeMarkup::fontKey, QStringLiteral("cursive"));
  unknown.setProperty(ComposeMarkup::colorKey, 7);
  EXPECT_EQ(renderer.runStyle(unknown), InlineStyle{});
}

TEST_F(ComposeStyleTest, ParagraphStylesFollowBlockValueDirectionAndScript) {
  struct Case {
    QString value;
    std::optional<TextDirection> dir;
    bool rtl;
    Qt::LayoutDirection layout;
    double lineHeight;
    double leading;  // the margin on the side the paragraph starts from
    double indent;
  };
  const std::vector<Case> cases = {
      {"p", std::nullopt, false, Qt::LayoutDirectionAuto, 22, 0, 0},
      {"p", std::nullopt, true, Qt::LayoutDirectionAuto, 26, 0, 0},
      {"p", TextDirection::ltr, true, Qt::LeftToRight, 26, 0, 0},
      {"q", TextDirection::rtl, false, Qt::RightToLeft, 22, 16, 0},
      {"b0", std::nullopt, false, Qt::LayoutDirectionAuto, 22, 22, -18},
      {"n1", std::nullopt, false, Qt::LayoutDirectionAuto, 22, 44, -18},
      {"b2", std::nullopt, true, Qt::LayoutDirectionAuto, 26, 66, -18},
      {"b4", std::nullopt, false, Qt::LayoutDirectionAuto, 22, 110, -18},
      {"b", std::nullopt, false, Qt::LayoutDirectionAuto, 22, 22, -18},
  };
  for (const Case& c : cases) {
    const QTextBlockFormat format = QtComposeRenderer::paragraphStyle(c.value, c.dir, c.rtl);
    SCOPED_TRACE(c.value.toStdString() + (c.rtl ? " rtl" : ""));
    EXPECT_EQ(format.layoutDirection(), c.layout);
    EXPECT_EQ(format.lineHeightType(), QTextBlockFormat::MinimumHeight);
    EXPECT_DOUBLE_EQ(format.lineHeight(), c.lineHeight);
    EXPECT_DOUBLE_EQ(format.bottomMargin(), 6);
    const bool startsRight = c.dir ? *c.dir == TextDirection::rtl : c.rtl;
    EXPECT_DOUBLE_EQ(startsRight ? format.rightMargin() : format.leftMargin(), c.leading);
    EXPECT_DOUBLE_EQ(format.textIndent(), c.indent);
    if (ComposeMarkup::isListItem(c.value)) {
      ASSERT_EQ(format.tabPositions().size(), 1);
      EXPECT_DOUBLE_EQ(format.tabPositions().front().position, c.leading);
    }
    EXPECT_EQ(renderer.direction(renderer.paragraphAttributes(c.value, c.dir, c.rtl)), c.dir);
  }
  EXPECT_EQ(renderer.direction(QTextBlockFormat()), std::nullopt);
}

TEST_F(ComposeStyleTest, TablesShowRowsAndTheWidestRow) {
  const auto table = [](std::vector<std::size_t> cells) {
    bindings::TableBlock block;
    for (const std::size_t n : cells) block.rows.push_back(bindings::TableRow{std::vector<bindings::TableCell>(n)});
    return block;
  };
  EXPECT_EQ(QtComposeRenderer::tableLabel(table({})), QStringLiteral("Table, 0 \u00D7 0"));
  EXPECT_EQ(QtComposeRenderer::tableLabel(table({2, 5, 3})), QStringLiteral("Table, 3 \u00D7 5"));
  const QTextCharFormat format = renderer.tableText(table({4, 4, 4}));
  EXPECT_EQ(format.objectType(), QtComposeRenderer::tableObjectType);
  const auto box = format.property(ComposeMarkup::tableKey).value<models::TableBoxRef>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->table(), table({4, 4, 4}));
  // The tile is the label plus 10 points on each side, 22 high.
  TableObject object;
  QTextDocument document;
  const QSizeF size = object.intrinsicSize(&document, 0, format);
  EXPECT_DOUBLE_EQ(size.height(), 22);
  EXPECT_GT(size.width(), 20);
}

TEST_F(ComposeStyleTest, AlignedForDisplayRightAlignsOnlyRightToLeftParagraphs) {
  QTextDocument text;
  QTextCursor cursor(&text);
  cursor.insertText(QStringLiteral("left"));
  cursor.insertBlock(QtComposeRenderer::paragraphStyle("p", TextDirection::rtl, true));
  cursor.insertText(QStringLiteral("\u0645\u0631\u062D\u0628\u0627"));
  cursor.insertBlock(QtComposeRenderer::paragraphStyle("p", std::nullopt, false));
  cursor.insertText(QStringLiteral("natural"));
  const auto shown = alignedForDisplay(text);
  EXPECT_EQ(shown->toPlainText(), text.toPlainText());
  QTextBlock block = shown->firstBlock();
  EXPECT_EQ(block.blockFormat().alignment(), text.firstBlock().blockFormat().alignment());
  block = block.next();
  EXPECT_EQ(block.blockFormat().alignment(), Qt::AlignRight | Qt::AlignAbsolute);
  block = block.next();
  EXPECT_EQ(block.blockFormat().alignment(), text.lastBlock().blockFormat().alignment());
}

}  // namespace
}  // namespace velmorant::shell

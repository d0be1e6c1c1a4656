// A composer renderer for tests and benchmarks: traits through the font, the markup keys through
// ComposeMarkup::styleAttributes, the direction kept in a property of the paragraph format.
#pragma once

#include <QFont>

#include <memory>

#include "velmorant/models/compose_markup.hpp"

namespace velmorant::models::testing {

class TestComposeRenderer : public ComposeRenderer {
 public:
  static constexpr int kDirection = QTextFormat::UserProperty + 1;  // 1 ltr, 2 rtl
  static constexpr int kTableObject = QTextFormat::UserObject + 1;

  QTextCharFormat runAttributes(const InlineStyle& style, bool rtl) const override {
    QTextCharFormat format = ComposeMarkup::styleAttributes(style);
    if (style.bold) format.setFontWeight(QFont::Bold);
    if (style.italic) format.setFontItalic(true);
    if (style.underline) format.setFontUnderline(true);
    format.setFontPointSize(style.size ? 11.0 + 3.0 * static_cast<int>(*style.size) : rtl ? 14.0 : 13.0);
    return format;
  }
  InlineStyle runStyle(const QTextCharFormat& format) const override {
    InlineStyle style;
    style.bold = format.fontWeight() >= QFont::Bold;
    style.italic = format.fontItalic();
    style.underline = format.fontUnderline();
    style.font = ComposeMarkup::fontChoice(format.stringProperty(ComposeMarkup::fontKey));
    style.size = ComposeMarkup::sizeStep(format.stringProperty(ComposeMarkup::sizeKey));
    style.color = ComposeMarkup::textColor(format.stringProperty(ComposeMarkup::colorKey));
    return style;
  }
  QTextBlockFormat paragraphAttributes(const QString& value, std::optional<bindings::TextDirection> dir,
                                       bool rtl) const override {
    QTextBlockFormat format;
    format.setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
    format.setIndent(ComposeMarkup::isListItem(value) ? ComposeMarkup::listLevel(value) + 1 : 0);
    if (dir) format.setProperty(kDirection, *dir == bindings::TextDirection::rtl ? 2 : 1);
    return format;
  }
  std::optional<bindings::TextDirection> direction(const QTextBlockFormat& format) const override {
    switch (format.intProperty(kDirection)) {
      case 1: return bindings::TextDirection::ltr;
      case 2: return bindings::TextDirection::rtl;
      default: return std::nullopt;
    }
  }
  QTextCharFormat tableText(const bindings::TableBlock& table) const override {
    QTextCharFormat format;
    format.setObjectType(kTableObject);
    format.setProperty(ComposeMarkup::tableKey, QVariant::fromValue(std::make_shared<const TableBox>(table)));
    return format;
  }
};

}  // namespace velmorant::models::testing

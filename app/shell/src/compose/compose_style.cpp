#include "velmorant/shell/compose/compose_style.hpp"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>
#include <cmath>

#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {
namespace {

using models::ComposeMarkup;
using models::InlineStyle;

bool familyInstalled(const QString& family) {
  static const QStringList families = QFontDatabase::families();
  return families.contains(family, Qt::CaseInsensitive);
}

models::TableBoxRef tableBoxOf(const QTextFormat& format) {
  const QVariant value = format.property(ComposeMarkup::tableKey);
  if (value.metaType() != QMetaType::fromType<models::TableBoxRef>()) return nullptr;
  return value.value<models::TableBoxRef>();
}

QFont tableLabelFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPointSizeF(12);
  font.setWeight(QFont::Medium);
  return font;
}

}  // namespace

QFont QtComposeRenderer::runFont(std::optional<bindings::FontChoice> choice, double points, bool bold, bool italic) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  if (const std::optional<std::string> family = ComposeMarkup::fontFamily(choice)) {
    const QString name = QString::fromStdString(*family);
    if (familyInstalled(name)) font.setFamilies({name});
  }
  font.setPointSizeF(points);
  font.setWeight(bold ? QFont::Bold : QFont::Normal);
  font.setItalic(italic);
  return font;
}

QTextCharFormat QtComposeRenderer::runAttributes(const InlineStyle& style, bool rtl) const {
  QTextCharFormat format;
  const QFont font = runFont(style.font, ComposeMarkup::pointSize(style.size, rtl), style.bold, style.italic);
  format.setFontFamilies(font.families());
  format.setFontPointSize(font.pointSizeF());
  format.setFontWeight(font.weight());
  format.setFontItalic(style.italic);
  if (style.underline) format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
  if (const std::optional<ComposeMarkup::Rgb> rgb = ComposeMarkup::color(style.color)) {
    format.setForeground(QColor::fromRgbF(static_cast<float>(rgb->red), static_cast<float>(rgb->green),
                                          static_cast<float>(rgb->blue), 1.0f));
  }
  format.merge(ComposeMarkup::styleAttributes(style));
  return format;
}

InlineStyle QtComposeRenderer::runStyle(const QTextCharFormat& format) const {
  InlineStyle style;
  if (format.hasProperty(QTextFormat::FontWeight)) style.bold = format.fontWeight() >= QFont::DemiBold;
  style.italic = format.fontItalic();
  style.underline = format.underlineStyle() != QTextCharFormat::NoUnderline || format.fontUnderline();
  const auto markup = [&](int key) {
    const QVariant value = format.property(key);
    return value.metaType() == QMetaType::fromType<QString>() ? value.toString() : QString();
  };
  style.font = ComposeMarkup::fontChoice(markup(ComposeMarkup::fontKey));
  style.size = ComposeMarkup::sizeStep(markup(ComposeMarkup::sizeKey));
  style.color = ComposeMarkup::textColor(markup(ComposeMarkup::colorKey));
  return style;
}

QTextBlockFormat QtComposeRenderer::paragraphStyle(const QString& value, std::optional<bindings::TextDirection> dir,
                                                   bool rtl) {
  QTextBlockFormat format;
  format.setLayoutDirection(!dir                                   ? Qt::LayoutDirectionAuto
                            : *dir == bindings::TextDirection::rtl ? Qt::RightToLeft
                                                                   : Qt::LeftToRight);
  format.setLineHeight(rtl ? rightToLeftLineHeight : normalLineHeight, QTextBlockFormat::MinimumHeight);
  format.setBottomMargin(paragraphSpacing);
  // The indents sit on the side the paragraph starts from.
  const bool startsRight = dir ? *dir == bindings::TextDirection::rtl : rtl;
  const auto setLeading = [&](double margin) {
    if (startsRight) {
      format.setRightMargin(margin);
    } else {
      format.setLeftMargin(margin);
    }
  };
  if (ComposeMarkup::isListItem(value)) {
    const double x = (ComposeMarkup::listLevel(value) + 1) * 22.0;
    setLeading(x);
    format.setTextIndent(-18);
    format.setTabPositions({QTextOption::Tab(x, startsRight ? QTextOption::RightTab : QTextOption::LeftTab)});
  } else if (value == QLatin1String("q")) {
    setLeading(quoteIndent);
  }
  return format;
}

QTextBlockFormat QtComposeRenderer::paragraphAttributes(const QString& value,
                                                        std::optional<bindings::TextDirection> dir, bool rtl) const {
  return paragraphStyle(value, dir, rtl);
}

std::optional<bindings::TextDirection> QtComposeRenderer::direction(const QTextBlockFormat& format) const {
  if (!format.hasProperty(QTextFormat::LayoutDirection)) return std::nullopt;
  switch (format.layoutDirection()) {
    case Qt::RightToLeft: return bindings::TextDirection::rtl;
    case Qt::LeftToRight: return bindings::TextDirection::ltr;
    default: return std::nullopt;
  }
}

QString QtComposeRenderer::tableLabel(const bindings::TableBlock& table) {
  std::size_t columns = 0;
  for (const bindings::TableRow& row : table.rows) columns = std::max(columns, row.cells.size());
  return QStringLiteral("Table, %1 \u00D7 %2").arg(table.rows.size()).arg(columns);
}

QTextCharFormat QtComposeRenderer::tableText(const bindings::TableBlock& table) const {
  QTextCharFormat format;
  format.setObjectType(tableObjectType);
  format.setProperty(ComposeMarkup::tableKey, QVariant::fromValue(std::make_shared<const models::TableBox>(table)));
  format.setToolTip(tableLabel(table));
  return format;
}

QSizeF TableObject::intrinsicSize(QTextDocument*, int, const QTextFormat& format) {
  const models::TableBoxRef box = tableBoxOf(format);
  const QString label = QtComposeRenderer::tableLabel(box ? box->table() : bindings::TableBlock{});
  return {std::ceil(QFontMetricsF(tableLabelFont()).horizontalAdvance(label)) + 20, 22};
}

void TableObject::drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat& format) {
  const models::TableBoxRef box = tableBoxOf(format);
  const QString label = QtComposeRenderer::tableLabel(box ? box->table() : bindings::TableBlock{});
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  QColor fill = Theme::textTertiary().resolve();
  fill.setAlphaF(0.18f);
  QPainterPath tile;
  tile.addRoundedRect(rect, 5, 5);
  painter->fillPath(tile, fill);
  const QFont font = tableLabelFont();
  painter->setFont(font);
  painter->setPen(Theme::textSecondary().resolve());
  painter->drawText(QPointF(rect.left() + 10, rect.top() + 3 + QFontMetricsF(font).ascent()), label);
  painter->restore();
}

void installTableObject(QTextDocument& document) {
  QAbstractTextDocumentLayout* layout = document.documentLayout();
  if (layout->handlerForObject(QtComposeRenderer::tableObjectType) != nullptr) return;
  layout->registerHandler(QtComposeRenderer::tableObjectType, new TableObject(&document));
}

std::unique_ptr<QTextDocument> alignedForDisplay(const QTextDocument& text) {
  std::unique_ptr<QTextDocument> copy(text.clone());
  installTableObject(*copy);
  QTextCursor cursor(copy.get());
  for (QTextBlock block = copy->firstBlock(); block.isValid(); block = block.next()) {
    QTextBlockFormat format = block.blockFormat();
    if (!format.hasProperty(QTextFormat::LayoutDirection) || format.layoutDirection() != Qt::RightToLeft) continue;
    format.setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
    cursor.setPosition(block.position());
    cursor.setBlockFormat(format);
  }
  return copy;
}

}  // namespace velmorant::shell

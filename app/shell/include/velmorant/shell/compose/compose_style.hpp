// How the composer's text looks: the renderer that turns the compose markup's styles into Qt
// formats and reads them back, the picture a table shows as, and the copy of converted text that a
// read-only label shows (right-to-left paragraphs aligned to the right).
#pragma once

#include <QObject>
#include <QSizeF>
#include <QTextObjectInterface>

#include <memory>

#include <velmorant/models/compose_markup.hpp>

class QTextDocument;

namespace velmorant::shell {

// The application's renderer. Sizes, families and colours come from the core's formatting set;
// a run without a colour carries no foreground, so it is drawn in the palette's text colour of the
// appearance at hand. Lengths of paragraphs are logical pixels.
class QtComposeRenderer final : public models::ComposeRenderer {
 public:
  // The object type of a table's character; a document draws it once `installTableObject` ran.
  static constexpr int tableObjectType = QTextFormat::UserObject + 0x76;
  static constexpr double normalLineHeight = 22;
  static constexpr double rightToLeftLineHeight = 26;
  static constexpr double paragraphSpacing = 6;
  static constexpr double quoteIndent = 16;

  QTextCharFormat runAttributes(const models::InlineStyle& style, bool rtl) const override;
  models::InlineStyle runStyle(const QTextCharFormat& format) const override;
  QTextBlockFormat paragraphAttributes(const QString& blockValue, std::optional<bindings::TextDirection> dir,
                                       bool rtl) const override;
  std::optional<bindings::TextDirection> direction(const QTextBlockFormat& format) const override;
  QTextCharFormat tableText(const bindings::TableBlock& table) const override;

  // The paragraph format alone (what paragraphAttributes returns, without the block value).
  static QTextBlockFormat paragraphStyle(const QString& blockValue, std::optional<bindings::TextDirection> dir,
                                         bool rtl);
  // The font of a run: the formatting set's family for the choice (the system font when there is
  // none or it is not installed) at `points`, with the bold and italic faces asked for.
  static QFont runFont(std::optional<bindings::FontChoice> font, double points, bool bold, bool italic);
  // "Table, 3 × 4": rows, and the most cells of any row.
  static QString tableLabel(const bindings::TableBlock& table);
};

// Draws a table's character as a rounded tile with its label.
class TableObject final : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)

 public:
  using QObject::QObject;
  QSizeF intrinsicSize(QTextDocument* doc, int posInDocument, const QTextFormat& format) override;
  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int posInDocument,
                  const QTextFormat& format) override;
};

// Makes `document` draw tables; the handler belongs to the document.
void installTableObject(QTextDocument& document);

// A copy of converted text for a read-only label: every right-to-left paragraph is aligned to the
// right; nothing else changes.
std::unique_ptr<QTextDocument> alignedForDisplay(const QTextDocument& text);

}  // namespace velmorant::shell

// The bridge between the composer's rich text (a QTextDocument) and the core's compose document.
// The document's structure rides in the text as user properties of the formats: a run's font,
// size and colour and a list marker on character formats, the block value on block formats, and
// a table as one U+FFFC object character whose format carries a shared TableBox. Whatever is
// visual (fonts, traits, paragraph styles, the table's drawing) comes from a ComposeRenderer.
#pragma once

#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextFormat>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <velmorant/bindings/interface.hpp>

namespace velmorant::models {

struct InlineStyle {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  std::optional<bindings::FontChoice> font;
  std::optional<bindings::SizeStep> size;
  std::optional<bindings::TextColor> color;
  friend bool operator==(const InlineStyle&, const InlineStyle&) = default;
};

// One table of the document as the text holds it; the text never looks inside.
class TableBox {
 public:
  explicit TableBox(bindings::TableBlock table) : table_(std::move(table)) {}
  const bindings::TableBlock& table() const { return table_; }

 private:
  bindings::TableBlock table_;
};
// The value stored under the table key: formats copy it, the box is shared.
using TableBoxRef = std::shared_ptr<const TableBox>;

// What the composer draws with; the conversions call it for every run, paragraph and table.
class ComposeRenderer {
 public:
  virtual ~ComposeRenderer() = default;
  // The complete format of a run in that style and direction; expected to include
  // ComposeMarkup::styleAttributes(style) so that the run reads back.
  virtual QTextCharFormat runAttributes(const InlineStyle& style, bool rtl) const = 0;
  // The style of a run read back from its format.
  virtual InlineStyle runStyle(const QTextCharFormat& format) const = 0;
  // The paragraph format of a block of that value and direction.
  virtual QTextBlockFormat paragraphAttributes(const QString& blockValue, std::optional<bindings::TextDirection> dir,
                                               bool rtl) const = 0;
  // The direction recorded by paragraphAttributes, or none.
  virtual std::optional<bindings::TextDirection> direction(const QTextBlockFormat& format) const = 0;
  // The format of the one object character that shows a table; it must carry
  // ComposeMarkup::tableKey with a TableBoxRef of that table.
  virtual QTextCharFormat tableText(const bindings::TableBlock& table) const = 0;
};

class ComposeMarkup {
 public:
  // Property ids of the keys; keyName gives each one's name ("vl.font" ...).
  static constexpr int fontKey = QTextFormat::UserProperty + 0x7601;    // character: "sans", "serif", "mono"
  static constexpr int sizeKey = QTextFormat::UserProperty + 0x7602;    // character: "small", "large", "heading"
  static constexpr int colorKey = QTextFormat::UserProperty + 0x7603;   // character: a TextColor name
  static constexpr int blockKey = QTextFormat::UserProperty + 0x7604;   // block: "p", "q", "b0".."b2", "n0".."n2"
  static constexpr int markerKey = QTextFormat::UserProperty + 0x7605;  // character: true on list marker text
  static constexpr int tableKey = QTextFormat::UserProperty + 0x7606;   // character: a TableBoxRef
  static QString keyName(int key);

  // The composer's size ladder: small, normal (none), large, heading.
  static const std::array<std::optional<bindings::SizeStep>, 4>& sizeSteps();

  struct Rgb {
    double red = 0;
    double green = 0;
    double blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
  };

  static QTextCharFormat styleAttributes(const InlineStyle& style);
  static std::optional<bindings::FontChoice> fontChoice(const QString& value);
  static std::optional<bindings::SizeStep> sizeStep(const QString& value);
  static std::optional<bindings::TextColor> textColor(const QString& value);

  // Lookups in the core's formatting set, fetched once per process.
  static const bindings::FormattingSet& formattingSet();
  static double pointSize(std::optional<bindings::SizeStep> size, bool rtl);
  static std::optional<Rgb> color(std::optional<bindings::TextColor> color);
  static std::optional<std::string> fontFamily(std::optional<bindings::FontChoice> font);
  // The same over a given set.
  static double pointSize(const bindings::FormattingSet& set, std::optional<bindings::SizeStep> size, bool rtl);
  static std::optional<Rgb> color(const bindings::FormattingSet& set, std::optional<bindings::TextColor> color);
  static std::optional<std::string> fontFamily(const bindings::FormattingSet& set,
                                               std::optional<bindings::FontChoice> font);

  // True when the first letter (digits, spaces and punctuation passed over) is Hebrew or Arabic.
  static bool isRightToLeft(std::string_view utf8);
  static bool isRightToLeft(const QString& text);

  static QString blockValue(const bindings::BlockKind& kind);
  static bindings::BlockKind blockKind(const QString& value);
  static bool isListItem(const QString& value);
  static int listLevel(const QString& value);
  static QString markerText(const QString& value, int number);

  // Text blocks without a direction get the one their letters give.
  static std::vector<bindings::DocBlock> resolvingDirections(const std::vector<bindings::DocBlock>& blocks);

  // The blocks as rich text, list markers and numbering included.
  static std::unique_ptr<QTextDocument> attributedText(const std::vector<bindings::DocBlock>& blocks,
                                                       const ComposeRenderer& renderer);
  // Replaces the content of `document` with the blocks.
  static void write(QTextDocument& document, const std::vector<bindings::DocBlock>& blocks,
                    const ComposeRenderer& renderer);
  // The blocks of rich text; markers are not content.
  static std::vector<bindings::DocBlock> document(const QTextDocument& text, const ComposeRenderer& renderer);
};

}  // namespace velmorant::models

Q_DECLARE_METATYPE(velmorant::models::TableBoxRef)

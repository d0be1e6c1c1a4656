#include "velmorant/models/compose_markup.hpp"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextFragment>

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <mutex>

namespace velmorant::models {
namespace {

using bindings::BlockKind;
using bindings::DocBlock;
using bindings::FontChoice;
using bindings::SizeStep;
using bindings::TextBlock;
using bindings::TextColor;
using bindings::TextDirection;
using bindings::TextRun;

constexpr std::array<const char*, 3> kFonts = {"sans", "serif", "mono"};
constexpr std::array<const char*, 3> kSizes = {"small", "large", "heading"};
constexpr std::array<const char*, 6> kColors = {"red", "orange", "green", "teal", "blue", "purple"};

template <class E, std::size_t N>
std::optional<E> named(const std::array<const char*, N>& names, const QString& value) {
  for (std::size_t i = 0; i < N; ++i) {
    if (value == QLatin1String(names[i])) return static_cast<E>(i);
  }
  return std::nullopt;
}

template <std::size_t N>
QString nameOf(const std::array<const char*, N>& names, int index) {
  return QString::fromLatin1(names[static_cast<std::size_t>(index) < N ? static_cast<std::size_t>(index) : 0]);
}

bool isRtlLetter(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

// The run text as the editor holds it: a line break inside a run is a line separator, so that it
// does not end the paragraph. Characters the editor would take as paragraph or frame boundaries
// become line separators or U+FFFD.
QString editorText(const std::string& text) {
  QString out = QString::fromStdString(text);
  for (qsizetype i = 0; i < out.size(); ++i) {
    const char16_t c = out[i].unicode();
    if (c == u'\r' && i + 1 < out.size() && out[i + 1] == u'\n') {
      out.remove(i, 1);
      out[i] = QChar::LineSeparator;
    } else if (c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator) {
      out[i] = QChar::LineSeparator;
    } else if (c == 0xFDD0 || c == 0xFDD1) {  // the editor's frame markers
      out[i] = QChar::ReplacementCharacter;
    }
  }
  return out;
}

std::string documentText(QString text) {
  text.replace(QChar::LineSeparator, QLatin1Char('\n'));
  return text.toStdString();
}

QString joinedRuns(const TextBlock& block) {
  QString text;
  for (const TextRun& run : block.spans) text += QString::fromStdString(run.text);
  return text;
}

std::optional<std::string> linkOf(const QTextCharFormat& format) {
  if (!format.hasProperty(QTextFormat::AnchorHref)) return std::nullopt;
  const QVariant value = format.property(QTextFormat::AnchorHref);
  if (value.metaType() == QMetaType::fromType<QString>()) return value.toString().toStdString();
  if (value.metaType() == QMetaType::fromType<QUrl>()) return value.toUrl().toString().toStdString();
  return std::nullopt;
}

TableBoxRef tableBoxOf(const QTextCharFormat& format) {
  const QVariant value = format.property(ComposeMarkup::tableKey);
  if (value.metaType() != QMetaType::fromType<TableBoxRef>()) return nullptr;
  return value.value<TableBoxRef>();
}

}  // namespace

QString ComposeMarkup::keyName(int key) {
  switch (key) {
    case fontKey: return QStringLiteral("vl.font");
    case sizeKey: return QStringLiteral("vl.size");
    case colorKey: return QStringLiteral("vl.color");
    case blockKey: return QStringLiteral("vl.block");
    case markerKey: return QStringLiteral("vl.marker");
    case tableKey: return QStringLiteral("vl.table");
    default: return {};
  }
}

const std::array<std::optional<SizeStep>, 4>& ComposeMarkup::sizeSteps() {
  static const std::array<std::optional<SizeStep>, 4> steps = {SizeStep::small, std::nullopt, SizeStep::large,
                                                               SizeStep::heading};
  return steps;
}

QTextCharFormat ComposeMarkup::styleAttributes(const InlineStyle& style) {
  QTextCharFormat format;
  if (style.font) format.setProperty(fontKey, nameOf(kFonts, static_cast<int>(*style.font)));
  if (style.size) format.setProperty(sizeKey, nameOf(kSizes, static_cast<int>(*style.size)));
  if (style.color) format.setProperty(colorKey, nameOf(kColors, static_cast<int>(*style.color)));
  return format;
}

std::optional<FontChoice> ComposeMarkup::fontChoice(const QString& value) { return named<FontChoice>(kFonts, value); }
std::optional<SizeStep> ComposeMarkup::sizeStep(const QString& value) { return named<SizeStep>(kSizes, value); }
std::optional<TextColor> ComposeMarkup::textColor(const QString& value) { return named<TextColor>(kColors, value); }

const bindings::FormattingSet& ComposeMarkup::formattingSet() {
  static std::once_flag once;
  static bindings::FormattingSet set;
  std::call_once(once, [] { set = bindings::formatting(); });
  return set;
}

double ComposeMarkup::pointSize(std::optional<SizeStep> size, bool rtl) { return pointSize(formattingSet(), size, rtl); }
std::optional<ComposeMarkup::Rgb> ComposeMarkup::color(std::optional<TextColor> color) {
  return ComposeMarkup::color(formattingSet(), color);
}
std::optional<std::string> ComposeMarkup::fontFamily(std::optional<FontChoice> font) {
  return fontFamily(formattingSet(), font);
}

double ComposeMarkup::pointSize(const bindings::FormattingSet& set, std::optional<SizeStep> size, bool rtl) {
  if (!size) return static_cast<double>(set.normalPoints) + (rtl ? 1.0 : 0.0);
  for (const bindings::SizeOption& option : set.sizes) {
    if (option.size == *size) return static_cast<double>(option.points);
  }
  return static_cast<double>(set.normalPoints);
}

std::optional<ComposeMarkup::Rgb> ComposeMarkup::color(const bindings::FormattingSet& set,
                                                       std::optional<TextColor> color) {
  if (!color) return std::nullopt;
  const auto option = std::find_if(set.colors.begin(), set.colors.end(),
                                   [&](const bindings::ColorOption& o) { return o.color == *color; });
  if (option == set.colors.end() || option->hex.size() < 2) return std::nullopt;
  // The digits after the prefix character, with an optional sign, as a signed 64-bit number.
  std::string_view digits(option->hex);
  digits.remove_prefix(1);
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, 16);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (magnitude > limit) return std::nullopt;
  const std::uint64_t bits = negative ? 0 - magnitude : magnitude;
  return Rgb{static_cast<double>((bits >> 16) & 0xFF) / 255.0, static_cast<double>((bits >> 8) & 0xFF) / 255.0,
             static_cast<double>(bits & 0xFF) / 255.0};
}

std::optional<std::string> ComposeMarkup::fontFamily(const bindings::FormattingSet& set, std::optional<FontChoice> font) {
  if (!font) return std::nullopt;
  for (const bindings::FontOption& option : set.fonts) {
    if (option.font == *font) return option.family;
  }
  return std::nullopt;
}

bool ComposeMarkup::isRightToLeft(std::string_view utf8) {
  return isRightToLeft(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

bool ComposeMarkup::isRightToLeft(const QString& text) {
  for (const char32_t c : text.toUcs4()) {
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return isRtlLetter(c);
  }
  return false;
}

QString ComposeMarkup::blockValue(const BlockKind& kind) {
  if (const auto* bullet = std::get_if<BlockKind::Bullet>(&kind.value)) {
    return QStringLiteral("b") + QString::number(std::min<int>(bullet->level, 2));
  }
  if (const auto* number = std::get_if<BlockKind::Number>(&kind.value)) {
    return QStringLiteral("n") + QString::number(std::min<int>(number->level, 2));
  }
  if (std::holds_alternative<BlockKind::Quote>(kind.value)) return QStringLiteral("q");
  return QStringLiteral("p");
}

BlockKind ComposeMarkup::blockKind(const QString& value) {
  if (!value.isEmpty() && value.back() >= u'0' && value.back() <= u'9') {
    const auto level = static_cast<std::uint8_t>(value.back().unicode() - u'0');
    if (value.front() == u'n') return BlockKind{BlockKind::Number{level}};
    return BlockKind{BlockKind::Bullet{level}};
  }
  if (value == QLatin1String("q")) return BlockKind{BlockKind::Quote{}};
  return BlockKind{BlockKind::Paragraph{}};
}

bool ComposeMarkup::isListItem(const QString& value) {
  return !value.isEmpty() && (value.front() == u'b' || value.front() == u'n');
}

int ComposeMarkup::listLevel(const QString& value) {
  if (value.isEmpty()) return 0;
  const QChar last = value.back();
  return last >= u'0' && last <= u'9' ? last.unicode() - u'0' : 0;
}

QString ComposeMarkup::markerText(const QString& value, int number) {
  if (!value.isEmpty() && value.front() == u'n') return QString::number(number) + QStringLiteral(".\t");
  return QStringLiteral("\u2022\t");
}

std::vector<DocBlock> ComposeMarkup::resolvingDirections(const std::vector<DocBlock>& blocks) {
  std::vector<DocBlock> out = blocks;
  for (DocBlock& block : out) {
    auto* text = std::get_if<DocBlock::Text>(&block.value);
    if (text == nullptr || text->block.dir) continue;
    text->block.dir = isRightToLeft(joinedRuns(text->block)) ? TextDirection::rtl : TextDirection::ltr;
  }
  return out;
}

std::unique_ptr<QTextDocument> ComposeMarkup::attributedText(const std::vector<DocBlock>& blocks,
                                                             const ComposeRenderer& renderer) {
  auto document = std::make_unique<QTextDocument>();
  write(*document, blocks, renderer);
  return document;
}

void ComposeMarkup::write(QTextDocument& document, const std::vector<DocBlock>& blocks,
                          const ComposeRenderer& renderer) {
  const bool undo = document.isUndoRedoEnabled();
  document.setUndoRedoEnabled(false);
  document.clear();
  QTextCursor cursor(&document);
  cursor.beginEditBlock();
  std::array<int, 3> counters{0, 0, 0};
  bool first = true;
  for (const DocBlock& block : blocks) {
    if (!first) cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    first = false;
    if (const auto* table = std::get_if<DocBlock::Table>(&block.value)) {
      cursor.insertText(QString(QChar::ObjectReplacementCharacter), renderer.tableText(table->table));
      counters = {0, 0, 0};
      continue;
    }
    const TextBlock& text = std::get<DocBlock::Text>(block.value).block;
    const QString value = blockValue(text.kind);
    const int level = std::clamp(listLevel(value), 0, 2);
    if (value.startsWith(u'n')) {
      counters[static_cast<std::size_t>(level)] += 1;
      for (std::size_t deeper = static_cast<std::size_t>(level) + 1; deeper < counters.size(); ++deeper) counters[deeper] = 0;
    } else {
      counters = {0, 0, 0};
    }
    const bool rtl = text.dir ? *text.dir == TextDirection::rtl : isRightToLeft(joinedRuns(text));
    const int start = cursor.position();
    if (isListItem(value)) {
      QTextCharFormat marker = renderer.runAttributes(InlineStyle{}, rtl);
      marker.setProperty(markerKey, true);
      cursor.insertText(markerText(value, counters[static_cast<std::size_t>(level)]), marker);
    }
    for (const TextRun& run : text.spans) {
      if (run.text.empty()) continue;
      QTextCharFormat format =
          renderer.runAttributes(InlineStyle{run.bold, run.italic, run.underline, run.font, run.size, run.color}, rtl);
      if (run.link) {
        format.setAnchor(true);
        format.setAnchorHref(QString::fromStdString(*run.link));
      }
      cursor.insertText(editorText(run.text), format);
    }
    if (cursor.position() > start) {
      QTextBlockFormat paragraph = renderer.paragraphAttributes(value, text.dir, rtl);
      paragraph.setProperty(blockKey, value);
      cursor.setBlockFormat(paragraph);
    }
  }
  cursor.endEditBlock();
  document.setUndoRedoEnabled(undo);
}

std::vector<DocBlock> ComposeMarkup::document(const QTextDocument& text, const ComposeRenderer& renderer) {
  std::vector<DocBlock> blocks;
  // The last paragraph is what follows the final terminator: empty, it is no block.
  QTextBlock last = text.lastBlock();
  if (last.isValid() && last.length() <= 1) last = last.previous();
  if (!last.isValid()) return blocks;
  const int end = last.blockNumber();
  for (QTextBlock paragraph = text.firstBlock(); paragraph.isValid() && paragraph.blockNumber() <= end;
       paragraph = paragraph.next()) {
    const QString content = paragraph.text();
    if (content.size() == 1 && content.front() == QChar::ObjectReplacementCharacter) {
      const QTextFragment fragment = paragraph.begin().fragment();
      if (const TableBoxRef box = tableBoxOf(fragment.charFormat())) {
        blocks.push_back(DocBlock{DocBlock::Table{box->table()}});
        continue;
      }
    }
    TextBlock block;
    if (content.isEmpty()) {
      block.kind = BlockKind{BlockKind::Paragraph{}};
      blocks.push_back(DocBlock{DocBlock::Text{std::move(block)}});
      continue;
    }
    const QTextBlockFormat format = paragraph.blockFormat();
    const QVariant value = format.property(blockKey);
    block.kind = blockKind(value.metaType() == QMetaType::fromType<QString>() ? value.toString() : QStringLiteral("p"));
    block.dir = renderer.direction(format);
    for (auto it = paragraph.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) continue;
      const QTextCharFormat chars = fragment.charFormat();
      if (chars.hasProperty(markerKey)) continue;
      const InlineStyle style = renderer.runStyle(chars);
      TextRun run{documentText(fragment.text()), style.bold, style.italic, style.underline, linkOf(chars),
                  style.font, style.size, style.color};
      if (!block.spans.empty()) {
        TextRun& previous = block.spans.back();
        if (previous.bold == run.bold && previous.italic == run.italic && previous.underline == run.underline &&
            previous.link == run.link && previous.font == run.font && previous.size == run.size &&
            previous.color == run.color) {
          previous.text += run.text;
          continue;
        }
      }
      block.spans.push_back(std::move(run));
    }
    blocks.push_back(DocBlock{DocBlock::Text{std::move(block)}});
  }
  return blocks;
}

}  // namespace velmorant::models

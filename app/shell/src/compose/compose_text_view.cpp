#include "velmorant/shell/compose/compose_text_view.hpp"

#include <QBuffer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <utility>

#include <velmorant/platform/signposts.hpp>
#include <velmorant/platform/user_defaults.hpp>

#include "velmorant/shell/compose/compose_highlighter.hpp"
#include "velmorant/shell/compose/find_field.hpp"
#include "velmorant/shell/compose/paste_reader.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {
namespace {

using bindings::CommandId;
using models::ComposeMarkup;
using models::InlineStyle;

bool isMarker(const QTextCharFormat& format) { return format.boolProperty(ComposeMarkup::markerKey); }
bool isTable(const QTextCharFormat& format) { return format.hasProperty(ComposeMarkup::tableKey); }

// The format of the character at `position` (the block's own format in an empty paragraph).
QTextCharFormat charFormatAt(const QTextDocument& document, int position) {
  const QTextBlock block = document.findBlock(position);
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    const QTextFragment fragment = it.fragment();
    if (fragment.isValid() && fragment.position() <= position && position < fragment.position() + fragment.length()) {
      return fragment.charFormat();
    }
  }
  return block.charFormat();
}

// A run's format in a new style: the style's font, colour, underline and markup replace the old
// ones; links and anything else stay.
QTextCharFormat restyled(QTextCharFormat format, const QTextCharFormat& style) {
  for (const int key : {ComposeMarkup::fontKey, ComposeMarkup::sizeKey, ComposeMarkup::colorKey,
                        static_cast<int>(QTextFormat::TextUnderlineStyle), static_cast<int>(QTextFormat::FontUnderline),
                        static_cast<int>(QTextFormat::ForegroundBrush), static_cast<int>(QTextFormat::FontWeight),
                        static_cast<int>(QTextFormat::FontItalic), static_cast<int>(QTextFormat::FontFamilies),
                        static_cast<int>(QTextFormat::FontPointSize), static_cast<int>(QTextFormat::FontPixelSize)}) {
    format.clearProperty(key);
  }
  format.merge(style);
  return format;
}

QString fragmentTextWithin(const QTextFragment& fragment, int from, int to) {
  const int start = std::max(from, fragment.position());
  const int end = std::min(to, fragment.position() + fragment.length());
  return fragment.text().mid(start - fragment.position(), end - start);
}

// A word typed just now that reads as a web address or a mail address, and the link it gets.
std::optional<QString> linkFor(const QString& word) {
  static const QRegularExpression web(QStringLiteral("^(https?://|www\\.)[^\\s<>\"]+$"),
                                      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression mail(QStringLiteral("^[^\\s@<>\"(),;:]+@[^\\s@<>\"(),;:]+\\.[A-Za-z]{2,}$"));
  if (web.match(word).hasMatch()) {
    if (word.startsWith(QLatin1String("www."), Qt::CaseInsensitive)) return QStringLiteral("https://") + word;
    return word;
  }
  if (mail.match(word).hasMatch()) return QStringLiteral("mailto:") + word;
  return std::nullopt;
}

}  // namespace

ComposeTextView::ComposeTextView(QWidget* parent) : QTextEdit(parent) {
  installTableObject(*document());
  highlighter_ = new ComposeHighlighter(document());
  connect(document(), &QTextDocument::contentsChange, this, [this] { contentsChanged_ = true; });
  connect(this, &QTextEdit::textChanged, this, &ComposeTextView::onTextChanged);
  connect(this, &QTextEdit::cursorPositionChanged, this, &ComposeTextView::dropMarkerFromTyping);
}

ComposeTextView::~ComposeTextView() = default;

QString ComposeTextView::blockValue(const QTextBlock& block) {
  const QVariant value = block.blockFormat().property(ComposeMarkup::blockKey);
  return value.metaType() == QMetaType::fromType<QString>() ? value.toString() : QStringLiteral("p");
}

int ComposeTextView::markerLength(const QTextBlock& block) {
  const auto it = block.begin();
  if (it.atEnd()) return 0;
  const QTextFragment first = it.fragment();
  return first.isValid() && isMarker(first.charFormat()) ? first.length() : 0;
}

bool ComposeTextView::paragraphIsRightToLeft(const QTextBlock& block) {
  QString text;
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    const QTextFragment fragment = it.fragment();
    if (fragment.isValid() && !isMarker(fragment.charFormat())) text += fragment.text();
  }
  return ComposeMarkup::isRightToLeft(text);
}

QTextCharFormat ComposeTextView::defaultTypingAttributes(bool rtl) {
  return QtComposeRenderer().runAttributes(InlineStyle{}, rtl);
}

QTextBlockFormat ComposeTextView::blockFormat(const QString& value, std::optional<bindings::TextDirection> dir,
                                              bool rtl) const {
  QTextBlockFormat format = renderer_.paragraphAttributes(value, dir, rtl);
  format.setProperty(ComposeMarkup::blockKey, value);
  return format;
}

QTextCharFormat ComposeTextView::markerFormat(bool rtl) const {
  QTextCharFormat format = renderer_.runAttributes(InlineStyle{}, rtl);
  format.setProperty(ComposeMarkup::markerKey, true);
  return format;
}

void ComposeTextView::insertMarker(QTextCursor& cursor, const QString& value, bool rtl) {
  cursor.insertText(ComposeMarkup::markerText(value, 1), markerFormat(rtl));
}

QTextBlock ComposeTextView::paragraphAtCursor() const {
  const QTextCursor cursor = textCursor();
  const int end = std::max(0, document()->characterCount() - 1);
  return document()->findBlock(std::min(cursor.selectionStart(), end));
}

std::vector<QTextBlock> ComposeTextView::selectedParagraphs() const {
  std::vector<QTextBlock> blocks;
  const QTextCursor cursor = textCursor();
  const QTextBlock last = document()->findBlock(cursor.selectionEnd());
  for (QTextBlock block = document()->findBlock(cursor.selectionStart()); block.isValid(); block = block.next()) {
    blocks.push_back(block);
    if (block == last) break;
  }
  return blocks;
}

// --- Typing format ------------------------------------------------------------------------------

void ComposeTextView::dropMarkerFromTyping() {
  const QTextCursor cursor = textCursor();
  if (cursor.hasSelection()) return;
  QTextCharFormat format = cursor.charFormat();
  if (!isMarker(format)) return;
  format.clearProperty(ComposeMarkup::markerKey);
  QTextCursor typing = cursor;
  typing.setCharFormat(format);
  setTextCursor(typing);
}

// --- Format commands ----------------------------------------------------------------------------

InlineStyle ComposeTextView::currentStyle() const {
  const QTextCursor cursor = textCursor();
  if (cursor.hasSelection() && cursor.selectionStart() < document()->characterCount() - 1) {
    return renderer_.runStyle(charFormatAt(*document(), cursor.selectionStart()));
  }
  return renderer_.runStyle(cursor.charFormat());
}

void ComposeTextView::restyle(const std::function<void(InlineStyle&)>& change) {
  QTextCursor cursor = textCursor();
  if (cursor.hasSelection()) {
    if (isReadOnly()) return;
    const int from = cursor.selectionStart();
    const int to = cursor.selectionEnd();
    struct Change {
      int start;
      int end;
      QTextCharFormat format;
    };
    std::vector<Change> changes;
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() < to;
         block = block.next()) {
      for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid()) continue;
        const int start = std::max(from, fragment.position());
        const int end = std::min(to, fragment.position() + fragment.length());
        if (start >= end) continue;
        const QTextCharFormat format = fragment.charFormat();
        if (isMarker(format) || isTable(format)) continue;
        InlineStyle style = renderer_.runStyle(format);
        change(style);
        const bool rtl = ComposeMarkup::isRightToLeft(fragmentTextWithin(fragment, from, to));
        changes.push_back({start, end, restyled(format, renderer_.runAttributes(style, rtl))});
      }
    }
    QTextCursor edit(document());
    edit.beginEditBlock();
    for (const Change& c : changes) {
      edit.setPosition(c.start);
      edit.setPosition(c.end, QTextCursor::KeepAnchor);
      edit.setCharFormat(c.format);
    }
    edit.endEditBlock();
    return;
  }
  InlineStyle style = renderer_.runStyle(cursor.charFormat());
  change(style);
  QTextCharFormat format = cursor.charFormat();
  format.clearProperty(ComposeMarkup::markerKey);
  cursor.setCharFormat(restyled(format, renderer_.runAttributes(style, paragraphIsRightToLeft(paragraphAtCursor()))));
  setTextCursor(cursor);
}

bool ComposeTextView::performFormat(CommandId command) {
  const auto set = [&](auto change) {
    restyle(change);
    return true;
  };
  switch (command) {
    case CommandId::bold: {
      const bool on = !currentStyle().bold;
      return set([on](InlineStyle& s) { s.bold = on; });
    }
    case CommandId::italic: {
      const bool on = !currentStyle().italic;
      return set([on](InlineStyle& s) { s.italic = on; });
    }
    case CommandId::underline: {
      const bool on = !currentStyle().underline;
      return set([on](InlineStyle& s) { s.underline = on; });
    }
    case CommandId::bulletList: toggleBlock(u'b'); return true;
    case CommandId::numberedList: toggleBlock(u'n'); return true;
    case CommandId::quoteBlock: toggleBlock(u'q'); return true;
    case CommandId::clearFormatting: return set([](InlineStyle& s) { s = InlineStyle{}; });
    case CommandId::fontDefault: return set([](InlineStyle& s) { s.font.reset(); });
    case CommandId::fontSans: return set([](InlineStyle& s) { s.font = bindings::FontChoice::sans; });
    case CommandId::fontSerif: return set([](InlineStyle& s) { s.font = bindings::FontChoice::serif; });
    case CommandId::fontMono: return set([](InlineStyle& s) { s.font = bindings::FontChoice::mono; });
    case CommandId::sizeUp:
    case CommandId::sizeDown: {
      const auto& ladder = ComposeMarkup::sizeSteps();
      const auto at = std::find(ladder.begin(), ladder.end(), currentStyle().size);
      const int position = at == ladder.end() ? 1 : static_cast<int>(at - ladder.begin());
      const int next = std::clamp(position + (command == CommandId::sizeUp ? 1 : -1), 0,
                                  static_cast<int>(ladder.size()) - 1);
      const auto size = ladder[static_cast<std::size_t>(next)];
      return set([size](InlineStyle& s) { s.size = size; });
    }
    case CommandId::colorDefault: return set([](InlineStyle& s) { s.color.reset(); });
    case CommandId::colorRed: return set([](InlineStyle& s) { s.color = bindings::TextColor::red; });
    case CommandId::colorOrange: return set([](InlineStyle& s) { s.color = bindings::TextColor::orange; });
    case CommandId::colorGreen: return set([](InlineStyle& s) { s.color = bindings::TextColor::green; });
    case CommandId::colorTeal: return set([](InlineStyle& s) { s.color = bindings::TextColor::teal; });
    case CommandId::colorBlue: return set([](InlineStyle& s) { s.color = bindings::TextColor::blue; });
    case CommandId::colorPurple: return set([](InlineStyle& s) { s.color = bindings::TextColor::purple; });
    default: return false;
  }
}

// --- Links --------------------------------------------------------------------------------------

void ComposeTextView::addLink(const QPointer<QObject>& caller, const std::function<void(const QString&)>& hint) {
  if (!textCursor().hasSelection() || !isVisible()) {
    if (caller && hint) hint(QStringLiteral("Select the text to link first"));
    return;
  }
  if (linkSheet_) return;
  auto* sheet = new QDialog(window());
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowTitle(QStringLiteral("Add link"));
  sheet->setAccessibleName(QStringLiteral("Add link"));
  auto* layout = new QVBoxLayout(sheet);
  auto* field = new QLineEdit(sheet);
  field->setObjectName(QStringLiteral("link.field"));
  field->setPlaceholderText(QStringLiteral("https://"));
  field->setAccessibleName(QStringLiteral("Link address"));
  field->setFixedSize(300, 24);
  layout->addWidget(field);
  auto* buttons = new QDialogButtonBox(sheet);
  QPushButton* add = buttons->addButton(QStringLiteral("Add"), QDialogButtonBox::AcceptRole);
  add->setObjectName(QStringLiteral("link.add"));
  add->setDefault(true);
  QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("link.cancel"));
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, sheet, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
  const QPointer<ComposeTextView> self(this);
  connect(sheet, &QDialog::accepted, this, [self, field] {
    if (!self) return;
    const QString address = field->text().trimmed();
    QTextCursor cursor = self->textCursor();
    if (!cursor.hasSelection() || self->isReadOnly()) return;
    QTextCharFormat link;
    link.setAnchor(true);
    link.setAnchorHref(address);
    cursor.mergeCharFormat(link);
  });
  linkSheet_ = sheet;
  sheet->open();
  field->setFocus(Qt::OtherFocusReason);
}

QDialog* ComposeTextView::linkSheet() const { return linkSheet_.data(); }

void ComposeTextView::detectLinkBeforeCursor() {
  const QTextCursor cursor = textCursor();
  const QTextBlock block = cursor.block();
  // The character just typed is the delimiter; the word ends before it.
  const int end = cursor.position() - block.position() - 1;
  if (end <= 0) return;
  const QString text = block.text();
  int start = end;
  while (start > 0 && !text[start - 1].isSpace()) --start;
  QString word = text.mid(start, end - start);
  static const QString trailing = QStringLiteral(".,;:!?)]}'\"");
  while (!word.isEmpty() && trailing.contains(word.back())) word.chop(1);
  if (word.isEmpty()) return;
  const std::optional<QString> href = linkFor(word);
  if (!href) return;
  const int from = block.position() + start;
  const int to = from + static_cast<int>(word.size());
  for (int p = from; p < to; ++p) {
    const QTextCharFormat format = charFormatAt(*document(), p);
    if (format.isAnchor() || isMarker(format)) return;
  }
  QTextCursor edit(document());
  edit.joinPreviousEditBlock();
  edit.setPosition(from);
  edit.setPosition(to, QTextCursor::KeepAnchor);
  QTextCharFormat link;
  link.setAnchor(true);
  link.setAnchorHref(*href);
  edit.mergeCharFormat(link);
  edit.endEditBlock();
}

// --- Load, read back, blank ---------------------------------------------------------------------

void ComposeTextView::load(const bindings::ComposeDoc& doc) {
  // Spelling is checked again from the event loop, not while loading.
  refreshing_ = true;
  highlighter_->setDocument(nullptr);
  ComposeMarkup::write(*document(), doc.blocks, renderer_);
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.setCharFormat(defaultTypingAttributes(false));
  setTextCursor(cursor);
  document()->clearUndoRedoStacks();
  highlighter_->setDocument(document());
  refreshing_ = false;
}

bindings::ComposeDoc ComposeTextView::composeDoc() const {
  return bindings::ComposeDoc{ComposeMarkup::document(*document(), renderer_)};
}

bool ComposeTextView::isBlank() const {
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid() || isMarker(fragment.charFormat())) continue;
      QString text = fragment.text();
      text.replace(QChar::LineSeparator, u' ');
      if (!text.trimmed().isEmpty()) return false;
    }
  }
  return true;
}

// --- Direction follow-up ------------------------------------------------------------------------

// Qt tells of every edit block, spelling passes included; only a change of text or formats (which
// the document announces first as a contents change) is an edit.
void ComposeTextView::onTextChanged() {
  const bool edited = std::exchange(contentsChanged_, false);
  if (refreshing_ || !edited) return;
  afterEdit();
}

void ComposeTextView::afterEdit() {
  contentsChanged_ = false;
  refreshDirection();
  Q_EMIT changed();
}

void ComposeTextView::refreshDirection() {
  if (refreshing_ || document()->isEmpty()) return;
  const QTextBlock block = paragraphAtCursor();
  if (block.layout() != nullptr && !block.layout()->preeditAreaText().isEmpty()) return;
  if (block.length() <= 1) return;
  const bool rtl = paragraphIsRightToLeft(block);
  const QTextBlockFormat present = block.blockFormat();
  const QString value = blockValue(block);
  const QTextBlockFormat wanted = blockFormat(value, renderer_.direction(present), rtl);
  if (present.hasProperty(QTextFormat::LineHeight) && present.lineHeight() == wanted.lineHeight()) return;
  const double points = ComposeMarkup::pointSize(std::nullopt, rtl);
  const auto resized = [&](const QTextCharFormat& format) {
    const InlineStyle style = renderer_.runStyle(format);
    QTextCharFormat font;
    const QFont f = QtComposeRenderer::runFont(style.font, style.size ? ComposeMarkup::pointSize(style.size, rtl) : points,
                                               style.bold, style.italic);
    font.setFontFamilies(f.families());
    font.setFontPointSize(f.pointSizeF());
    font.setFontWeight(f.weight());
    font.setFontItalic(style.italic);
    return std::pair{style.size.has_value(), font};
  };
  refreshing_ = true;
  QTextCursor edit(document());
  edit.joinPreviousEditBlock();
  edit.setPosition(block.position());
  edit.setBlockFormat(wanted);
  std::vector<std::pair<std::pair<int, int>, QTextCharFormat>> runs;
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    const QTextFragment fragment = it.fragment();
    if (!fragment.isValid() || isTable(fragment.charFormat())) continue;
    const auto [sized, font] = resized(fragment.charFormat());
    if (!sized) runs.push_back({{fragment.position(), fragment.position() + fragment.length()}, font});
  }
  for (const auto& [range, font] : runs) {
    edit.setPosition(range.first);
    edit.setPosition(range.second, QTextCursor::KeepAnchor);
    edit.mergeCharFormat(font);
  }
  edit.endEditBlock();
  QTextCursor typing = textCursor();
  if (!typing.hasSelection()) {
    const auto [sized, font] = resized(typing.charFormat());
    QTextCharFormat format = typing.charFormat();
    if (!sized) format.merge(font);
    typing.setCharFormat(format);
    setTextCursor(typing);
  }
  refreshing_ = false;
}

// --- Lists and quotes ---------------------------------------------------------------------------

void ComposeTextView::toggleBlock(QChar kind) {
  if (isReadOnly()) return;
  const std::vector<QTextBlock> blocks = selectedParagraphs();
  if (blocks.empty()) return;
  const bool all = std::all_of(blocks.begin(), blocks.end(), [&](const QTextBlock& block) {
    const QString value = blockValue(block);
    return !value.isEmpty() && value.front() == kind;
  });
  const QString value = all ? QStringLiteral("p") : kind == u'q' ? QStringLiteral("q") : QString(kind) + u'0';
  refreshing_ = true;
  QTextCursor edit(document());
  edit.beginEditBlock();
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    const QTextBlock block = *it;
    if (const int marker = markerLength(block); marker > 0) {
      edit.setPosition(block.position());
      edit.setPosition(block.position() + marker, QTextCursor::KeepAnchor);
      edit.removeSelectedText();
    }
    const bool rtl = paragraphIsRightToLeft(block);
    edit.setPosition(block.position());
    edit.setBlockFormat(blockFormat(value, std::nullopt, rtl));
    if (ComposeMarkup::isListItem(value)) insertMarker(edit, value, rtl);
  }
  edit.endEditBlock();
  refreshing_ = false;
  if (!textCursor().hasSelection()) setTypingBlock(value);
  renumberLists();
  afterEdit();
}

void ComposeTextView::setTypingBlock(const QString& value) {
  const QTextBlock block = paragraphAtCursor();
  if (blockValue(block) != value && !isReadOnly()) {
    QTextCursor edit(document());
    edit.joinPreviousEditBlock();
    edit.setPosition(block.position());
    edit.setBlockFormat(blockFormat(value, std::nullopt, paragraphIsRightToLeft(block)));
    edit.endEditBlock();
  }
  dropMarkerFromTyping();
}

void ComposeTextView::renumberLists() {
  std::array<int, 3> counters{0, 0, 0};
  struct Replacement {
    int start;
    int length;
    QString text;
    QTextCharFormat format;
  };
  std::vector<Replacement> replacements;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    const QString value = blockValue(block);
    if (value.startsWith(u'n')) {
      const auto level = static_cast<std::size_t>(std::clamp(ComposeMarkup::listLevel(value), 0, 2));
      counters[level] += 1;
      for (std::size_t deeper = level + 1; deeper < counters.size(); ++deeper) counters[deeper] = 0;
      const int marker = markerLength(block);
      if (block.length() > 1 && marker > 0) {
        const QString wanted = ComposeMarkup::markerText(value, counters[level]);
        const QTextFragment first = block.begin().fragment();
        if (first.text() != wanted) replacements.push_back({block.position(), marker, wanted, first.charFormat()});
      }
    } else if (!value.startsWith(u'b')) {
      counters = {0, 0, 0};
    }
  }
  if (replacements.empty()) return;
  const bool wasRefreshing = refreshing_;
  refreshing_ = true;
  QTextCursor edit(document());
  edit.joinPreviousEditBlock();
  for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) {
    edit.setPosition(it->start);
    edit.setPosition(it->start + it->length, QTextCursor::KeepAnchor);
    edit.insertText(it->text, it->format);
  }
  edit.endEditBlock();
  refreshing_ = wasRefreshing;
}

bool ComposeTextView::indentLists(int step) {
  std::vector<QTextBlock> lists;
  for (const QTextBlock& block : selectedParagraphs()) {
    if (ComposeMarkup::isListItem(blockValue(block))) lists.push_back(block);
  }
  if (lists.empty()) return false;
  refreshing_ = true;
  QTextCursor edit(document());
  edit.beginEditBlock();
  for (const QTextBlock& block : lists) {
    const QString value = blockValue(block);
    const int level = std::clamp(ComposeMarkup::listLevel(value) + step, 0, 2);
    const QString next = QString(value.isEmpty() ? QChar(u'b') : value.front()) + QString::number(level);
    if (next == value) continue;
    edit.setPosition(block.position());
    edit.setBlockFormat(blockFormat(next, std::nullopt, paragraphIsRightToLeft(block)));
  }
  edit.endEditBlock();
  refreshing_ = false;
  renumberLists();
  if (onEdited) onEdited();
  return true;
}

// --- Keys ---------------------------------------------------------------------------------------

void ComposeTextView::insertNewline(QKeyEvent* event) {
  const QTextBlock block = paragraphAtCursor();
  const QString value = blockValue(block);
  if (isReadOnly()) {
    QTextEdit::keyPressEvent(event);
    return;
  }
  if (document()->isEmpty() || !ComposeMarkup::isListItem(value)) {
    QTextCursor cursor = textCursor();
    standardNewline(cursor);
    setTextCursor(cursor);
    ensureCursorVisible();
    return;
  }
  const QChar kind = value.isEmpty() ? QChar(u'b') : value.front();
  if (block.length() - 1 == markerLength(block)) {
    QTextCursor cursor = textCursor();
    cursor.setPosition(block.position());
    setTextCursor(cursor);
    toggleBlock(kind);
    return;
  }
  refreshing_ = true;
  QTextCursor cursor = textCursor();
  cursor.beginEditBlock();
  standardNewline(cursor);
  insertMarker(cursor, value, false);
  cursor.endEditBlock();
  refreshing_ = false;
  setTextCursor(cursor);
  dropMarkerFromTyping();
  renumberLists();
  afterEdit();
}

// A new paragraph that continues the one at the cursor: the same block value and paragraph format,
// and the typing format (Qt's own Return would drop both after an empty paragraph).
void ComposeTextView::standardNewline(QTextCursor& cursor) {
  QTextCharFormat typing = cursor.charFormat();
  typing.clearProperty(ComposeMarkup::markerKey);
  typing.clearProperty(QTextFormat::ObjectType);
  typing.clearProperty(ComposeMarkup::tableKey);
  cursor.insertBlock(cursor.blockFormat(), typing);
}

void ComposeTextView::deleteBackward(QKeyEvent* event) {
  const QTextCursor cursor = textCursor();
  const QTextBlock block = cursor.block();
  const int marker = markerLength(block);
  if (!document()->isEmpty() && !cursor.hasSelection() && marker > 0 &&
      cursor.position() - block.position() == marker && !isReadOnly()) {
    QTextCursor start = cursor;
    start.setPosition(block.position());
    setTextCursor(start);
    const QString value = blockValue(block);
    toggleBlock(value.isEmpty() ? QChar(u'b') : value.front());
    return;
  }
  QTextEdit::keyPressEvent(event);
}

void ComposeTextView::keyPressEvent(QKeyEvent* event) {
  const platform::Signposter& signposts = platform::Signposts::interaction();
  const platform::SignpostInterval interval = signposts.beginInterval("ComposeKeystroke");
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  const int key = event->key();
  if (event->matches(QKeySequence::Find)) {
    findField()->open();
  } else if ((key == Qt::Key_Return || key == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
    insertNewline(event);
    detectLinkBeforeCursor();
  } else if (key == Qt::Key_Backspace && modifiers == Qt::NoModifier) {
    deleteBackward(event);
  } else if ((key == Qt::Key_Tab && modifiers == Qt::NoModifier) || key == Qt::Key_Backtab ||
             (key == Qt::Key_Tab && modifiers == Qt::ShiftModifier)) {
    const bool backwards = key == Qt::Key_Backtab || modifiers == Qt::ShiftModifier;
    if (!indentLists(backwards ? -1 : 1) && onTabOut) onTabOut(backwards);
  } else {
    dropMarkerFromTyping();
    QTextEdit::keyPressEvent(event);
    if (event->text() == QLatin1String(" ")) detectLinkBeforeCursor();
  }
  signposts.endInterval(interval);
}

// --- Find field ---------------------------------------------------------------------------------

FindField* ComposeTextView::findField() {
  if (find_ == nullptr) {
    find_ = new FindField(this);
    placeFindField();
  }
  return find_;
}

void ComposeTextView::placeFindField() {
  if (find_ == nullptr) return;
  find_->adjustSize();
  const QRect area = viewport()->geometry();
  find_->move(area.right() - find_->width() - 4, area.top() + 4);
}

void ComposeTextView::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  placeFindField();
}

// --- Spelling and pictures ----------------------------------------------------------------------

void ComposeTextView::setSpellDictionary(std::shared_ptr<const SpellDictionary> dictionary) {
  highlighter_->setDictionary(std::move(dictionary));
}

void ComposeTextView::setPastedPictures(std::shared_ptr<PastedPictures> pictures) { pictures_ = std::move(pictures); }

// --- Paste --------------------------------------------------------------------------------------

bool ComposeTextView::canInsertFromMimeData(const QMimeData* source) const {
  return source->hasUrls() || source->hasImage() || source->hasHtml() || source->hasText() ||
         source->hasFormat(QStringLiteral("text/rtf")) || source->hasFormat(QStringLiteral("application/rtf"));
}

void ComposeTextView::insertFromMimeData(const QMimeData* source) {
  if (isReadOnly()) return;
  // Files.
  const QList<QUrl> urls = source->urls();
  if (!urls.isEmpty() && std::all_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); })) {
    if (onPasteFiles) onPasteFiles(urls);
    return;
  }
  QByteArray rtf = source->data(QStringLiteral("text/rtf"));
  if (rtf.isEmpty()) rtf = source->data(QStringLiteral("application/rtf"));
  const bool rich = source->hasHtml() || !rtf.isEmpty();
  // A picture without text of its own.
  if (!source->hasText() && source->hasImage()) {
    if (!onPasteFiles) return;
    const QImage image = qvariant_cast<QImage>(source->imageData());
    QByteArray png;
    QBuffer buffer(&png);
    if (!image.isNull() && buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG")) {
      if (!pictures_) pictures_ = std::make_shared<PastedPictures>(PastedPictures::standard());
      if (const auto written = pictures_->write(png)) {
        onPasteFiles({QUrl::fromLocalFile(QString::fromStdString(written->string()))});
        return;
      }
    }
  }
  // Rich text: HTML (RTF styles cannot be read; an RTF-only paste comes in as its plain text).
  if (rich && source->hasHtml()) {
    insertPastedHtml(source->html());
    return;
  }
  QString text = source->text();
  if (text.isEmpty() && !rtf.isEmpty()) text = plainTextOfRtf(rtf);
  if (text.isEmpty()) return;
  dropMarkerFromTyping();
  QTextCursor cursor = textCursor();
  cursor.insertText(text);
  setTextCursor(cursor);
}

void ComposeTextView::insertPastedHtml(const QString& html) {
  const std::vector<PastedParagraph> paragraphs = readPastedHtml(html);
  std::vector<bindings::PastedRun> runs;
  for (const PastedParagraph& paragraph : paragraphs) {
    for (const PastedPiece& piece : paragraph) runs.push_back(piece.run);
  }
  const std::vector<bindings::SnappedStyle> snapped = bindings::pastedStyle(runs);
  QTextCursor cursor = textCursor();
  cursor.beginEditBlock();
  if (cursor.hasSelection()) cursor.removeSelectedText();
  std::size_t index = 0;
  bool first = true;
  for (const PastedParagraph& paragraph : paragraphs) {
    QString joined;
    for (const PastedPiece& piece : paragraph) joined += piece.text;
    const bool paragraphRtl = ComposeMarkup::isRightToLeft(joined);
    if (!first) cursor.insertBlock(blockFormat(QStringLiteral("p"), std::nullopt, paragraphRtl), defaultTypingAttributes(paragraphRtl));
    first = false;
    for (const PastedPiece& piece : paragraph) {
      InlineStyle style = piece.style;
      if (index < snapped.size()) {
        style.font = snapped[index].font;
        style.size = snapped[index].size;
        style.color = snapped[index].color;
      }
      ++index;
      cursor.insertText(piece.text, renderer_.runAttributes(style, ComposeMarkup::isRightToLeft(piece.text)));
    }
  }
  cursor.endEditBlock();
  setTextCursor(cursor);
}

// --- Set-up -------------------------------------------------------------------------------------

void configureComposeEditor(ComposeTextView& editor) {
  editor.setAcceptRichText(true);
  editor.setUndoRedoEnabled(true);
  editor.setTabChangesFocus(false);
  editor.setFrameShape(QFrame::NoFrame);
  editor.viewport()->setAutoFillBackground(false);
  editor.setAutoFillBackground(false);
  editor.setLineWrapMode(QTextEdit::WidgetWidth);
  editor.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  editor.document()->setDocumentMargin(4);
  editor.setCurrentCharFormat(ComposeTextView::defaultTypingAttributes(false));
  QTextCursor cursor = editor.textCursor();
  if (editor.document()->isEmpty()) {
    cursor.setBlockFormat(QtComposeRenderer::paragraphStyle(QStringLiteral("p"), std::nullopt, false));
    QTextBlockFormat value;
    value.setProperty(ComposeMarkup::blockKey, QStringLiteral("p"));
    cursor.mergeBlockFormat(value);
    editor.document()->clearUndoRedoStacks();
  }
  // The dictionaries are chosen anew when the choice in Settings changes.
  const auto spelling = [&editor] {
    editor.setSpellDictionary(enchantDictionary(spellingSources(chosenSpellingLanguage(Theme::settings().get()))));
  };
  spelling();
  QObject::connect(&Theme::notifier(), &ThemeSignals::spellingChanged, &editor, spelling);
  editor.setAccessibleName(QStringLiteral("Message"));
}

}  // namespace velmorant::shell

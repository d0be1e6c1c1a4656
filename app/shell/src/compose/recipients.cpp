#include "velmorant/shell/compose/recipients.hpp"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {
namespace {

// White space other than line breaks, from both ends.
QString trimmedKeepingBreaks(const QString& text) {
  qsizetype start = 0;
  qsizetype end = text.size();
  const auto blank = [](QChar c) { return c.isSpace() && c != u'\n'; };
  while (start < end && blank(text[start])) ++start;
  while (end > start && blank(text[end - 1])) --end;
  return text.mid(start, end - start);
}

QString trimmedOf(const QString& text, const QString& characters) {
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && characters.contains(text[start])) ++start;
  while (end > start && characters.contains(text[end - 1])) --end;
  return text.mid(start, end - start);
}

bool isSeparator(QChar c) { return c == u',' || c == u';' || c == u'\n'; }

// The pieces of the text between separators; with `grouping`, separators inside double quotes or
// angle brackets do not split. Nullopt when a quote or bracket is left open.
std::optional<QStringList> splitPieces(const QString& text, bool grouping) {
  QStringList pieces;
  QString piece;
  bool quoted = false;
  int angles = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (grouping) {
      if (c == u'\\' && quoted && i + 1 < text.size()) {
        piece += c;
        piece += text[++i];
        continue;
      }
      if (c == u'"') {
        quoted = !quoted;
      } else if (!quoted && c == u'<') {
        ++angles;
      } else if (!quoted && c == u'>' && angles > 0) {
        --angles;
      }
    }
    if (isSeparator(c) && !quoted && angles == 0) {
      if (!piece.isEmpty()) pieces << piece;
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (quoted || angles > 0) return std::nullopt;
  if (!piece.isEmpty()) pieces << piece;
  return pieces;
}

}  // namespace

bool isValidAddress(const QString& text) {
  if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); })) return false;
  const qsizetype at = text.indexOf(u'@');
  if (at <= 0) return false;
  const QString domain = text.mid(at + 1);
  return domain.contains(u'.') && !domain.startsWith(u'.') && !domain.endsWith(u'.') && !domain.contains(u'@');
}

std::optional<bindings::MailAddress> parseAddress(const QString& piece) {
  const QString trimmed = trimmedKeepingBreaks(piece);
  if (trimmed.isEmpty()) return std::nullopt;
  const qsizetype open = trimmed.lastIndexOf(u'<');
  const qsizetype close = trimmed.lastIndexOf(u'>');
  if (open >= 0 && close >= 0 && open < close) {
    const QString email = trimmed.mid(open + 1, close - open - 1);
    if (isValidAddress(email)) {
      const QString name = trimmedOf(trimmed.left(open), QStringLiteral(" \""));
      return bindings::MailAddress{name.isEmpty() ? std::nullopt : std::optional(name.toStdString()), email.toStdString()};
    }
  }
  return bindings::MailAddress{std::nullopt, trimmed.toStdString()};
}

std::vector<bindings::MailAddress> parseAddresses(const QString& text) {
  // A quote or bracket left open: split as if there were none, so nothing typed is lost.
  const QStringList pieces = splitPieces(text, true).value_or(*splitPieces(text, false));
  std::vector<bindings::MailAddress> addresses;
  for (const QString& piece : pieces) {
    if (auto address = parseAddress(piece)) addresses.push_back(std::move(*address));
  }
  return addresses;
}

// --- FlowView -----------------------------------------------------------------------------------

FlowView::FlowView(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void FlowView::addItem(QWidget* item) { insertItem(static_cast<int>(items_.size()), item); }

void FlowView::insertItem(int index, QWidget* item) {
  item->setParent(this);
  items_.insert(items_.begin() + std::clamp<std::ptrdiff_t>(index, 0, static_cast<std::ptrdiff_t>(items_.size())), item);
  item->show();
  relayout();
}

void FlowView::removeItem(QWidget* item) {
  std::erase_if(items_, [&](const QPointer<QWidget>& it) { return it == item || it.isNull(); });
  relayout();
}

double FlowView::place(double width, bool apply) const {
  double x = 0;
  double y = 0;
  double line = 0;
  QWidget* last = nullptr;
  for (const QPointer<QWidget>& item : items_) {
    if (item) last = item;
  }
  for (const QPointer<QWidget>& item : items_) {
    if (!item || item->isHidden()) continue;
    // The size the item takes: its hint within its own limits (a chip of fixed width is wider than
    // its layout's hint, and placed by the hint it covered the end of the one before).
    const QSize fitting = item->sizeHint().expandedTo(item->minimumSize()).boundedTo(item->maximumSize());
    double w = std::min<double>(fitting.width(), width);
    if (x > 0 && x + w > width) {
      y += line + spacing;
      x = 0;
      line = 0;
    }
    if (fillsLastLine && item == last && w <= width - x) w = width - x;
    // An item whose height follows its width (wrapped text) is as tall as the width it is given.
    const double h = item->hasHeightForWidth()
                         ? std::max(item->heightForWidth(static_cast<int>(std::lround(w))), item->minimumHeight())
                         : fitting.height();
    if (apply) item->setGeometry(QRect(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                                       static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h))));
    x += w + spacing;
    line = std::max(line, h);
  }
  return y + line;
}

void FlowView::relayout() {
  const double needed = place(width(), true);
  if (std::abs(needed - height_) > 0.5) {
    height_ = needed;
    updateGeometry();
  }
}

QSize FlowView::sizeHint() const { return {width() > 0 ? width() : 300, static_cast<int>(std::ceil(height_))}; }
QSize FlowView::minimumSizeHint() const { return {0, static_cast<int>(std::ceil(height_))}; }
int FlowView::heightForWidth(int width) const { return static_cast<int>(std::ceil(place(width, false))); }

void FlowView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

bool FlowView::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) relayout();
  return QWidget::event(event);
}

// --- RecipientChip ------------------------------------------------------------------------------

RecipientChip::RecipientChip(bindings::MailAddress address, QWidget* parent)
    : QAbstractButton(parent), address_(std::move(address)) {
  setFocusPolicy(Qt::NoFocus);
  setFont(Theme::font(12.5));
  setText(labelText());
  const QString email = QString::fromStdString(address_.email);
  setToolTip(email);
  setAccessibleName(email);
}

QString RecipientChip::labelText() const {
  if (address_.name && !address_.name->empty()) return QString::fromStdString(*address_.name);
  return QString::fromStdString(address_.email);
}

bool RecipientChip::valid() const { return isValidAddress(QString::fromStdString(address_.email)); }

void RecipientChip::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

QSize RecipientChip::sizeHint() const {
  return {static_cast<int>(std::ceil(fontMetrics().horizontalAdvance(labelText()))) + 18, 24};
}

void RecipientChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(box, 12, 12);
  painter.fillPath(path, (selected_ ? Theme::cursorFill() : Theme::checkedFill()).resolve());
  painter.setPen(QPen((selected_ ? Theme::accentColour() : Theme::separator()).resolve(), 1));
  painter.drawPath(path);
  painter.setPen((valid() ? Theme::textPrimary() : Theme::error()).resolve());
  painter.setFont(font());
  const QRect label = rect().adjusted(9, 4, -9, -4);
  const QString text = labelText();
  // Elided only when the chip was given less than its fitting width.
  const bool fits = fontMetrics().horizontalAdvance(text) <= label.width();
  painter.drawText(label.adjusted(0, 0, 9, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   fits ? text : fontMetrics().elidedText(text, Qt::ElideRight, label.width()));
}

// --- RecipientField -----------------------------------------------------------------------------

void clearFieldBackground(QLineEdit& field) {
  QPalette palette = field.palette();
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    palette.setBrush(group, QPalette::Base, Qt::transparent);
  // Only the fill is the field's own: the roles left unset follow the application's palette.
  field.setPalette(palette);
}

RecipientField::RecipientField(const QString& title, QWidget* parent) : FlowView(parent), field_(new QLineEdit) {
  fillsLastLine = true;
  field_->setFrame(false);
  field_->setAttribute(Qt::WA_MacShowFocusRect, false);
  clearFieldBackground(*field_);
  field_->setFont(Theme::font(13));
  field_->setAccessibleName(title);
  field_->setMinimumWidth(40);
  field_->installEventFilter(this);
  connect(field_, &QLineEdit::textEdited, this, &RecipientField::textChanged);
  addItem(field_);
}

std::vector<RecipientChip*> RecipientField::chips() const {
  std::vector<RecipientChip*> out;
  for (const QPointer<QWidget>& item : items()) {
    if (auto* chip = qobject_cast<RecipientChip*>(item.data())) out.push_back(chip);
  }
  return out;
}

std::vector<bindings::MailAddress> RecipientField::addresses() const {
  std::vector<bindings::MailAddress> out;
  for (const RecipientChip* chip : chips()) out.push_back(chip->address());
  return out;
}

void RecipientField::addChip(const bindings::MailAddress& address) {
  insertItem(static_cast<int>(items().size()) - 1, new RecipientChip(address));
}

bool RecipientField::hasEmail(const QString& email) const {
  const std::vector<RecipientChip*> present = chips();
  return std::any_of(present.begin(), present.end(), [&](const RecipientChip* chip) {
    return QString::fromStdString(chip->address().email).compare(email, Qt::CaseInsensitive) == 0;
  });
}

void RecipientField::setAddresses(const std::vector<bindings::MailAddress>& addresses) {
  for (RecipientChip* chip : chips()) {
    removeItem(chip);
    delete chip;
  }
  for (const bindings::MailAddress& address : addresses) addChip(address);
}

void RecipientField::add(const bindings::MailAddress& address) {
  if (hasEmail(QString::fromStdString(address.email))) return;
  addChip(address);
  if (onChanged) onChanged();
}

void RecipientField::commitTyped() {
  const QString typed = trimmedKeepingBreaks(field_->text());
  if (typed.isEmpty()) return;
  for (const bindings::MailAddress& address : parseAddresses(typed)) {
    if (hasEmail(QString::fromStdString(address.email))) continue;
    addChip(address);
    if (onChanged) onChanged();
  }
  field_->clear();
  if (onQuery) onQuery(QString());
}

void RecipientField::textChanged(const QString& text) {
  for (RecipientChip* chip : chips()) chip->setSelected(false);
  if (std::any_of(text.begin(), text.end(), isSeparator)) {
    commitTyped();
    return;
  }
  if (onQuery) onQuery(trimmedKeepingBreaks(text));
  relayout();
}

bool RecipientField::pick() {
  if (onPick) {
    if (const std::optional<bindings::MailAddress> chosen = onPick()) {
      add(*chosen);
      field_->clear();
      if (onQuery) onQuery(QString());
      return true;
    }
  }
  if (isValidAddress(field_->text())) {
    commitTyped();
    return true;
  }
  return false;
}

bool RecipientField::eventFilter(QObject* watched, QEvent* event) {
  if (watched != field_ || event->type() != QEvent::KeyPress) return FlowView::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
  switch (key->key()) {
    case Qt::Key_Up:
      if (onMove) onMove(-1);
      return true;
    case Qt::Key_Down:
      if (onMove) onMove(1);
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (modifiers != Qt::NoModifier) return false;
      pick();
      return true;
    case Qt::Key_Tab:
      if (modifiers == Qt::ShiftModifier) {
        if (onTabOut) onTabOut(true);
        return true;
      }
      // Text that is no address still becomes a chip (drawn in red) rather than staying behind
      // as plain text the send check would complain about.
      if (pick()) return true;
      commitTyped();
      if (onTabOut) onTabOut(false);
      return true;
    case Qt::Key_Backtab:
      if (onTabOut) onTabOut(true);
      return true;
    case Qt::Key_Escape:
      if (onDismiss) onDismiss();
      return false;
    case Qt::Key_Backspace: {
      if (!field_->text().isEmpty()) return false;
      const std::vector<RecipientChip*> present = chips();
      if (present.empty()) return false;
      RecipientChip* last = present.back();
      if (!last->selected()) {
        last->setSelected(true);
      } else {
        removeItem(last);
        delete last;
        if (onChanged) onChanged();
      }
      return true;
    }
    default: {
      if (!key->text().isEmpty()) {
        for (RecipientChip* chip : chips()) chip->setSelected(false);
      }
      return false;
    }
  }
}

// --- AutocompleteModel --------------------------------------------------------------------------

void AutocompleteModel::setLocal(const std::vector<bindings::ContactMatch>& matches, const QString& query) {
  typed = query;
  directory.clear();
  local.clear();
  for (const bindings::ContactMatch& match : matches) local.push_back(Row{match.name, match.email, false, false});
  const bool listed = std::any_of(local.begin(), local.end(), [&](const Row& row) {
    return QString::fromStdString(row.email).compare(query, Qt::CaseInsensitive) == 0;
  });
  if (isValidAddress(query) && !listed) local.insert(local.begin(), Row{std::nullopt, query.toStdString(), false, true});
  cursor = local.empty() ? std::nullopt : std::optional(0);
}

void AutocompleteModel::setDirectory(const std::vector<bindings::ContactMatch>& matches, const QString& query) {
  if (query != typed) return;
  directory.clear();
  for (const bindings::ContactMatch& match : matches) {
    const QString email = QString::fromStdString(match.email);
    const bool known = std::any_of(local.begin(), local.end(), [&](const Row& row) {
      return QString::fromStdString(row.email).compare(email, Qt::CaseInsensitive) == 0;
    });
    if (!known) directory.push_back(Row{match.name, match.email, true, false});
  }
  if (!cursor && !directory.empty()) cursor = static_cast<int>(local.size());
}

void AutocompleteModel::move(int delta) {
  const int rows = static_cast<int>(rowCount());
  if (rows == 0) return;
  cursor = std::clamp(cursor.value_or(-1) + delta, 0, rows - 1);
}

std::optional<AutocompleteModel::Row> AutocompleteModel::selectedRow() const {
  if (!cursor || *cursor < 0) return std::nullopt;
  const auto index = static_cast<std::size_t>(*cursor);
  if (index < local.size()) return local[index];
  if (index - local.size() < directory.size()) return directory[index - local.size()];
  return std::nullopt;
}

// --- Popup --------------------------------------------------------------------------------------

PopupRow::PopupRow(const AutocompleteModel::Row& row, int index, bool selected, QWidget* parent)
    : QWidget(parent), index_(index), selected_(selected), title_(new QLabel(this)), detail_(new QLabel(this)) {
  setFixedWidth(412);
  const QString email = QString::fromStdString(row.email);
  const QString title = row.isTyped ? QStringLiteral("Use this address")
                        : row.name && !row.name->empty() ? QString::fromStdString(*row.name)
                                                        : email;
  title_->setFont(Theme::font(13, QFont::DemiBold));
  detail_->setFont(Theme::font(12));
  title_->setText(title_->fontMetrics().elidedText(title, Qt::ElideRight, 392));
  detail_->setText(detail_->fontMetrics().elidedText(email, Qt::ElideRight, 392));
  QPalette tertiary = detail_->palette();
  tertiary.setColor(QPalette::WindowText, Theme::quietText(selected).resolve());
  detail_->setPalette(tertiary);
  auto* stack = new QVBoxLayout(this);
  stack->setSpacing(0);
  stack->setContentsMargins(10, 5, 10, 5);
  stack->addWidget(title_);
  stack->addWidget(detail_);
  setAccessibleName(title + QStringLiteral(", ") + email);
}

QString PopupRow::title() const { return title_->text(); }
QString PopupRow::detail() const { return detail_->text(); }

void PopupRow::paintEvent(QPaintEvent*) {
  if (!selected_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 7, 7);
  painter.fillPath(path, Theme::cursorFill().resolve());
}

void PopupRow::mousePressEvent(QMouseEvent*) {
  if (onClick) onClick(index_);
}

AutocompletePopup::AutocompletePopup(QWidget* parent) : QFrame(parent), stack_(new QVBoxLayout(this)) {
  stack_->setSpacing(0);
  stack_->setContentsMargins(4, 4, 4, 4);
  stack_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setAccessibleName(QStringLiteral("Suggestions"));
}

namespace {

QWidget* sectionLabel(const QString& text, QFont::Weight weight) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(10, 4, 10, 3);
  auto* label = new QLabel(text, box);
  label->setObjectName(QStringLiteral("section"));
  label->setFont(Theme::font(11, weight));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Theme::textTertiary().resolve());
  label->setPalette(palette);
  layout->addWidget(label);
  return box;
}

}  // namespace

PopupRow* AutocompletePopup::makeRow(const AutocompleteModel::Row& row, int index, bool selected) {
  auto* made = new PopupRow(row, index, selected);
  const QPointer<AutocompletePopup> self(this);
  made->onClick = [self](int at) {
    if (self && self->onClick) self->onClick(at);
  };
  return made;
}

void AutocompletePopup::show(const std::vector<AutocompleteModel::Row>& local,
                             const std::vector<AutocompleteModel::Row>& directory, std::optional<int> cursor,
                             bool searching) {
  while (QLayoutItem* item = stack_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  // Each line is shown explicitly: a widget added to a hidden popup would otherwise count as
  // hidden, and the popup would size itself to its margins alone.
  const auto add = [this](QWidget* line) {
    stack_->addWidget(line);
    line->show();
  };
  int index = 0;
  bool headed = false;
  for (const std::vector<AutocompleteModel::Row>* rows : {&local, &directory}) {
    for (const AutocompleteModel::Row& row : *rows) {
      if (row.fromDirectory && !headed) {
        add(sectionLabel(QString::fromUtf8(directoryHeader), QFont::DemiBold));
        headed = true;
      }
      add(makeRow(row, index, cursor == index));
      ++index;
    }
  }
  if (searching) add(sectionLabel(QString::fromUtf8(searchingText), QFont::Normal));
  add(sectionLabel(QString::fromUtf8(local.empty() && !directory.empty() ? directoryOnlyHint : hint), QFont::Normal));
  stack_->activate();
  resize(sizeHint());
}

QStringList AutocompletePopup::lines() const {
  QStringList out;
  for (int i = 0; i < stack_->count(); ++i) {
    QWidget* widget = stack_->itemAt(i)->widget();
    if (auto* row = qobject_cast<PopupRow*>(widget)) {
      out << (row->selected() ? QStringLiteral("row*:") : QStringLiteral("row:")) + row->title();
    } else if (auto* label = widget ? widget->findChild<QLabel*>(QStringLiteral("section")) : nullptr) {
      out << label->text();
    }
  }
  return out;
}

void AutocompletePopup::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  painter.fillPath(path, Theme::surfaceList().resolve());
  painter.setPen(QPen(Theme::separator().resolve(), 1));
  painter.drawPath(path);
}

}  // namespace velmorant::shell

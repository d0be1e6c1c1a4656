#include "velmorant/shell/palette/palette_view.hpp"

#include <QApplication>
#include <QFontMetricsF>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "widgets/accessible_view.hpp"
#include "palette/floating_panel.hpp"
#include "velmorant/shell/widgets/themed_label.hpp"
#include "velmorant/shell/widgets/key_cap.hpp"
#include "velmorant/shell/palette/picker_row_view.hpp"
#include "velmorant/shell/theme/theme.hpp"
#include "velmorant/text/trim.hpp"

namespace velmorant::shell {
namespace {

constexpr double kPanelRadius = FloatingPanel::kRadius;
const char* const kCommandHint =
    "↑↓ choose · Enter run · each command shows its key, so next time you can skip the palette";

}  // namespace

// --- PaletteRow ---------------------------------------------------------------------------------

PaletteRow::PaletteRow(QWidget* parent)
    : QWidget(parent), title_(new ThemedLabel({}, Theme::textPrimary(), this)),
      detail_(new ThemedLabel({}, Theme::textTertiary(), this, true)), cap_(new KeyCap({}, this)) {
  registerAccessibleView("velmorant::shell::PaletteRow");
  setAccessibleRole(*this, QAccessible::Button);
  setProperty(kAccessiblePressProperty, true);
  setFixedHeight(kHeight);
  title_->setFont(Theme::font(13));
  detail_->setFont(Theme::font(11.5));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 0, 10, 0);
  row->setSpacing(10);
  row->addWidget(title_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  row->addWidget(detail_, 0, Qt::AlignVCenter);
  row->addWidget(cap_, 0, Qt::AlignVCenter);
}

QColor PaletteRow::titleColour() const { return static_cast<ThemedLabel*>(title_)->shownColour(); }

void PaletteRow::configure(const PaletteModel::Item& item, bool selected) {
  const QString title = QString::fromStdString(item.title);
  if (title_->text() != title) title_->setText(title);
  const bool unavailable = item.disabledReason.has_value();
  if (unavailable != unavailable_) {
    unavailable_ = unavailable;
    static_cast<ThemedLabel*>(title_)->setColour(unavailable ? Theme::textTertiary() : Theme::textPrimary());
  }
  const QString detail = QString::fromStdString(unavailable ? *item.disabledReason : item.group);
  if (detail_->text() != detail) detail_->setText(detail);
  if (item.keys) {
    const QString keys = QString::fromStdString(*item.keys);
    if (cap_->text() != keys) cap_->setText(keys);
    cap_->show();
  } else {
    cap_->hide();
  }
  if (selected != selected_) {
    selected_ = selected;
    static_cast<ThemedLabel*>(detail_)->setColour(Theme::quietText(selected));
    cap_->setOnCursor(selected);
    update();
  }
  std::string spoken = item.title;
  if (item.keys) spoken += ", " + *item.keys;
  if (item.disabledReason) spoken += ". " + *item.disabledReason;
  setAccessibleName(QString::fromStdString(spoken));
  setProperty(kAccessibleSelectedProperty, selected);
}

bool PaletteRow::performAccessiblePress() {
  if (!onClick) return false;
  const auto click = onClick;
  click();
  return true;
}

void PaletteRow::mousePressEvent(QMouseEvent* event) {
  event->accept();
  performAccessiblePress();
}

void PaletteRow::paintEvent(QPaintEvent*) {
  if (!selected_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 8, 8);
  painter.fillPath(path, Theme::cursorFill().resolve());
}

// --- PaletteView --------------------------------------------------------------------------------

PaletteView::PaletteView(PaletteModel model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), panel_(new FloatingPanel(this)), field_(new QLineEdit(panel_)),
      context_(new ThemedLabel({}, Theme::textTertiary(), panel_, true)), list_(new QVBoxLayout),
      none_(new ThemedLabel({}, Theme::textTertiary(), panel_)),
      hint_(new ThemedLabel(QString::fromUtf8(kCommandHint), Theme::textTertiary(), panel_)) {
  shadow_ = std::make_unique<PanelShadow>(6, 4.0, kPanelRadius, 12.0);
  registerAccessibleView("velmorant::shell::PaletteView");
  setAccessibleRole(*this, QAccessible::Grouping);
  setAccessibleName(QStringLiteral("Command palette"));
  beep = [] { QApplication::beep(); };

  field_->setPlaceholderText(QStringLiteral("Type a command…"));
  field_->setAccessibleName(QStringLiteral("Type a command"));
  field_->setFont(Theme::font(15));
  field_->setFrame(false);
  field_->setAttribute(Qt::WA_MacShowFocusRect, false);
  // Clear behind the text; every other colour still follows the application's palette, which a
  // style sheet would freeze at the appearance it was first polished in.
  QPalette clear = field_->palette();
  clear.setColor(QPalette::Base, Qt::transparent);
  field_->setPalette(clear);
  field_->installEventFilter(this);
  connect(field_, &QLineEdit::textEdited, this, [this] {
    refilter();
    if (onFiltered) onFiltered();
  });

  context_->setFont(Theme::font(11.5));
  none_->setWordWrap(true);
  none_->hide();
  hint_->setFont(Theme::font(11.5));
  wholeHint_ = hint_->text();

  list_->setSpacing(1);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->addWidget(none_);
  for (int slot = 0; slot < kCommandRows; ++slot) {
    auto* row = new PaletteRow(panel_);
    row->onClick = [this, slot] { clickCommand(slot); };
    row->hide();
    rows_[static_cast<std::size_t>(slot)] = row;
    list_->addWidget(row);
  }
  for (int slot = 0; slot < kPickerRows; ++slot) {
    auto* row = new PickerRowView(panel_);
    row->onClick = [this, slot] { clickPicker(slot); };
    row->hide();
    pickRows_[static_cast<std::size_t>(slot)] = row;
    list_->addWidget(row);
  }

  auto* stack = new QVBoxLayout(panel_);
  stack->setSpacing(8);
  stack->setContentsMargins(16, 14, 16, 12);
  stack->addWidget(field_);
  stack->addWidget(context_);
  stack->addLayout(list_);
  stack->addWidget(hint_);

  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, this, qOverload<>(&QWidget::update));
}

PaletteView::~PaletteView() = default;

void PaletteView::playBeep() {
  if (beep) beep();
}

void PaletteView::showCommands(const std::string& filter, const std::string& context, bool hasTarget) {
  picker_.reset();
  field_->setPlaceholderText(QStringLiteral("Type a command…"));
  field_->setAccessibleName(QStringLiteral("Type a command"));
  setHint(QString::fromUtf8(kCommandHint));
  setAccessibleName(QStringLiteral("Command palette"));
  hasTarget_ = hasTarget;
  field_->setText(QString::fromStdString(filter));
  context_->setText(QString::fromStdString(context));
  refilter();
  field_->setFocus(Qt::OtherFocusReason);
  field_->end(false);
}

void PaletteView::showPicker(std::shared_ptr<PalettePicker> picker, const std::string& context,
                             const std::string& label) {
  picker_ = std::move(picker);
  if (picker_) {
    const QString placeholder = QString::fromStdString(picker_->placeholder());
    field_->setPlaceholderText(placeholder);
    field_->setAccessibleName(placeholder);
    setHint(QString::fromStdString(picker_->hint()));
  }
  setAccessibleName(QString::fromStdString(label));
  field_->clear();
  context_->setText(QString::fromStdString(context));
  refilter();
  field_->setFocus(Qt::OtherFocusReason);
}

void PaletteView::refilter() {
  if (picker_) {
    rebuildPickerRows(std::nullopt);
    return;
  }
  // The model holds the palette only for this call.
  const PaletteModel::Reason veto = [this](bindings::CommandId id) -> std::optional<std::string> {
    return reason ? reason(id) : std::nullopt;
  };
  items_ = model_.items(field_->text().toStdString(), hasTarget_, kCommandRows, veto);
  const auto available = std::find_if(items_.begin(), items_.end(), [](const PaletteModel::Item& item) {
    return !item.disabledReason.has_value();
  });
  selected_ = available == items_.end() ? 0 : static_cast<int>(available - items_.begin());
  renderList();
}

void PaletteView::renderList() {
  // A short window shows fewer rows, so that the panel ends above the view's bottom with its hint.
  panel_->setFixedWidth(panelWidth());
  fitHint();
  if (picker_) {
    shownRows_ = rowsThatFit(std::max(PickerRowView::kChoiceHeight, PickerRowView::kHeaderHeight), kPickerRows);
    for (PaletteRow* row : rows_) row->hide();
    renderPickerRows();
    placePanel();
    return;
  }
  shownRows_ = rowsThatFit(PaletteRow::kHeight, kCommandRows);
  const int count = std::min(static_cast<int>(items_.size()), shownRows_);
  if (selected_ >= count) selected_ = 0;
  for (PickerRowView* row : pickRows_) row->hide();
  if (items_.empty()) {
    QString text = QStringLiteral("No command matches “") + field_->text() + QStringLiteral("”.");
    if (onSearch) text += QStringLiteral(" Press Enter to search mail for it instead.");
    none_->setText(text);
    none_->show();
  } else {
    none_->hide();
  }
  for (int slot = 0; slot < kCommandRows; ++slot) {
    PaletteRow* row = rows_[static_cast<std::size_t>(slot)];
    if (slot < count) {
      row->configure(items_[static_cast<std::size_t>(slot)], slot == selected_);
      row->show();
    } else {
      row->hide();
    }
  }
  placePanel();
}

std::vector<std::size_t> PaletteView::choiceIndices() const {
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < pickItems_.size(); ++i) {
    if (pickItems_[i].choice()) indices.push_back(i);
  }
  return indices;
}

void PaletteView::rebuildPickerRows(std::optional<std::int64_t> keep) {
  if (!picker_) return;
  pickItems_ = picker_->rows(field_->text().toStdString());
  const auto choices = choiceIndices();
  selected_ = choices.empty() ? 0 : static_cast<int>(choices.front());
  if (keep) {
    for (std::size_t index : choices) {
      if (pickItems_[index].choice()->id == *keep) {
        selected_ = static_cast<int>(index);
        break;
      }
    }
  }
  offset_ = 0;
  renderList();
}

void PaletteView::renderPickerRows() {
  if (selected_ >= offset_ + shownRows_) {
    offset_ = selected_ - (shownRows_ - 1);
  } else if (selected_ < offset_) {
    if (selected_ <= 0) {
      offset_ = selected_;
    } else {
      const bool headerAbove = !pickItems_[static_cast<std::size_t>(selected_ - 1)].choice();
      offset_ = headerAbove ? selected_ - 1 : selected_;
    }
  }
  offset_ = std::max(offset_, 0);
  if (choiceIndices().empty()) {
    none_->setText(picker_ ? QString::fromStdString(picker_->emptyText(field_->text().toStdString())) : QString());
    none_->show();
  } else {
    none_->hide();
  }
  for (int slot = 0; slot < kPickerRows; ++slot) {
    PickerRowView* view = pickRows_[static_cast<std::size_t>(slot)];
    const int index = offset_ + slot;
    if (slot < shownRows_ && index < static_cast<int>(pickItems_.size())) {
      view->configure(pickItems_[static_cast<std::size_t>(index)], index == selected_);
      view->show();
    } else {
      view->hide();
    }
  }
}

void PaletteView::move(int step) {
  if (picker_) {
    const auto choices = choiceIndices();
    if (choices.empty()) return;
    const auto m = static_cast<long long>(choices.size());
    const auto found = std::find(choices.begin(), choices.end(), static_cast<std::size_t>(std::max(selected_, 0)));
    const long long p = found == choices.end() || selected_ < 0 ? 0 : found - choices.begin();
    selected_ = static_cast<int>(choices[static_cast<std::size_t>(((p + step) % m + m) % m)]);
    renderList();
    return;
  }
  const int n = std::min(static_cast<int>(items_.size()), shownRows_);
  if (n == 0) return;
  selected_ = ((selected_ + step) % n + n) % n;
  renderList();
}

void PaletteView::run(bool alternate) {
  if (picker_) {
    if (selected_ >= 0 && selected_ < static_cast<int>(pickItems_.size())) {
      if (const PickerChoice* choice = pickItems_[static_cast<std::size_t>(selected_)].choice()) {
        const PickerChoice chosen = *choice;
        // Kept alive through the choice, which may install another picker.
        const std::shared_ptr<PalettePicker> picker = picker_;
        picker->choose(chosen, alternate);
        if (isHidden()) return;
        if (picker_ == picker) rebuildPickerRows(chosen.id);
        return;
      }
    }
    playBeep();
    return;
  }
  const std::string text(trim_spaces_and_tabs(field_->text().toStdString()));
  if (items_.empty() && !text.empty() && onSearch) {
    const auto search = onSearch;
    search(text);
    return;
  }
  if (selected_ >= 0 && selected_ < std::min(static_cast<int>(items_.size()), shownRows_) &&
      !items_[static_cast<std::size_t>(selected_)].disabledReason) {
    if (onRun) {
      const auto runCommand = onRun;
      runCommand(items_[static_cast<std::size_t>(selected_)].id);
    }
    return;
  }
  playBeep();
}

void PaletteView::reloadPicker() {
  if (!picker_ || isHidden()) return;
  picker_->reload();
  std::optional<std::int64_t> keep;
  if (selected_ >= 0 && selected_ < static_cast<int>(pickItems_.size())) {
    if (const PickerChoice* choice = pickItems_[static_cast<std::size_t>(selected_)].choice()) keep = choice->id;
  }
  rebuildPickerRows(keep);
}

void PaletteView::clickCommand(int slot) {
  selected_ = slot;
  run(false);
}

void PaletteView::clickPicker(int slot) {
  const int index = offset_ + slot;
  if (index < 0 || index >= static_cast<int>(pickItems_.size()) || !pickItems_[static_cast<std::size_t>(index)].choice()) {
    return;
  }
  selected_ = index;
  run(false);
}

bool PaletteView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    switch (key->key()) {
      case Qt::Key_Down:
        if (modifiers != Qt::NoModifier) break;
        move(+1);
        return true;
      case Qt::Key_Up:
        if (modifiers != Qt::NoModifier) break;
        move(-1);
        return true;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        if (modifiers == Qt::NoModifier) {
          run(false);
          return true;
        }
        if (modifiers == Qt::AltModifier) {
          run(true);
          return true;
        }
        break;
      case Qt::Key_Escape:
        if (onClose) {
          const auto close = onClose;
          close();
        }
        return true;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void PaletteView::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (!panel_->geometry().contains(event->position().toPoint()) && onClose) {
    const auto close = onClose;
    close();
  }
}

int PaletteView::hintWidth(const QString& text) const {
  return static_cast<int>(std::ceil(QFontMetricsF(hint_->font()).horizontalAdvance(text)));
}

int PaletteView::panelWidth() const {
  const int usual = std::min(kPanelWidth, std::max(0, this->width()));
  const QMargins margins = panel_->layout()->contentsMargins();
  const int forHint = hintWidth(wholeHint_) + margins.left() + margins.right() + 1;
  if (forHint <= usual) return usual;
  return std::max(usual, std::min(forHint, this->width() - 32));
}

void PaletteView::setHint(const QString& text) {
  wholeHint_ = text;
  fitHint();
}

void PaletteView::fitHint() {
  const QMargins margins = panel_->layout()->contentsMargins();
  const int room = panelWidth() - margins.left() - margins.right();
  QStringList clauses = wholeHint_.split(QStringLiteral(" \u00B7 "));
  while (clauses.size() > 1 && hintWidth(clauses.join(QStringLiteral(" \u00B7 "))) > room) clauses.removeLast();
  const QString shown = clauses.join(QStringLiteral(" \u00B7 "));
  hint_->setText(shown);
  hint_->setToolTip(shown == wholeHint_ ? QString() : wholeHint_);
}

// The rows of `rowHeight` that fit between the panel's other parts and the view's bottom: the panel
// as it is now, less the rows it shows.
int PaletteView::rowsThatFit(int rowHeight, int most) const {
  const int step = rowHeight + list_->spacing();
  int rows = 0;
  for (const PaletteRow* row : rows_)
    if (!row->isHidden()) rows += row->height() + list_->spacing();
  for (const PickerRowView* row : pickRows_)
    if (!row->isHidden()) rows += row->height() + list_->spacing();
  const int width = panel_->width();
  const int whole = panel_->hasHeightForWidth() ? panel_->heightForWidth(width) : panel_->sizeHint().height();
  const int room = height() - kPanelTop - kPanelBottom - (whole - rows);
  return std::clamp(room / step, kLeastRows, most);
}

void PaletteView::placePanel() {
  const int width = panelWidth();
  panel_->setFixedWidth(width);
  panel_->adjustSize();
  // The size hint is worked out for the layout's own width; at the panel's width a wrapped hint
  // line may need more lines, so the height is the one for this width. The rows shown are as many
  // as leave it above the view's bottom (renderList); a view too short even for the fewest runs
  // past its bottom rather than squeezing the rows into each other.
  if (width > 0 && panel_->hasHeightForWidth())
    panel_->resize(width, std::max(panel_->heightForWidth(width), panel_->height()));
  panel_->move((this->width() - width) / 2, kPanelTop);
  update();
}

void PaletteView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  renderList();
}

void PaletteView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const bool dark = Theme::isDark(Theme::appearance());
  painter.fillRect(rect(), QColor(0, 0, 0, dark ? 128 : 71));
  // The panel's shadow: rings of black fading outwards, lower than the panel.
  shadow_->paint(painter, QRectF(panel_->geometry()), QColor(0, 0, 0, 9));
}

}  // namespace velmorant::shell

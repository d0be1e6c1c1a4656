#include "velmorant/shell/sidebar/sidebar_view_controller.hpp"

#include <QDragMoveEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

#include <velmorant/models/theme_tokens.hpp>

#include "velmorant/render/main_thread.hpp"
#include "velmorant/shell/sidebar/account_header_view.hpp"
#include "velmorant/shell/sidebar/folder_symbol.hpp"
#include "velmorant/shell/sidebar/resolved_colour.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::sidebar {

using Row = SidebarViewController::Row;

namespace {

constexpr int kRowHeight = 28;
constexpr int kCellInset = 8;  // the cell sits inside the selection's inset
enum Role { kRowRole = Qt::UserRole + 1 };

QString rowTitle(const Row& row) {
  if (const auto* folder = row.folder()) return QString::fromStdString(models::displayName(*folder));
  if (const auto* label = row.label()) return QString::fromStdString(label->name);
  return QStringLiteral("Labels");
}

std::uint32_t unread(const Row& row) {
  if (const auto* folder = row.folder()) return folder->unreadThreads;
  if (const auto* label = row.label()) return label->unreadThreads;
  return 0;
}

QString spokenRow(const Row& row) {
  if (row.isLabelsHeader()) return QStringLiteral("Labels");
  QString spoken = row.label() ? "Label " + QString::fromStdString(row.label()->name)
                               : QString::fromStdString(row.folder()->name);
  if (const std::uint32_t count = unread(row); count > 0) spoken += ", " + QString::number(count) + " unread";
  return spoken;
}

}  // namespace

// The rows as a list model.
class SidebarModel final : public QAbstractListModel {
 public:
  explicit SidebarModel(SidebarViewController& owner) : QAbstractListModel(&owner), owner_(owner) {}

  void reset() {
    beginResetModel();
    endResetModel();
  }
  void rowChanged(int row) {
    const QModelIndex at = index(row);
    Q_EMIT dataChanged(at, at);
  }
  [[nodiscard]] int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(owner_.rows().size());
  }
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount({})) return {};
    const Row& row = owner_.rows()[static_cast<std::size_t>(index.row())];
    switch (role) {
      case Qt::DisplayRole:
        return rowTitle(row);
      case Qt::AccessibleTextRole:
        return spokenRow(row);
      case Qt::SizeHintRole:
        return QSize(0, kRowHeight);
      default:
        return {};
    }
  }
  [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return Qt::NoItemFlags;
    const Row& row = owner_.rows()[static_cast<std::size_t>(index.row())];
    if (row.isLabelsHeader()) return Qt::NoItemFlags;  // not selectable and never a drop target
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  }

 private:
  SidebarViewController& owner_;
};

namespace {

// Tells keyboard from mouse for the controller.
class SidebarTable final : public QListView {
 public:
  explicit SidebarTable(SidebarViewController& owner) : QListView(&owner), owner_(owner) {
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    setDropIndicatorShown(false);  // the row's own highlight shows a proposed move
  }
  bool keyboard = false;
  bool pressing = false;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override { propose(event); }
  void dragMoveEvent(QDragMoveEvent* event) override { propose(event); }
  void dragLeaveEvent(QDragLeaveEvent* event) override {
    owner_.endDrag();
    event->accept();
  }
  void dropEvent(QDropEvent* event) override {
    const bool done = owner_.acceptDrop(event->mimeData(), owner_.dropRow(event->position().toPoint()));
    if (done) {
      event->setDropAction(Qt::MoveAction);
      event->accept();
    } else {
      event->ignore();
    }
  }
  void keyPressEvent(QKeyEvent* event) override {
    keyboard = true;
    QListView::keyPressEvent(event);
    keyboard = false;
  }
  void mousePressEvent(QMouseEvent* event) override {
    pressing = true;
    QListView::mousePressEvent(event);
    pressing = false;
  }

 private:
  void propose(QDragMoveEvent* event) {
    // Events arrive in the viewport's coordinates.
    if (owner_.validateDrop(event->mimeData(), owner_.dropRow(event->position().toPoint()))) {
      event->setDropAction(Qt::MoveAction);
      event->accept();
    } else {
      event->ignore();
    }
  }

  SidebarViewController& owner_;
};

// Paints a row: the selection, the folder's symbol or the label's dot, the name and the count;
// the "Labels" row is a small caption.
class SidebarDelegate final : public QStyledItemDelegate {
 public:
  SidebarDelegate(SidebarViewController& owner, QListView& table)
      : QStyledItemDelegate(&owner), owner_(owner), table_(table) {}

  [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {0, kRowHeight};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto position = static_cast<std::size_t>(index.row());
    if (position >= owner_.rows().size()) return;
    const Row& row = owner_.rows()[position];
    const QWidget* view = &table_;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect bounds = option.rect;
    const QRect cell = bounds.adjusted(kCellInset, 0, -kCellInset, 0);
    if (row.isLabelsHeader()) {
      const QFont font = Theme::font(11, QFont::DemiBold);
      painter->setFont(font);
      painter->setPen(resolvedColour(Theme::textTertiary(), view));
      const QFontMetricsF metrics(font);
      painter->drawText(QPointF(cell.left() + 6, cell.bottom() + 1 - 3 - metrics.descent()), QStringLiteral("Labels"));
      painter->restore();
      return;
    }
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const bool emphasized = selected && table_.hasFocus();
    if (owner_.dropTarget() == index.row()) {
      QPainterPath shape;
      shape.addRoundedRect(QRectF(bounds).adjusted(9, 2, -9, -2), 9, 9);
      painter->setPen(QPen(resolvedColour(Theme::accentColour(), view), 2));
      painter->setBrush(Qt::NoBrush);
      painter->drawPath(shape);
    }
    if (selected) {
      QPainterPath shape;
      shape.addRoundedRect(QRectF(bounds).adjusted(8, 1, -8, -1), 10, 10);
      const QColor fill = emphasized ? resolvedColour(Theme::accentColour(), view)
                                     : resolvedColour(Theme::unemphasizedSelection(), view);
      painter->fillPath(shape, fill);
    }
    const double middle = bounds.top() + bounds.height() / 2.0;
    QRectF icon(cell.left() + 4, middle - 8, 18, 16);
    if (const auto* folder = row.folder()) {
      const QColor tint =
          emphasized ? resolvedColour(Theme::accentOn(), view) : resolvedColour(Theme::accentColour(), view);
      const QPixmap symbol = folderSymbol(folder->role, tint, painter->device()->devicePixelRatioF());
      if (!symbol.isNull()) {
        const QSizeF size = symbol.deviceIndependentSize().scaled(icon.size(), Qt::KeepAspectRatio);
        painter->drawPixmap(QRectF(icon.center() - QPointF(size.width() / 2, size.height() / 2), size), symbol,
                            QRectF(symbol.rect()));
      }
    } else if (const auto* label = row.label()) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(resolvedColour(Theme::labelChip(label->colour).dot, view));
      painter->drawEllipse(QRectF(icon.left() + (icon.width() - 8) / 2, icon.top() + (icon.height() - 8) / 2, 8, 8));
    }
    const QColor text = emphasized ? resolvedColour(Theme::accentOn(), view) : resolvedColour(Theme::textPrimary(), view);
    double right = cell.right() + 1 - 8;
    if (const std::uint32_t count = unread(row); count > 0) {
      const QFont digits = Theme::digitsFont(12);
      const QFontMetricsF metrics(digits);
      const QString number = QString::number(count);
      const double width = metrics.horizontalAdvance(number);
      painter->setFont(digits);
      painter->setPen(emphasized ? text : resolvedColour(Theme::textSecondary(), view));
      painter->drawText(QPointF(right - width, middle - metrics.height() / 2 + metrics.ascent()), number);
      right -= width + 9;
    }
    const QFont font = Theme::font(13);
    const QFontMetricsF metrics(font);
    const double left = icon.right() + 9;
    painter->setFont(font);
    painter->setPen(text);
    painter->drawText(QPointF(left, middle - metrics.height() / 2 + metrics.ascent()),
                      metrics.elidedText(rowTitle(row), Qt::ElideRight, std::max(0.0, right - left)));
    painter->restore();
  }

 private:
  SidebarViewController& owner_;
  QListView& table_;
};

SidebarTable& tableOf(QListView* view) { return *static_cast<SidebarTable*>(view); }

}  // namespace

SidebarViewController::SidebarViewController(QWidget* parent) : QWidget(parent) {
  header_ = new AccountHeaderView(this);
  table_ = new SidebarTable(*this);
  model_ = new SidebarModel(*this);
  table_->setModel(model_);
  table_->setItemDelegate(new SidebarDelegate(*this, *table_));
  table_->setAccessibleName(QStringLiteral("Mailboxes"));
  table_->setFrameShape(QFrame::NoFrame);
  table_->viewport()->setAutoFillBackground(false);
  table_->setAutoFillBackground(false);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setUniformItemSizes(true);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 8, 0, 0);
  column->setSpacing(4);
  auto* headerRow = new QHBoxLayout;
  headerRow->setContentsMargins(8, 0, 9, 0);
  headerRow->addWidget(header_);
  column->addLayout(headerRow);
  column->addWidget(table_, 1);

  connect(table_, &QListView::clicked, this, [this](const QModelIndex& index) {
    render::requireMainThread("SidebarViewController::clicked");
    if (index.isValid()) reportRow(index.row(), false);
  });
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });
}

SidebarViewController::~SidebarViewController() = default;

std::optional<SidebarViewController::Selection> SidebarViewController::selectionOf(const Row& row) {
  if (const auto* folder = row.folder()) return Selection::folder(folder->id);
  if (const auto* label = row.label()) return Selection::label(label->id);
  return std::nullopt;
}

void SidebarViewController::show(const std::vector<bindings::ContainerInfo>& containers,
                                 const std::vector<bindings::SidebarLabel>& labels,
                                 const std::optional<Selection>& selection) {
  render::requireMainThread("SidebarViewController::show");
  const bool changed = containers != containers_ || labels != labels_ || selection != selected_;
  containers_ = containers;
  labels_ = labels;
  selected_ = selection;
  if (!changed) return;
  ++reloads_;
  std::vector<Row> rows;
  rows.reserve(containers_.size() + labels_.size() + 1);
  for (const auto& folder : containers_) rows.push_back({folder});
  if (!labels_.empty()) {
    rows.push_back({LabelsHeader{}});
    for (const auto& label : labels_) rows.push_back({label});
  }
  // The same rows in the same order (a count or a name changed, as after every command): only the
  // changed rows are redrawn. Otherwise the list is rebuilt.
  const bool sameRows = std::equal(rows.begin(), rows.end(), rows_.begin(), rows_.end(), [](const Row& a, const Row& b) {
    return a.value.index() == b.value.index() && selectionOf(a) == selectionOf(b);
  });
  if (sameRows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i] == rows_[i]) continue;
      rows_[i] = std::move(rows[i]);
      model_->rowChanged(static_cast<int>(i));
    }
  } else {
    rows_ = std::move(rows);
    model_->reset();
  }
  for (std::size_t i = 0; selected_ && i < rows_.size(); ++i) {
    if (selectionOf(rows_[i]) == selected_) {
      const QModelIndex index = model_->index(static_cast<int>(i));
      // Matches `selected` already, so the change is not reported back.
      table_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
      return;
    }
  }
  // No row is the selection (a rebuilt list starts without one).
  if (sameRows) table_->selectionModel()->clear();
}

void SidebarViewController::reportRow(int index, bool keyboard) {
  if (index < 0 || index >= static_cast<int>(rows_.size())) return;
  const Row& row = rows_[static_cast<std::size_t>(index)];
  if (const auto* folder = row.folder()) {
    if (onSelect) onSelect(*folder, keyboard);
  } else if (const auto* label = row.label()) {
    if (onSelectLabel) onSelectLabel(*label, keyboard);
  }
}

std::optional<int> SidebarViewController::dropRow(QPoint point) const {
  const QModelIndex index = table_->indexAt(point);
  if (!index.isValid()) return std::nullopt;
  const QRect rect = table_->visualRect(index);
  if (point.y() < rect.top() + 2 || point.y() > rect.bottom() - 2) return std::nullopt;  // between rows
  return index.row();
}

const Row* SidebarViewController::dropCandidate(const QMimeData* data, std::optional<int> row,
                                                std::optional<list::ThreadDrag::Payload>& payload) const {
  if (!row || *row < 0 || *row >= static_cast<int>(rows_.size())) return nullptr;
  payload = list::ThreadDrag::payload(data);
  if (!payload) return nullptr;
  const Row& target = rows_[static_cast<std::size_t>(*row)];
  if (target.isLabelsHeader() || !canDrop || !canDrop(target)) return nullptr;
  return &target;
}

bool SidebarViewController::validateDrop(const QMimeData* data, std::optional<int> row) {
  render::requireMainThread("SidebarViewController::validateDrop");
  std::optional<list::ThreadDrag::Payload> payload;
  const bool accepted = dropCandidate(data, row, payload) != nullptr;
  setDropTarget(accepted ? row : std::nullopt);
  return accepted;
}

bool SidebarViewController::acceptDrop(const QMimeData* data, std::optional<int> row) {
  render::requireMainThread("SidebarViewController::acceptDrop");
  setDropTarget(std::nullopt);
  std::optional<list::ThreadDrag::Payload> payload;
  const Row* target = dropCandidate(data, row, payload);
  if (target == nullptr || !onDrop) return false;
  // A copy: the owner may call `show` from inside and replace the rows.
  const Row chosen = *target;
  return onDrop(*payload, chosen);
}

void SidebarViewController::endDrag() { setDropTarget(std::nullopt); }

void SidebarViewController::setDropTarget(std::optional<int> row) {
  if (row == dropTarget_) return;
  dropTarget_ = row;
  table_->viewport()->update();
}

void SidebarViewController::selectionChanged() {
  const QModelIndexList chosen = table_->selectionModel()->selectedIndexes();
  if (chosen.isEmpty()) return;
  const int index = chosen.first().row();
  if (index < 0 || index >= static_cast<int>(rows_.size())) return;
  if (selectionOf(rows_[static_cast<std::size_t>(index)]) == selected_) return;
  const SidebarTable& table = tableOf(table_);
  // A press that moves the selection is reported once, by its click.
  if (table.pressing) return;
  reportRow(index, table.keyboard);
}

}  // namespace velmorant::shell::sidebar

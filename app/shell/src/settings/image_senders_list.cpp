#include "velmorant/shell/settings/image_senders_list.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <optional>

namespace velmorant::shell {

ImageSendersList::ImageSendersList(QWidget* parent)
    : QObject(parent), view_(new QWidget(parent)), table_(new QListWidget(view_)), remove_(new QToolButton(view_)),
      empty_(new QLabel(QStringLiteral("None yet. Choose “Always display images from…” on a message to add its sender."),
                        view_)) {
  table_->setFixedSize(300, 88);
  table_->setAccessibleName(QStringLiteral("Senders whose images always display"));
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setTextElideMode(Qt::ElideMiddle);
  table_->setUniformItemSizes(true);
  remove_->setIcon(QIcon::fromTheme(QStringLiteral("list-remove")));
  if (remove_->icon().isNull()) remove_->setText(QStringLiteral("−"));
  remove_->setFixedSize(24, 22);
  remove_->setAccessibleName(QStringLiteral("Remove sender"));
  remove_->setToolTip(QStringLiteral("Ask before displaying this sender's images again"));
  empty_->setWordWrap(true);
  empty_->setMaximumWidth(268);
  empty_->setTextFormat(Qt::PlainText);
  empty_->setForegroundRole(QPalette::PlaceholderText);
  QFont small = empty_->font();
  small.setPointSizeF(small.pointSizeF() * 11.0 / 13.0);
  empty_->setFont(small);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addWidget(remove_, 0, Qt::AlignVCenter);
  buttons->addWidget(empty_, 1, Qt::AlignVCenter);
  auto* stack = new QVBoxLayout(view_);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(4);
  stack->addWidget(table_);
  stack->addLayout(buttons);

  connect(remove_, &QToolButton::clicked, this, [this] { removeSelected(); });
  connect(table_, &QListWidget::itemSelectionChanged, this, [this] { updateRemove(); });
  show({});
}

ImageSendersList::~ImageSendersList() { delete view_.data(); }

int ImageSendersList::selectedRow() const {
  const auto selected = table_->selectedItems();
  if (selected.isEmpty()) return -1;
  const int row = table_->row(selected.front());
  return row >= 0 && row < static_cast<int>(senders_.size()) ? row : -1;
}

void ImageSendersList::updateRemove() { remove_->setEnabled(selectedRow() >= 0); }

void ImageSendersList::show(const std::vector<std::string>& senders) {
  std::optional<std::string> remembered;
  if (const int row = selectedRow(); row >= 0) remembered = senders_[static_cast<std::size_t>(row)];
  if (senders != senders_) {
    senders_ = senders;
    table_->clear();
    for (const auto& sender : senders_) table_->addItem(QString::fromStdString(sender));
    ++reloads_;
  }
  if (remembered) {
    const auto it = std::find(senders_.begin(), senders_.end(), *remembered);
    if (it != senders_.end()) {
      const int row = static_cast<int>(it - senders_.begin());
      table_->clearSelection();
      table_->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    }
  }
  empty_->setVisible(senders_.empty());
  updateRemove();
}

void ImageSendersList::removeSelected() {
  const int row = selectedRow();
  if (row < 0 || !onRemove) return;
  const auto remove = onRemove;
  remove(senders_[static_cast<std::size_t>(row)]);
}

}  // namespace velmorant::shell

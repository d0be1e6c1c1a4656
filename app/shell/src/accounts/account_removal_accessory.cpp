#include "velmorant/shell/accounts/account_removal_accessory.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>

#include "velmorant/platform/account_removal_text.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {

namespace {

QLabel* smallWrappingLabel(int width, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setWordWrap(true);
  label->setFixedWidth(width);
  QFont font = label->font();
  font.setPointSizeF(std::max(1.0, font.pointSizeF() - 2));  // the desktop's small text
  label->setFont(font);
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

}  // namespace

QIcon accountDot(bindings::AccountColour colour, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Theme::accent(colour).resolve());
  painter.drawEllipse(QRectF(0, 0, size, size));
  return QIcon(pixmap);
}

AccountRemovalAccessory::AccountRemovalAccessory(std::vector<bindings::AccountInfo> accounts,
                                                 std::optional<bindings::AccountInfo> chosen,
                                                 std::optional<std::int64_t> preselect,
                                                 CanRemoveAccess canRemoveAccess, NoteFor noteFor, QWidget* parent)
    : QWidget(parent), accounts_(std::move(accounts)), chosen_(std::move(chosen)),
      canRemoveAccess_(std::move(canRemoveAccess)), noteFor_(std::move(noteFor)) {
  if (chosen_) accounts_ = {*chosen_};
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  if (!chosen_) {
    picker_ = new QComboBox(this);
    picker_->setFixedSize(300, 26);
    picker_->setAccessibleName(QStringLiteral("Account to remove"));
    for (const auto& account : accounts_) {
      picker_->addItem(accountDot(account.colour, 9), QString::fromStdString(platform::shownName(account)),
                       QVariant::fromValue<qint64>(account.id));
    }
    const auto preselected = preselect ? picker_->findData(QVariant::fromValue<qint64>(*preselect)) : -1;
    picker_->setCurrentIndex(preselected >= 0 ? preselected : (accounts_.empty() ? -1 : 0));
    connect(picker_, &QComboBox::currentIndexChanged, this, &AccountRemovalAccessory::accountPicked);
    layout->addWidget(picker_);
  }

  checkbox_ = new QCheckBox(this);
  checkbox_->setObjectName(QStringLiteral("remove.alsoRemoveAccess"));
  checkbox_->setChecked(false);
  effect_ = smallWrappingLabel(280, this);
  effectRow_ = new QWidget(this);
  auto* rowLayout = new QHBoxLayout(effectRow_);
  rowLayout->setContentsMargins(20, 0, 0, 0);
  rowLayout->addWidget(effect_);
  note_ = smallWrappingLabel(300, this);
  auto* choice = new QVBoxLayout;  // 2 points between the check box and its effect
  choice->setSpacing(2);
  choice->addWidget(checkbox_);
  choice->addWidget(effectRow_);
  layout->addLayout(choice);
  layout->addWidget(note_);

  // The tallest of the accounts' texts, so the dialog keeps its size when another is picked.
  int height = 0;
  for (const auto& account : accounts_) {
    configure(account);
    layout->activate();
    height = std::max(height, layout->totalSizeHint().height());
  }
  setFixedSize(300, height);
  configure(currentAccount());
}

std::optional<bindings::AccountInfo> AccountRemovalAccessory::currentAccount() const {
  if (chosen_) return chosen_;
  if (picker_ && picker_->currentIndex() >= 0) {
    const auto id = picker_->currentData().value<qint64>();
    const auto it = std::ranges::find(accounts_, id, &bindings::AccountInfo::id);
    if (it != accounts_.end()) return *it;
  }
  if (accounts_.empty()) return std::nullopt;
  return accounts_.front();
}

bool AccountRemovalAccessory::alsoRemoveAccess() const {
  return !checkbox_->isHidden() && checkbox_->isChecked();
}

bool AccountRemovalAccessory::worthShowing() const { return picker_ != nullptr || !note_->isHidden(); }

void AccountRemovalAccessory::accountPicked() { configure(currentAccount()); }

void AccountRemovalAccessory::configure(const std::optional<bindings::AccountInfo>& account) {
  checkbox_->setChecked(false);
  std::optional<bindings::AccessRemovalNote> note;
  if (account && account->providerKind && noteFor_) note = noteFor_(*account->providerKind);
  if (!note) {
    checkbox_->setHidden(true);
    effectRow_->setHidden(true);
    checkbox_->setText({});
    effect_->clear();
    note_->clear();
    note_->setHidden(true);
    return;
  }
  const auto texts = platform::AccountRemovalText::fromNote(*note);
  const bool canRemove = canRemoveAccess_ && canRemoveAccess_(*account);
  checkbox_->setHidden(!canRemove);
  effectRow_->setHidden(!canRemove);
  checkbox_->setText(QString::fromStdString(texts.revocationChoice()));
  effect_->setText(QString::fromStdString(texts.revocationEffect()));
  note_->setText(QString::fromStdString(note->removeYourself));
  note_->setHidden(false);
}

}  // namespace velmorant::shell

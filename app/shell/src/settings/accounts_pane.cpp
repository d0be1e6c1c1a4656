#include "velmorant/shell/settings/accounts_pane.hpp"

#include <QButtonGroup>
#include <QComboBox>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVariant>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <charconv>
#include <limits>
#include <type_traits>

#include <velmorant/models/sync_status_text.hpp>

#include "velmorant/shell/widgets/colour_swatch.hpp"
#include "velmorant/shell/settings/image_senders_list.hpp"
#include "velmorant/shell/settings/settings_failure.hpp"
#include "velmorant/shell/links/site_link.hpp"
#include "velmorant/shell/theme/theme.hpp"
#include "settings/pane_parts.hpp"

namespace velmorant::shell {
namespace {

using bindings::AccountColour;
using bindings::AccountInfo;
using bindings::ImagesChoice;
using settings_parts::colourDot;
using settings_parts::secondaryLabel;
using settings_parts::trimBlanks;

std::int64_t systemNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The account list: drags a row as its index, takes drops only from itself, above the row under
// the pointer, and leaves the moving to the pane (which reads the new order back from the core).
class AccountsPane::AccountList final : public QListWidget {
 public:
  explicit AccountList(AccountsPane& pane) : QListWidget(&pane), pane_(pane) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
  }

  // Where a drop at `position` goes: above the row under it, or after the last row.
  [[nodiscard]] int dropRow(const QPoint& position) const {
    const QModelIndex index = indexAt(position);
    return index.isValid() ? index.row() : count();
  }

 protected:
  void startDrag(Qt::DropActions) override {
    const int row = currentRow();
    if (row < 0) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(AccountsPane::rowMimeData(row));
    drag->exec(Qt::MoveAction);
  }
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (pane_.validateDrop(event->source())) {
      event->setDropAction(Qt::MoveAction);
      event->accept();
    } else {
      event->ignore();
    }
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    if (pane_.validateDrop(event->source())) {
      event->setDropAction(Qt::MoveAction);
      event->accept();
    } else {
      event->ignore();
    }
  }
  void dropEvent(QDropEvent* event) override {
    if (!pane_.validateDrop(event->source())) {
      event->ignore();
      return;
    }
    const int row = dropRow(event->position().toPoint());
    if (pane_.acceptDrop(event->mimeData(), row)) {
      // The pane has read the new order; the list itself moves nothing.
      event->setDropAction(Qt::IgnoreAction);
      event->accept();
    } else {
      event->ignore();
    }
  }

 private:
  AccountsPane& pane_;
};

const std::vector<AccountColour>& AccountsPane::colourChoices() {
  static const auto* choices = new std::vector<AccountColour>{AccountColour::teal, AccountColour::blue,
                                                              AccountColour::plum, AccountColour::green,
                                                              AccountColour::graphite};
  return *choices;
}

AccountsPane::AccountsPane(bindings::Core core, QWidget* parent)
    : QWidget(parent), core_(std::move(core)), table_(new AccountList(*this)), add_(new QToolButton(this)),
      remove_(new QToolButton(this)), form_(new QWidget(this)),
      empty_(secondaryLabel(this, 0, false)), nameField_(new QLineEdit(form_)), address_(new QLabel(form_)),
      colours_(new QButtonGroup(this)), statusText_(secondaryLabel(form_, 0, false)), signInOut_(new QPushButton(QStringLiteral("Sign Out"), form_)),
      signatureNote_(secondaryLabel(form_, 300)), imagesPopup_(new QComboBox(form_)),
      imagesNote_(secondaryLabel(form_, 300)), imageSenders_(new ImageSendersList(form_)),
      dataUse_(secondaryLabel(form_, 420)), privacy_(new QWidget(form_)) {
  setAccessibleName(title());
  now = systemNow;
  empty_->setText(QStringLiteral("No accounts yet. Add one with +."));
  empty_->hide();

  QVBoxLayout* left = buildList();
  buildForm();

  auto* right = new QVBoxLayout;
  right->addWidget(form_);
  right->addWidget(empty_);
  right->addStretch(1);

  auto* columns = new QHBoxLayout(this);
  columns->setContentsMargins(20, 20, 24, 20);
  columns->setSpacing(24);
  columns->addLayout(left);
  columns->addLayout(right, 1);
  setMinimumWidth(660);

  reload();
}

// The left column: the list of accounts, + and −, the hint.
QVBoxLayout* AccountsPane::buildList() {
  table_->setFixedSize(240, 260);
  table_->setAccessibleName(QStringLiteral("Accounts"));
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(table_, &QListWidget::customContextMenuRequested, this, [this](const QPoint& position) {
    const QModelIndex index = table_->indexAt(position);
    const std::optional<int> row = index.isValid() ? std::optional<int>(index.row()) : std::nullopt;
    QMenu menu(this);
    menu.addAction(QStringLiteral("Move Up"), this, [this, row] { moveAccountUp(row); });
    menu.addAction(QStringLiteral("Move Down"), this, [this, row] { moveAccountDown(row); });
    menu.exec(table_->viewport()->mapToGlobal(position));
  });
  connect(table_, &QListWidget::itemSelectionChanged, this, [this] { tintRows(); });
  connect(table_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (filling_ || row < 0 || row >= static_cast<int>(accounts_.size())) return;
    const std::int64_t id = accounts_[static_cast<std::size_t>(row)].id;
    if (selected_ != id) selectAccount(id);
  });
  add_->setText(QStringLiteral("+"));
  add_->setToolTip(QStringLiteral("Add account"));
  add_->setAccessibleName(QStringLiteral("Add account"));
  remove_->setText(QStringLiteral("−"));
  remove_->setToolTip(QStringLiteral("Remove the selected account"));
  remove_->setAccessibleName(QStringLiteral("Remove the selected account"));
  connect(add_, &QToolButton::clicked, this, [this] { addOrRemove(0); });
  connect(remove_, &QToolButton::clicked, this, [this] { addOrRemove(1); });
  auto* addRemove = new QHBoxLayout;
  addRemove->setSpacing(0);
  addRemove->addWidget(add_);
  addRemove->addWidget(remove_);
  addRemove->addStretch(1);
  auto* hint = secondaryLabel(this);
  hint->setText(QStringLiteral("Drag to reorder. The order sets Ctrl+1–Ctrl+9."));
  auto* left = new QVBoxLayout;
  left->setSpacing(6);
  left->addWidget(table_);
  left->addLayout(addRemove);
  left->addWidget(hint);
  left->addStretch(1);
  return left;
}

// The right column: the form of the selected account.
void AccountsPane::buildForm() {
  QGridLayout* grid = buildFormGrid();

  auto* separator = new QFrame(form_);
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  connect(signInOut_, &QPushButton::clicked, this, [this] { signInOrOut(); });
  auto* removeData = new QPushButton(QStringLiteral("Sign Out and Remove Local Data…"), form_);
  connect(removeData, &QPushButton::clicked, this, [this] { removeSelected(); });
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addWidget(signInOut_);
  buttons->addWidget(removeData);
  buttons->addStretch(1);
  auto* privacy = new QVBoxLayout(privacy_);
  privacy->setContentsMargins(0, 0, 0, 0);
  privacy->setSpacing(4);
  privacy->addWidget(dataUse_);
  privacy->addWidget(SiteLink::privacyButton(privacy_), 0, Qt::AlignLeft);

  auto* formLayout = new QVBoxLayout(form_);
  formLayout->setContentsMargins(0, 0, 0, 0);
  formLayout->setSpacing(16);
  formLayout->addLayout(grid);
  formLayout->addWidget(separator);
  auto* tail = new QVBoxLayout;
  tail->setSpacing(10);
  tail->addLayout(buttons);
  tail->addWidget(privacy_);
  formLayout->addLayout(tail);
}

// The form's rows: name, address, colour, status, signature, images and trusted senders.
QGridLayout* AccountsPane::buildFormGrid() {
  nameField_->setFixedWidth(260);
  nameField_->setPlaceholderText(QStringLiteral("Shown as the address"));
  nameField_->setAccessibleName(QStringLiteral("Account name"));
  connect(nameField_, &QLineEdit::textEdited, this, [this] { editingName_ = true; });
  connect(nameField_, &QLineEdit::editingFinished, this, [this] {
    if (quietName_ || !editingName_) return;
    editingName_ = false;
    saveName(nameField_->text());
  });
  address_->setTextFormat(Qt::PlainText);
  address_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  QWidget* colourRow = buildColourRow();
  QVBoxLayout* signature = buildSignatureColumn();
  QVBoxLayout* images = buildImagesColumn();

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(12);
  int gridRow = 0;
  const auto addRow = [&](const char* label, auto control, Qt::Alignment align) {
    auto* caption = secondaryLabel(form_, 0, false);
    caption->setText(QString::fromUtf8(label));
    grid->addWidget(caption, gridRow, 0, Qt::AlignRight | align);
    if constexpr (std::is_convertible_v<decltype(control), QWidget*>) {
      grid->addWidget(control, gridRow, 1, Qt::AlignLeft | align);
    } else {
      grid->addLayout(control, gridRow, 1, align);  // the column's width, so a wrapped note has it
    }
    ++gridRow;
  };
  addRow("Name", nameField_, Qt::AlignVCenter);
  addRow("Address", address_, Qt::AlignVCenter);
  addRow("Colour", colourRow, Qt::AlignVCenter);
  addRow("Status", statusText_, Qt::AlignVCenter);
  addRow("Signature", signature, Qt::AlignTop);
  addRow("Images", images, Qt::AlignTop);
  addRow("Trusted senders", imageSenders_->view(), Qt::AlignTop);
  imageSenders_->onRemove = [this](const std::string& sender) { untrustSender(sender); };
  return grid;
}

// The account's colour: one swatch a colour to choose from.
QWidget* AccountsPane::buildColourRow() {
  auto* colourRow = new QWidget(form_);
  colourRow->setAccessibleName(QStringLiteral("Account colour"));
  auto* colourLayout = new QHBoxLayout(colourRow);
  colourLayout->setContentsMargins(0, 0, 0, 0);
  colourLayout->setSpacing(0);
  colours_->setExclusive(true);
  for (std::size_t i = 0; i < colourChoices().size(); ++i) {
    const AccountColour colour = colourChoices()[i];
    auto* button = new ColourSwatch(colour, colourRow);
    colours_->addButton(button, static_cast<int>(i));
    colourLayout->addWidget(button);
  }
  connect(colours_, &QButtonGroup::idClicked, this, [this](int id) { pickColour(id); });
  return colourRow;
}

// The signature row: its edit button and the note on it.
QVBoxLayout* AccountsPane::buildSignatureColumn() {
  auto* editSignature = new QPushButton(QStringLiteral("Edit signature…"), form_);
  connect(editSignature, &QPushButton::clicked, this, [this] { this->editSignature(); });
  auto* signature = new QVBoxLayout;
  signature->setSpacing(4);
  signature->addWidget(editSignature, 0, Qt::AlignLeft);
  signature->addWidget(signatureNote_);
  return signature;
}

// The remote images row: the choice and its note.
QVBoxLayout* AccountsPane::buildImagesColumn() {
  imagesPopup_->addItems({QStringLiteral("Ask before displaying remote images"),
                          QStringLiteral("Always display remote images")});
  imagesPopup_->setAccessibleName(QStringLiteral("Remote images"));
  connect(imagesPopup_, &QComboBox::activated, this, [this](int index) { pickImages(index); });
  imagesNote_->setText(QStringLiteral("Not in Junk. A sender can tell when its images load."));
  auto* images = new QVBoxLayout;
  images->setSpacing(4);
  images->addWidget(imagesPopup_, 0, Qt::AlignLeft);
  images->addWidget(imagesNote_);
  return images;
}

AccountsPane::~AccountsPane() = default;

QListWidget* AccountsPane::table() const { return table_; }

const AccountInfo* AccountsPane::selectedAccount() const {
  if (!selected_) return nullptr;
  const auto it = std::find_if(accounts_.begin(), accounts_.end(), [&](const AccountInfo& a) { return a.id == *selected_; });
  return it == accounts_.end() ? nullptr : &*it;
}

void AccountsPane::reload() {
  ++reloads_;
  auto read = core_.accounts();
  if (!read) return;  // the pane keeps what it shows
  std::vector<AccountInfo> fresh = std::move(*read);
  const auto contains = [&](std::int64_t id) {
    return std::any_of(fresh.begin(), fresh.end(), [&](const AccountInfo& a) { return a.id == id; });
  };
  if (selected_ && !contains(*selected_) && editingName_) {
    // The account being named is gone: the typed name goes nowhere.
    editingName_ = false;
    quietName_ = true;
    nameField_->clearFocus();
    quietName_ = false;
  }
  if (fresh != accounts_) {
    accounts_ = std::move(fresh);
    rebuildRows();
  }
  if (!selected_ || !contains(*selected_)) {
    selected_ = accounts_.empty() ? std::nullopt : std::optional<std::int64_t>(accounts_.front().id);
  }
  if (const AccountInfo* account = selectedAccount()) {
    const int row = static_cast<int>(account - accounts_.data());
    if (table_->currentRow() != row) {
      filling_ = true;
      table_->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
      filling_ = false;
    }
  }
  showSelected();
}

void AccountsPane::rebuildRows() {
  filling_ = true;
  table_->clear();
  for (int row = 0; row < static_cast<int>(accounts_.size()); ++row) {
    auto* item = new QListWidgetItem(table_);
    item->setSizeHint(QSize(0, 40));
    QWidget* cell = rowView(row);
    item->setData(Qt::AccessibleTextRole, cell->accessibleName());
    table_->setItemWidget(item, cell);
  }
  filling_ = false;
  tintRows();
  ++tableReloads_;
}

void AccountsPane::tintRows() {
  for (int row = 0; row < table_->count(); ++row) {
    QListWidgetItem* item = table_->item(row);
    QWidget* cell = table_->itemWidget(item);
    if (!cell) continue;
    for (QLabel* label : cell->findChildren<QLabel*>()) {
      QVariant resting = label->property("restingRole");
      if (!resting.isValid()) {
        resting = static_cast<int>(label->foregroundRole());
        label->setProperty("restingRole", resting);
      }
      label->setForegroundRole(item->isSelected() ? QPalette::HighlightedText
                                                  : static_cast<QPalette::ColorRole>(resting.toInt()));
    }
  }
}

QString AccountsPane::rowSpoken(int row) const {
  const QListWidgetItem* item = table_->item(row);
  return item ? item->data(Qt::AccessibleTextRole).toString() : QString();
}

QWidget* AccountsPane::rowView(int row) {
  const AccountInfo& account = accounts_[static_cast<std::size_t>(row)];
  auto* cell = new QWidget;
  auto* layout = new QHBoxLayout(cell);
  layout->setContentsMargins(4, 0, 6, 0);
  layout->setSpacing(8);
  auto* swatch = new QLabel(cell);
  swatch->setPixmap(colourDot(Theme::accent(account.colour).resolve(), 9));
  swatch->setFixedSize(9, 9);
  const QString title = QString::fromStdString(account.label && !account.label->empty() ? *account.label : account.email);
  auto* titleLabel = new QLabel(title, cell);
  QFont strong = titleLabel->font();
  strong.setWeight(QFont::DemiBold);
  titleLabel->setFont(strong);
  titleLabel->setTextFormat(Qt::PlainText);
  auto* subtitle = secondaryLabel(cell);
  subtitle->setText(QString::fromStdString(account.email));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  texts->addWidget(titleLabel);
  texts->addWidget(subtitle);
  const std::optional<std::string> keyText = key ? key(row) : std::nullopt;
  auto* keyLabel = new QLabel(QString::fromStdString(keyText.value_or("")), cell);
  keyLabel->setForegroundRole(QPalette::PlaceholderText);
  layout->addWidget(swatch, 0, Qt::AlignVCenter);
  layout->addLayout(texts, 1);
  layout->addStretch(0);
  layout->addWidget(keyLabel, 0, Qt::AlignVCenter);
  QStringList spoken{title, QString::fromStdString(account.email)};
  if (keyText && !keyText->empty()) spoken << QString::fromStdString(*keyText);
  cell->setAccessibleName(spoken.join(QStringLiteral(", ")));
  return cell;
}

void AccountsPane::showSelected() {
  const AccountInfo* account = selectedAccount();
  form_->setVisible(account != nullptr);
  empty_->setVisible(account == nullptr);
  remove_->setEnabled(account != nullptr);
  if (!account) return;
  const QString label = QString::fromStdString(account->label.value_or(""));
  if (!editingName_) nameField_->setText(label);
  nameField_->setPlaceholderText(QString::fromStdString(account->email));
  address_->setText(QString::fromStdString(account->email + " · " + account->providerName));
  const auto colour = std::find(colourChoices().begin(), colourChoices().end(), account->colour);
  if (colour != colourChoices().end()) {
    colours_->button(static_cast<int>(colour - colourChoices().begin()))->setChecked(true);
  }
  const std::optional<bindings::AccountSyncStatus> sync = status ? status(account->id) : std::nullopt;
  statusText_->setText(sync ? QString::fromStdString(models::SyncStatusText::line(*sync, now ? now() : systemNow()))
                            : QStringLiteral("Not known yet"));
  signInOut_->setVisible(account->providerKind.has_value());
  const bool signedOut = sync && std::holds_alternative<bindings::SyncState::SignedOut>(sync->state.value);
  signInOut_->setText(signedOut ? QStringLiteral("Sign In Again…") : QStringLiteral("Sign Out"));
  const std::string shownAs = account->label && !account->label->empty() ? *account->label : account->email;
  signatureNote_->setText(QString::fromStdString("Used only for mail sent from " + shownAs));
  if (!account->providerKind) {
    dataUse_->clear();
    privacy_->hide();
  } else {
    const std::optional<std::string> text = bindings::dataUse(*account->providerKind);
    dataUse_->setText(QString::fromStdString(text.value_or("")));
    privacy_->setVisible(text.has_value());
  }
  {
    const QSignalBlocker block(imagesPopup_);
    imagesPopup_->setCurrentIndex(account->images == ImagesChoice::always ? 1 : 0);
  }
  auto senders = core_.imageSenders(account->id);
  imageSenders_->show(senders ? *senders : std::vector<std::string>{});
  if (window() != this && isVisible()) fitWindow(*this, *window());
}

void AccountsPane::commitNameEdit() {
  if (!editingName_) return;
  editingName_ = false;
  const QString text = nameField_->text();
  quietName_ = true;
  nameField_->clearFocus();
  quietName_ = false;
  saveName(text);
}

void AccountsPane::selectAccount(std::int64_t account) {
  const auto it = std::find_if(accounts_.begin(), accounts_.end(), [&](const AccountInfo& a) { return a.id == account; });
  if (it == accounts_.end()) return;
  commitNameEdit();  // while `selected_` still names the account it was typed for
  // Saving read the accounts again: find the row anew.
  const auto again = std::find_if(accounts_.begin(), accounts_.end(), [&](const AccountInfo& a) { return a.id == account; });
  if (again == accounts_.end()) return;
  selected_ = account;
  const int row = static_cast<int>(again - accounts_.begin());
  if (table_->currentRow() != row) {
    filling_ = true;
    table_->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    filling_ = false;
  }
  showSelected();
}

template <class Result>
void AccountsPane::finishChange(const Result& result) {
  noteChange(*this, result, lastError_);
  reload();
}

void AccountsPane::saveName(const QString& text) {
  const AccountInfo* account = selectedAccount();
  if (!account) return;
  const std::string name = trimBlanks(text.toStdString());
  if (name == account->label.value_or("")) return;
  finishChange(core_.setAccountLabel(account->id, name));
}

void AccountsPane::pickColour(int segment) {
  if (segment < 0 || segment >= static_cast<int>(colourChoices().size())) return;
  const AccountInfo* account = selectedAccount();
  if (!account) return;
  const AccountColour colour = colourChoices()[static_cast<std::size_t>(segment)];
  if (colour == account->colour) return;
  finishChange(core_.setAccountColour(account->id, colour));
}

void AccountsPane::pickImages(int index) {
  if (index != 0 && index != 1) return;
  const AccountInfo* account = selectedAccount();
  if (!account) return;
  const ImagesChoice choice = index == 1 ? ImagesChoice::always : ImagesChoice::ask;
  if (choice == account->images) return;
  finishChange(core_.setAccountImages(account->id, choice));
}

void AccountsPane::untrustSender(const std::string& sender) {
  const AccountInfo* account = selectedAccount();
  if (!account) return;
  finishChange(core_.untrustImageSender(account->id, sender));
}

void AccountsPane::addOrRemove(int segment) {
  if (segment == 0) {
    if (onAdd) onAdd();
    return;
  }
  removeSelected();
}

void AccountsPane::removeSelected() {
  const AccountInfo* account = selectedAccount();
  if (!account || !onRemove) return;
  const AccountInfo copy = *account;
  onRemove(copy);
}

void AccountsPane::signInOrOut() {
  const AccountInfo* account = selectedAccount();
  if (!account) return;
  const AccountInfo copy = *account;
  const auto sync = status ? status(copy.id) : std::nullopt;
  if (sync && std::holds_alternative<bindings::SyncState::SignedOut>(sync->state.value)) {
    if (onSignInAgain) onSignInAgain(copy);
  } else if (onSignOut) {
    onSignOut(copy);
  }
}

void AccountsPane::editSignature() {
  const AccountInfo* account = selectedAccount();
  if (account && onEditSignature) onEditSignature(account->id);
}

void AccountsPane::moveAccount(int from, int to) {
  const int n = static_cast<int>(accounts_.size());
  if (from < 0 || from >= n || to < 0 || to > n || to == from || to == from + 1) return;
  std::vector<std::int64_t> order;
  order.reserve(accounts_.size());
  for (const auto& account : accounts_) order.push_back(account.id);
  const std::int64_t moved = order[static_cast<std::size_t>(from)];
  order.erase(order.begin() + from);
  order.insert(order.begin() + (from < to ? to - 1 : to), moved);
  finishChange(core_.reorderAccounts(order));
}

void AccountsPane::moveAccountUp(std::optional<int> row) {
  const int at = row.value_or(table_->currentRow());
  if (at > 0) moveAccount(at, at - 1);
}

void AccountsPane::moveAccountDown(std::optional<int> row) {
  const int at = row.value_or(table_->currentRow());
  if (at >= 0 && at < static_cast<int>(accounts_.size()) - 1) moveAccount(at, at + 2);
}

QMimeData* AccountsPane::rowMimeData(int row) {
  auto* data = new QMimeData;
  data->setData(QString::fromLatin1(kRowMimeType), QByteArray::number(row));
  return data;
}

bool AccountsPane::validateDrop(const QObject* source) const { return source != nullptr && source == table_; }

std::optional<std::int64_t> AccountsPane::parseRow(const QString& text) {
  const std::string digits = text.toStdString();
  if (digits.empty()) return std::nullopt;
  std::size_t start = 0;
  if (digits[0] == '+' || digits[0] == '-') start = 1;
  if (start == digits.size()) return std::nullopt;
  if (!std::all_of(digits.begin() + static_cast<std::ptrdiff_t>(start), digits.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  // from_chars takes a leading minus but not a plus.
  const char* first = digits.data() + (digits[0] == '+' ? 1 : 0);
  const auto [end, error] = std::from_chars(first, digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool AccountsPane::acceptDrop(const QMimeData* data, int row) {
  if (!data || !data->hasFormat(QString::fromLatin1(kRowMimeType))) return false;
  const auto from = parseRow(QString::fromUtf8(data->data(QString::fromLatin1(kRowMimeType))));
  if (!from) return false;
  if (*from >= std::numeric_limits<int>::min() && *from <= std::numeric_limits<int>::max()) {
    moveAccount(static_cast<int>(*from), row);
  }
  return true;
}

}  // namespace velmorant::shell

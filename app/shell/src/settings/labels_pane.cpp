#include "velmorant/shell/settings/labels_pane.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include <velmorant/models/app_number.hpp>
#include <velmorant/models/theme_tokens.hpp>

#include "velmorant/shell/settings/settings_failure.hpp"
#include "velmorant/shell/theme/theme.hpp"
#include "velmorant/shell/widgets/themed_label.hpp"
#include "settings/pane_parts.hpp"

namespace velmorant::shell {
namespace {

using bindings::LabelGroupInfo;
using bindings::LabelInfo;
using bindings::LabelScope;
using models::LabelCatalogText;
using settings_parts::colourDot;
using settings_parts::secondaryLabel;
using settings_parts::trimBlanks;

constexpr const char* kPlace = LabelCatalogText::kPlace;

// A row's small note or count: in the secondary colour, as thin small text drawn in the tertiary
// one does not stand out from the row.
QLabel* caption(const QString& text, QWidget* parent) {
  auto* label = new ThemedLabel(text, Theme::textSecondary(), parent);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 10.0 / 13.0);
  label->setFont(font);
  return label;
}

}  // namespace

LabelsPane::LabelsPane(bindings::Core core, QWidget* parent)
    : QWidget(parent), core_(std::move(core)), palette_(bindings::labelColours()), accountPopup_(new QComboBox(this)),
      syncNote_(secondaryLabel(this, 0, false)), banner_(new QWidget(this)), bannerText_(secondaryLabel(banner_, 560, false)),
      table_(new QListWidget(this)), add_(new QToolButton(this)), remove_(new QToolButton(this)),
      labelForm_(new QWidget(this)), nameField_(new QLineEdit(labelForm_)), nameNote_(secondaryLabel(labelForm_, 320)),
      scopeText_(secondaryLabel(labelForm_, 320)), groupPopup_(new QComboBox(labelForm_)), colours_(new QButtonGroup(this)),
      colourNote_(secondaryLabel(labelForm_, 0, false)), usedText_(new QLabel(labelForm_)), footNote_(secondaryLabel(labelForm_, 320)),
      groupForm_(new QWidget(this)), groupNameField_(new QLineEdit(groupForm_)),
      exclusiveBox_(new QCheckBox(QStringLiteral("Exclusive"), groupForm_)), membersText_(secondaryLabel(groupForm_, 320, false)),
      systemForm_(new QWidget(this)), systemText_(secondaryLabel(systemForm_, 340, false)),
      empty_(secondaryLabel(this, 340, false)) {
  setAccessibleName(title());
  consentLink = [](bindings::ProviderKind kind) { return bindings::adminConsentUrl(kind, std::nullopt); };
  copyText = [](const QString& text) { QGuiApplication::clipboard()->setText(text); };
  empty_->setText(QStringLiteral("This account has no labels yet. Add one with +."));
  scopeText_->setFont(font());
  scopeText_->setForegroundRole(QPalette::WindowText);
  membersText_->setForegroundRole(QPalette::WindowText);

  QHBoxLayout* accountRow = buildAccountRow();
  buildBanner();
  QVBoxLayout* left = buildTable();
  buildLabelForm();
  buildGroupForm();
  buildSystemForm();

  auto* right = new QVBoxLayout;
  right->addWidget(labelForm_);
  right->addWidget(groupForm_);
  right->addWidget(systemForm_);
  right->addWidget(empty_);
  right->addStretch(1);
  auto* body = new QHBoxLayout;
  body->setSpacing(24);
  body->addLayout(left);
  body->addLayout(right, 1);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(20, 20, 24, 20);
  stack->setSpacing(14);
  stack->addLayout(accountRow);
  stack->addWidget(banner_);
  stack->addLayout(body, 1);
  setMinimumWidth(700);
  reload();
}

// The account row: which account's labels the pane shows, and how far its sync has come.
QHBoxLayout* LabelsPane::buildAccountRow() {
  auto* accountLabel = secondaryLabel(this, 0, false);
  accountLabel->setText(QStringLiteral("Account"));
  accountPopup_->setAccessibleName(QStringLiteral("Account"));
  connect(accountPopup_, &QComboBox::activated, this, [this](int index) { pickAccount(index); });
  auto* accountRow = new QHBoxLayout;
  accountRow->setSpacing(8);
  accountRow->addWidget(accountLabel);
  accountRow->addWidget(accountPopup_);
  accountRow->addWidget(syncNote_, 1);
  return accountRow;
}

// The banner asking an administrator's consent, hidden until the account needs it.
void LabelsPane::buildBanner() {
  bannerText_->setText(QString::fromStdString(LabelCatalogText::consentNote(kPlace)));
  auto* copy = new QPushButton(QStringLiteral("Copy link for admin"), banner_);
  connect(copy, &QPushButton::clicked, this, [this] { copyConsentLink(); });
  auto* bannerLayout = new QHBoxLayout(banner_);
  bannerLayout->setContentsMargins(0, 0, 0, 0);
  bannerLayout->setSpacing(10);
  bannerLayout->addWidget(bannerText_);
  bannerLayout->addWidget(copy);
  bannerLayout->addStretch(1);
  banner_->setAccessibleName(bannerText_->text());
  banner_->hide();
}

// The left column: the table of labels and groups, the bar under it and its caption.
QVBoxLayout* LabelsPane::buildTable() {
  table_->setFixedSize(240, 300);
  table_->setAccessibleName(QStringLiteral("Labels and groups"));
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  // The selected row takes the cursor's tint, on which the rows' names and counts stay readable
  // (on the accent itself they did not, in either appearance).
  const auto tintSelection = [this] {
    QPalette shown = table_->palette();
    shown.setColor(QPalette::Highlight, Theme::cursorFill().resolve());
    shown.setColor(QPalette::HighlightedText, Theme::textPrimary().resolve());
    table_->setPalette(shown);
  };
  tintSelection();
  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, this, tintSelection);
  connect(&Theme::notifier(), &ThemeSignals::accentChanged, this, tintSelection);
  connect(table_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (filling_ || row < 0 || row >= static_cast<int>(rows_.size())) return;
    const auto& value = rows_[static_cast<std::size_t>(row)];
    if (const auto* label = std::get_if<LabelInfo>(&value)) {
      select(Selection{Selection::Kind::label, label->id});
    } else if (const auto& header = std::get<LabelCatalogText::GroupHeader>(value); header.group) {
      select(Selection{Selection::Kind::group, header.group->id});
    }
  });
  add_->setText(QStringLiteral("+"));
  add_->setToolTip(QStringLiteral("New label"));
  add_->setAccessibleName(QStringLiteral("New label"));
  remove_->setText(QStringLiteral("−"));
  remove_->setToolTip(QStringLiteral("Delete the selected label"));
  remove_->setAccessibleName(QStringLiteral("Delete the selected label"));
  connect(add_, &QToolButton::clicked, this, [this] { askNewLabel(); });
  connect(remove_, &QToolButton::clicked, this, [this] { askDelete(); });
  auto* newGroup = new QPushButton(QStringLiteral("New group…"), this);
  connect(newGroup, &QPushButton::clicked, this, [this] { askNewGroup(); });
  auto* bar = new QHBoxLayout;
  bar->setSpacing(0);
  bar->addWidget(add_);
  bar->addWidget(remove_);
  bar->addStretch(1);
  bar->addWidget(newGroup);
  auto* threadsCaption = secondaryLabel(this, 240);
  threadsCaption->setText(QStringLiteral("Threads per label."));
  auto* left = new QVBoxLayout;
  left->setSpacing(6);
  left->addWidget(table_);
  left->addLayout(bar);
  left->addWidget(threadsCaption);
  left->addStretch(1);
  return left;
}

// The form of a selected label: name, where it is kept, group, colour, its look, where it is used.
void LabelsPane::buildLabelForm() {
  nameField_->setFixedWidth(260);
  nameField_->setAccessibleName(QStringLiteral("Label name"));
  connect(nameField_, &QLineEdit::textEdited, this, [this] { editingName_ = true; });
  connect(nameField_, &QLineEdit::editingFinished, this, [this] {
    if (quiet_ || !editingName_) return;
    editingName_ = false;
    renameLabel(nameField_->text());
  });
  auto* nameColumn = new QVBoxLayout;
  nameColumn->setSpacing(4);
  nameColumn->addWidget(nameField_);
  nameColumn->addWidget(nameNote_);
  groupPopup_->setAccessibleName(QStringLiteral("Group"));
  connect(groupPopup_, &QComboBox::activated, this, [this](int index) { pickGroup(index); });
  QWidget* colourRow = buildLabelColours();
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(12);
  const auto title = [&](const char* text, int row) {
    auto* label = secondaryLabel(labelForm_, 0, false);
    label->setText(QString::fromUtf8(text));
    grid->addWidget(label, row, 0, Qt::AlignRight | Qt::AlignTop);
  };
  title("Name", 0);
  grid->addLayout(nameColumn, 0, 1, Qt::AlignLeft | Qt::AlignTop);
  title("Kept in", 1);
  grid->addWidget(scopeText_, 1, 1, Qt::AlignLeft);
  title("Group", 2);
  grid->addWidget(groupPopup_, 2, 1, Qt::AlignLeft);
  title("Colour", 3);
  grid->addWidget(colourRow, 3, 1, Qt::AlignLeft | Qt::AlignVCenter);
  title("Looks like", 4);
  grid->addWidget(colourNote_, 4, 1, Qt::AlignLeft | Qt::AlignVCenter);
  title("Used on", 5);
  grid->addWidget(usedText_, 5, 1, Qt::AlignLeft);
  auto* deleteLabel = new QPushButton(QStringLiteral("Delete label…"), labelForm_);
  connect(deleteLabel, &QPushButton::clicked, this, [this] { askDelete(); });
  auto* separator = new QFrame(labelForm_);
  separator->setFrameShape(QFrame::HLine);
  auto* labelLayout = new QVBoxLayout(labelForm_);
  labelLayout->setContentsMargins(0, 0, 0, 0);
  labelLayout->setSpacing(14);
  labelLayout->addLayout(grid);
  labelLayout->addWidget(separator);
  labelLayout->addWidget(deleteLabel, 0, Qt::AlignLeft);
  labelLayout->addWidget(footNote_);
}

// The label form's colour row: one button a colour of the palette, one of them checked.
QWidget* LabelsPane::buildLabelColours() {
  auto* colourRow = new QWidget(labelForm_);
  colourRow->setAccessibleName(QStringLiteral("Label colour"));
  auto* colourLayout = new QHBoxLayout(colourRow);
  colourLayout->setContentsMargins(0, 0, 0, 0);
  colourLayout->setSpacing(0);
  for (std::size_t i = 0; i < palette_.size(); ++i) {
    auto* button = new QToolButton(colourRow);
    button->setCheckable(true);
    button->setFixedWidth(24);
    button->setIcon(QIcon(colourDot(Theme::labelChip(palette_[i]).dot.resolve(), 12)));
    const QString name = QString::fromStdString(models::ThemeTokens::colourName(palette_[i]));
    button->setToolTip(name);
    button->setAccessibleName(name);
    colours_->addButton(button, static_cast<int>(i));
    colourLayout->addWidget(button);
  }
  colours_->setExclusive(true);
  connect(colours_, &QButtonGroup::idClicked, this, [this](int id) { pickColour(id); });
  return colourRow;
}

// The form of a selected group: name, whether it is exclusive, its labels.
void LabelsPane::buildGroupForm() {
  groupNameField_->setFixedWidth(260);
  groupNameField_->setAccessibleName(QStringLiteral("Group name"));
  connect(groupNameField_, &QLineEdit::textEdited, this, [this] { editingGroupName_ = true; });
  connect(groupNameField_, &QLineEdit::editingFinished, this, [this] {
    if (quiet_ || !editingGroupName_) return;
    editingGroupName_ = false;
    renameGroup(groupNameField_->text());
  });
  connect(exclusiveBox_, &QCheckBox::clicked, this, [this](bool on) { toggleExclusive(on); });
  auto* exclusiveNote = secondaryLabel(groupForm_, 320);
  exclusiveNote->setText(QStringLiteral("A thread carries at most one label from this group. Adding one removes the others."));
  auto* exclusiveColumn = new QVBoxLayout;
  exclusiveColumn->setSpacing(2);
  exclusiveColumn->addWidget(exclusiveBox_);
  exclusiveColumn->addWidget(exclusiveNote);
  auto* groupGrid = new QGridLayout;
  groupGrid->setHorizontalSpacing(12);
  groupGrid->setVerticalSpacing(12);
  auto* groupTitle = secondaryLabel(groupForm_, 0, false);
  groupTitle->setText(QStringLiteral("Group"));
  groupGrid->addWidget(groupTitle, 0, 0, Qt::AlignRight);
  groupGrid->addWidget(groupNameField_, 0, 1, Qt::AlignLeft);
  groupGrid->addLayout(exclusiveColumn, 1, 1, Qt::AlignLeft | Qt::AlignTop);
  auto* membersTitle = secondaryLabel(groupForm_, 0, false);
  membersTitle->setText(QStringLiteral("Labels"));
  groupGrid->addWidget(membersTitle, 2, 0, Qt::AlignRight | Qt::AlignTop);
  groupGrid->addWidget(membersText_, 2, 1, Qt::AlignLeft);
  auto* deleteGroupButton = new QPushButton(QStringLiteral("Delete group"), groupForm_);
  connect(deleteGroupButton, &QPushButton::clicked, this, [this] { deleteGroup(); });
  auto* groupSeparator = new QFrame(groupForm_);
  groupSeparator->setFrameShape(QFrame::HLine);
  auto* deleteNote = secondaryLabel(groupForm_, 340);
  deleteNote->setText(QStringLiteral("Deleting a group keeps its labels and their mail. They move to No group."));
  auto* groupLayout = new QVBoxLayout(groupForm_);
  groupLayout->setContentsMargins(0, 0, 0, 0);
  groupLayout->setSpacing(14);
  groupLayout->addLayout(groupGrid);
  groupLayout->addWidget(groupSeparator);
  groupLayout->addWidget(deleteGroupButton, 0, Qt::AlignLeft);
  groupLayout->addWidget(deleteNote);
}

// What the pane says of a label the provider keeps itself.
void LabelsPane::buildSystemForm() {
  auto* systemLayout = new QVBoxLayout(systemForm_);
  systemLayout->setContentsMargins(0, 0, 0, 0);
  systemLayout->addWidget(systemText_);
}

LabelsPane::~LabelsPane() = default;

const bindings::AccountInfo* LabelsPane::shownAccount() const {
  if (!account_) return nullptr;
  const auto it = std::find_if(accounts_.begin(), accounts_.end(), [&](const auto& a) { return a.id == *account_; });
  return it == accounts_.end() ? nullptr : &*it;
}

const LabelInfo* LabelsPane::selectedLabel() const {
  if (!selection_ || selection_->kind != Selection::Kind::label) return nullptr;
  const auto it = std::find_if(list_.labels.begin(), list_.labels.end(), [&](const auto& l) { return l.id == selection_->id; });
  return it == list_.labels.end() ? nullptr : &*it;
}

const LabelGroupInfo* LabelsPane::selectedGroup() const {
  if (!selection_ || selection_->kind != Selection::Kind::group) return nullptr;
  const auto it = std::find_if(list_.groups.begin(), list_.groups.end(), [&](const auto& g) { return g.id == selection_->id; });
  return it == list_.groups.end() ? nullptr : &*it;
}

std::string LabelsPane::provider() const {
  const auto* account = shownAccount();
  return account ? account->providerName : std::string();
}

std::optional<bindings::LabelCatalog> LabelsPane::catalog() const {
  const auto* account = shownAccount();
  if (!account) return std::nullopt;
  return account->capabilities.labelCatalog;
}

std::optional<bindings::LabelUsage> LabelsPane::usageOf(std::int64_t label) const {
  const auto it = usage_.find(label);
  if (it == usage_.end()) return std::nullopt;
  return it->second;
}

std::vector<LabelGroupInfo> LabelsPane::userGroups() const {
  std::vector<LabelGroupInfo> groups;
  for (const auto& group : list_.groups) {
    if (!group.system) groups.push_back(group);
  }
  return groups;
}

void LabelsPane::reload() {
  auto read = core_.accounts();
  accounts_ = read ? std::move(*read) : std::vector<bindings::AccountInfo>{};
  if (!shownAccount()) account_ = accounts_.empty() ? std::nullopt : std::optional<std::int64_t>(accounts_.front().id);
  {
    const QSignalBlocker block(accountPopup_);
    accountPopup_->clear();
    for (const auto& account : accounts_) {
      const std::string name = account.label && !account.label->empty() ? *account.label : account.email;
      accountPopup_->addItem(QIcon(colourDot(Theme::accent(account.colour).resolve(), 9)),
                             QString::fromStdString(name + " · " + account.providerName));
    }
    if (const auto* account = shownAccount()) accountPopup_->setCurrentIndex(static_cast<int>(account - accounts_.data()));
  }
  list_ = {};
  usage_.clear();
  if (account_) {
    if (auto labels = core_.labels(*account_)) list_ = std::move(*labels);
    if (auto usage = core_.labelUsage(*account_)) {
      for (const auto& entry : *usage) usage_[entry.label] = entry;
    }
  }
  rows_ = account_ ? LabelCatalogText::rows(list_.labels, list_.groups) : std::vector<LabelCatalogText::Row>{};
  rebuildTable();

  if (!selectedLabel() && !selectedGroup()) {
    // A name being typed for an item that is gone goes nowhere.
    quiet_ = true;
    editingName_ = editingGroupName_ = false;
    nameField_->clearFocus();
    groupNameField_->clearFocus();
    quiet_ = false;
    selection_.reset();
    const auto own = std::find_if(list_.labels.begin(), list_.labels.end(),
                                  [](const LabelInfo& l) { return l.scope != LabelScope::system; });
    if (own != list_.labels.end()) {
      selection_ = Selection{Selection::Kind::label, own->id};
    } else if (!list_.labels.empty()) {
      selection_ = Selection{Selection::Kind::label, list_.labels.front().id};
    }
  }
  for (int row = 0; row < static_cast<int>(rows_.size()); ++row) {
    const auto& value = rows_[static_cast<std::size_t>(row)];
    std::optional<Selection> rowSelection;
    if (const auto* label = std::get_if<LabelInfo>(&value)) {
      rowSelection = Selection{Selection::Kind::label, label->id};
    } else if (const auto& header = std::get<LabelCatalogText::GroupHeader>(value); header.group) {
      rowSelection = Selection{Selection::Kind::group, header.group->id};
    }
    if (rowSelection == selection_) {
      if (table_->currentRow() != row) {
        filling_ = true;
        table_->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
        filling_ = false;
      }
      break;
    }
  }
  refreshForm();
}

void LabelsPane::rebuildTable() {
  filling_ = true;
  table_->clear();
  const std::string p = provider();
  for (const auto& value : rows_) {
    auto* item = new QListWidgetItem(table_);
    item->setSizeHint(QSize(0, 24));
    auto* cell = new QWidget;
    auto* layout = new QHBoxLayout(cell);
    layout->setSpacing(6);
    QString spoken;
    if (const auto* label = std::get_if<LabelInfo>(&value)) {
      layout->setContentsMargins(label->group ? 14 : 4, 0, 6, 0);
      auto* swatch = new QLabel(cell);
      swatch->setPixmap(colourDot(Theme::labelChip(label->colour).dot.resolve(), 9));
      auto* name = new QLabel(QString::fromStdString(label->name), cell);
      name->setTextFormat(Qt::PlainText);
      if (label->scope == LabelScope::system) name->setForegroundRole(QPalette::PlaceholderText);
      layout->addWidget(swatch);
      layout->addWidget(name, 1);
      if (label->scope == LabelScope::local) layout->addWidget(caption(QStringLiteral("Velmorant only"), cell));
      const auto usage = usageOf(label->id);
      const std::uint32_t threads = usage ? usage->threads : 0;
      auto* count = caption(QString::fromStdString(models::AppNumber::text(threads)), cell);
      layout->addWidget(count);
      spoken = QString::fromStdString(label->name + ", " + std::to_string(threads) + (threads == 1 ? " thread" : " threads"));
      if (label->scope == LabelScope::local) spoken += QStringLiteral(", Velmorant only");
      if (label->scope == LabelScope::system) spoken += QStringLiteral(", managed by the provider");
    } else {
      const auto& header = std::get<LabelCatalogText::GroupHeader>(value);
      layout->setContentsMargins(4, 0, 6, 0);
      const QString name = header.group ? QString::fromStdString(header.group->name) : QStringLiteral("No group");
      auto* title = secondaryLabel(cell, 0);
      title->setText(name.toUpper());
      QFont font = title->font();
      font.setWeight(QFont::DemiBold);
      title->setFont(font);
      layout->addWidget(title);
      if (header.group && header.group->system) {
        layout->addWidget(caption(QString::fromStdString("Managed by " + p), cell));
      } else if (header.group && header.group->exclusive) {
        layout->addWidget(caption(QStringLiteral("One per thread"), cell));
      }
      layout->addStretch(1);
      if (header.group) {
        spoken = QStringLiteral("Group: ") + name;
        if (header.group->exclusive) spoken += QStringLiteral(", one per thread");
      } else {
        spoken = QStringLiteral("Labels in no group");
        item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
      }
    }
    cell->setAccessibleName(spoken);
    item->setData(Qt::AccessibleTextRole, spoken);
    table_->setItemWidget(item, cell);
  }
  filling_ = false;
}

QString LabelsPane::rowSpoken(int row) const {
  const QListWidgetItem* item = table_->item(row);
  return item ? item->data(Qt::AccessibleTextRole).toString() : QString();
}

void LabelsPane::refreshForm() {
  const auto* account = shownAccount();
  const auto kind = catalog();
  const std::string p = provider();
  syncNote_->setText(QString::fromStdString(LabelCatalogText::syncNote(kind, p, kPlace)));
  const std::optional<std::string> link =
      account && account->providerKind && consentLink ? consentLink(*account->providerKind) : std::nullopt;
  banner_->setVisible(kind == bindings::LabelCatalog::messagesOnly && link.has_value());

  const LabelInfo* label = selectedLabel();
  const LabelGroupInfo* group = selectedGroup();
  const bool system = label ? label->scope == LabelScope::system : (group && group->system.has_value());
  labelForm_->setVisible(label && !system);
  groupForm_->setVisible(group && !system);
  systemForm_->setVisible(system);
  empty_->setVisible(list_.labels.empty() && !group);
  remove_->setEnabled(label && !system);
  if (system) {
    LabelCatalogText::SystemSubject subject;
    if (label) {
      subject = *label;
    } else {
      subject = *group;
    }
    systemText_->setText(QString::fromStdString(LabelCatalogText::systemText(subject, list_.labels, list_.groups, p)));
  } else if (label) {
    fillLabelForm(*label);
  } else if (group) {
    fillGroupForm(*group);
  }
}

void LabelsPane::fillLabelForm(const LabelInfo& label) {
  const auto kind = catalog().value_or(bindings::LabelCatalog::full);
  const std::string p = provider();
  const bool renamable = LabelCatalogText::canRename(label, kind);
  if (!editingName_) nameField_->setText(QString::fromStdString(label.name));
  nameField_->setReadOnly(!renamable);
  nameField_->setForegroundRole(renamable ? QPalette::Text : QPalette::PlaceholderText);
  const std::string noun = catalog() == bindings::LabelCatalog::full ? "label" : "category";
  nameField_->setAccessibleName(renamable ? QStringLiteral("Label name")
                                          : QString::fromStdString("Label name, can't be changed for a " + p + " " + noun));
  nameNote_->setVisible(!renamable);
  nameNote_->setText(QString::fromStdString(LabelCatalogText::renameNote(p, kind)));
  scopeText_->setText(QString::fromStdString(LabelCatalogText::scopeText(label, p, kind)));
  {
    const QSignalBlocker block(groupPopup_);
    groupPopup_->clear();
    int current = -1;
    const auto groups = userGroups();
    for (std::size_t i = 0; i < groups.size(); ++i) {
      groupPopup_->addItem(QString::fromStdString(LabelCatalogText::groupTitle(groups[i].name, groups[i].exclusive)));
      if (label.group == groups[i].id) current = static_cast<int>(i);
    }
    groupPopup_->addItem(QStringLiteral("No group"));
    groupPopup_->setCurrentIndex(current >= 0 ? current : groupPopup_->count() - 1);
  }
  const auto colour = std::find(palette_.begin(), palette_.end(), label.colour);
  if (colour != palette_.end()) {
    colours_->button(static_cast<int>(colour - palette_.begin()))->setChecked(true);
  } else if (QAbstractButton* checked = colours_->checkedButton()) {
    colours_->setExclusive(false);
    checked->setChecked(false);
    colours_->setExclusive(true);
  }
  colourNote_->setText(QString::fromStdString(LabelCatalogText::colourNote(label, kind, p, kPlace)));
  usedText_->setText(QString::fromStdString(LabelCatalogText::usage(usageOf(label.id))));
  footNote_->setText(QString::fromStdString(LabelCatalogText::editNote(label, kind, p, kPlace)));
}

void LabelsPane::fillGroupForm(const LabelGroupInfo& group) {
  if (!editingGroupName_) groupNameField_->setText(QString::fromStdString(group.name));
  exclusiveBox_->setChecked(group.exclusive);
  QStringList members;
  for (const auto& label : list_.labels) {
    if (label.group == group.id) members << QString::fromStdString(label.name);
  }
  membersText_->setText(members.isEmpty() ? QStringLiteral("No labels yet") : members.join(QStringLiteral(", ")));
}

void LabelsPane::commitEditing() {
  if (editingName_) {
    editingName_ = false;
    const QString text = nameField_->text();
    quiet_ = true;
    nameField_->clearFocus();
    quiet_ = false;
    renameLabel(text);
  }
  if (editingGroupName_) {
    editingGroupName_ = false;
    const QString text = groupNameField_->text();
    quiet_ = true;
    groupNameField_->clearFocus();
    quiet_ = false;
    renameGroup(text);
  }
}

void LabelsPane::select(std::optional<Selection> selection) {
  if (selection == selection_) return;
  commitEditing();
  selection_ = selection;
  refreshForm();
}

void LabelsPane::selectAccount(std::int64_t account) {
  commitEditing();
  account_ = account;
  selection_.reset();
  reload();
}

void LabelsPane::pickAccount(int index) {
  if (index < 0 || index >= static_cast<int>(accounts_.size())) return;
  selectAccount(accounts_[static_cast<std::size_t>(index)].id);
}

template <class Result>
void LabelsPane::finishChange(const Result& result) {
  noteChange(*this, result, lastError_);
  reload();
}

void LabelsPane::run(QDialog* dialog, std::function<void(bool)> done) {
  if (confirm) {
    confirm(*dialog, [dialog, done = std::move(done)](bool first) {
      done(first);
      dialog->deleteLater();
    });
    return;
  }
  dialog->setWindowModality(window() != this ? Qt::WindowModal : Qt::ApplicationModal);
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
    done(result == QDialog::Accepted);
    dialog->deleteLater();
  });
  dialog->open();
}

void LabelsPane::prompt(const QString& title, const std::vector<std::string>& choices,
                        std::function<void(const std::string& name, int choice)> done) {
  auto* dialog = new QDialog(window());
  dialog->setObjectName(QStringLiteral("namePrompt"));
  dialog->setWindowTitle(title);
  auto* layout = new QVBoxLayout(dialog);
  auto* message = new QLabel(title, dialog);
  QFont strong = message->font();
  strong.setBold(true);
  message->setFont(strong);
  auto* name = new QLineEdit(dialog);
  name->setObjectName(QStringLiteral("name"));
  name->setPlaceholderText(QStringLiteral("Name"));
  name->setAccessibleName(QStringLiteral("Name"));
  name->setFixedWidth(260);
  layout->addWidget(message);
  layout->addWidget(name);
  QComboBox* popup = nullptr;
  if (!choices.empty()) {
    popup = new QComboBox(dialog);
    popup->setObjectName(QStringLiteral("choices"));
    for (const auto& choice : choices) popup->addItem(QString::fromStdString(choice));
    layout->addWidget(popup);
  }
  auto* buttons = new QDialogButtonBox(dialog);
  buttons->addButton(QStringLiteral("Create"), QDialogButtonBox::AcceptRole)->setDefault(true);
  buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  layout->addWidget(buttons);
  name->setFocus();
  QPointer<LabelsPane> pane(this);
  run(dialog, [pane, name, popup, done = std::move(done)](bool first) {
    if (!pane || !first) return;
    const std::string trimmed = trimBlanks(name->text().toStdString());
    if (trimmed.empty()) return;
    done(trimmed, popup ? popup->currentIndex() : -1);
  });
}

void LabelsPane::askNewLabel() {
  const auto* account = shownAccount();
  if (!account) return;
  const std::int64_t id = account->id;
  std::optional<std::int64_t> group;
  if (const auto* selected = selectedGroup(); selected && !selected->system) {
    group = selected->id;
  } else if (const auto* label = selectedLabel(); label && label->group) {
    const auto it = std::find_if(list_.groups.begin(), list_.groups.end(), [&](const auto& g) { return g.id == *label->group; });
    if (it != list_.groups.end() && !it->system) group = it->id;
  }
  const auto kind = catalog().value_or(bindings::LabelCatalog::full);
  prompt(QStringLiteral("New label"), LabelCatalogText::scopeChoices(provider(), kind),
         [this, id, group](const std::string& name, int choice) {
           if (std::none_of(accounts_.begin(), accounts_.end(), [&](const auto& a) { return a.id == id; })) return;
           auto labels = core_.labels(id);
           const auto colour = LabelCatalogText::nextColour(labels ? labels->labels : std::vector<LabelInfo>{}, palette_);
           const auto created = core_.createLabel(id, name, colour, choice == 1 ? LabelScope::local : LabelScope::server, group);
           if (!created) {
             finishChange(created);
             return;
           }
           showCreated(id, Selection{Selection::Kind::label, *created});
         });
}

void LabelsPane::showCreated(std::int64_t account, Selection created) {
  lastError_.reset();
  reload();
  if (account_ == account) {
    selection_ = created;
    reload();
  }
}

void LabelsPane::askNewGroup() {
  const auto* account = shownAccount();
  if (!account) return;
  const std::int64_t id = account->id;
  prompt(QStringLiteral("New group"), {}, [this, id](const std::string& name, int) {
    if (std::none_of(accounts_.begin(), accounts_.end(), [&](const auto& a) { return a.id == id; })) return;
    const auto created = core_.createLabelGroup(id, name, false);
    if (!created) {
      finishChange(created);
      return;
    }
    showCreated(id, Selection{Selection::Kind::group, *created});
  });
}

void LabelsPane::askDelete() {
  const LabelInfo* label = selectedLabel();
  if (!label || label->scope == LabelScope::system) return;
  const LabelInfo target = *label;
  auto* dialog = new QDialog(window());
  dialog->setObjectName(QStringLiteral("deleteConfirmation"));
  auto* layout = new QVBoxLayout(dialog);
  auto* message = new QLabel(QString::fromStdString(LabelCatalogText::deleteTitle(target)), dialog);
  message->setObjectName(QStringLiteral("message"));
  QFont strong = message->font();
  strong.setBold(true);
  message->setFont(strong);
  auto* detail = new QLabel(
      QString::fromStdString(LabelCatalogText::deleteMessage(target, usageOf(target.id), provider(), kPlace)), dialog);
  detail->setObjectName(QStringLiteral("detail"));
  detail->setWordWrap(true);
  layout->addWidget(message);
  layout->addWidget(detail);
  auto* buttons = new QDialogButtonBox(dialog);
  buttons->addButton(QStringLiteral("Delete"), QDialogButtonBox::DestructiveRole);
  buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole)->setDefault(true);
  connect(buttons, &QDialogButtonBox::clicked, dialog, [dialog, buttons](QAbstractButton* button) {
    dialog->done(buttons->buttonRole(button) == QDialogButtonBox::DestructiveRole ? QDialog::Accepted : QDialog::Rejected);
  });
  layout->addWidget(buttons);
  QPointer<LabelsPane> pane(this);
  run(dialog, [pane, id = target.id](bool first) {
    if (!pane || !first) return;
    pane->finishChange(pane->core_.deleteLabel(id));
  });
}

void LabelsPane::renameLabel(const QString& text) {
  const LabelInfo* label = selectedLabel();
  if (!label) return;
  const std::string typed = text.toStdString();
  if (trimBlanks(typed) == label->name) return;
  finishChange(core_.renameLabel(label->id, typed));
}

void LabelsPane::renameGroup(const QString& text) {
  const LabelGroupInfo* group = selectedGroup();
  if (!group) return;
  const std::string typed = text.toStdString();
  if (trimBlanks(typed) == group->name) return;
  finishChange(core_.renameLabelGroup(group->id, typed));
}

void LabelsPane::pickColour(int index) {
  if (index < 0 || index >= static_cast<int>(palette_.size())) return;
  const LabelInfo* label = selectedLabel();
  if (!label || label->colour == palette_[static_cast<std::size_t>(index)]) return;
  finishChange(core_.recolourLabel(label->id, palette_[static_cast<std::size_t>(index)]));
}

void LabelsPane::pickGroup(int index) {
  const auto groups = userGroups();
  const std::optional<std::int64_t> target =
      index >= 0 && index < static_cast<int>(groups.size()) ? std::optional<std::int64_t>(groups[static_cast<std::size_t>(index)].id)
                                                            : std::nullopt;
  const LabelInfo* label = selectedLabel();
  if (!label || label->group == target) return;
  finishChange(core_.setLabelGroup(label->id, target));
}

void LabelsPane::toggleExclusive(bool exclusive) {
  const LabelGroupInfo* group = selectedGroup();
  if (!group || group->exclusive == exclusive) return;
  finishChange(core_.setLabelGroupExclusive(group->id, exclusive));
}

void LabelsPane::deleteGroup() {
  const LabelGroupInfo* group = selectedGroup();
  if (!group) return;
  finishChange(core_.deleteLabelGroup(group->id));
}

void LabelsPane::copyConsentLink() {
  const auto* account = shownAccount();
  if (!account || !account->providerKind || !consentLink) return;
  const auto link = consentLink(*account->providerKind);
  if (!link || !copyText) return;
  copyText(QString::fromStdString(*link));
}

}  // namespace velmorant::shell

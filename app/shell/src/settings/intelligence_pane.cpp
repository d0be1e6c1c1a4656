#include "velmorant/shell/settings/intelligence_pane.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QPushButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <system_error>

#include <velmorant/platform/model_texts.hpp>
#include <velmorant/platform/user_defaults.hpp>

#include "velmorant/shell/intelligence/ai_lifecycle.hpp"
#include "velmorant/shell/settings/settings_failure.hpp"
#include "settings/pane_parts.hpp"

namespace velmorant::shell {
namespace {

namespace fs = std::filesystem;
using settings_parts::secondaryLabel;

QLabel* heading(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  return label;
}

QString modelTitle(ModelSlot slot) {
  return slot == ModelSlot::language ? QStringLiteral("Language model") : QStringLiteral("Embedding model");
}

std::optional<fs::path> askForModelFile(QWidget* parent, ModelSlot slot) {
  const QString file = QFileDialog::getOpenFileName(parent, modelTitle(slot) + QStringLiteral(": choose a file"), {},
                                                    QStringLiteral("GGUF models (*.gguf);;All files (*)"));
  if (file.isEmpty()) return std::nullopt;
  return fs::path(file.toStdString());
}

}  // namespace

IntelligencePane::IntelligencePane(std::shared_ptr<platform::UserDefaults> defaults, QWidget* parent,
                                   std::shared_ptr<TimerSource> timers)
    : QWidget(parent), defaults_(std::move(defaults)), timers_(timers ? std::move(timers) : TimerSource::system()),
      downloadModels_(new QCheckBox(QStringLiteral("Download and use models on this computer"), this)),
      rows_(new QVBoxLayout), disk_(secondaryLabel(this)), footer_(secondaryLabel(this, 440)), accountRows_(new QVBoxLayout),
      accountNote_(secondaryLabel(this, 470)) {
  setAccessibleName(title());
  lifecycle = [] { return nullptr; };
  pickModelFile = [this](ModelSlot slot) { return askForModelFile(this, slot); };
  for (const ModelSlot slot : {ModelSlot::language, ModelSlot::embedding}) {
    ModelRow& row = modelRows_[static_cast<int>(slot)];
    auto* view = new QWidget(this);
    auto* stack = new QVBoxLayout(view);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    auto* line = new QHBoxLayout;
    row.title = new QLabel(modelTitle(slot), view);
    QFont font = row.title->font();
    font.setWeight(QFont::Medium);
    row.title->setFont(font);
    row.state = new QLabel(view);
    row.state->setTextFormat(Qt::PlainText);
    row.state->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row.choose = new QPushButton(QStringLiteral("Choose model file\u2026"), view);
    row.choose->setAccessibleName(modelTitle(slot) + QStringLiteral(": choose model file"));
    row.choose->setAutoDefault(false);
    connect(row.choose, &QPushButton::clicked, this, [this, slot] { chooseModelFile(slot); });
    line->addWidget(row.title);
    line->addStretch(1);
    line->addWidget(row.state);
    line->addWidget(row.choose);
    stack->addLayout(line);
    row.detail = secondaryLabel(view, 440);
    row.detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stack->addWidget(row.detail);
    row.problem = secondaryLabel(view, 440);
    row.problem->setAccessibleName(modelTitle(slot) + QStringLiteral(": file not used"));
    row.problem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row.problem->hide();
    stack->addWidget(row.problem);
    view->setFixedWidth(470);
    rows_->addWidget(view);
  }
  weightsDirectory = [] { return std::nullopt; };
  accountNote_->setText(QStringLiteral(
      "Local only: nothing from the account leaves this computer. Allow online models lets tasks that may use one "
      "(summaries, replies and rules, never sorting or search) use your own key. No online model is available yet, "
      "so every account behaves as Local only today."));
  rows_->setSpacing(10);
  accountRows_->setSpacing(8);
  connect(downloadModels_, &QCheckBox::clicked, this, [this](bool on) { toggle(on); });

  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(24, 20, 24, 20);
  stack->setSpacing(12);
  stack->addWidget(downloadModels_);
  stack->addWidget(heading(QStringLiteral("On this computer"), this));
  stack->addLayout(rows_);
  stack->addWidget(disk_);
  stack->addWidget(footer_);
  stack->addSpacing(24 - 12);
  stack->addWidget(heading(QStringLiteral("Online models, per account"), this));
  stack->addLayout(accountRows_);
  stack->addWidget(accountNote_);
  stack->addStretch(1);
  setFixedWidth(kWidth);
  refresh();
}

IntelligencePane::~IntelligencePane() = default;

std::uint64_t IntelligencePane::folderSize(const fs::path& folder) {
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  if (error) return 0;
  std::uint64_t total = 0;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    struct stat info {};
    // What the item takes on disk: its allocated blocks; an item that cannot be read counts 0.
    if (::lstat(it->path().c_str(), &info) == 0) total += static_cast<std::uint64_t>(info.st_blocks) * 512u;
  }
  return total;
}

namespace {

// Whether some model is to be downloaded: one without a file of the user's whose state is more
// than "not supported" (a download is offered for it).
bool downloadsOffered(const AILifecycle& lifecycle) {
  for (const ModelSlot slot : {ModelSlot::language, ModelSlot::embedding}) {
    if (lifecycle.modelFile(slot) || lifecycle.checking(slot)) continue;
    const auto state = lifecycle.weightState(slot);
    if (state && !std::holds_alternative<bindings::WeightState::NotSupported>(state->value)) return true;
  }
  return false;
}

}  // namespace

void IntelligencePane::refresh() {
  AILifecycle* current = lifecycle ? lifecycle() : nullptr;
  const bool wanted = defaults_ ? AILifecycle::modelsWanted(*defaults_) : true;
  const bool downloads = current == nullptr || downloadsOffered(*current);
  // With nothing set up to download, the choice is only whether the chosen files are used.
  downloadModels_->setText(downloads ? QStringLiteral("Download and use models on this computer")
                                     : QStringLiteral("Use models on this computer"));
  if (current) {
    downloadModels_->setChecked(wanted);
    downloadModels_->setEnabled(true);
  } else {
    downloadModels_->setChecked(true);
    downloadModels_->setEnabled(false);
  }

  const std::optional<fs::path> folder = weightsDirectory ? weightsDirectory() : std::nullopt;
  disk_->setText(folder ? QString::fromStdString("Disk used: " + platform::ModelStateText::sizeText(folderSize(*folder)))
                        : QString());
  if (!current) {
    footer_->setText(QStringLiteral("Models download once an account is signed in."));
  } else if (wanted && downloads) {
    footer_->setText(QStringLiteral("Downloads wait for mains power. Your mail never leaves this computer."));
  } else if (wanted) {
    footer_->setText(QStringLiteral("Nothing is downloaded: the models are the files you choose. Your mail never "
                                    "leaves this computer."));
  } else {
    footer_->setText(QStringLiteral("Models are off and the files they downloaded are removed; files you chose stay. "
                                    "Sorting waits in Unsure and search uses keywords."));
  }
  refreshModels(current);
  refreshAccounts();
  if (window() != this && isVisible()) fitWindow(*this, *window());
}

void IntelligencePane::refreshModels(AILifecycle* current) {
  const std::optional<fs::path> folder = weightsDirectory ? weightsDirectory() : std::nullopt;
  for (const ModelSlot slot : {ModelSlot::language, ModelSlot::embedding}) {
    const ModelRow& row = modelRows_[static_cast<int>(slot)];
    const auto state = current ? current->weightState(slot) : std::nullopt;
    const auto file = current ? current->modelFile(slot) : std::nullopt;
    const auto checking = current ? current->checking(slot) : std::nullopt;
    const bool none = !state || std::holds_alternative<bindings::WeightState::NotSupported>(state->value);
    row.choose->setEnabled(current != nullptr && !checking);
    const bool gone = file && state && std::holds_alternative<bindings::WeightState::Failed>(state->value);
    if (checking) {
      row.state->setText(QStringLiteral("Checking the file\u2026"));
    } else if (gone) {
      row.state->setText(QStringLiteral("File missing"));  // a chosen file was never downloaded
    } else {
      row.state->setText(state && !none ? QString::fromStdString(platform::ModelStateText::statusText(
                                              *state, platform::ModelStateText::Device::desktop))
                                        : QStringLiteral("No model"));
    }
    QString detail;
    if (checking) {
      detail = QStringLiteral("Checking ") + QString::fromStdString(checking->string());
    } else if (gone) {
      detail = QString::fromStdString(std::get<bindings::WeightState::Failed>(state->value).message) +
               QStringLiteral(": choose it again or another file.");
    } else if (file) {
      // The file in use, with its size.
      std::error_code error;
      const auto size = fs::file_size(*file, error);
      detail = QStringLiteral("From ") + QString::fromStdString(file->string());
      if (!error) detail += QStringLiteral(" \u00B7 ") + QString::fromStdString(platform::ModelStateText::sizeText(size));
    } else if (none) {
      const QString where = folder ? QString::fromStdString(folder->string()) : QStringLiteral("the models folder");
      detail = slot == ModelSlot::language
                   ? QStringLiteral("Choose a small instruct model in GGUF form, or put one in ") + where +
                         QStringLiteral(". Until then sorting waits in Unsure, and summaries, search reading and rule "
                                        "proposals are off. The README's \u201cModels that work\u201d section lists some.")
                   : QStringLiteral("Choose a GGUF embedding model with 768 dimensions, or put one in ") + where +
                         QStringLiteral(". Until then search finds words, not meaning. The README's \u201cModels that work\u201d "
                                        "section lists some.");
    }
    row.detail->setText(detail);
    row.detail->setVisible(!detail.isEmpty());
  }
}

const IntelligencePane::ModelRow& IntelligencePane::modelRow(ModelSlot slot) const {
  return modelRows_[static_cast<int>(slot)];
}

void IntelligencePane::chooseModelFile(ModelSlot slot) {
  AILifecycle* current = lifecycle ? lifecycle() : nullptr;
  if (!current || !pickModelFile || current->checking(slot)) return;
  const auto file = pickModelFile(slot);
  if (!file) return;
  QPointer<IntelligencePane> self(this);
  current->chooseModelFile(slot, *file, [self, slot](const std::expected<void, std::string>& used) {
    if (!self) return;
    const ModelRow& row = self->modelRows_[static_cast<int>(slot)];
    if (!used) {
      const QString text = QString::fromStdString(used.error());
      row.problem->setText(text);
      row.problem->show();
      self->refresh();
      showSettingsAlert(*self, text);
      return;
    }
    row.problem->clear();
    row.problem->hide();
    self->refresh();
  });
  refresh();  // the row says that the file is being checked
}

void IntelligencePane::refreshAccounts() {
  std::vector<bindings::AccountInfo> accounts;
  if (core) {
    if (auto read = core->accounts()) accounts = std::move(*read);
  }
  if (accounts == shownAccounts_) return;
  shownAccounts_ = std::move(accounts);
  for (QWidget* row : accountRowViews_) delete row;
  accountRowViews_.clear();
  for (const auto& account : shownAccounts_) {
    auto* row = new QWidget(this);
    row->setFixedWidth(470);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    const QString name = QString::fromStdString(account.label && !account.label->empty() ? *account.label : account.email);
    auto* label = new QLabel(name, row);
    label->setTextFormat(Qt::PlainText);
    auto* popup = new QComboBox(row);
    popup->addItems({QStringLiteral("Local only"), QStringLiteral("Allow online models")});
    popup->setCurrentIndex(account.aiReach == bindings::AiReach::allowOnline ? 1 : 0);
    popup->setAccessibleName(name);
    popup->setProperty("account", QVariant::fromValue<qlonglong>(account.id));
    const std::int64_t id = account.id;
    connect(popup, &QComboBox::activated, this, [this, id](int index) { reachChanged(id, index); });
    layout->addWidget(label);
    layout->addStretch(1);
    layout->addWidget(popup);
    accountRows_->addWidget(row);
    // Shown now, not on the event loop's next turn, so the window's size counts it at once.
    row->show();
    accountRowViews_.push_back(row);
  }
  ++accountRowBuilds_;
}

QComboBox* IntelligencePane::reachPopup(std::int64_t account) const {
  for (QWidget* row : accountRowViews_) {
    for (auto* popup : row->findChildren<QComboBox*>()) {
      if (popup->property("account").toLongLong() == account) return popup;
    }
  }
  return nullptr;
}

void IntelligencePane::reachChanged(std::int64_t account, int index) {
  const bindings::AiReach reach = index == 1 ? bindings::AiReach::allowOnline : bindings::AiReach::localOnly;
  if (core) {
    if (!core->setAccountAiReach(account, reach)) {
      // Not shown: the rows are built again from what is stored, which puts the pop-up back.
      shownAccounts_.clear();
    }
  }
  refresh();
}

void IntelligencePane::toggle(bool on) {
  AILifecycle* current = lifecycle ? lifecycle() : nullptr;
  if (!current) return;
  current->setModelsWanted(on);
  refresh();
}

void IntelligencePane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh();
  timer_ = timers_->repeating(kRefreshEvery, [this] { refresh(); });
}

void IntelligencePane::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_.reset();
}

}  // namespace velmorant::shell

#include "velmorant/shell/settings/general_pane.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <velmorant/platform/user_defaults.hpp>

#include "velmorant/shell/theme.hpp"

namespace velmorant::shell {
namespace {

QLabel* smallNote(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setMaximumWidth(400);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 11.0 / 13.0);
  label->setFont(font);
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

}  // namespace

GeneralPane::GeneralPane(std::shared_ptr<LoginItem> loginItem, std::shared_ptr<platform::UserDefaults> defaults,
                         QWidget* parent)
    : QWidget(parent), loginItem_(std::move(loginItem)), defaults_(std::move(defaults)),
      openAtLogin_(new QCheckBox(QStringLiteral("Open Velmorant when you log in"), this)),
      explainer_(smallNote(QStringLiteral("Closing the window keeps Velmorant running, so your mail stays in sync. "
                                          "Quit with Ctrl+Q."),
                           this)),
      note_(smallNote({}, this)), rowLines_(new QComboBox(this)) {
  setAccessibleName(title());
  rowLines_->addItems({QStringLiteral("One line"), QStringLiteral("Two lines")});
  rowLines_->setAccessibleName(QStringLiteral("Mail list rows"));
  const bool two = defaults_ && defaults_->integer(Theme::rowLinesKey) == 1;
  rowLines_->setCurrentIndex(two ? 1 : 0);

  auto* rows = new QHBoxLayout;
  rows->setSpacing(8);
  rows->addWidget(new QLabel(QStringLiteral("Mail list rows:"), this));
  rows->addWidget(rowLines_);
  rows->addStretch(1);

  auto* stack = new QVBoxLayout(this);
  stack->setSpacing(8);
  stack->setContentsMargins(24, 20, 24, 20);
  auto* login = new QVBoxLayout;
  login->setSpacing(4);
  login->addWidget(openAtLogin_);
  login->addWidget(explainer_);
  stack->addLayout(login);
  stack->addWidget(note_);
  stack->addLayout(rows);
  stack->addStretch(1);
  setFixedWidth(kWidth);

  connect(openAtLogin_, &QCheckBox::clicked, this, [this](bool on) { toggle(on); });
  connect(rowLines_, &QComboBox::activated, this, [this](int index) { rowLinesChanged(index); });
  connect(&Theme::notifier(), &ThemeSignals::densityChanged, this, [this] { densityChanged(); });
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      if (state == Qt::ApplicationActive) refreshLoginItem();
    });
  }
  refreshLoginItem();
}

void GeneralPane::refreshLoginItem(const std::optional<std::string>& message) {
  const bool enabled = loginItem_ && loginItem_->status() == LoginItem::Status::enabled;
  openAtLogin_->setChecked(enabled);
  openAtLogin_->setEnabled(static_cast<bool>(loginItem_));
  note_->setText(message ? QString::fromStdString(*message) : QString());
  note_->setVisible(!note_->text().isEmpty());
}

void GeneralPane::toggle(bool on) {
  if (!loginItem_) return;
  const auto result = on ? loginItem_->registerItem() : loginItem_->unregisterItem();
  if (!result) {
    // The reason goes no further than this: the sentence says what did not happen.
    refreshLoginItem(on ? "Velmorant couldn't be added to your login items."
                        : "Velmorant couldn't be removed from your login items.");
    return;
  }
  refreshLoginItem();
}

void GeneralPane::rowLinesChanged(int index) {
  if (index != 0 && index != 1) return;
  if (defaults_) (void)defaults_->setInteger(Theme::rowLinesKey, index);
  Q_EMIT Theme::notifier().densityChanged();
}

void GeneralPane::densityChanged() {
  const bool two = defaults_ && defaults_->integer(Theme::rowLinesKey) == 1;
  const int wanted = two ? 1 : 0;
  if (rowLines_->currentIndex() != wanted) {
    const QSignalBlocker block(rowLines_);
    rowLines_->setCurrentIndex(wanted);
  }
}

}  // namespace velmorant::shell

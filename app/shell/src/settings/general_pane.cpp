#include "velmorant/shell/settings/general_pane.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

#include <velmorant/platform/user_defaults.hpp>

#include "velmorant/shell/compose/compose_highlighter.hpp"
#include "velmorant/shell/compose/spelling_languages.hpp"
#include "velmorant/shell/theme/theme.hpp"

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
                         std::function<QStringList()> dictionaries, QWidget* parent)
    : QWidget(parent), loginItem_(std::move(loginItem)), defaults_(std::move(defaults)),
      openAtLogin_(new QCheckBox(QStringLiteral("Open Velmorant when you log in"), this)),
      explainer_(smallNote(QStringLiteral("Closing the window keeps Velmorant running, so your mail stays in sync. "
                                          "Quit with Ctrl+Q."),
                           this)),
      note_(smallNote({}, this)), rowLines_(new QComboBox(this)), spelling_(new QComboBox(this)) {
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

  spelling_->setAccessibleName(QStringLiteral("Spelling language"));
  fillSpelling(dictionaries ? dictionaries() : enchantDictionaries());
  auto* spelling = new QHBoxLayout;
  spelling->setSpacing(8);
  spelling->addWidget(new QLabel(QStringLiteral("Spelling:"), this));
  spelling->addWidget(spelling_);
  spelling->addStretch(1);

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
  stack->addLayout(spelling);
  stack->addStretch(1);
  setFixedWidth(kWidth);

  connect(openAtLogin_, &QCheckBox::clicked, this, [this](bool on) { toggle(on); });
  connect(rowLines_, &QComboBox::activated, this, [this](int index) { rowLinesChanged(index); });
  connect(spelling_, &QComboBox::activated, this, [this](int index) { spellingChosen(index); });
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

void GeneralPane::fillSpelling(const QStringList& dictionaries) {
  if (dictionaries.isEmpty()) {
    spelling_->addItem(QStringLiteral("None installed"), QString());
    spelling_->setEnabled(false);
    return;
  }
  QStringList automatic;
  for (const QString& name : spellingLanguages(spellingSources({}), dictionaries)) automatic << spellingLanguageName(name);
  // A language's name carries its region in brackets: the row's own words are set apart by a
  // colon and a comma, not by brackets around brackets ("Automatic (English (United States))").
  spelling_->addItem(QStringLiteral("Automatic: %1").arg(automatic.join(QStringLiteral(", "))), QString());
  QList<QPair<QString, QString>> named;  // (what a person reads, the dictionary)
  for (const QString& name : dictionaries) named.append({spellingLanguageName(name), name});
  std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
    const int order = QString::localeAwareCompare(a.first, b.first);
    return order != 0 ? order < 0 : a.second < b.second;
  });
  for (const auto& [text, name] : named) spelling_->addItem(text, name);
  const QString chosen = chosenSpellingLanguage(defaults_.get());
  if (chosen.isEmpty()) return;
  int at = spelling_->findData(chosen);
  if (at < 0) {
    spelling_->addItem(QStringLiteral("%1, not installed").arg(spellingLanguageName(chosen)), chosen);
    at = spelling_->count() - 1;
  }
  spelling_->setCurrentIndex(at);
}

void GeneralPane::spellingChosen(int index) {
  if (index < 0 || !defaults_) return;
  const QString name = spelling_->itemData(index).toString();
  (void)(name.isEmpty() ? defaults_->remove(kSpellingLanguageKey) : defaults_->setText(kSpellingLanguageKey, name.toStdString()));
  Q_EMIT Theme::notifier().spellingChanged();
}

}  // namespace velmorant::shell

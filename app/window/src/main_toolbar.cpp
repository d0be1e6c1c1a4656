#include "velmorant/window/main_toolbar.hpp"

#include <QAction>
#include <QEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

#include <velmorant/shell/list/symbol_images.hpp>
#include <velmorant/shell/theme/theme.hpp>

namespace velmorant::window {

using bindings::CommandId;

MainToolbar::MainToolbar(std::shared_ptr<const shell::CommandRegistry> registry, QWidget* parent)
    : QToolBar(parent), registry_(std::move(registry)) {
  setObjectName(QStringLiteral("MainToolbar"));
  setWindowTitle(QStringLiteral("Toolbar"));
  setMovable(false);
  setFloatable(false);
  setContextMenuPolicy(Qt::PreventContextMenu);
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

  sidebarButton_ = button(QStringLiteral("Sidebar"), QStringLiteral("sidebar.left"), CommandId::toggleSidebar);
  sidebarButton_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  addWidget(sidebarButton_);

  auto* leading = new QWidget(this);
  leading->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  addWidget(leading);

  searchField_ = new QLineEdit(this);
  const QString searchTitle = title(CommandId::search, QStringLiteral("Search mail"));
  searchField_->setPlaceholderText(searchTitle);
  searchField_->setAccessibleName(searchTitle);
  // The clear button comes with the field's first text: making it looks its symbol up in the icon
  // theme, a walk of the theme's folders that the first frame need not wait for (an empty field
  // does not show it anyway).
  connect(searchField_, &QLineEdit::textChanged, this, [field = searchField_](const QString& text) {
    if (text.isEmpty() || field->isClearButtonEnabled()) return;
    field->setClearButtonEnabled(true);
    // The field's clear button speaks its action's text.
    if (auto* clear = field->findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction"))) {
      clear->setText(QStringLiteral("Clear search"));
      clear->setToolTip(clear->text());
    }
  });
  searchField_->setMaximumWidth(kSearchWidth);
  searchField_->setMinimumWidth(160);
  searchField_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  const auto* info = registry_->info(CommandId::search);
  if (info && info->unavailable) {
    searchField_->setEnabled(false);
    searchField_->setToolTip(QString::fromStdString(*info->unavailable));
  } else {
    searchField_->setToolTip(tooltip(CommandId::search));
  }
  searchField_->installEventFilter(this);
  connect(searchField_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (onSearchText) onSearchText(text);
  });
  addWidget(searchField_);

  auto* trailing = new QWidget(this);
  trailing->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  addWidget(trailing);

  QString commandsTitle = QStringLiteral("Commands");
  if (auto key = registry_->key(CommandId::commandPalette))
    commandsTitle += QStringLiteral("  ") + QString::fromStdString(*key);
  commandsButton_ = button(commandsTitle, QString(), CommandId::commandPalette);
  commandsButton_->setAccessibleName(QStringLiteral("Commands"));
  addWidget(commandsButton_);

  composeButton_ = button(QStringLiteral("Compose"), QStringLiteral("square.and.pencil"), CommandId::compose);
  composeButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  addWidget(composeButton_);
  refreshComposeTint();
  // Every colour drawn here is resolved for the appearance at the time: a change of appearance
  // or accent draws them again.
  connect(&shell::Theme::notifier(), &shell::ThemeSignals::appearanceChanged, this, [this] { refreshTints(); });
  connect(&shell::Theme::notifier(), &shell::ThemeSignals::accentChanged, this, [this] { refreshComposeTint(); });
}

void MainToolbar::refreshTints() {
  sidebarButton_->setIcon(QIcon(shell::list::symbolImage(QStringLiteral("sidebar.left"), 16, shell::Theme::textSecondary())));
  refreshComposeTint();
}

QString MainToolbar::title(CommandId command, const QString& fallback) const {
  const auto* info = registry_->info(command);
  return info ? QString::fromStdString(info->title) : fallback;
}

QString MainToolbar::tooltip(CommandId command) const {
  QString text = title(command, QString());
  if (auto key = registry_->key(command)) text += QStringLiteral(" (") + QString::fromStdString(*key) + QLatin1Char(')');
  return text;
}

QToolButton* MainToolbar::button(const QString& text, const QString& symbol, CommandId command) {
  auto* button = new QToolButton(this);
  button->setText(text);
  button->setAccessibleName(text);
  button->setAutoRaise(true);
  if (!symbol.isEmpty() && shell::list::hasSymbol(symbol))
    button->setIcon(QIcon(shell::list::symbolImage(symbol, 16, shell::Theme::textSecondary())));
  button->setToolTip(tooltip(command));
  button->setFocusPolicy(Qt::NoFocus);
  connect(button, &QToolButton::clicked, this, [this, command] {
    if (onCommand) onCommand(command);
  });
  return button;
}

void MainToolbar::refreshComposeTint() {
  const QColor accent = shell::Theme::accentColour().resolve();
  composeButton_->setStyleSheet(
      QStringLiteral("QToolButton { background: %1; color: %2; border-radius: 6px; padding: 3px 10px; }")
          .arg(accent.name(), shell::Theme::accentOn().resolve().name()));
  composeButton_->setIcon(QIcon(shell::list::symbolImage(QStringLiteral("square.and.pencil"), 16, shell::Theme::accentOn())));
}

namespace {

// What the search field does itself with a key, when it is one of the keys it takes.
std::optional<MainToolbar::SearchKey> searchKeyOf(const QKeyEvent& key) {
  using SearchKey = MainToolbar::SearchKey;
  const bool command = key.modifiers().testFlag(Qt::ControlModifier);
  switch (key.key()) {
    case Qt::Key_Escape:
      return SearchKey{SearchKey::Kind::cancel, std::nullopt};
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (command) {
        shell::KeyStroke stroke{"Return", true, key.modifiers().testFlag(Qt::ShiftModifier),
                                key.modifiers().testFlag(Qt::AltModifier), key.modifiers().testFlag(Qt::MetaModifier)};
        return SearchKey{SearchKey::Kind::modifiedReturn, stroke};
      }
      return SearchKey{SearchKey::Kind::commit, std::nullopt};
    case Qt::Key_Down:
      return SearchKey{SearchKey::Kind::down, std::nullopt};
    default:
      return std::nullopt;
  }
}

}  // namespace

bool MainToolbar::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (watched != searchField_ || (type != QEvent::KeyPress && type != QEvent::ShortcutOverride))
    return QToolBar::eventFilter(watched, event);
  const std::optional<SearchKey> special = searchKeyOf(*static_cast<QKeyEvent*>(event));
  if (type == QEvent::ShortcutOverride) {
    // The field's own keys come to it as presses, before a menu shortcut on the same key could
    // take them (Ctrl+Return is also Send's, which answered that nothing was being written).
    if (special && onSearchKey) event->accept();
    return false;
  }
  if (!special || !onSearchKey) return false;
  return onSearchKey(*special);
}

}  // namespace velmorant::window

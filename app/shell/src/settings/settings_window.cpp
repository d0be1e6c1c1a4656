#include "velmorant/shell/settings/settings_window.hpp"

#include <QButtonGroup>
#include <QGuiApplication>
#include <QHideEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "velmorant/shell/settings/accounts_pane.hpp"
#include "velmorant/shell/settings/general_pane.hpp"
#include "velmorant/shell/settings/intelligence_pane.hpp"
#include "velmorant/shell/settings/labels_pane.hpp"
#include "velmorant/shell/settings/settings_failure.hpp"
#include "velmorant/shell/list/symbol_images.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {

std::optional<SettingsWindow::Pane> SettingsWindow::paneFromIndex(int index) {
  if (index < 0 || index > 3) return std::nullopt;
  return static_cast<Pane>(index);
}

SettingsWindow::SettingsWindow(GeneralPane* general, AccountsPane* accounts, LabelsPane* labels,
                               IntelligencePane* intelligence, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      general_(general), accounts_(accounts), labels_(labels), intelligence_(intelligence),
      tabs_(new QButtonGroup(this)), stack_(new QStackedWidget(this)) {
  setWindowTitle(QStringLiteral("Settings"));
  auto* toolbar = toolbar_ = new QWidget(this);
  toolbar->setAccessibleName(QStringLiteral("Settings sections"));
  auto* bar = new QHBoxLayout(toolbar);
  bar->setContentsMargins(8, 6, 8, 6);
  bar->setSpacing(4);
  bar->addStretch(1);
  tabs_->setExclusive(true);
  const QWidget* panes[] = {general_, accounts_, labels_, intelligence_};
  const QString titles[] = {general_->title(), accounts_->title(), labels_->title(), intelligence_->title()};
  for (int index = 0; index < 4; ++index) {
    auto* button = new QToolButton(toolbar);
    button->setCheckable(true);
    button->setText(titles[index]);
    button->setAccessibleName(titles[index]);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setIconSize(QSize(kTabSymbolSize, kTabSymbolSize));
    button->setAutoRaise(true);
    tabs_->addButton(button, index);
    bar->addWidget(button);
    stack_->addWidget(const_cast<QWidget*>(panes[index]));
  }
  bar->addStretch(1);
  tintTabs();
  connect(&Theme::notifier(), &ThemeSignals::appearanceChanged, this, [this] { tintTabs(); });
  connect(tabs_, &QButtonGroup::idClicked, this, [this](int index) { tabSelected(index); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(toolbar);
  layout->addWidget(stack_);
  tabs_->button(0)->setChecked(true);
  tabSelected(0);

  // Escape and Ctrl+W close the window from wherever its keyboard is (a field that uses one of
  // them itself, an open list or an edit in progress, takes it first).
  for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &QWidget::close);
  }
  // The menu bar that carries Quit is the mail window's; its key works here too.
  auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
  quit->setContext(Qt::WindowShortcut);
  connect(quit, &QShortcut::activated, this, [this] {
    if (onQuit) onQuit();
  });
}

QString SettingsWindow::tabSymbol(Pane pane) {
  switch (pane) {
    case Pane::general: return QStringLiteral("gearshape");
    case Pane::accounts: return QStringLiteral("person.crop.circle");
    case Pane::labels: return QStringLiteral("tag");
    case Pane::intelligence: return QStringLiteral("sparkles");
  }
  return {};
}

void SettingsWindow::tintTabs() {
  // Drawn in the appearance's colours, again whenever it changes.
  for (int index = 0; index < 4; ++index) {
    const QString symbol = tabSymbol(static_cast<Pane>(index));
    tabs_->button(index)->setIcon(QIcon(list::symbolImage(symbol, kTabSymbolSize, Theme::textSecondary())));
  }
}

QToolButton* SettingsWindow::tab(Pane pane) const {
  return static_cast<QToolButton*>(tabs_->button(static_cast<int>(pane)));
}

SettingsWindow::Pane SettingsWindow::currentPane() const { return static_cast<Pane>(stack_->currentIndex()); }

void SettingsWindow::selectTab(Pane pane) {
  tabs_->button(static_cast<int>(pane))->setChecked(true);
  tabSelected(static_cast<int>(pane));
}

void SettingsWindow::tabSelected(int index) {
  if (!paneFromIndex(index)) return;
  stack_->setCurrentIndex(index);
  fitToPane();
}

void SettingsWindow::fitToPane() {
  // Sizes are right only once the style has seen the widgets.
  ensurePolished();
  QWidget* pane = stack_->currentWidget();
  if (QLayout* layout = pane->layout()) layout->activate();
  QSize wanted = pane->sizeHint().expandedTo(pane->minimumSizeHint()).expandedTo(pane->minimumSize());
  // Wrapped notes need the height they take at the pane's width, which the size hint leaves out.
  if (QLayout* layout = pane->layout(); layout && layout->hasHeightForWidth())
    wanted.setHeight(std::max(wanted.height(), layout->totalHeightForWidth(wanted.width())));
  // Only the shown pane counts: the stack takes exactly its size.
  stack_->setFixedSize(wanted);
  const QSize size(std::max(wanted.width(), toolbar_->sizeHint().width()), toolbar_->sizeHint().height() + wanted.height());
  if (size == this->size() && minimumSize() == maximumSize()) return;
  // The top edge stays and so does the middle: the window grows or shrinks evenly on both sides
  // (from its left edge it grew to the right with each wider pane).
  const QPoint at(pos().x() + (width() - size.width()) / 2, pos().y());
  setFixedSize(size);
  move(at);
}

void SettingsWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous() && onClosed) onClosed();
}

void SettingsWindow::show(std::optional<Pane> pane, std::optional<std::int64_t> account) {
  if (pane) selectTab(*pane);
  general_->refreshLoginItem();
  accounts_->reload();
  if (account) {
    accounts_->selectAccount(*account);
    labels_->selectAccount(*account);
  } else {
    labels_->reload();
  }
  // The panes read again may want another size.
  tabSelected(stack_->currentIndex());
  if (!isVisible()) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      move(area.center() - QPoint(width() / 2, height() / 2));
    }
  }
  QWidget::show();
  raise();
  activateWindow();
}

}  // namespace velmorant::shell

#include "velmorant/shell/commands/main_menu.hpp"

#include <QAction>
#include <QApplication>

namespace velmorant::shell {

namespace {

using bindings::CommandId;
using Entries = std::vector<std::optional<CommandId>>;
constexpr std::nullopt_t kSeparator = std::nullopt;

QAction* commandItem(QMenu* menu, const CommandRegistry& registry, CommandId id, MenuHandler& handler) {
  const auto& commands = registry.commands();
  const auto it = std::ranges::find(commands, id, &bindings::CommandInfo::id);
  if (it == commands.end()) return nullptr;
  const auto position = static_cast<long long>(it - commands.begin());
  auto* action = menu->addAction(QString::fromStdString(it->title));
  action->setData(QVariant::fromValue(position));
  if (const auto chord = registry.menuChord(id)) {
    if (const auto keys = MainMenu::shortcut(*chord)) action->setShortcut(*keys);
  }
  QString tip;
  if (it->unavailable) {
    tip = QString::fromStdString(*it->unavailable);
  } else {
    for (const auto& key : registry.keys(id)) {
      if (!tip.isEmpty()) tip += QStringLiteral("  ");
      tip += QString::fromStdString(key);
    }
  }
  action->setToolTip(tip);
  QObject::connect(action, &QAction::triggered, menu, [&registry, &handler, position] {
    if (const auto* command = registry.commandAt(position)) handler.performCommand(*command);
  });
  return action;
}

void fill(QMenu* menu, const Entries& entries, const CommandRegistry& registry, MenuHandler& handler) {
  for (const auto& entry : entries) {
    if (!entry || !commandItem(menu, registry, *entry, handler)) menu->addSeparator();
  }
}

// Before a menu shows, its items ask the handler whether they are enabled.
void validateOnShow(QMenu* menu, const CommandRegistry& registry, MenuHandler& handler) {
  menu->setToolTipsVisible(true);
  QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, &registry, &handler] {
    for (auto* action : menu->actions()) MainMenu::validate(*action, registry, handler);
  });
}

// Edit's Undo and Redo are told apart from the other plain items by this property.
constexpr const char* kHistoryItem = "velmorantHistory";
enum class HistoryItem { undo = 1, redo = 2 };

QAction* plainItem(QMenu* menu, const QString& title, std::optional<QKeySequence> keys, std::function<void()> run) {
  auto* action = menu->addAction(title);
  if (keys) action->setShortcut(*keys);
  QObject::connect(action, &QAction::triggered, menu, std::move(run));
  return action;
}

// Drops "Font: " or "Colour: " from the items' titles and capitalises what remains.
void dropPrefix(QMenu* menu, const QString& prefix) {
  for (auto* action : menu->actions()) {
    QString title = action->text();
    if (!title.startsWith(prefix)) continue;
    title = title.mid(prefix.size());
    if (!title.isEmpty()) title[0] = title[0].toUpper();
    action->setText(title);
  }
}

}  // namespace

std::optional<Qt::Key> MainMenu::shortcutKey(const std::string& keyName) {
  if (keyName == "Return") return Qt::Key_Return;
  if (keyName == "Delete") return Qt::Key_Backspace;
  if (keyName == "Tab") return Qt::Key_Tab;
  if (keyName == "Escape") return Qt::Key_Escape;
  if (keyName == "Space") return Qt::Key_Space;
  const QString name = QString::fromStdString(keyName);
  if (name.size() != 1) return std::nullopt;  // arrows and other named keys
  const QChar c = name.at(0);
  if (c.isSpace() || !c.isPrint()) return std::nullopt;
  // Qt names a printable key by its upper-case character.
  return static_cast<Qt::Key>(c.toUpper().unicode());
}

std::optional<QKeySequence> MainMenu::shortcut(const bindings::KeyChord& chord) {
  const auto key = shortcutKey(chord.key);
  if (!key) return std::nullopt;
  Qt::KeyboardModifiers modifiers;
  if (chord.command) modifiers |= Qt::ControlModifier;
  if (chord.shift) modifiers |= Qt::ShiftModifier;
  if (chord.option) modifiers |= Qt::AltModifier;
  if (chord.control) modifiers |= Qt::MetaModifier;
  return QKeySequence(QKeyCombination(modifiers, *key));
}

std::optional<long long> MainMenu::commandPosition(const QAction& action) {
  const QVariant data = action.data();
  if (!data.isValid() || data.metaType().id() != QMetaType::LongLong) return std::nullopt;
  return data.toLongLong();
}

void MainMenu::validate(QAction& item, const CommandRegistry& registry, MenuHandler& handler) {
  if (const auto position = commandPosition(item)) {
    const auto* command = registry.commandAt(*position);
    item.setEnabled(command && handler.commandEnabled(*command, item));
    return;
  }
  const int history = item.property(kHistoryItem).toInt();
  if (history == static_cast<int>(HistoryItem::undo)) item.setEnabled(handler.canUndo());
  if (history == static_cast<int>(HistoryItem::redo)) item.setEnabled(handler.canRedo());
}

void MainMenu::validateShortcut(QMenuBar& bar, const QKeyEvent& event, const CommandRegistry& registry,
                                MenuHandler& handler) {
  // By the key alone: the shortcut map also matches a shifted character without its Shift.
  const int key = event.key();
  if (key == 0 || key == Qt::Key_unknown) return;
  for (auto* action : bar.findChildren<QAction*>()) {
    const QKeySequence keys = action->shortcut();
    if (!keys.isEmpty() && keys[0].key() == key) validate(*action, registry, handler);
  }
}

QMenu* MainMenu::commandMenu(const QString& title, const Entries& entries, const CommandRegistry& registry,
                             MenuHandler& handler, QWidget* parent) {
  auto* menu = new QMenu(title, parent);
  fill(menu, entries, registry, handler);
  validateOnShow(menu, registry, handler);
  return menu;
}

QMenu* MainMenu::formatMenu(const CommandRegistry& registry, MenuHandler& handler, QWidget* parent) {
  auto* format = commandMenu(QStringLiteral("Format"),
                             {CommandId::bold, CommandId::italic, CommandId::underline, kSeparator, CommandId::bulletList,
                              CommandId::numberedList, CommandId::quoteBlock, kSeparator},
                             registry, handler, parent);
  auto* font = commandMenu(QStringLiteral("Font"),
                           {CommandId::fontDefault, CommandId::fontSans, CommandId::fontSerif, CommandId::fontMono},
                           registry, handler, format);
  dropPrefix(font, QStringLiteral("Font: "));
  format->addMenu(font);
  auto* colour = commandMenu(QStringLiteral("Colour"),
                             {CommandId::colorDefault, CommandId::colorRed, CommandId::colorOrange, CommandId::colorGreen,
                              CommandId::colorTeal, CommandId::colorBlue, CommandId::colorPurple},
                             registry, handler, format);
  dropPrefix(colour, QStringLiteral("Colour: "));
  format->addMenu(colour);
  fill(format, {CommandId::sizeUp, CommandId::sizeDown, kSeparator, CommandId::clearFormatting, CommandId::addLink},
       registry, handler);
  return format;
}

QMenuBar* MainMenu::build(const CommandRegistry& registry, MenuHandler& handler, QWidget* parent) {
  auto* bar = new QMenuBar(parent);
  const QString name = QStringLiteral("Velmorant");

  auto* application = commandMenu(name, {}, registry, handler, bar);
  plainItem(application, QStringLiteral("About ") + name, std::nullopt, [&handler] { handler.about(); });
  fill(application, {CommandId::checkForUpdates, kSeparator, CommandId::settings, CommandId::triagePanel, kSeparator},
       registry, handler);
  plainItem(application, QStringLiteral("Quit ") + name, QKeySequence(Qt::CTRL | Qt::Key_Q), [&handler] { handler.quit(); });
  bar->addMenu(application);

  auto* edit = commandMenu(QStringLiteral("Edit"), {}, registry, handler, bar);
  plainItem(edit, QStringLiteral("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), [&handler] { handler.undo(); })
      ->setProperty(kHistoryItem, static_cast<int>(HistoryItem::undo));
  plainItem(edit, QStringLiteral("Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), [&handler] { handler.redo(); })
      ->setProperty(kHistoryItem, static_cast<int>(HistoryItem::redo));
  edit->addSeparator();
  // The rest go to the focused text field, as its own keys do.
  const struct {
    const char* title;
    const char* slot;
    QKeySequence keys;
  } standard[] = {{"Cut", "cut", QKeySequence(Qt::CTRL | Qt::Key_X)},
                  {"Copy", "copy", QKeySequence(Qt::CTRL | Qt::Key_C)},
                  {"Paste", "paste", QKeySequence(Qt::CTRL | Qt::Key_V)},
                  {"Select All", "selectAll", QKeySequence(Qt::CTRL | Qt::Key_A)}};
  for (const auto& item : standard) {
    auto* action = edit->addAction(QString::fromLatin1(item.title));
    action->setShortcut(item.keys);
    action->setShortcutContext(Qt::WidgetShortcut);  // shown in the menu; the field's own key acts
    const QByteArray slot(item.slot);
    QObject::connect(action, &QAction::triggered, edit, [slot] {
      if (auto* focus = QApplication::focusWidget()) QMetaObject::invokeMethod(focus, slot.constData());
    });
  }
  bar->addMenu(edit);

  using C = CommandId;
  bar->addMenu(commandMenu(QStringLiteral("Message"),
                           {C::archive, C::trash, C::toggleRead, C::toggleFlag, C::labelPicker, kSeparator, C::moveToAct,
                            C::moveToDecide, C::moveToRead, C::moveToDiscard, C::alwaysAct, C::alwaysDecide, C::alwaysRead,
                            C::alwaysDiscard, C::whyHere, C::moveToInbox, kSeparator, C::compose, C::reply, C::replyAll,
                            C::forward, kSeparator, C::send, C::sendAndArchive, C::discardDraft, C::attachFile},
                           registry, handler, bar));
  bar->addMenu(formatMenu(registry, handler, bar));
  bar->addMenu(commandMenu(QStringLiteral("View"),
                           {C::toggleSidebar, C::toggleDensity, kSeparator, C::commandPalette, C::shortcutSheet, kSeparator,
                            C::loadImages, C::alwaysLoadImages, kSeparator, C::quickLookAttachment, C::openAttachment,
                            C::saveAttachments, kSeparator, C::hideSummary, C::reportSummary},
                           registry, handler, bar));
  bar->addMenu(commandMenu(QStringLiteral("Go"),
                           {C::goInbox, C::goSnoozed, C::goSent, C::goDrafts, C::goArchive, C::goTrash, kSeparator,
                            C::nextSplit, C::previousSplit, kSeparator, C::goToAccount1, C::goToAccount2, C::goToAccount3,
                            C::goToAccount4, C::goToAccount5, C::goToAccount6, C::goToAccount7, C::goToAccount8,
                            C::goToAccount9},
                           registry, handler, bar));
  bar->addMenu(commandMenu(QStringLiteral("Mailbox"),
                           {C::refresh, kSeparator, C::addAccount, C::signIn, C::adminApproval, C::signOut, C::removeAccount},
                           registry, handler, bar));

  auto* window = commandMenu(QStringLiteral("Window"), {}, registry, handler, bar);
  plainItem(window, QStringLiteral("Minimize"), QKeySequence(Qt::CTRL | Qt::Key_M), [&handler] { handler.minimize(); });
  plainItem(window, QStringLiteral("Close"), QKeySequence(Qt::CTRL | Qt::Key_W), [&handler] { handler.closeWindow(); });
  fill(window, {kSeparator, C::showMainWindow}, registry, handler);
  bar->addMenu(window);

  bar->addMenu(commandMenu(QStringLiteral("Help"), {C::support, kSeparator, C::privacyPolicy, C::termsOfUse}, registry,
                           handler, bar));
  return bar;
}

FallbackRoute fallbackRoute(const bindings::CommandInfo& command) {
  using G = bindings::CommandGroup;
  if (command.group == G::mailbox || command.id == CommandId::checkForUpdates) return FallbackRoute::mailbox;
  if (command.group == G::help) return FallbackRoute::openLink;
  const bool windowFree = command.scope == bindings::CommandScope::shell && !command.needsThreads &&
                          (command.group == G::navigate || command.group == G::find || command.group == G::view ||
                           command.group == G::ai);
  if (command.id == CommandId::compose || windowFree) return FallbackRoute::showAndPerform;
  return FallbackRoute::nothing;
}

bool fallbackEnabled(const bindings::CommandInfo& command, bool hasWindow, bool windowEnables) {
  if (!hasWindow) return false;
  switch (fallbackRoute(command)) {
    case FallbackRoute::mailbox:
      return windowEnables;
    case FallbackRoute::openLink:
      return true;
    case FallbackRoute::showAndPerform:
      return windowEnables;
    case FallbackRoute::nothing:
      return false;
  }
  return false;
}

}  // namespace velmorant::shell

// What the list shows: the current account, its inbox split models, a folder or a label, the
// sidebar, the account header, the split counts and the empty states; switching accounts.
#include <QApplication>
#include <QSplitter>

#include <algorithm>
#include <array>
#include <cctype>

#include <velmorant/models/main_queue.hpp>
#include <velmorant/models/search_controller.hpp>
#include <velmorant/platform/account_choice.hpp>
#include <velmorant/platform/log.hpp>
#include <velmorant/platform/user_defaults.hpp>
#include <velmorant/shell/labels/label_book.hpp>
#include <velmorant/shell/list/list_table_view.hpp>
#include <velmorant/shell/list/list_view_controller.hpp>
#include <velmorant/shell/reader/thread_view_controller.hpp>
#include <velmorant/shell/sidebar/account_header_view.hpp>
#include <velmorant/shell/sidebar/sidebar_view_controller.hpp>
#include <velmorant/shell/sidebar/split_bar.hpp>
#include <velmorant/shell/text/failure_reason.hpp>
#include <velmorant/shell/theme/theme.hpp>

#include "velmorant/window/main_toolbar.hpp"
#include "velmorant/window/main_window_controller.hpp"

namespace velmorant::window {

using bindings::CommandId;
using shell::list::EmptyStateView;
using shell::list::ListViewController;
using shell::sidebar::InboxSplit;
using InboxModels = std::unordered_map<InboxSplit, std::shared_ptr<models::ListModel>>;

namespace {

const std::array<InboxSplit, 6>& allSplits() {
  static const std::array<InboxSplit, 6> splits{
      InboxSplit::all(),
      InboxSplit::split(bindings::Triage::act),
      InboxSplit::split(bindings::Triage::decide),
      InboxSplit::split(bindings::Triage::read),
      InboxSplit::split(bindings::Triage::discard),
      InboxSplit::split(bindings::Triage::unsure),
  };
  return splits;
}

bindings::ViewSpec specFor(std::int64_t account, InboxSplit split) {
  if (split.isAll()) return bindings::ViewSpec{bindings::ViewSpec::Inbox{account}};
  return bindings::ViewSpec{bindings::ViewSpec::Split{account, *split.triage()}};
}

std::shared_ptr<models::MainQueue> mainQueue() {
  static std::shared_ptr<models::MainQueue> queue = models::qtMainQueue();
  return queue;
}

}  // namespace

std::shared_ptr<models::ListModel> MainWindowController::makeModel(const bindings::ViewSpec& spec) {
  if (!core_) return nullptr;
  auto view = core_->openView(spec);
  if (!view) return nullptr;
  return models::ListModel::create(std::make_shared<bindings::CoreMailView>(std::move(*view)), mainQueue());
}

std::expected<std::optional<InboxModels>, bindings::Failure<bindings::CoreError>> MainWindowController::buildInboxModels(
    std::int64_t account) {
  if (!core_) return std::optional<InboxModels>{};
  auto containers = core_->containers(account);
  if (!containers) return std::unexpected(containers.error());
  const bool hasInbox = std::any_of(containers->begin(), containers->end(),
                                    [](const auto& c) { return c.role == bindings::ContainerRole::inbox; });
  if (!hasInbox) return std::optional<InboxModels>{};
  InboxModels models;
  for (const auto& split : allSplits()) {
    auto view = core_->openView(specFor(account, split));
    if (!view) {
      for (auto& [made, model] : models) model->detach();
      return std::unexpected(view.error());
    }
    // The window opens on the whole inbox: the splits behind it read their rows when first shown,
    // their counts (for the split bar) from their views now.
    const auto first = split.isAll() ? models::ListModel::FirstPage::now : models::ListModel::FirstPage::whenAsked;
    models[split] =
        models::ListModel::create(std::make_shared<bindings::CoreMailView>(std::move(*view)), mainQueue(), first);
  }
  return std::optional<InboxModels>(std::move(models));
}

void MainWindowController::installSplitCountRefresh(const std::shared_ptr<models::ListModel>& model) {
  QPointer<MainWindowController> weak(this);
  model->onChange = [weak](const bindings::ViewChange&) {
    if (weak) weak->refreshSplitCounts();
  };
}

void MainWindowController::listModelReplaced(const std::shared_ptr<models::ListModel>& old) {
  if (!old) return;
  for (auto& [split, model] : inboxModels_)
    if (model == old) installSplitCountRefresh(model);
}

void MainWindowController::showSource(const Source& source, bool focusList) {
  restoring_.clear();
  const auto interval = platform::Signposts::interaction().beginInterval(platform::Signposts::Name::SplitSwitch);
  std::shared_ptr<models::ListModel> model;
  if (const auto* split = source.split()) {
    auto found = inboxModels_.find(*split);
    if (found != inboxModels_.end()) model = found->second;
  } else if (const auto* container = source.container()) {
    model = makeModel(bindings::ViewSpec{bindings::ViewSpec::Container{container->id}});
  } else if (const auto* label = source.label()) {
    if (account_) model = makeModel(bindings::ViewSpec{bindings::ViewSpec::Label{*account_, label->id}});
  }
  if (!model) {
    platform::Signposts::interaction().endInterval(interval);
    return;
  }
  if (isThreadOpen_) closeThread();
  endSearch(false);
  if (containerModel_) {
    containerModel_->detach();
    containerModel_.reset();
  }
  source_ = source;
  if (const auto* split = source.split()) {
    list_->setShowsChips(split->isAll());
    list_->setTopBar({ListViewController::TopBar::Kind::splits, {}});
    splitBar_->selected = *split;
    splitBar_->refreshTabs();
    list_->setModel(model);
    setSplitEmptyContent(*split);
  } else if (const auto* label = source.label()) {
    containerModel_ = model;
    list_->setShowsChips(false);
    const QString name = QString::fromStdString(label->name);
    list_->setTopBar({ListViewController::TopBar::Kind::folder, name});
    list_->setEmptyContent(EmptyStateView::FolderEmpty{name});
    list_->setModel(model);
  } else if (const auto* container = source.container()) {
    if (!container->synced && core_) (void)core_->openFolder(container->id);
    containerModel_ = model;
    list_->setShowsChips(false);
    const QString name = Source::folderName(container->name);
    list_->setTopBar({ListViewController::TopBar::Kind::folder, name});
    list_->setEmptyContent(EmptyStateView::FolderEmpty{name});
    list_->setModel(model);
  }
  refreshSidebar();
  refreshSplitCounts();
  if (focusList) list_->focusList();
  displayNow();
  platform::Signposts::interaction().endInterval(interval);
}

// --- Accounts ---------------------------------------------------------------------------------

std::optional<std::string> MainWindowController::accountKey(int position) const {
  static constexpr std::array<CommandId, 9> commands{
      CommandId::goToAccount1, CommandId::goToAccount2, CommandId::goToAccount3,
      CommandId::goToAccount4, CommandId::goToAccount5, CommandId::goToAccount6,
      CommandId::goToAccount7, CommandId::goToAccount8, CommandId::goToAccount9};
  if (position < 0 || position > 8) return std::nullopt;
  return registry_->key(commands[static_cast<std::size_t>(position)]);
}

void MainWindowController::switchAccount(std::int64_t account) {
  if (!core_ || (account_ && *account_ == account)) return;
  auto accounts = core_->accounts();
  if (!accounts) return;
  auto found = std::find_if(accounts->begin(), accounts->end(), [&](const auto& a) { return a.id == account; });
  if (found == accounts->end()) return;
  const auto interval = platform::Signposts::interaction().beginInterval(platform::Signposts::Name::AccountSwitch);
  if (compose_ && (!compose_->closeSignatureEditor(true) || !compose_->closeComposer(true))) {
    platform::Signposts::interaction().endInterval(interval);
    return;
  }
  auto models = buildInboxModels(account);
  if (!models) {
    platform::log("Accounts", platform::LogLevel::error, "switch: {}",
                  {platform::publicArg(bindings::describe(models.error()))});
    showToast(QString::fromStdString(platform::AccountChoice::displayName(*found)) + QStringLiteral(" couldn't be opened"),
              false);
    platform::Signposts::interaction().endInterval(interval);
    return;
  }
  if (options_.defaults) (void)options_.defaults->setInteger(platform::AccountChoice::defaultsKey, account);
  clearAccountState();
  applyAccount(*found, std::move(*models));
  toolbar_->refreshComposeTint();
  update();
  displayNow();
  platform::Signposts::interaction().endInterval(interval);
}

void MainWindowController::clearAccountState() {
  if (compose_) {
    (void)compose_->closeComposer(false);
    if (compose_->signatureEditor() && (!compose_->signatureAccount() || compose_->signatureAccount() == account_))
      (void)compose_->closeSignatureEditor(false);
  }
  if (isThreadOpen_) closeThread();
  endSearch(false);
  if (triagePanel_) closeTriagePanel();
  if (paletteShown_) closePalette();
  const auto& shown = list_->model();
  if (shown && (shown == containerModel_ ||
                std::any_of(inboxModels_.begin(), inboxModels_.end(), [&](const auto& e) { return e.second == shown; })))
    shown->onChange = nullptr;
  for (auto& [split, model] : inboxModels_) model->detach();
  inboxModels_.clear();
  if (containerModel_) {
    containerModel_->detach();
    containerModel_.reset();
  }
  account_.reset();
  source_ = Source::inbox();
  details_.clear();
  bodies_.clear();
  bodyOrder_.clear();
  undoStack_.clear();
  redoStack_.clear();
  lastPrefetch_.clear();
  containers_.clear();
  sidebar_->show({}, {}, std::nullopt);
}

void MainWindowController::applyAccount(const bindings::AccountInfo& info, std::optional<InboxModels> models) {
  mailboxFailed_ = false;
  account_ = info.id;
  shell::Theme::setAccountAccent(info.colour);
  toolbar_->refreshComposeTint();
  refreshAccountHeader();
  if (models) {
    for (auto& [split, model] : *models) installSplitCountRefresh(model);
    inboxModels_ = std::move(*models);
    showSource(Source::inbox(), true);
    return;
  }
  showWaitingContent();
  list_->setTopBar({ListViewController::TopBar::Kind::none, {}});
  list_->clearModel();
  refreshSidebar();
  refreshTitle();
  updateStatusBar();
}

void MainWindowController::loadInitialMailbox() {
  if (!core_ || !inboxModels_.empty()) return;
  auto accounts = core_->accounts();
  if (!accounts) return showMailboxFailure(accounts.error());
  std::optional<std::int64_t> stored;
  if (options_.defaults) stored = options_.defaults->integer(platform::AccountChoice::defaultsKey);
  auto chosen = platform::AccountChoice::pick(*accounts, stored);
  if (!chosen) return showNoAccount();
  auto models = buildInboxModels(chosen->id);
  if (!models) return showMailboxFailure(models.error());
  applyAccount(*chosen, std::move(*models));
}

void MainWindowController::showMailboxFailure(const bindings::Failure<bindings::CoreError>& failure) {
  // The store's own words where it has them (a damaged store says which file, what the user can
  // do and which changes made here are lost), a plain sentence otherwise.
  std::string reason = shell::failureReason(failure, "Window");
  if (!reason.empty()) reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
  if (!reason.ends_with('.')) reason += '.';
  platform::log("Window", platform::LogLevel::error, "mail could not be opened: {}", {platform::privateArg(reason)});
  mailboxFailed_ = true;
  list_->setEmptyContent(EmptyStateView::MailboxFailed{QString::fromStdString(reason)});
  list_->setTopBar({ListViewController::TopBar::Kind::none, {}});
  list_->clearModel();
  updateStatusBar();
}

void MainWindowController::showNoAccount() {
  mailboxFailed_ = false;
  refreshAccountHeader();
  list_->setEmptyContent(EmptyStateView::NoAccount{noAccountText()});
  list_->setTopBar({ListViewController::TopBar::Kind::none, {}});
  list_->clearModel();
  refreshSidebar();
  refreshTitle();
  updateStatusBar();
}

std::optional<QString> MainWindowController::noAccountText() {
  if (!mailbox_ || mailbox_->unavailableReason(CommandId::addAccount)) return std::nullopt;
  const auto* info = registry_->info(CommandId::addAccount);
  const QString title = info ? QString::fromStdString(info->title) : QStringLiteral("Add account…");
  QString key = QStringLiteral("Ctrl+K");
  if (auto palette = registry_->key(CommandId::commandPalette)) key = QString::fromStdString(*palette);
  return QStringLiteral("Choose where your mail lives and a colour for it, then sign in on your provider's own page. ") +
         QStringLiteral("It's also in Mailbox ▸ ") + title + QStringLiteral(", or press ") + key +
         QStringLiteral(" and type “add account”");
}

// A sidebar the person has not dragged widens, up to its widest, for the account header to show
// whole, in a window wider than 1000 by half of what it has over that (the header was cut even in
// a window of 1600, the sidebar at its first 240); in a narrower window it goes back to its first
// width, so that the list and the reader keep their room.
void MainWindowController::fitSidebarToHeader() {
  auto* header = sidebar_->header();
  if (sidebarDragged_ || header->isHidden() || sidebarCollapsed() || header->width() <= 0) return;
  const int sidebar = splitter_->sizes().value(0);
  const int first = kSidebarMin + 24;
  const int widest = std::clamp(first + (width() - 1000) / 2, first, kSidebarMax);
  const int wanted = std::clamp(sidebar + header->wantedWidth() - header->width(), first, widest);
  if (wanted == sidebar) return;
  const int total = splitter_->sizes().value(0) + splitter_->sizes().value(1);
  splitter_->setSizes({wanted, total - wanted});
}

void MainWindowController::refreshAccountHeader() {
  auto* header = sidebar_->header();
  if (!core_) {
    header->show(std::nullopt, {});
    if (onAccountsChanged) onAccountsChanged();
    return;
  }
  auto accounts = core_->accounts();
  if (!accounts) {
    header->show(std::nullopt, {});
    if (onAccountsChanged) onAccountsChanged();
    return;
  }
  std::map<std::int64_t, bindings::SyncState> states;
  if (syncStatus_)
    for (const auto& status : syncStatus_->accounts) states[status.account] = status.state;
  static constexpr std::array<CommandId, 9> goTo{
      CommandId::goToAccount1, CommandId::goToAccount2, CommandId::goToAccount3,
      CommandId::goToAccount4, CommandId::goToAccount5, CommandId::goToAccount6,
      CommandId::goToAccount7, CommandId::goToAccount8, CommandId::goToAccount9};
  std::vector<shell::sidebar::AccountHeaderView::Entry> entries;
  std::optional<shell::sidebar::AccountHeaderView::Entry> current;
  std::optional<bindings::AccountColour> currentColour;
  for (std::size_t i = 0; i < accounts->size(); ++i) {
    const auto& account = (*accounts)[i];
    shell::sidebar::AccountHeaderView::Entry entry;
    entry.id = account.id;
    entry.name = platform::AccountChoice::displayName(account);
    entry.detail = account.label ? account.providerName + " · " + account.email : account.providerName;
    entry.colour = account.colour;
    if (auto state = states.find(account.id); state != states.end()) {
      const auto& value = state->second.value;
      if (std::holds_alternative<bindings::SyncState::AuthRequired>(value))
        entry.attention = "Needs sign-in";
      else if (std::holds_alternative<bindings::SyncState::AdminConsentPending>(value))
        entry.attention = "Waiting for admin approval";
      else if (std::holds_alternative<bindings::SyncState::SignedOut>(value))
        entry.attention = "Signed out";
      else if (std::holds_alternative<bindings::SyncState::Unavailable>(value))
        entry.attention = "Not syncing";
    }
    if (i < goTo.size()) entry.key = registry_->menuChord(goTo[i]);
    if (account_ && account.id == *account_) {
      current = entry;
      currentColour = account.colour;
    }
    entries.push_back(std::move(entry));
  }
  header->show(current, entries);
  fitSidebarToHeader();
  if (currentColour && *currentColour != shell::Theme::accountAccent()) {
    shell::Theme::setAccountAccent(*currentColour);
    update();
    toolbar_->refreshComposeTint();
  }
  if (onAccountsChanged) onAccountsChanged();
}

const std::vector<bindings::ContainerInfo>& MainWindowController::sidebarContainers() const { return containers_; }

void MainWindowController::refreshSidebar() {
  if (!core_ || !account_) return;
  auto containers = core_->containers(*account_);
  if (!containers) return;
  auto labels = core_->sidebarLabels(*account_);
  if (labels) sidebarLabels_ = std::make_pair(*account_, *labels);
  std::vector<bindings::SidebarLabel> shown;
  if (sidebarLabels_ && sidebarLabels_->first == *account_) shown = sidebarLabels_->second;
  std::optional<shell::sidebar::SidebarViewController::Selection> selection;
  using Selection = shell::sidebar::SidebarViewController::Selection;
  if (source_.split()) {
    for (const auto& container : *containers)
      if (container.role == bindings::ContainerRole::inbox) {
        selection = Selection::folder(container.id);
        break;
      }
  } else if (const auto* container = source_.container()) {
    selection = Selection::folder(container->id);
  } else if (const auto* label = source_.label()) {
    selection = Selection::label(label->id);
  }
  containers_ = *containers;
  sidebar_->show(*containers, shown, selection);
  if (dockBadge_) dockBadge_->update(*account_, *containers);
  syncShownContainer(*containers);
  if (labels) syncShownLabel(shown);
}

void MainWindowController::syncShownContainer(const std::vector<bindings::ContainerInfo>& containers) {
  const auto* shown = source_.container();
  if (!shown) return;
  auto fresh = std::find_if(containers.begin(), containers.end(), [&](const auto& c) { return c.id == shown->id; });
  if (fresh == containers.end() || *fresh == *shown) return;
  const QString oldName = Source::folderName(shown->name);
  const QString newName = Source::folderName(fresh->name);
  source_ = Source{*fresh};
  if (oldName != newName && !search_) {
    list_->setTopBar({ListViewController::TopBar::Kind::folder, newName});
    list_->setEmptyContent(EmptyStateView::FolderEmpty{newName});
    refreshTitle();
  }
}

void MainWindowController::syncShownLabel(const std::vector<bindings::SidebarLabel>& labels) {
  const auto* shown = source_.label();
  if (!shown) return;
  auto fresh = std::find_if(labels.begin(), labels.end(), [&](const auto& l) { return l.id == shown->id; });
  if (fresh == labels.end()) {
    showSource(Source::inbox(), false);
    return;
  }
  if (*fresh == *shown) return;
  const bool renamed = fresh->name != shown->name;
  source_ = Source{*fresh};
  if (renamed && !search_) {
    const QString name = QString::fromStdString(fresh->name);
    list_->setTopBar({ListViewController::TopBar::Kind::folder, name});
    list_->setEmptyContent(EmptyStateView::FolderEmpty{name});
    refreshTitle();
  }
}

std::int64_t MainWindowController::splitRowCount(InboxSplit split) const {
  auto found = inboxModels_.find(split);
  return found == inboxModels_.end() ? 0 : found->second->count();
}

void MainWindowController::setSplitEmptyContent(InboxSplit split) {
  if (split.isAll()) {
    list_->setEmptyContent(EmptyStateView::InboxZero{cleared_});
    return;
  }
  const auto& cycle = InboxSplit::cycle();
  std::size_t at = 0;
  for (std::size_t i = 0; i < cycle.size(); ++i)
    if (cycle[i] == split) at = i;
  std::optional<QString> next;
  std::int64_t waiting = 0;
  for (std::size_t step = 1; step < cycle.size(); ++step) {
    const auto candidate = cycle[(at + step) % cycle.size()];
    if (splitRowCount(candidate) > 0) {
      next = QString::fromStdString(candidate.title());
      waiting = splitRowCount(candidate);
      break;
    }
  }
  list_->setEmptyContent(EmptyStateView::SplitClear{QString::fromStdString(split.title()), next, waiting});
}

void MainWindowController::refreshSplitCounts() {
  bool changed = false;
  for (const auto& [split, model] : inboxModels_) {
    const int count = static_cast<int>(model->count());
    auto found = splitBar_->counts.find(split);
    if (found == splitBar_->counts.end() || found->second != count) {
      splitBar_->counts[split] = count;
      changed = true;
    }
  }
  if (changed) splitBar_->refreshTabs();
  if (const auto* split = source_.split(); split) {
    auto found = inboxModels_.find(*split);
    if (found != inboxModels_.end() && list_->model() == found->second && found->second->count() == 0)
      setSplitEmptyContent(*split);
  }
  refreshSidebar();
  refreshTitle();
  updateStatusBar();
}

// --- Reports of the core -------------------------------------------------------------------------

void MainWindowController::syncStatusChanged(const bindings::SyncStatus& status) {
  syncStatus_ = status;
  if (std::holds_alternative<bindings::SyncState::NoAccount>(status.state.value) && account_) {
    if (compose_) (void)compose_->closeSignatureEditor(false);
    clearAccountState();
    showNoAccount();
    refreshAccountHeader();
    updateStatusBar();
    return;
  }
  if (inboxModels_.empty()) loadInitialMailbox();
  refreshAccountHeader();
  updateStatusBar();
}

void MainWindowController::accountChanged(std::int64_t account) {
  std::optional<std::vector<bindings::AccountInfo>> accounts;
  if (core_)
    if (auto read = core_->accounts()) accounts = std::move(*read);
  auto listed = [&](std::int64_t id) {
    return accounts && std::any_of(accounts->begin(), accounts->end(), [&](const auto& a) { return a.id == id; });
  };
  if (accounts && compose_ && compose_->signatureEditor() && compose_->signatureAccount() &&
      !listed(*compose_->signatureAccount()))
    (void)compose_->closeSignatureEditor(false);
  const bool removedShown = account_ && *account_ == account && accounts && !listed(account);
  if (removedShown) {
    currentAccountRemoved();
  } else {
    if (!inboxModels_.empty()) {
      if (account_ && *account_ == account) refreshSidebar();
      refreshAccountHeader();
    } else {
      loadInitialMailbox();
    }
  }
  // With the accounts unreadable, the account counts as still there.
  if (accounts && !listed(account)) {
    if (dockBadge_) dockBadge_->forget(account);
    return;
  }
  if (core_ && (!account_ || *account_ != account) && dockBadge_)
    if (auto containers = core_->containers(account)) dockBadge_->update(account, *containers);
}

void MainWindowController::currentAccountRemoved() {
  if (!core_) return;
  auto accounts = core_->accounts();
  if (!accounts) return;
  if (options_.defaults) (void)options_.defaults->remove(platform::AccountChoice::defaultsKey);
  if (accounts->empty()) {
    if (compose_) (void)compose_->closeSignatureEditor(false);
    clearAccountState();
    showNoAccount();
    return;
  }
  clearAccountState();
  loadInitialMailbox();
  update();
  toolbar_->refreshComposeTint();
}

void MainWindowController::labelsChanged(std::int64_t account) {
  labelBook().byAccount.erase(account);
  if (onLabelsChanged) onLabelsChanged();
  if (account_ && *account_ == account) refreshSidebar();
  list_->redrawVisibleRows();
  if (isThreadOpen_ && openThreadLabels_ && openThreadLabels_->first == account)
    setOpenThreadLabels(openThreadLabels_->second, account);
}

void MainWindowController::attachmentStateChanged(std::int64_t attachment, const bindings::AttachmentState& state) {
  if (auto* actions = attachmentActionsIfReady()) actions->attachmentChanged(attachment, state);
  if (std::holds_alternative<bindings::AttachmentState::Local>(state.value) && threadPane_ && threadPane_->current())
    threadPane_->current()->retryInlineImages();
}

}  // namespace velmorant::window

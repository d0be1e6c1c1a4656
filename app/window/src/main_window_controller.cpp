// The window's construction, layout and wiring, the toast, the composer's window services and the
// window's own events.
#include "velmorant/window/main_window_controller.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStackedLayout>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QScreen>
#include <QWindow>

#include <velmorant/models/attachment_actions.hpp>
#include <velmorant/models/search_controller.hpp>
#include <velmorant/platform/log.hpp>
#include <velmorant/platform/sync_lifecycle.hpp>
#include <velmorant/platform/user_defaults.hpp>
#include <velmorant/render/cid_resolver.hpp>
#include <velmorant/shell/compose/pasted_pictures.hpp>
#include <velmorant/shell/compose/recipient_suggestions.hpp>
#include <velmorant/shell/labels/label_book.hpp>
#include <velmorant/shell/labels/thread_labels_view.hpp>
#include <velmorant/shell/links/link_route.hpp>
#include <velmorant/shell/list/list_table_view.hpp>
#include <velmorant/shell/list/list_view_controller.hpp>
#include <velmorant/shell/session/mailto.hpp>
#include <velmorant/shell/session/mailto_draft.hpp>
#include <velmorant/shell/palette/status_bar_view.hpp>
#include <velmorant/shell/palette/toast_view.hpp>
#include <velmorant/shell/reader/surfaces.hpp>
#include <velmorant/shell/reader/thread_view_controller.hpp>
#include <velmorant/shell/sidebar/account_header_view.hpp>
#include <velmorant/shell/sidebar/search_bar.hpp>
#include <velmorant/shell/sidebar/sidebar_view_controller.hpp>
#include <velmorant/shell/sidebar/split_bar.hpp>
#include <velmorant/shell/text/failure_reason.hpp>
#include <velmorant/shell/theme/theme.hpp>

#include "velmorant/window/attachment_preview.hpp"
#include "velmorant/window/attachment_system.hpp"
#include "velmorant/window/main_toolbar.hpp"
#include "velmorant/window/sign_in_banner.hpp"
#include "velmorant/window/sync_bridge.hpp"

namespace velmorant::window {

using bindings::CommandId;
using shell::sidebar::InboxSplit;

// Two sources are equal when they hold the same kind of value and that value matches. The index
// test comes first because each later line dereferences b's pointer on the strength of a's alone.
bool operator==(const MainWindowController::Source& a, const MainWindowController::Source& b) {
  if (a.value.index() != b.value.index()) return false;
  if (const auto* split = a.split()) return *split == *b.split();
  if (const auto* container = a.container()) return *container == *b.container();
  // Neither a split nor a container, so both sides are taken to hold a label and the pointers are
  // used without a test; a further kind of source would need its own branch above. A label that
  // was renamed or recoloured differs from its older copy even though the id is the same.
  const auto* left = a.label();
  const auto* right = b.label();
  return left->id == right->id && left->name == right->name && left->colour == right->colour;
}

QString MainWindowController::Source::folderName(const std::string& name) {
  return name.empty() ? QStringLiteral("Folder") : QString::fromStdString(name);
}

// Containers go through folderName, so a nameless one reads "Folder". An inbox split gets an empty
// string here, so a caller that shows inbox text has to find it elsewhere.
QString MainWindowController::Source::name() const {
  if (const auto* shown = container()) return folderName(shown->name);
  if (const auto* shown = label()) return QString::fromStdString(shown->name);
  return {};
}

// Either argument may be absent: without a core the window is still built whole, and the steps
// that need one test core_ first. The order matters: the toolbar exists before buildLayout,
// because wireViews hangs callbacks on it, and the list exists before an error is put into it.
MainWindowController::MainWindowController(std::optional<bindings::Core> core, std::optional<std::string> error,
                                           Options options)
    : QMainWindow(nullptr),
      core_(std::move(core)),
      registry_(std::make_shared<const shell::CommandRegistry>(shell::CommandRegistry::fromCore())),
      options_(std::move(options)) {
  setObjectName(QStringLiteral("MainWindow"));
  setWindowTitle(QStringLiteral("Velmorant"));
  titleText_ = QStringLiteral("Velmorant");
  // Closing leaves the object alive, so closeEvent has to undo the window's hooks itself and
  // cannot leave that to the destructor.
  setAttribute(Qt::WA_DeleteOnClose, false);

  toolbar_ = new MainToolbar(registry_, this);
  addToolBar(Qt::TopToolBarArea, toolbar_);
  setUnifiedTitleAndToolBarOnMac(true);
  setMinimumSize(kMinWidth, kMinHeight);
  resize(kWidth, kHeight);

  // With no core this leaves compose_ null, which is why the other methods test compose_ before
  // using it.
  makeComposeFlow();

  buildLayout();
  auto* menus = shell::MainMenu::build(*registry_, *this, this);
  setMenuBar(menus);
  // Runs after the layout and the size limits are set, since the placement it works out uses
  // minimumSize().
  restoreGeometryFromDefaults();

  // Why the core did not start is the platform's own text (a path and the system's error): it
  // goes to the log, and the list says what happened and what to do.
  if (error) {
    platform::log("Window", platform::LogLevel::error, "the core did not start: {}", {platform::publicArg(*error)});
    list_->setEmptyContent(
        shell::list::EmptyStateView::MailboxFailed{QString::fromUtf8(shell::kCoreNotStartedReason)});
  }

  // One application filter sees the window's key presses before any widget or shortcut.
  qApp->installEventFilter(this);
  // Remembers that the filter is in place, so that whichever of closeEvent and the destructor
  // comes first removes it and the other skips the step.
  keyFilterInstalled_ = true;

  QPointer<MainWindowController> weak(this);
  connect(&shell::Theme::notifier(), &shell::ThemeSignals::densityChanged, this, [weak] {
    if (!weak) return;
    weak->list_->setModel(weak->list_->model());
  });
  connect(&shell::Theme::notifier(), &shell::ThemeSignals::accentChanged, this, [weak] {
    if (weak) weak->toolbar_->refreshComposeTint();
  });
}

// The callers into the window are cut off first (key filter, search, models, core observers), and
// only then are the things they would touch destroyed. The order has to be spelled out here
// because Qt deletes the remaining child widgets in the base destructor, after this class's
// members are already gone.
MainWindowController::~MainWindowController() {
  if (keyFilterInstalled_) qApp->removeEventFilter(this);
  if (search_) search_->end();
  for (auto& [split, model] : inboxModels_) model->detach();
  if (containerModel_) containerModel_->detach();
  // syncBridge_ is set only by attachSync, so without it no observer was registered by this window
  // and there is nothing to clear.
  if (core_ && syncBridge_) {
    (void)core_->setSyncObserver(nullptr);
    (void)core_->setBodyObserver(nullptr);
  }
  // The flow holds a reference to this window and its composer may be docked in the thread pane,
  // so it goes before the pane does.
  compose_.reset();
  // The thread pane gives its borrowed web views back to the pool as it goes, so it goes while
  // the pool still lives (child widgets would otherwise outlast the pool, a member).
  delete threadPane_;
  // Methods such as focusMain and placeToast's neighbours test this pointer, so it must not keep
  // pointing at the deleted pane.
  threadPane_ = nullptr;
  threadLabels_ = nullptr;  // a child of the pane's meta line
}

// The widgets are made without a parent and get one when a layout or the splitter takes them in.
// wireViews comes near the end because it needs the sidebar, list and split bar; the saved sidebar
// state comes last because it acts on the finished splitter.
void MainWindowController::buildLayout() {
  sidebar_ = new shell::sidebar::SidebarViewController;
  list_ = new shell::list::ListViewController;
  splitBar_ = new shell::sidebar::SplitBar;
  list_->setSplitBar(splitBar_);
  searchBar_ = new shell::sidebar::SearchBar;
  list_->setSearchBar(searchBar_);

  container_ = new QWidget;
  auto* column = new QVBoxLayout(container_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  signInBanner_ = new SignInBanner;
  // Holds a stack whose pages share this space: the list from the start, and the thread pane once
  // threadPane() builds it.
  content_ = new shell::reader::SurfaceView(shell::Theme::surfaceList());
  auto* stack = new QStackedLayout(content_);
  stack->setContentsMargins(0, 0, 0, 0);
  status_ = new shell::StatusBarView;
  status_->setFixedHeight(shell::StatusBarView::kHeight);
  column->addWidget(signInBanner_);
  // The stretch factor of 1 gives the content the height that the banner and the status bar leave
  // over.
  column->addWidget(content_, 1);
  column->addWidget(status_);

  QPointer<MainWindowController> weak(this);
  signInBanner_->onSignIn = [weak] {
    if (weak) weak->perform(CommandId::signIn);
  };
  status_->setOnActivate(nullptr);

  showInContent(list_);

  splitter_ = new QSplitter(Qt::Horizontal);
  splitter_->setObjectName(QStringLiteral("MainSplitter"));
  splitter_->setChildrenCollapsible(false);
  splitter_->setHandleWidth(1);
  sidebar_->setMinimumWidth(kSidebarMin);
  sidebar_->setMaximumWidth(kSidebarMax);
  splitter_->addWidget(sidebar_);
  splitter_->addWidget(container_);
  // An exception to the blanket rule above: the sidebar can be dragged shut, the content beside it
  // cannot.
  splitter_->setCollapsible(0, true);
  splitter_->setCollapsible(1, false);
  splitter_->setStretchFactor(0, 0);
  // Extra width goes to the content when the window grows, and the sidebar keeps the width it had.
  splitter_->setStretchFactor(1, 1);
  // The two widths add up to kWidth: the 24 added to the sidebar's minimum is taken off the
  // content.
  splitter_->setSizes({kSidebarMin + 24, kWidth - kSidebarMin - 24});
  connect(splitter_, &QSplitter::splitterMoved, this, [weak] {
    // Noted before the settings are tested, so a drag counts even when the window runs without
    // stored defaults.
    if (weak) weak->sidebarDragged_ = true;
    if (!weak || !weak->options_.defaults) return;
    // A drag moves the splitter many times a second: the settings file is written only when the
    // sidebar is shown or hidden.
    const bool hidden = weak->sidebarCollapsed();
    // A missing key reads as "shown". A first drag that leaves the sidebar open therefore writes
    // nothing, and a later one writes only when it crosses between open and shut.
    if (weak->options_.defaults->boolean(kSidebarHiddenKey).value_or(false) == hidden) return;
    (void)weak->options_.defaults->setBoolean(kSidebarHiddenKey, hidden);
  });
  // The overlays (palette, sheets, panels) are children of the central area beside the splitter,
  // never panes of it.
  central_ = new QWidget;
  auto* centralLayout = new QVBoxLayout(central_);
  centralLayout->setContentsMargins(0, 0, 0, 0);
  centralLayout->setSpacing(0);
  centralLayout->addWidget(splitter_);
  setCentralWidget(central_);

  wireViews();

  // The layout already starts with the sidebar shown, so only a stored true needs any action.
  if (options_.defaults && options_.defaults->boolean(kSidebarHiddenKey).value_or(false)) setSidebarCollapsed(true);
}

// There are two ways to be collapsed: hidden as a widget by setSidebarCollapsed, or dragged to
// zero width while still counted as visible. value(0) also gives 0 when the splitter has no sizes.
bool MainWindowController::sidebarCollapsed() const { return sidebar_->isHidden() || splitter_->sizes().value(0) == 0; }

void MainWindowController::setSidebarCollapsed(bool collapsed) {
  sidebar_->setVisible(!collapsed);
  if (options_.defaults) (void)options_.defaults->setBoolean(kSidebarHiddenKey, collapsed);
}

// The callbacks live in child views and capture a QPointer, not this, so one that fires once the
// window is gone does nothing or returns a neutral value such as 0 or false.
void MainWindowController::wireViews() {
  QPointer<MainWindowController> weak(this);
  sidebar_->onSelect = [weak](const bindings::ContainerInfo& container, bool keyboard) {
    if (!weak) return;
    // The inbox's own row becomes the inbox source and not a container source. The two are
    // different kinds to operator==, so passing the container through would make the same inbox
    // compare unequal to itself.
    if (container.role == bindings::ContainerRole::inbox)
      weak->showSource(Source::inbox(), !keyboard);
    else
      weak->showSource(Source{container}, !keyboard);
  };
  sidebar_->onSelectLabel = [weak](const bindings::SidebarLabel& label, bool keyboard) {
    if (weak) weak->showSource(Source{label}, !keyboard);
  };
  auto* header = sidebar_->header();
  header->onSelect = [weak](std::int64_t account) {
    if (weak) weak->switchAccount(account);
  };
  header->onAddAccount = [weak] {
    if (weak) weak->perform(CommandId::addAccount);
  };
  header->onSettings = [weak] {
    if (weak) weak->perform(CommandId::settings);
  };
  // Asked for per account, including accounts not on show, so it reads the count from the core and
  // not from the list's model.
  header->unreadCount = [weak](std::int64_t account) { return weak ? weak->inboxUnreadCount(account) : 0; };
  list_->emptyView()->onAddAccount = [weak] {
    if (weak) weak->perform(CommandId::addAccount);
  };
  list_->emptyView()->onRetry = [weak] {
    if (weak) weak->perform(CommandId::refresh);
  };

  // Toolbar buttons take the route through toolbarCommand, which closes open overlays first; the
  // other callbacks here call perform directly.
  toolbar_->onCommand = [weak](CommandId command) {
    if (weak) weak->toolbarCommand(command);
  };
  toolbar_->onSearchText = [weak](const QString& text) {
    if (weak) weak->searchTextChanged(text);
  };
  toolbar_->onSearchKey = [weak](const MainToolbar::SearchKey& key) { return weak && weak->handleSearchKey(key); };
  splitBar_->onSelect = [weak](InboxSplit split) {
    if (weak) weak->showSource(Source::inbox(split), true);
  };
  list_->onDragBegan = [weak] {
    if (weak) weak->prepareDrag();
  };
  // Uses the same dropDestination as onDrop, so a row that accepts the hover and a row that
  // accepts the drop are decided by one rule.
  sidebar_->canDrop = [weak](const shell::sidebar::SidebarViewController::Row& row) {
    return weak && weak->dropDestination(row).has_value();
  };
  sidebar_->onDrop = [weak](const shell::list::ThreadDrag::Payload& payload,
                            const shell::sidebar::SidebarViewController::Row& row) {
    // The dragged threads belong to the account they were picked up in. If another account has
    // been switched to since, the drop is refused and nothing is moved.
    if (!weak || !weak->account_ || *weak->account_ != payload.account) return false;
    // Worked out again at the moment of the drop, because the answer given to canDrop was not
    // kept.
    auto destination = weak->dropDestination(row);
    if (!destination) return false;
    (void)weak->runThreadCommand(CommandId::moveToFolder, payload.threads, true, false, weak->dragFolder_, destination,
                                 weak->dragLabel_);
    // True means the drop was taken; the outcome of the move itself is discarded above and does
    // not reach the sidebar.
    return true;
  };
  list_->onActivate = [weak](int row) {
    if (weak) weak->openThread(row);
  };
  list_->onListChanged = [weak] {
    if (weak) weak->listDidChange();
  };
  list_->onReplaced = [weak](std::shared_ptr<models::ListModel> old) {
    if (weak) weak->listModelReplaced(old);
  };
  std::vector<shell::list::SelectionBar::Hint> hints;
  for (const auto& hint : registry_->selectionHints())
    hints.push_back({QString::fromStdString(hint.key), QString::fromStdString(hint.label)});
  list_->setSelectionHints(std::move(hints));
  // The command may have no key bound, and the list is then told so explicitly instead of keeping
  // an earlier one.
  if (auto key = registry_->key(CommandId::selectAllInView))
    list_->setSelectAllKey(QString::fromStdString(*key));
  else
    list_->setSelectAllKey(std::nullopt);
  list_->onSelectAllInView = [weak] {
    if (weak) weak->perform(CommandId::selectAllInView);
  };
  list_->onClearSelection = [weak] {
    if (weak) weak->clearChecks();
  };
  // The reader is built when a thread first opens (or a composer first docks): the first frame
  // shows the list, and the pane was a good part of the window's construction.
}

// A view joins the stack the first time it is shown and is only brought forward after that, so
// repeated calls are harmless. The cast relies on buildLayout having given content_ a
// QStackedLayout.
void MainWindowController::showInContent(QWidget* view) {
  auto* stack = static_cast<QStackedLayout*>(content_->layout());
  if (stack->indexOf(view) < 0) stack->addWidget(view);
  stack->setCurrentWidget(view);
}

// Builds the pane on first use, so calling this has a cost and a side effect. Code that only wants
// to act on an existing pane tests threadPane_ instead, as undock and focusMain do.
shell::reader::ThreadViewController* MainWindowController::threadPane() {
  if (threadPane_) return threadPane_;
  auto* pane = new shell::reader::ThreadViewController(*registry_);
  // May well be null at this point; the pane then asks through loadPool, which makes the pool on
  // demand.
  pane->setPool(pool_.get());
  QPointer<MainWindowController> weak(this);
  pane->loadPool = [weak]() -> std::expected<render::MailViewPool*, QString> {
    // A null pool with no error means there is none to be had; the error side is kept for a pool
    // that could not be made.
    if (!weak) return nullptr;
    auto pool = weak->ensurePool();
    if (!pool) return std::unexpected(pool.error());
    return pool->get();
  };
  pane->onCommand = [weak](CommandId command) {
    if (weak) weak->perform(command);
  };
  pane->onSummaryCommand = [weak](CommandId command) {
    if (weak) weak->perform(command);
  };
  pane->bodyFor = [weak](std::int64_t message) -> std::optional<bindings::BodyResult> {
    return weak ? weak->bodyFor(message) : std::nullopt;
  };
  pane->remoteBodyFor = [weak](std::int64_t message) -> std::optional<bindings::BodyResult> {
    return weak ? weak->remoteBodyFor(message) : std::nullopt;
  };
  // A body's inline images (its cid: parts) come from the store, whatever the remote images gate
  // says: they travelled in the message itself.
  pane->imagesFor = [weak](std::int64_t message) -> std::shared_ptr<render::CidResolver> {
    if (!weak || !weak->core_) return nullptr;
    return std::make_shared<render::CoreInlineImages>(*weak->core_, message);
  };
  pane->imagesDecision = [weak](std::int64_t message) {
    // Without a core, and likewise when reading the decision fails below, the answer falls back to
    // asking the user, so a failure does not count as permission to load remote images.
    if (!weak || !weak->core_) return bindings::ImageDecision::ask;
    auto decision = weak->core_->remoteImages(message);
    return decision ? *decision : bindings::ImageDecision::ask;
  };
  pane->onTrustSender = [weak](std::int64_t message) -> std::optional<QString> {
    if (!weak || !weak->core_) return std::nullopt;
    auto text = weak->core_->trustImagesFrom(message);
    // A failed call gives the pane no text and is not reported here.
    if (!text) return std::nullopt;
    return QString::fromStdString(*text);
  };
  pane->onImagesNote = [weak](const QString& text) {
    if (weak) weak->showToast(text, false);
  };
  pane->onBodyShown = [weak] {
    if (weak) weak->threadShown();
  };
  // Web pages go to the browser, mailto: links to a new message of ours, and nothing else
  // anywhere: a file:, smb: or another program's link in hostile mail never reaches the desktop.
  pane->onLink = [weak](const QUrl& url) {
    if (weak) weak->openLink(url);
  };
  pane->onAttachmentPreview = [weak](std::int64_t attachment) {
    if (weak) weak->runAttachmentCommand(CommandId::quickLookAttachment, attachment);
  };
  pane->onAttachmentCommand = [weak](CommandId command, std::int64_t attachment) {
    if (weak) weak->runAttachmentCommand(command, attachment);
  };
  // The command itself is ignored: whatever the pane sends through this callback discards the
  // given draft.
  pane->onDraftCommand = [weak](CommandId, std::int64_t draft) {
    if (weak && weak->compose_) weak->compose_->discardDraft(draft);
  };
  threadLabels_ = new shell::labels::ThreadLabelsView;
  threadLabels_->onClick = [weak] {
    if (weak) weak->perform(CommandId::labelPicker);
  };
  auto* holder = pane->meta()->labelChips();
  // A widget can have only one layout, so one is made only when the holder has none yet.
  if (!holder->layout()) {
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  holder->layout()->addWidget(threadLabels_);
  // Set after the wiring is complete, and the pane is then added to the stack without being made
  // current. The list, already in the stack, stays on screen until showInContent brings the pane
  // forward.
  threadPane_ = pane;
  static_cast<QStackedLayout*>(content_->layout())->addWidget(pane);
  return pane;
}

void MainWindowController::openLink(const QUrl& url) {
  switch (shell::linkRoute(url)) {
    case shell::LinkRoute::browser:
      QDesktopServices::openUrl(url);
      break;
    case shell::LinkRoute::composer:
      // FullyEncoded passes the link on with its percent escapes (a space in the subject stays
      // %20), leaving the decoding to the mailto parser. A failure comes back as text fit for the
      // user and is shown as a toast.
      if (auto opened = openMailto(url.toString(QUrl::FullyEncoded).toStdString()); !opened)
        showToast(QString::fromStdString(opened.error()), false);
      break;
    case shell::LinkRoute::ignored:
      break;
  }
}

// Each check returns its own message and stops there, so the composer opens only when the link
// parses, the core and compose flow exist, an account is chosen and the draft was made.
std::expected<void, std::string> MainWindowController::openMailto(const std::string& link) {
  auto parsed = shell::parseMailto(link);
  if (!parsed) return std::unexpected(parsed.error());
  if (!core_ || !compose_) return std::unexpected(std::string(shell::kMailNotOpenedToast));
  if (!account_) return std::unexpected(std::string("Add an account to write mail"));
  auto draft = shell::draftFromLink(*core_, *account_, *parsed);
  if (!draft) return std::unexpected("Couldn't open the message: " + draft.error());
  compose_->presentComposer(*draft, false);
  return {};
}

// Called once by the constructor and again by setPool. The assignment at the end destroys the
// previous flow, so a caller must first make sure that no composer or signature editor is open in
// it.
void MainWindowController::makeComposeFlow() {
  if (!core_) return;
  shell::ComposerServices services;
  services.timers = options_.timers;
  services.contacts = std::make_shared<shell::CoreContactSource>(*core_);
  services.pictures = std::make_shared<shell::PastedPictures>(shell::PastedPictures::standard());
  services.registry = registry_;
  // A copy of the pointer as it stands now, often still null. A flow made before the pool existed
  // gets it through loadPool.
  services.pool = pool_;
  QPointer<MainWindowController> weak(this);
  services.loadPool = [weak]() -> PoolResult {
    if (!weak) return nullptr;
    return weak->ensurePool();
  };
  compose_ = std::make_unique<shell::ComposeFlow>(std::make_shared<shell::ComposeFlowCore>(*core_), *this, services);
}

// Returns the pool, making it on first need. With no makePool set the result is a null pool and
// not an error. When making it fails, pool_ stays null, so the next call tries again.
MainWindowController::PoolResult MainWindowController::ensurePool() {
  if (pool_ || !makePool) return pool_;
  auto made = makePool();
  if (!made) return made;
  // Goes through setPool, not a plain assignment, so that an existing pane and the compose flow
  // learn of the pool too.
  setPool(std::move(*made));
  return pool_;
}

void MainWindowController::setPool(std::shared_ptr<render::MailViewPool> pool) {
  // Stored before makeComposeFlow runs below, since that method copies pool_ into the new flow's
  // services.
  pool_ = std::move(pool);
  if (threadPane_) threadPane_->setPool(pool_.get());
  // Composers quote their original in a view of the pool: the flow is made again with it while
  // nothing is being written (a composer open meanwhile asks the window for it).
  if (compose_ && !compose_->composer() && !compose_->signatureEditor()) makeComposeFlow();
}

// The badge is held as a plain pointer that the destructor does not delete, so it has to stay
// alive for as long as it is set. shownTitle_ is cleared before the refresh so that no earlier
// title is left recorded as shown to the new badge.
void MainWindowController::setDockBadge(shell::DockBadge* badge) {
  dockBadge_ = badge;
  shownTitle_.reset();
  refreshTitle();
}

// Without a core there is no mailbox to load: the top bar and the model are cleared, and the list
// is left with its empty view, where the constructor put the reason for a failed start.
void MainWindowController::start() {
  if (core_) {
    loadInitialMailbox();
    return;
  }
  list_->setTopBar({shell::list::ListViewController::TopBar::Kind::none, {}});
  list_->clearModel();
  updateStatusBar();
}

void MainWindowController::showAndActivate() {
  show();
  // show() alone leaves a minimized window minimized, so it is restored before being raised and
  // given focus.
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

// The lifecycle may be null; the observers are attached all the same. The first failure is logged
// and ends the method, so when the sync observer is refused, the body observer is not set and the
// status is not read.
void MainWindowController::attachSync(platform::SyncLifecycle* lifecycle) {
  if (!core_) return;
  syncLifecycle_ = lifecycle;
  QPointer<MainWindowController> weak(this);
  if (lifecycle)
    lifecycle->onChange = [weak] {
      if (weak) weak->updateStatusBar();
    };
  // Stored in the member before it is registered, because closeEvent and the destructor use it to
  // tell whether observers need clearing.
  syncBridge_ = std::make_shared<SyncBridge>(this);
  auto fail = [](const bindings::Failure<bindings::CoreError>& failure) {
    platform::log("Sync", platform::LogLevel::error, "sync observer: {}", {platform::publicArg(bindings::describe(failure))});
  };
  if (auto set = core_->setSyncObserver(syncBridge_); !set) return fail(set.error());
  if (auto set = core_->setBodyObserver(syncBridge_); !set) return fail(set.error());
  // Read after the observers are in place: a change that happens in between is then reported by
  // the observer, whereas reading first would leave a gap in which it could be missed.
  auto status = core_->syncStatus();
  if (!status) return fail(status.error());
  syncStatusChanged(*status);
}

// Asks the core anew on each call and counts unread threads, not messages. The first container
// with the inbox role decides; no core, a failed read and an account without an inbox all give 0.
int MainWindowController::inboxUnreadCount(std::int64_t account) {
  if (!core_) return 0;
  auto containers = core_->containers(account);
  if (!containers) return 0;
  for (const auto& container : *containers)
    if (container.role == bindings::ContainerRole::inbox) return static_cast<int>(container.unreadThreads);
  return 0;
}

void MainWindowController::toolbarCommand(CommandId command) {
  // Must be read before closePalette, or the test further down could not tell that the palette had
  // been open.
  const bool paletteWasShown = paletteShown_;
  closePalette();
  closeShortcutSheet();
  // With a composer already open, the compose button puts the cursor back into it instead of
  // starting another message.
  if (command == CommandId::compose && compose_ && compose_->composer()) {
    compose_->composer()->editor()->setFocus();
    return;
  }
  // Makes the palette button a toggle: the palette was closed above, and performing the command
  // would open it straight away again.
  if (command == CommandId::commandPalette && paletteWasShown) return;
  perform(command);
}

void MainWindowController::displayNow() {
  // Draws what waits to be drawn (after the pending layouts), now rather than at the event loop's
  // next turn; the rest of the window keeps what it shows. Repainting the whole window here drew
  // the toolbar, the sidebar and every row again on each command and palette opening.
  if (!isVisible()) return;
  // Layout requests are delivered for all objects, while the update request goes to this window
  // only. Layout comes first so that the drawing uses the final positions.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QCoreApplication::sendPostedEvents(this, QEvent::UpdateRequest);
}

// --- Toast ---------------------------------------------------------------------------------------

shell::ToastView* MainWindowController::toast() {
  // Made on first use as a child of container_, so it floats over the content and not over the
  // sidebar. Each call places it again, because the composer or the window size may have changed
  // since it was last shown.
  if (!toastView_) {
    toastView_ = new shell::ToastView(container_, options_.timers);
    if (auto key = registry_->key(CommandId::undo)) toastView_->undoKey = *key;
    toastView_->updateUndoTitle();
    QPointer<MainWindowController> weak(this);
    toastView_->onUndo = [weak] {
      if (weak) weak->perform(CommandId::undo);
    };
  }
  placeToast();
  return toastView_;
}

// Leaves a gap of 16 above the status bar, or clears a docked composer by its height plus 28. With
// the status bar's top at 700, the toast goes above 684; with a docked composer 300 high, the
// offset is 328 and it goes above 372. Both widgets are children of container_, so the coordinates
// need no mapping.
void MainWindowController::placeToast() {
  // Resizing and docking call this whether or not a toast was ever made.
  if (!toastView_) return;
  int offset = 16;
  if (compose_ && compose_->composer() && compose_->composer()->host() == shell::ComposerViewController::Host::dock)
    offset = compose_->composer()->height() + 28;
  toastOffset_ = offset;
  toastView_->raise();
  toastView_->placeAbove(status_->geometry().top() - offset);
}

void MainWindowController::showToast(const QString& text, bool withUndo) { toast()->show(text.toStdString(), withUndo); }

void MainWindowController::showHold(const QString& text, std::int64_t holdMs) {
  toast()->showHold(text.toStdString(), holdMs);
}

// --- The composer's window -------------------------------------------------------------------------

QWidget* MainWindowController::sheetArea() { return central_; }

// With no thread open, this opens the one under the list's cursor first, so asking for the target
// can change what the window shows. An empty result means there is no row, no open thread or no
// message to answer.
std::optional<std::int64_t> MainWindowController::replyTargetMessage() {
  if (!isThreadOpen_) {
    const auto row = list_->model() ? list_->cursor() : -1;
    if (row < 0) return std::nullopt;
    openThread(row);
  }
  // Tested again because the call to openThread above may not have left a thread open.
  if (!isThreadOpen_ || !threadPane_) return std::nullopt;
  auto target = threadPane_->replyTarget();
  if (!target) return std::nullopt;
  return target->id;
}

// Unlike replyTargetMessage, this only looks: with no thread open it returns nothing and opens
// none.
std::optional<std::int64_t> MainWindowController::currentDraftMessage() const {
  if (!isThreadOpen_ || !threadPane_) return std::nullopt;
  auto draft = threadPane_->draftToDiscard();
  if (!draft) return std::nullopt;
  return draft->id;
}

// Looks at the application's focused widget, so a focus deep inside the composer counts as well,
// and no focus at all counts as outside.
bool MainWindowController::focusInComposer() const {
  if (!compose_ || !compose_->composer()) return false;
  QWidget* focus = QApplication::focusWidget();
  return focus && compose_->composer()->isAncestorOf(focus);
}

// Until a first status has arrived the window does not count as offline.
bool MainWindowController::isOffline() const {
  return syncStatus_ && std::holds_alternative<bindings::SyncState::Offline>(syncStatus_->state.value);
}

void MainWindowController::dock(QWidget* composer) {
  // Calls the accessor, not the member, because a composer can dock before any thread was opened
  // and the pane has to be built for it.
  threadPane()->dock(composer);
  placeToast();
}

void MainWindowController::undock(std::optional<std::int64_t> left) {
  if (threadPane_) threadPane_->undock(left);
}

void MainWindowController::setDockHeight(int height) {
  if (threadPane_) threadPane_->setDockHeight(height);
  // A docked composer's height is part of the toast's offset, so the toast moves with it.
  placeToast();
}

void MainWindowController::pushUndo(shell::ComposeDone entry) {
  // The remaining fields of Done have no counterpart in a composer's entry and are left empty. The
  // values are positional, so a change in the order of Done's fields must be matched here.
  pushDone(Done{entry.token, entry.command, entry.threads, entry.message, entry.draft, std::nullopt, std::nullopt,
                std::nullopt, std::nullopt});
}

void MainWindowController::applyPendingChanges() {
  if (list_->model()) list_->model()->applyPendingChanges();
}

void MainWindowController::focusMain() {
  if (isThreadOpen_ && threadPane_)
    threadPane_->setFocus();
  else
    list_->focusList();
}

// --- Menu handler ------------------------------------------------------------------------------------

void MainWindowController::performCommand(const bindings::CommandInfo& command) { perform(command.id); }

bool MainWindowController::commandEnabled(const bindings::CommandInfo& command, QAction& item) {
  return validateCommand(command, &item);
}

void MainWindowController::about() {
  if (onAbout) onAbout();
}

// A handler set in onQuit takes over completely; the application's own quit is used only when
// there is none.
void MainWindowController::quit() {
  if (onQuit)
    onQuit();
  else
    QApplication::quit();
}

void MainWindowController::minimize() { showMinimized(); }

void MainWindowController::closeWindow() { close(); }

// Without a compose flow there is no unfinished writing to object, so the answer is yes.
bool MainWindowController::canQuit() { return !compose_ || compose_->canQuit(); }

// The same missing flow gives the opposite value here, since there are no sends to wait for.
bool MainWindowController::holdQuitForSends() { return compose_ && compose_->holdQuitForSends(); }

// --- Window events -------------------------------------------------------------------------------------

void MainWindowController::closeEvent(QCloseEvent* event) {
  // In this mode closing only hides the window: the event is refused, and the key filter, models
  // and observers stay in place for when it is shown again.
  if (hidesOnClose) {
    event->ignore();
    // Full screen is left first, so that the window is not hidden while still in that state.
    if (isFullScreen()) showNormal();
    hide();
    return;
  }
  // A real close. As the object outlives it, the filter and observers would otherwise go on
  // calling into a closed window until the destructor ran.
  if (keyFilterInstalled_) {
    qApp->removeEventFilter(this);
    keyFilterInstalled_ = false;
  }
  // The destructor detaches the same models again, so detach has to tolerate being called twice.
  for (auto& [split, model] : inboxModels_) model->detach();
  if (containerModel_) containerModel_->detach();
  if (core_ && syncBridge_) {
    (void)core_->setSyncObserver(nullptr);
    (void)core_->setBodyObserver(nullptr);
  }
  QMainWindow::closeEvent(event);
}

void MainWindowController::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Gaining or losing activation reloads the cursor's row alone, not the whole list.
  if (event->type() == QEvent::ActivationChange && list_->model()) list_->reloadRows({list_->cursor()});
}

void MainWindowController::restoreGeometryFromDefaults() {
  geometrySave_ = new QTimer(this);
  geometrySave_->setSingleShot(true);
  // Restarting the timer on each move or resize turns a drag into a single write, half a second
  // after its last event.
  geometrySave_->setInterval(500);
  connect(geometrySave_, &QTimer::timeout, this, [this] {
    if (options_.defaults)
      (void)options_.defaults->setText(kGeometryKey, QString::fromLatin1(saveGeometry().toBase64()).toStdString());
  });
  if (options_.defaults) {
    if (auto saved = options_.defaults->text(kGeometryKey)) {
      // Geometry is stored as Base64 because Qt's blob is binary and the setting is text. When Qt
      // refuses the decoded bytes, control falls through to the first-start placement below.
      if (restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*saved)))) {
        // The saved place may lie on a screen that has since been unplugged or made smaller.
        keepOnScreen();
        return;
      }
    }
  }
  // A first start: the usual size, centred, but never larger than the screen (at scale 2 a
  // 1600x1000 screen is 800x500 points, less than the usual size).
  QRect frame(QPoint(), QSize(kWidth, kHeight));
  // With no screen to measure, the usual size is kept at the top left corner.
  if (const auto* screen = QGuiApplication::primaryScreen()) {
    const QRect available = screen->availableGeometry();
    frame.moveCenter(available.center());
    frame = placedOnScreen(frame, available, minimumSize());
  }
  resize(frame.size());
  move(frame.topLeft());
}

// Shrinks the frame to the screen, then shifts it inside. With 800x500 available at (0, 0) and a
// minimum of 600x400, a 1000x700 frame at (100, -50) becomes 800x500; its right edge, 899, moves
// to 799, which puts the left at 0, and the top moves from -50 to 0.
QRect MainWindowController::placedOnScreen(QRect frame, const QRect& available, const QSize& minimum) {
  // The minimum wins over the screen: a 900 minimum on an 800 wide screen stays 900.
  frame.setWidth(std::max(minimum.width(), std::min(frame.width(), available.width())));
  frame.setHeight(std::max(minimum.height(), std::min(frame.height(), available.height())));
  if (frame.right() > available.right()) frame.moveRight(available.right());
  if (frame.bottom() > available.bottom()) frame.moveBottom(available.bottom());
  // Left and top are corrected last, so a frame too large for the screen overflows at the right
  // and bottom and keeps its title bar and top left corner in reach.
  if (frame.left() < available.left()) frame.moveLeft(available.left());
  if (frame.top() < available.top()) frame.moveTop(available.top());
  return frame;
}

void MainWindowController::keepOnScreen() {
  // In these states the window system decides the geometry, and setting it here would work against
  // that.
  if (isMaximized() || isFullScreen()) return;
  const QRect kept = geometry();
  // The screen holding the window's centre is preferred. screenAt gives null when the centre lies
  // off every screen, and the window's own screen and then the primary one stand in.
  QScreen* screen = QGuiApplication::screenAt(kept.center());
  if (!screen) screen = this->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect placed = placedOnScreen(kept, screen->availableGeometry(), minimumSize());
  if (placed != kept) setGeometry(placed);
}

void MainWindowController::scheduleGeometrySave() {
  // The timer does not exist yet when the constructor first resizes the window, and changes made
  // while it is hidden are not the user's, so neither leads to a save. start() on a running timer
  // begins its wait again.
  if (geometrySave_ && options_.defaults && isVisible()) geometrySave_->start();
}

void MainWindowController::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  scheduleGeometrySave();
}

void MainWindowController::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  scheduleGeometrySave();
  // The toast belongs to no layout, so it has to be moved by hand when the window changes size.
  placeToast();
  fitSidebarToHeader();
}

}  // namespace velmorant::window

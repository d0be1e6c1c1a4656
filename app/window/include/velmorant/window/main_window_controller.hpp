// The one main window: the sidebar of folders and labels in a splitter beside a column holding the
// sign-in banner, the content surface (the thread list or the thread reader) and the status bar,
// under a fixed toolbar. The controller owns what the window shows (the account, the source of the
// list, the open thread, the caches, the undo and redo stacks, the pending chord) and wires every
// callback of its child views to its own operations. Every command from keys, menus, toolbar,
// panes and the toast goes through `perform`.
//
// Main thread only. Closures handed to child views, timers and the observer bridge hold the window
// through a QPointer and do nothing once it is gone.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <velmorant/bindings/interface.hpp>
#include <velmorant/models/list_model.hpp>
#include <velmorant/platform/signposts.hpp>
#include <velmorant/shell/commands/command_registry.hpp>
#include <velmorant/shell/compose/compose_flow.hpp>
#include <velmorant/shell/session/dock_badge.hpp>
#include <velmorant/shell/commands/main_menu.hpp>
#include <velmorant/shell/sidebar/inbox_split.hpp>
#include <velmorant/shell/sidebar/sidebar_view_controller.hpp>
#include <velmorant/shell/session/timer_source.hpp>

#include "velmorant/window/main_toolbar.hpp"

class QDialog;
class QSplitter;
class QTimer;

namespace velmorant::platform {
class SyncLifecycle;
class UserDefaults;
}  // namespace velmorant::platform

namespace velmorant::render {
class MailViewPool;
}

namespace velmorant::models {
class AttachmentActions;
class SearchController;
struct PanelRule;
}

namespace velmorant::shell {
class PaletteView;
class ShortcutSheetView;
class StatusBarView;
class ToastView;
namespace list {
class ListViewController;
}
namespace sidebar {
class SearchBar;
class SplitBar;
}  // namespace sidebar
namespace reader {
class SurfaceView;
class ThreadViewController;
class TriagePanelView;
}  // namespace reader
namespace labels {
class LabelBook;
class ThreadLabelsView;
}  // namespace labels
}  // namespace velmorant::shell

namespace velmorant::window {

class AttachmentSystem;
class SignInBanner;
class SyncBridge;

// The Mailbox commands are the application's (adding, signing in and out, removing accounts,
// settings, refresh); the window hands them over.
class MailboxActions {
 public:
  virtual ~MailboxActions() = default;
  // Why the command cannot run now; none when it can.
  [[nodiscard]] virtual std::optional<std::string> unavailableReason(bindings::CommandId command) = 0;
  virtual void perform(bindings::CommandId command) = 0;
};

class MainWindowController final : public QMainWindow, public shell::ComposeWindow, public shell::MenuHandler {
  Q_OBJECT

 public:
  static constexpr int kWidth = 1180;
  static constexpr int kHeight = 760;
  static constexpr int kMinWidth = 720;
  static constexpr int kMinHeight = 480;
  static constexpr int kSidebarMin = 216;
  static constexpr int kSidebarMax = 316;
  static constexpr std::size_t kUndoCap = 50;
  static constexpr std::size_t kBodyCap = 32;
  static constexpr std::size_t kDetailCap = 64;
  static constexpr std::chrono::milliseconds kChordExpiry{1500};
  static constexpr const char* kSidebarHiddenKey = "VelmorantSidebarHidden";
  static constexpr const char* kGeometryKey = "VelmorantMainWindowGeometry";
  // `frame` made to fit `available` (no smaller than `minimum`) and moved into it.
  [[nodiscard]] static QRect placedOnScreen(QRect frame, const QRect& available, const QSize& minimum);

  // What the list shows.
  struct Source {
    std::variant<shell::sidebar::InboxSplit, bindings::ContainerInfo, bindings::SidebarLabel> value;

    static Source inbox(shell::sidebar::InboxSplit split = shell::sidebar::InboxSplit::all()) { return {split}; }
    [[nodiscard]] const shell::sidebar::InboxSplit* split() const {
      return std::get_if<shell::sidebar::InboxSplit>(&value);
    }
    [[nodiscard]] const bindings::ContainerInfo* container() const { return std::get_if<bindings::ContainerInfo>(&value); }
    [[nodiscard]] const bindings::SidebarLabel* label() const { return std::get_if<bindings::SidebarLabel>(&value); }
    // A folder's name as shown: "Folder" when it has none.
    static QString folderName(const std::string& name);
    // The shown folder's or label's name; empty for the inbox.
    [[nodiscard]] QString name() const;
    // Labels compare by id, name and colour (not their unread count).
    friend bool operator==(const Source& a, const Source& b);
  };

  // One undo entry.
  struct Done {
    std::string token;
    bindings::CommandId command = bindings::CommandId::archive;
    std::vector<std::int64_t> threads;
    std::string message;
    std::optional<std::int64_t> draft;
    std::optional<std::int64_t> folder;
    std::optional<std::pair<std::int64_t, bool>> label;
    std::optional<bindings::Destination> destination;
    std::optional<std::int64_t> labelShown;
  };
  // One redo entry.
  struct Redo {
    bindings::CommandId command = bindings::CommandId::archive;
    std::vector<std::int64_t> threads;
    std::optional<std::int64_t> folder;
    std::optional<std::pair<std::int64_t, bool>> label;
    std::optional<bindings::Destination> destination;
    std::optional<std::int64_t> labelShown;
  };

  // The title's inputs; the title is set again only when they change.
  struct TitleInputs {
    std::optional<Source> source;
    std::int64_t count = 0;
    std::int64_t inboxUnread = 0;
    std::optional<std::string> openSubject;
    bool searching = false;
    friend bool operator==(const TitleInputs&, const TitleInputs&) = default;
  };

  struct Options {
    std::shared_ptr<platform::UserDefaults> defaults;  // none: nothing is remembered
    std::shared_ptr<shell::TimerSource> timers = shell::TimerSource::system();
  };

  // `core` is none when the core did not start; `error` then says why.
  MainWindowController(std::optional<bindings::Core> core, std::optional<std::string> error, Options options);
  ~MainWindowController() override;

  // --- Fields the application reads and writes --------------------------------------------------
  [[nodiscard]] const std::optional<bindings::Core>& core() const { return core_; }
  [[nodiscard]] const shell::CommandRegistry& registry() const { return *registry_; }
  void setMailbox(MailboxActions* mailbox) { mailbox_ = mailbox; }
  // What the status bar offers while there is no account: whether accounts can be added in this
  // program (the bar then opens the add-account sheet), and the names of the providers whose
  // sign-in is set up on this computer, in the sheet's order.
  void setSignInOffer(bool offered, std::vector<std::string> setUpNames);
  bool hidesOnClose = false;
  std::function<void(std::optional<std::int64_t>)> onOpenThreadChanged;
  std::function<void()> onThreadShown;
  std::function<void()> onAccountsChanged;
  std::function<void()> onLabelsChanged;
  // The application's About and Quit.
  std::function<void()> onAbout;
  std::function<void()> onQuit;
  void setDockBadge(shell::DockBadge* badge);
  [[nodiscard]] shell::DockBadge* dockBadge() const { return dockBadge_; }
  void setPool(std::shared_ptr<render::MailViewPool> pool);
  [[nodiscard]] const std::shared_ptr<render::MailViewPool>& pool() const { return pool_; }
  // Makes the pool of mail views when the first body or quoted original is to be shown (the mail
  // engine is loaded then); none: no pool is made (tests that do not render).
  using PoolResult = std::expected<std::shared_ptr<render::MailViewPool>, QString>;
  std::function<PoolResult()> makePool;
  // The pool, made through `makePool` on first call; a null pool without `makePool`.
  PoolResult ensurePool();
  // The on-device engine (none while nobody is signed in): search asks it for its reading, the
  // triage panel shows its models, a rule can be written as a sentence.
  void setAiEngine(std::optional<bindings::AiEngine> engine) { aiEngine_ = std::move(engine); }
  [[nodiscard]] const std::optional<bindings::AiEngine>& aiEngine() const { return aiEngine_; }

  // --- Start --------------------------------------------------------------------------------------
  // First content: the initial mailbox with a core, the start error without one.
  void start();
  void showAndActivate();
  void attachSync(platform::SyncLifecycle* lifecycle);

  // --- Sources, accounts (the list's content) -----------------------------------------------------
  void showSource(const Source& source, bool focusList);
  void switchAccount(std::int64_t account);
  void loadInitialMailbox();
  void refreshSidebar();
  void refreshSplitCounts();
  void refreshAccountHeader();

  // --- Threads ---------------------------------------------------------------------------------
  void openThread(std::int64_t row);
  void closeThread();
  [[nodiscard]] std::optional<bindings::BodyResult> bodyFor(std::int64_t message);
  [[nodiscard]] std::optional<bindings::BodyResult> remoteBodyFor(std::int64_t message);
  void reloadOpenThread() override;
  void messageBodyChanged(std::int64_t message);

  // --- Commands, keys, undo -----------------------------------------------------------------------
  void perform(bindings::CommandId command) override;
  bool runThreadCommand(bindings::CommandId command, std::vector<std::int64_t> threads, bool recordUndo, bool fromRedo,
                        std::optional<std::optional<std::int64_t>> folder = std::nullopt,
                        std::optional<bindings::Destination> destination = std::nullopt,
                        std::optional<std::int64_t> labelShown = std::nullopt);
  // The window's undo and redo of thread commands (the `undo` and `redo` commands).
  void undoLast();
  void redoLast();
  // The Edit menu's Undo and Redo: a focused text field's own first, else the window's; enabled
  // exactly when the one they would run has something to undo or redo.
  void undo() override;
  void redo() override;
  bool canUndo() override;
  bool canRedo() override;
  // Where threads dropped on a sidebar row go; none for a row that takes no threads.
  [[nodiscard]] std::optional<bindings::Destination> dropDestination(
      const shell::sidebar::SidebarViewController::Row& row) const;
  void prepareDrag();
  // The window's handling of one key press; true when the window used it.
  bool handleKey(const shell::KeyStroke& stroke);
  // Runs the command of a key. A shortcut (a Ctrl or Super chord, what menu items carry) runs only
  // while its command is valid, as its menu item would be; the key is still taken.
  void performKey(const shell::KeyStroke& stroke, bindings::CommandId command);
  void setChordPrefix(const std::optional<std::string>& prefix);
  [[nodiscard]] std::vector<std::int64_t> targetThreads();
  [[nodiscard]] std::optional<std::int64_t> currentFolder() const;
  void followCursor() override;
  // Whether a menu item of a registry command is enabled now (also hides, retitles and checks
  // the account items).
  bool validateCommand(const bindings::CommandInfo& command, QAction* item = nullptr);

  // --- Observer reports (reached through the bridge, on the main thread) ---------------------------
  void syncStatusChanged(const bindings::SyncStatus& status);
  void accountChanged(std::int64_t account);
  void labelsChanged(std::int64_t account);
  void attachmentStateChanged(std::int64_t attachment, const bindings::AttachmentState& state);

  // --- Attachments of the message shown ----------------------------------------------------------
  // The window's attachment actions, made on first use; none without a core.
  models::AttachmentActions* attachmentActionsIfReady();
  // Preview, open or save the shown message's attachments: the one given, or all of them (the
  // first for open) when none is.
  void runAttachmentCommand(bindings::CommandId command, std::optional<std::int64_t> attachment);
  [[nodiscard]] AttachmentSystem* attachmentSystem() const { return attachmentSystem_.get(); }

  // --- Labels ------------------------------------------------------------------------------------
  void openLabelPicker();
  void applyLabel(std::int64_t label, bool on, const std::vector<std::int64_t>& threads, bool isRedo);
  std::optional<std::int64_t> createLabel(const std::string& name, bool localOnly, std::int64_t account);
  [[nodiscard]] std::string labelPickerContext(const std::vector<std::int64_t>& threads);

  // --- Triage panel --------------------------------------------------------------------------------
  void openTriagePanel();
  void closeTriagePanel();
  void removePanelRule(const models::PanelRule& rule);
  bool triagePanelKey(const shell::KeyStroke& stroke);
  void whyHere();
  [[nodiscard]] shell::reader::TriagePanelView* triagePanelView() const;

  // --- Rule from a sentence ---------------------------------------------------------------------
  // Asks for the sentence (a window-modal sheet), then the model works out the rule, the user
  // confirms it and the core stores it for the account current when the sheet opened.
  void newRule();
  void workOutRule(const std::string& sentence, bindings::AiEngine engine, bindings::Core core, std::int64_t account);
  void confirmProposedRule(bindings::ProposedRule rule, bindings::Core core, std::int64_t account);
  [[nodiscard]] static QString ruleCompileMessage(const bindings::Failure<bindings::RuleCompileError>& error);
  // The sheet shown (the sentence or the confirmation), for tests.
  [[nodiscard]] QDialog* ruleSheet() const { return ruleSheet_; }

  // --- Search -------------------------------------------------------------------------------------
  void focusSearchField();
  void setSearchText(const QString& text);
  void searchTextChanged(const QString& text);
  bool handleSearchKey(const MainToolbar::SearchKey& key);
  void endSearch(bool restore);
  void searchBySender();
  [[nodiscard]] models::SearchController* search() const { return search_.get(); }
  [[nodiscard]] shell::sidebar::SearchBar* searchBar() const { return searchBar_; }

  // --- Title and status -------------------------------------------------------------------------
  void refreshTitle();
  void updateStatusBar();
  [[nodiscard]] QString placeName() const;
  [[nodiscard]] static std::pair<QString, QString> titleText(const TitleInputs& inputs);
  // The title the window shows: title, then " — " and the subtitle when there is one.
  [[nodiscard]] const QString& shownTitleText() const { return titleText_; }

  // --- Toast ------------------------------------------------------------------------------------------
  [[nodiscard]] shell::ToastView* toast();
  void showToast(const QString& text, bool withUndo) override;

  // --- What tests and the application read --------------------------------------------------------
  [[nodiscard]] std::optional<std::int64_t> account() const { return account_; }
  [[nodiscard]] const Source& source() const { return source_; }
  [[nodiscard]] bool isThreadOpen() const { return isThreadOpen_; }
  [[nodiscard]] std::optional<std::int64_t> openThreadId() const { return openThreadId_; }
  [[nodiscard]] const std::optional<bindings::SyncStatus>& syncStatus() const { return syncStatus_; }
  [[nodiscard]] const std::vector<Done>& undoStack() const { return undoStack_; }
  [[nodiscard]] const std::vector<Redo>& redoStack() const { return redoStack_; }
  [[nodiscard]] const std::optional<std::string>& chordPrefix() const { return chordPrefix_; }
  [[nodiscard]] shell::list::ListViewController* list() const { return list_; }
  [[nodiscard]] shell::sidebar::SidebarViewController* sidebar() const { return sidebar_; }
  [[nodiscard]] shell::sidebar::SplitBar* splitBar() const { return splitBar_; }
  [[nodiscard]] shell::reader::ThreadViewController* threadPane();
  [[nodiscard]] shell::StatusBarView* status() const { return status_; }
  [[nodiscard]] SignInBanner* signInBanner() const { return signInBanner_; }
  [[nodiscard]] MainToolbar* mainToolbar() const { return toolbar_; }
  [[nodiscard]] QSplitter* splitter() const { return splitter_; }
  [[nodiscard]] shell::reader::SurfaceView* content() const { return content_; }
  [[nodiscard]] shell::ComposeFlow* composeFlow() const { return compose_.get(); }
  [[nodiscard]] const std::unordered_map<shell::sidebar::InboxSplit, std::shared_ptr<models::ListModel>>& inboxModels()
      const {
    return inboxModels_;
  }
  [[nodiscard]] bool sidebarCollapsed() const;
  void setSidebarCollapsed(bool collapsed);
  // Opens a new draft for a handed-over mailto: link in the account shown (only its recipients,
  // subject and body are taken). The error says why not.
  std::expected<void, std::string> openMailto(const std::string& link);
  // Whether the open composer and signature editor may close (they are saved).
  bool canQuit();
  bool holdQuitForSends();

  // --- shell::ComposeWindow ---------------------------------------------------------------------------
  QWidget* sheetArea() override;
  void showHold(const QString& text, std::int64_t holdMs) override;
  std::optional<std::int64_t> currentAccount() const override { return account_; }
  std::optional<std::int64_t> replyTargetMessage() override;
  std::optional<std::int64_t> openThread() const override { return isThreadOpen_ ? openThreadId_ : std::nullopt; }
  std::optional<std::int64_t> currentDraftMessage() const override;
  bool focusInComposer() const override;
  bool isOffline() const override;
  void dock(QWidget* composer) override;
  void undock(std::optional<std::int64_t> left) override;
  void setDockHeight(int height) override;
  void pushUndo(shell::ComposeDone entry) override;
  void applyPendingChanges() override;
  void showPalette(const QString& filter) override;
  void focusMain() override;

  // --- Palette, move picker, shortcut sheet ------------------------------------------------------
  void closePalette();
  void openMovePicker();
  void showShortcutSheet();
  [[nodiscard]] std::optional<std::string> paletteReason(bindings::CommandId command);
  [[nodiscard]] bool paletteShown() const { return paletteShown_; }
  [[nodiscard]] shell::PaletteView* paletteView();
  [[nodiscard]] shell::ShortcutSheetView* shortcutSheet() const;

  // --- shell::MenuHandler -------------------------------------------------------------------------------
  void performCommand(const bindings::CommandInfo& command) override;
  bool commandEnabled(const bindings::CommandInfo& command, QAction& item) override;
  void about() override;
  void quit() override;
  void minimize() override;
  void closeWindow() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class SyncBridge;

  void makeComposeFlow();
  void buildLayout();
  void wireViews();
  void restoreGeometryFromDefaults();
  // A kept geometry of another screen or scale may be larger than the screen or lie off it: the
  // window is brought onto the screen it opens on, whole (never below its minimum size).
  void keepOnScreen();
  void scheduleGeometrySave();
  void showInContent(QWidget* view);
  void toolbarCommand(bindings::CommandId command);
  int inboxUnreadCount(std::int64_t account);
  void placeToast();
  void displayNow();
  void pinOverlay(QWidget* overlay);
  void closeShortcutSheet();

  // Sources and accounts.
  std::expected<std::optional<std::unordered_map<shell::sidebar::InboxSplit, std::shared_ptr<models::ListModel>>>,
                bindings::Failure<bindings::CoreError>>
  buildInboxModels(std::int64_t account);
  std::shared_ptr<models::ListModel> makeModel(const bindings::ViewSpec& spec);
  void clearAccountState();
  void applyAccount(const bindings::AccountInfo& info,
                    std::optional<std::unordered_map<shell::sidebar::InboxSplit, std::shared_ptr<models::ListModel>>> models);
  void showNoAccount();
  void showMailboxFailure(const bindings::Failure<bindings::CoreError>& failure);
  std::optional<QString> noAccountText();
  void installSplitCountRefresh(const std::shared_ptr<models::ListModel>& model);
  void listModelReplaced(const std::shared_ptr<models::ListModel>& old);
  void syncShownContainer(const std::vector<bindings::ContainerInfo>& containers);
  void syncShownLabel(const std::vector<bindings::SidebarLabel>& labels);
  void currentAccountRemoved();
  [[nodiscard]] std::int64_t splitRowCount(shell::sidebar::InboxSplit split) const;
  void setSplitEmptyContent(shell::sidebar::InboxSplit split);
  [[nodiscard]] const std::vector<bindings::ContainerInfo>& sidebarContainers() const;

  // Threads.
  void listDidChange();
  void schedulePrefetch();
  void prefetch();
  void refreshOpenThread();
  // Shows the open thread as `detail` has it now, the reader staying on the message it was on.
  void showOpenThreadAgain(const bindings::ThreadDetail& detail);
  void refreshThreadBar();
  void fitSidebarToHeader();
  std::optional<long long> openThreadPosition();
  void homeCursorOnOpenThread();
  // After an undo: the cursor on the first of `threads` the list shows, the open thread following
  // it; nothing while the list shows none of them (yet).
  void cursorOntoRestored(const std::vector<std::int64_t>& threads);
  // After a change of the list: the cursor back on the undone threads while it is on the row it
  // was on at the undo, until the next key.
  void keepCursorOnRestored();
  void setOpenThreadLabels(const std::vector<std::int64_t>& ids, std::int64_t account);
  void threadShown();
  void storeBody(std::int64_t message, const bindings::BodyResult& body);
  void openLink(const QUrl& url);
  [[nodiscard]] shell::labels::LabelBook& labelBook();

  // Commands.
  void stepThread(int step);
  void goBack();
  void goToFolder(bindings::ContainerRole role);
  void goToAccount(int position);
  void switchPane();
  void summaryHidden(std::int64_t thread);
  [[nodiscard]] bool isDraftsFolder(std::optional<std::int64_t> folder) const;
  void chordExpired();
  void clearChord();
  void clearChecks();
  void pushDone(Done entry);
  [[nodiscard]] bool focusIsText() const;
  [[nodiscard]] bool focusInSidebar() const;
  [[nodiscard]] std::optional<std::string> accountKey(int position) const;

  // Search.
  bool startSearch();
  void searchDidChange();
  void updateSearchBar();

  // Status.
  // The account the line speaks of, when there are several: its name, isolated for the
  // sentences it starts.
  [[nodiscard]] std::optional<std::string> statusAccountName() const;
  // The shown account's sync state, from the latest status: its own entry, else the status's
  // state when the status is about that account (or names none).
  [[nodiscard]] const bindings::SyncState* shownAccountState() const;
  // What the list says while the shown account has no folders yet: its mail is on its way, or
  // its mailbox can't be reached.
  void showWaitingContent();
  void updateBanner();

  // --- State -----------------------------------------------------------------------------------------
  std::optional<bindings::Core> core_;
  std::shared_ptr<const shell::CommandRegistry> registry_;
  Options options_;
  MailboxActions* mailbox_ = nullptr;
  bool signInOffered_ = false;
  // The list shows that the mail could not be opened; the status bar says the same.
  bool mailboxFailed_ = false;
  std::vector<std::string> setUpSignIns_;
  shell::DockBadge* dockBadge_ = nullptr;
  std::shared_ptr<render::MailViewPool> pool_;
  std::optional<bindings::AiEngine> aiEngine_;
  QPointer<QDialog> ruleSheet_;
  // Rule proposals the model is working out; dropping one (with the window) cancels it.
  std::vector<std::shared_ptr<bindings::AsyncCall<bindings::ProposedRule, bindings::RuleCompileError>>> ruleCalls_;

  MainToolbar* toolbar_ = nullptr;
  QWidget* central_ = nullptr;
  QSplitter* splitter_ = nullptr;
  shell::sidebar::SidebarViewController* sidebar_ = nullptr;
  shell::sidebar::SplitBar* splitBar_ = nullptr;
  shell::sidebar::SearchBar* searchBar_ = nullptr;
  std::unique_ptr<models::SearchController> search_;
  shell::list::ListViewController* list_ = nullptr;
  QWidget* container_ = nullptr;
  shell::reader::SurfaceView* content_ = nullptr;
  shell::StatusBarView* status_ = nullptr;
  SignInBanner* signInBanner_ = nullptr;
  shell::reader::ThreadViewController* threadPane_ = nullptr;
  bool sidebarDragged_ = false;  // the person moved the splitter: its place is theirs
  shell::labels::ThreadLabelsView* threadLabels_ = nullptr;
  shell::ToastView* toastView_ = nullptr;
  shell::PaletteView* paletteView_ = nullptr;
  bool paletteShown_ = false;
  QPointer<QWidget> sheet_;  // the shortcut sheet while shown
  QPointer<QWidget> triagePanel_;  // the triage panel while shown
  std::optional<std::int64_t> triagePanelAccount_;
  int toastOffset_ = 16;
  std::unique_ptr<shell::ComposeFlow> compose_;
  std::unique_ptr<shell::labels::LabelBook> labelBook_;

  Source source_ = Source::inbox();
  std::unordered_map<shell::sidebar::InboxSplit, std::shared_ptr<models::ListModel>> inboxModels_;
  std::shared_ptr<models::ListModel> containerModel_;
  bool isThreadOpen_ = false;
  std::optional<std::int64_t> openThreadId_;
  std::optional<std::string> openSubject_;
  std::vector<Done> undoStack_;
  std::vector<Redo> redoStack_;
  std::vector<std::int64_t> restoring_;  // an undo's threads, for the cursor when the list shows them
  std::optional<std::int64_t> restoringFrom_;  // the cursor's thread at that undo
  bool homingRestored_ = false;
  std::optional<std::string> chordPrefix_;
  std::unique_ptr<shell::Timer> chordTimer_;
  std::int64_t cleared_ = 0;
  std::optional<std::int64_t> account_;
  std::optional<bindings::SyncStatus> syncStatus_;
  platform::SyncLifecycle* syncLifecycle_ = nullptr;
  std::shared_ptr<SyncBridge> syncBridge_;
  std::vector<std::int64_t> lastPrefetch_;
  std::map<std::int64_t, bindings::ThreadDetail> details_;
  std::map<std::int64_t, bindings::BodyResult> bodies_;
  std::vector<std::int64_t> bodyOrder_;
  std::optional<platform::SignpostInterval> openInterval_;
  std::optional<TitleInputs> shownTitle_;
  QString titleText_;
  QString placeName_;
  std::optional<std::pair<std::int64_t, std::vector<bindings::SidebarLabel>>> sidebarLabels_;
  std::vector<bindings::ContainerInfo> containers_;  // the sidebar's, as last shown
  std::optional<long long> shownThreadPosition_;
  bool steppingThreads_ = false;
  std::optional<std::int64_t> openThreadHomeRow_;
  std::optional<std::pair<std::int64_t, std::vector<std::int64_t>>> openThreadLabels_;
  bool prefetchScheduled_ = false;
  std::vector<bindings::MoveDestination> dragDestinations_;
  std::optional<std::int64_t> dragFolder_;
  std::optional<std::int64_t> dragLabel_;
  bool keyFilterInstalled_ = false;
  // The decision taken at a key's shortcut override, for the key press that follows it.
  std::optional<bool> pressDecision_;
  QTimer* geometrySave_ = nullptr;
  // The actions hold the system weakly and go first.
  std::shared_ptr<AttachmentSystem> attachmentSystem_;
  std::unique_ptr<models::AttachmentActions> attachmentActions_;
};

}  // namespace velmorant::window

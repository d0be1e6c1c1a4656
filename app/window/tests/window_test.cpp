// The real window against a real core on the demo store, in temporary XDG folders, driven with key
// events through the application's event filter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QLineEdit>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

#include <velmorant/models/row_flags.hpp>
#include <velmorant/models/search_controller.hpp>
#include <velmorant/platform/user_defaults.hpp>
#include <velmorant/shell/compose/composer.hpp>
#include <velmorant/shell/list/list_table_view.hpp>
#include <velmorant/shell/list/list_view_controller.hpp>
#include <velmorant/shell/palette/status_bar_view.hpp>
#include <velmorant/shell/palette/toast_view.hpp>
#include <velmorant/shell/reader/attachment_strip.hpp>
#include <velmorant/shell/reader/thread_view_controller.hpp>
#include <velmorant/shell/settings/settings_window.hpp>
#include <velmorant/shell/reader/triage_panel_view.hpp>
#include <velmorant/shell/sidebar/sidebar_view_controller.hpp>
#include <velmorant/shell/theme/theme.hpp>
#include <velmorant/shell/session/timer_source.hpp>
#include <velmorant/window/about_dialog.hpp>
#include <velmorant/window/app_delegate.hpp>
#include <velmorant/window/app_icon.hpp>
#include <velmorant/window/attachment_preview.hpp>
#include <velmorant/window/attachment_system.hpp>
#include <velmorant/shell/palette/palette_view.hpp>
#include <velmorant/shell/palette/shortcut_sheet_view.hpp>
#include <velmorant/window/main_toolbar.hpp>
#include <velmorant/window/sign_in_banner.hpp>
#include <velmorant/window/main_window_controller.hpp>

#include "velmorant/build_paths.h"
#include "demo_window.hpp"
#include "screen_check.hpp"

namespace velmorant::window {
namespace {

using bindings::CommandId;

TEST_F(DemoWindow, OpensOnTheDemoInboxWithItsRowsAndTitle) {
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(window_->size(), QSize(MainWindowController::kWidth, MainWindowController::kHeight));
  EXPECT_EQ(window_->minimumSize(), QSize(MainWindowController::kMinWidth, MainWindowController::kMinHeight));
  ASSERT_NE(window_->source().split(), nullptr);
  EXPECT_TRUE(window_->source().split()->isAll());
  EXPECT_TRUE(window_->account().has_value());
  EXPECT_FALSE(window_->sidebar()->rows().empty());
  EXPECT_FALSE(window_->mainToolbar()->isMovable());
  EXPECT_EQ(window_->mainToolbar()->searchField()->placeholderText().isEmpty(), false);
  const QString title = window_->shownTitleText();
  EXPECT_TRUE(title.startsWith(QStringLiteral("Inbox — "))) << title.toStdString();
  EXPECT_TRUE(title.contains(QStringLiteral("thread"))) << title.toStdString();
  EXPECT_TRUE(window_->windowTitle().endsWith(title));
  EXPECT_TRUE(window_->status()->detailLabel()->text().contains(QStringLiteral("in this view")));
}

TEST_F(DemoWindow, ReturnOpensTheCursorThreadInTheReaderAndEscapeGoesBack) {
  key("j");
  EXPECT_EQ(list_->cursor(), 1);
  const auto row = list_->cursorRow();
  ASSERT_TRUE(row.has_value());
  key(Qt::Key_Return);
  ASSERT_TRUE(window_->isThreadOpen());
  EXPECT_EQ(window_->openThreadId(), row->threadId);
  auto* pane = window_->threadPane();
  ASSERT_TRUE(pane->detail().has_value());
  EXPECT_EQ(pane->detail()->id, row->threadId);
  EXPECT_TRUE(pane->isVisible());
  EXPECT_EQ(window_->shownTitleText(), QStringLiteral("Inbox — ") + QString::fromStdString(row->subject));
  // The next thread opens in place; Escape closes the reader and gives the keyboard to the list.
  key("j");
  EXPECT_TRUE(window_->isThreadOpen());
  EXPECT_EQ(list_->cursor(), 2);
  key(Qt::Key_Escape);
  EXPECT_FALSE(window_->isThreadOpen());
  EXPECT_FALSE(window_->openThreadId().has_value());
  EXPECT_TRUE(list_->isVisible());
}

// The reader is built on its first use, not with the window: it is not there when the window first
// shows, and each key that needs it works the first time.
TEST_F(DemoWindow, TheReaderIsBuiltOnItsFirstUseAndWorksFromTheFirstKey) {
  using shell::reader::ThreadViewController;
  using Self = std::remove_reference_t<decltype(*this)>;
  // Looked for among the window's widgets, so that looking does not build it.
  const auto builtPane = [](const QWidget& window) -> ThreadViewController* {
    for (auto* widget : window.findChildren<QWidget*>())
      if (auto* pane = dynamic_cast<ThreadViewController*>(widget)) return pane;
    return nullptr;
  };
  struct Case {
    const char* name;
    std::function<bool(Self&, ThreadViewController* (*)(const QWidget&))> press;  // whether the keys did their work
  };
  const Case cases[] = {
      {"Return opens the cursor's thread",
       [](Self& t, ThreadViewController* (*built)(const QWidget&)) {
         const auto row = t.list_->cursorRow();
         t.key(Qt::Key_Return);
         auto* pane = built(*t.window_);
         return row && t.window_->isThreadOpen() && pane && pane->isVisible() && pane->detail() &&
                pane->detail()->id == row->threadId && t.window_->openThreadId() == row->threadId;
       }},
      {"Return then r docks a reply under the thread",
       [](Self& t, ThreadViewController* (*built)(const QWidget&)) {
         t.key(Qt::Key_Return);
         t.key("r");
         auto* pane = built(*t.window_);
         return QTest::qWaitFor([&] {
           auto* composer = t.window_->composeFlow()->composer();
           return pane && composer && composer->editor()->hasFocus() && pane->isAncestorOf(composer);
         });
       }},
      {"c writes a new message",
       [](Self& t, ThreadViewController* (*)(const QWidget&)) {
         t.key("c");
         return QTest::qWaitFor([&] {
           auto* composer = t.window_->composeFlow()->composer();
           return composer && composer->toField()->field()->hasFocus();
         });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    relaunch();
    EXPECT_EQ(builtPane(*window_), nullptr);
    EXPECT_TRUE(c.press(*this, builtPane));
  }
}

// The newsletter's cover travels in the message as an inline image: the reader is given where its
// bodies' inline images come from, and the cover is found there. Without it every cid: image of a
// body showed as broken, its alternative text in its place.
TEST_F(DemoWindow, TheReaderFindsABodysInlineImagesInTheStore) {
  const auto& model = list_->model();
  std::optional<std::int64_t> newsletter;
  for (std::int64_t i = 0; i < model->count() && !newsletter; ++i) {
    auto row = model->row(i);
    if (row && row->subject.starts_with("Issue 112")) {
      list_->moveCursor(static_cast<int>(i));
      newsletter = row->threadId;
    }
  }
  ASSERT_TRUE(newsletter.has_value());
  window_->perform(CommandId::openThread);
  ASSERT_TRUE(window_->isThreadOpen());
  auto* pane = window_->threadPane();
  ASSERT_TRUE(pane->detail().has_value());
  ASSERT_EQ(pane->detail()->id, *newsletter);
  ASSERT_TRUE(pane->imagesFor);
  const std::int64_t message = pane->detail()->messages.back().id;
  auto images = pane->imagesFor(message);
  ASSERT_NE(images, nullptr);
  const auto cover = images->image(QStringLiteral("cover@localfirst.example"));
  ASSERT_TRUE(cover.has_value());
  EXPECT_EQ(cover->mime, "image/png");
  EXPECT_EQ(cover->data.size(), 68u);
  EXPECT_FALSE(images->image(QStringLiteral("nothing@localfirst.example")).has_value());
}

TEST_F(DemoWindow, ChordGoesToTheInboxAndExpiresAfterItsTime) {
  key("g");
  ASSERT_EQ(window_->chordPrefix(), std::optional<std::string>("g"));
  EXPECT_FALSE(window_->status()->chordHint().empty());
  timers_->advance(std::chrono::milliseconds(1499));
  EXPECT_TRUE(window_->chordPrefix().has_value());
  timers_->advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(window_->chordPrefix().has_value());
  EXPECT_TRUE(window_->status()->chordHint().empty());

  // A wrong second key clears the chord and is swallowed.
  const int cursor = list_->cursor();
  key("g");
  key("j");
  EXPECT_FALSE(window_->chordPrefix().has_value());
  EXPECT_EQ(list_->cursor(), cursor);

  key("g");
  key("i");
  EXPECT_FALSE(window_->chordPrefix().has_value());
  ASSERT_NE(window_->source().split(), nullptr);
  EXPECT_TRUE(window_->source().split()->isAll());
}

TEST_F(DemoWindow, ArchiveUndoRedoThroughKeys) {
  const auto before = list_->model()->count();
  const auto row = list_->cursorRow();
  ASSERT_TRUE(row.has_value());
  key("e");
  ASSERT_TRUE(QTest::qWaitFor([&] { return list_->model()->count() == before - 1; })) << list_->model()->count();
  ASSERT_EQ(window_->undoStack().size(), 1u);
  EXPECT_EQ(window_->undoStack().back().threads, std::vector<std::int64_t>{row->threadId});
  ASSERT_NE(window_->toast(), nullptr);
  EXPECT_FALSE(window_->toast()->text().isEmpty());

  key("z");
  ASSERT_TRUE(QTest::qWaitFor([&] { return list_->model()->count() == before; })) << list_->model()->count();
  EXPECT_TRUE(window_->undoStack().empty());
  ASSERT_EQ(window_->redoStack().size(), 1u);
  EXPECT_TRUE(window_->toast()->text().startsWith(QStringLiteral("Undone: ")));

  key("z", Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list_->model()->count() == before - 1; })) << list_->model()->count();
  EXPECT_TRUE(window_->redoStack().empty());
  EXPECT_EQ(window_->undoStack().size(), 1u);

  // Undo with nothing left says so.
  key("z");
  key("z");
  EXPECT_EQ(window_->toast()->text(), QStringLiteral("Nothing to undo"));
}

TEST_F(DemoWindow, UndoStackKeepsFiftyEntries) {
  for (int i = 0; i < 51; ++i) {
    list_->moveCursor(0);
    window_->perform(CommandId::archive);
  }
  EXPECT_EQ(window_->undoStack().size(), MainWindowController::kUndoCap);
}

TEST_F(DemoWindow, LinksFromMailGoOnlyToTheBrowserOrTheComposer) {
  auto* pane = window_->threadPane();
  ASSERT_TRUE(static_cast<bool>(pane->onLink));
  pane->onLink(QUrl(QStringLiteral("file:///etc/passwd")));
  pane->onLink(QUrl(QStringLiteral("smb://host/share")));
  EXPECT_EQ(window_->composeFlow()->composer(), nullptr);

  pane->onLink(QUrl(QStringLiteral("mailto:ann@example.com?subject=Hi&attach=/etc/passwd")));
  auto* composer = window_->composeFlow()->composer();
  ASSERT_NE(composer, nullptr);
  const auto& detail = composer->detail();
  ASSERT_EQ(detail.edit.to.size(), 1u);
  EXPECT_EQ(detail.edit.to.front().email, "ann@example.com");
  EXPECT_EQ(detail.edit.subject, "Hi");
  EXPECT_TRUE(detail.attachments.empty());
  EXPECT_TRUE(detail.carried.empty());
}

TEST_F(DemoWindow, SidebarToggleIsRememberedAndSplitterBoundsHold) {
  EXPECT_EQ(window_->sidebar()->minimumWidth(), MainWindowController::kSidebarMin);
  EXPECT_EQ(window_->sidebar()->maximumWidth(), MainWindowController::kSidebarMax);
  EXPECT_FALSE(window_->sidebarCollapsed());
  key(Qt::Key_F9);
  EXPECT_TRUE(window_->sidebarCollapsed());
  EXPECT_EQ(delegate_->defaults()->boolean(MainWindowController::kSidebarHiddenKey), std::optional<bool>(true));
  window_->perform(CommandId::toggleSidebar);
  EXPECT_FALSE(window_->sidebarCollapsed());
  EXPECT_EQ(delegate_->defaults()->boolean(MainWindowController::kSidebarHiddenKey), std::optional<bool>(false));
}

TEST_F(DemoWindow, SplitCommandsAndFoldersSwitchTheSource) {
  window_->perform(CommandId::nextSplit);
  ASSERT_NE(window_->source().split(), nullptr);
  EXPECT_FALSE(window_->source().split()->isAll());
  EXPECT_TRUE(window_->shownTitleText().startsWith(QStringLiteral("Inbox — ")));
  window_->perform(CommandId::goSent);
  if (window_->source().container()) {
    EXPECT_EQ(window_->source().container()->role, bindings::ContainerRole::sent);
    window_->perform(CommandId::back);
  }
  ASSERT_NE(window_->source().split(), nullptr);
  window_->perform(CommandId::goToAccount9);
  EXPECT_EQ(window_->toast()->text(), QStringLiteral("There is no account 9"));
}

bindings::SyncStatus statusOf(bindings::SyncState state, std::int64_t account) {
  bindings::SyncStatus status;
  status.state = state;
  status.account = account;
  bindings::AccountSyncStatus own;
  own.account = account;
  own.providerName = "Demo";
  own.state = state;
  status.accounts.push_back(own);
  return status;
}

TEST_F(DemoWindow, SignInBannerAndStatusFollowTheShownAccountsState) {
  const auto account = *window_->account();
  window_->syncStatusChanged(statusOf(bindings::SyncState{bindings::SyncState::AuthRequired{}}, account));
  ASSERT_TRUE(window_->signInBanner()->kind().has_value());
  EXPECT_TRUE(window_->signInBanner()->isVisible());
  EXPECT_TRUE(window_->signInBanner()->label()->text().endsWith(
      QStringLiteral(" is signed out. Your mail is still here, and what you do now is sent once you're back.")));
  EXPECT_TRUE(window_->status()->activatable());
  EXPECT_TRUE(window_->status()->detailLabel()->text().contains(QStringLiteral("Click to sign in again")));

  window_->syncStatusChanged(statusOf(bindings::SyncState{bindings::SyncState::AuthRequired{"Access was removed"}}, account));
  EXPECT_TRUE(window_->signInBanner()->label()->text().endsWith(QStringLiteral(" isn't syncing. Access was removed")));

  // Offline: the banner goes, the status says work goes on, and an undoable archive says it syncs later.
  window_->syncStatusChanged(statusOf(bindings::SyncState{bindings::SyncState::Offline{}}, account));
  EXPECT_FALSE(window_->signInBanner()->isVisible());
  EXPECT_FALSE(window_->status()->activatable());
  EXPECT_TRUE(window_->status()->detailLabel()->text().contains(QStringLiteral("Everything you do still works")));
  window_->perform(CommandId::archive);
  ASSERT_EQ(window_->undoStack().size(), 1u);
  EXPECT_TRUE(window_->toast()->text().endsWith(QStringLiteral(" · syncs when you're back online")));
}

// A failed sync's own message ("store error: store lock poisoned") is the engine's, for the log:
// the bar says the sync is retried and its tip says what to do, in words.
TEST_F(DemoWindow, AFailedSyncsTipIsPlainWords) {
  const auto account = *window_->account();
  auto* bar = window_->status();
  const QString tip = QStringLiteral("The last sync didn't finish; Velmorant tries again by itself. If this stays, the "
                                     "log has the details: journalctl --user -t velmorant");
  // The demo account's own sync reports too: the state is given again until it is the one shown.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    window_->syncStatusChanged(
        statusOf(bindings::SyncState{bindings::SyncState::Failed{"store error: store lock poisoned"}}, account));
    QCoreApplication::processEvents();
    return bar->toolTip() == tip;
  })) << bar->toolTip().toStdString();
  EXPECT_EQ(bar->stateLabel()->text(), QStringLiteral("Sync problem · retrying automatically"));
  EXPECT_FALSE(bar->toolTip().contains(QStringLiteral("poisoned")));
}

TEST_F(DemoWindow, SwitchingAccountsShowsTheOtherInboxAndEmptiesUndo) {
  const auto first = *window_->account();
  auto added = window_->core()->addDemoAccount(7, 40);
  ASSERT_TRUE(added.has_value());
  window_->perform(CommandId::archive);
  ASSERT_EQ(window_->undoStack().size(), 1u);
  window_->perform(CommandId::undo);
  ASSERT_EQ(window_->redoStack().size(), 1u);
  window_->perform(CommandId::archive);

  window_->perform(CommandId::goToAccount2);
  ASSERT_TRUE(window_->account().has_value());
  EXPECT_NE(*window_->account(), first);
  EXPECT_EQ(*window_->account(), *added);
  EXPECT_TRUE(window_->undoStack().empty());
  EXPECT_TRUE(window_->redoStack().empty());
  ASSERT_NE(window_->source().split(), nullptr);
  EXPECT_TRUE(window_->source().split()->isAll());
  EXPECT_EQ(delegate_->defaults()->integer("VelmorantCurrentAccount"), std::optional<std::int64_t>(*added));
  window_->perform(CommandId::undo);
  EXPECT_EQ(window_->toast()->text(), QStringLiteral("Nothing to undo"));
  // Switching to the account already shown changes nothing.
  window_->perform(CommandId::goToAccount2);
  EXPECT_EQ(*window_->account(), *added);
  window_->perform(CommandId::goToAccount1);
  EXPECT_EQ(*window_->account(), first);
}

TEST_F(DemoWindow, ThreadsDropOnlyOnRowsOfferedAsDestinations) {
  window_->prepareDrag();
  using Row = shell::sidebar::SidebarViewController::Row;
  bool someFolderTakes = false;
  for (const auto& row : window_->sidebar()->rows()) {
    if (row.isLabelsHeader()) {
      EXPECT_FALSE(window_->dropDestination(row).has_value());
    }
    if (row.folder() && window_->dropDestination(row)) someFolderTakes = true;
  }
  EXPECT_TRUE(someFolderTakes);
  const auto row = list_->cursorRow();
  ASSERT_TRUE(row.has_value());
  const auto target = std::find_if(window_->sidebar()->rows().begin(), window_->sidebar()->rows().end(), [&](const Row& r) {
    return r.folder() && r.folder()->role == bindings::ContainerRole::archive;
  });
  ASSERT_NE(target, window_->sidebar()->rows().end());
  ASSERT_TRUE(static_cast<bool>(window_->sidebar()->onDrop));
  // Threads of another account are refused.
  EXPECT_FALSE(window_->sidebar()->onDrop({*window_->account() + 1000, {row->threadId}}, *target));
  EXPECT_TRUE(window_->undoStack().empty());
  EXPECT_TRUE(window_->sidebar()->onDrop({*window_->account(), {row->threadId}}, *target));
  EXPECT_EQ(window_->undoStack().size(), 1u);
}

TEST_F(DemoWindow, PaletteAndShortcutSheetOpenAndCloseFromKeys) {
  key("k", Qt::ControlModifier);
  ASSERT_TRUE(window_->paletteShown());
  EXPECT_TRUE(window_->paletteView()->isVisible());
  key("k", Qt::ControlModifier);
  EXPECT_FALSE(window_->paletteShown());
  EXPECT_FALSE(window_->paletteView()->isVisible());
  window_->perform(CommandId::shortcutSheet);
  ASSERT_NE(window_->shortcutSheet(), nullptr);
  const int cursor = list_->cursor();
  key("j");
  EXPECT_EQ(list_->cursor(), cursor);  // swallowed while the sheet is shown
  key(Qt::Key_Escape);
  EXPECT_EQ(window_->shortcutSheet(), nullptr);
}

TEST_F(DemoWindow, TypedSearchReplacesTheListUntilEscapeRestoresIt) {
  const auto inbox = list_->model();
  auto* field = window_->mainToolbar()->searchField();
  field->setFocus();
  QTest::keyClicks(field, QStringLiteral("the"));
  ASSERT_NE(window_->search(), nullptr);
  EXPECT_NE(list_->model(), inbox);
  EXPECT_EQ(list_->topBar().kind, shell::list::ListViewController::TopBar::Kind::search);
  EXPECT_TRUE(window_->shownTitleText().startsWith(QStringLiteral("Search — "))) << window_->shownTitleText().toStdString();
  // Plain keys type into the field; they are not the window's shortcuts.
  EXPECT_EQ(field->text(), QStringLiteral("the"));
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_EQ(window_->search(), nullptr);
  EXPECT_EQ(list_->model(), inbox);
  EXPECT_TRUE(field->text().isEmpty());
  EXPECT_TRUE(list_->table()->hasFocus());
  // Only blanks start nothing.
  field->setFocus();
  QTest::keyClicks(field, QStringLiteral("   "));
  EXPECT_EQ(window_->search(), nullptr);
  window_->perform(CommandId::searchServer);
  EXPECT_EQ(window_->toast()->text(), QStringLiteral("Type a search first, then search the server for it"));
}

// Ctrl+Return in the search field searches the server, as its hint says; it was taken by Send's
// menu shortcut on the same key, which answered that nothing was being written.
TEST_F(DemoWindow, CtrlReturnInTheSearchFieldSearchesTheServer) {
  auto* field = window_->mainToolbar()->searchField();
  field->setFocus();
  QTest::keyClicks(field, QStringLiteral("budget"));
  ASSERT_NE(window_->search(), nullptr);
  QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return window_->search()->isSearchingServer() || window_->search()->serverNote().has_value(); }));
  EXPECT_NE(window_->toast()->text(), QStringLiteral("Nothing is being written"));
  EXPECT_EQ(field->text(), QStringLiteral("budget"));
}

TEST_F(DemoWindow, SearchBySenderSearchesTheCursorThreadsSender) {
  window_->perform(CommandId::searchSender);
  if (window_->search()) {
    EXPECT_TRUE(window_->mainToolbar()->searchField()->text().startsWith(QStringLiteral("from:")));
    window_->perform(CommandId::back);
    EXPECT_EQ(window_->search(), nullptr);
  } else {
    EXPECT_EQ(window_->toast()->text(), QStringLiteral("No sender to search for"));
  }
}

TEST_F(DemoWindow, LabelsAddWithUndoAndRedoThroughThePicker) {
  const auto row = list_->cursorRow();
  ASSERT_TRUE(row.has_value());
  window_->perform(CommandId::labelPicker);
  ASSERT_TRUE(window_->paletteShown());
  EXPECT_EQ(window_->labelPickerContext({row->threadId}), "Acts on: " + row->subject);
  EXPECT_EQ(window_->labelPickerContext({1, 2, 3}), "Acts on: 3 threads");
  key(Qt::Key_Escape);
  EXPECT_FALSE(window_->paletteShown());

  const auto label = window_->createLabel("Plans", false, *window_->account());
  ASSERT_TRUE(label.has_value());
  window_->applyLabel(*label, true, {row->threadId}, false);
  ASSERT_EQ(window_->undoStack().size(), 1u);
  ASSERT_TRUE(window_->undoStack().back().label.has_value());
  EXPECT_EQ(window_->undoStack().back().label->first, *label);
  auto carries = [&] {
    auto uses = window_->core()->labelUses({row->threadId});
    return uses && std::any_of(uses->begin(), uses->end(), [&](const auto& use) { return use.label == *label; });
  };
  EXPECT_TRUE(carries());

  window_->perform(CommandId::undo);
  EXPECT_EQ(window_->redoStack().size(), 1u);
  EXPECT_FALSE(carries());

  window_->perform(CommandId::redo);
  EXPECT_TRUE(window_->redoStack().empty());
  EXPECT_EQ(window_->undoStack().size(), 1u);
  EXPECT_TRUE(carries());
}

TEST_F(DemoWindow, TriagePanelTakesItsKeysAndClosesBeforeOtherCommands) {
  window_->perform(CommandId::triagePanel);
  ASSERT_NE(window_->triagePanelView(), nullptr);
  EXPECT_TRUE(window_->triagePanelView()->isVisible());
  const int cursor = list_->cursor();
  key("j");  // the panel's cursor, not the list's
  EXPECT_EQ(list_->cursor(), cursor);
  window_->perform(CommandId::triagePanel);  // does not toggle
  ASSERT_NE(window_->triagePanelView(), nullptr);
  key(Qt::Key_Escape);
  EXPECT_EQ(window_->triagePanelView(), nullptr);

  window_->perform(CommandId::triagePanel);
  ASSERT_NE(window_->triagePanelView(), nullptr);
  window_->perform(CommandId::nextThread);
  EXPECT_EQ(window_->triagePanelView(), nullptr);
  EXPECT_EQ(list_->cursor(), cursor + 1);

  window_->perform(CommandId::whyHere);
  EXPECT_FALSE(window_->toast()->text().isEmpty());
}

// A new message sent while another thread is open, opened from Sent: the pane shows the sent
// message itself (its row, no files of the thread before, a reply to it), and replying works.
TEST_F(DemoWindow, AMessageJustSentOpensFromSentAsItself) {
  // A thread with a file open first.
  auto* pane = window_->threadPane();
  for (int i = 0; i < list_->model()->count() && (!window_->isThreadOpen() || pane->currentAttachments().empty()); ++i) {
    list_->moveCursor(i);
    window_->perform(CommandId::openThread);
  }
  ASSERT_TRUE(window_->isThreadOpen());
  ASSERT_FALSE(pane->currentAttachments().empty()) << "a demo thread carries a file";

  const std::string subject = "Checking in after the offsite";
  pane->onLink(QUrl(QStringLiteral("mailto:nadia@example.com?subject=Checking%20in%20after%20the%20offsite")));
  auto* composer = window_->composeFlow()->composer();
  ASSERT_NE(composer, nullptr);
  QTest::keyClicks(composer->editor(), QStringLiteral("Shall we meet on Tuesday?"));
  window_->perform(CommandId::send);
  ASSERT_EQ(window_->composeFlow()->composer(), nullptr) << window_->toast()->text().toStdString();

  window_->perform(CommandId::goSent);
  std::optional<bindings::RowSummary> sent;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    const auto& model = list_->model();
    if (!model) return false;
    for (std::int64_t i = 0; i < model->count(); ++i) {
      auto row = model->row(i);
      if (row && row->subject == subject) {
        list_->moveCursor(static_cast<int>(i));
        sent = row;
        return true;
      }
    }
    return false;
  }, 10000));
  window_->perform(CommandId::openThread);
  ASSERT_TRUE(window_->isThreadOpen());
  ASSERT_TRUE(pane->detail().has_value());
  EXPECT_EQ(pane->detail()->id, sent->threadId);
  EXPECT_EQ(pane->subject()->text().toStdString(), subject);
  ASSERT_EQ(pane->detail()->messages.size(), 1u);
  EXPECT_FALSE(pane->detail()->messages.front().isDraft);
  EXPECT_EQ(pane->headerRows().size(), 1u);
  EXPECT_TRUE(pane->currentAttachments().empty());
  EXPECT_TRUE(pane->replyBar()->isVisible());
  // The reply bar names the recipient once the message's header has come from the store.
  EXPECT_TRUE(QTest::qWaitFor([&] { return pane->replyRecipient().contains(QStringLiteral("nadia")); }, 30000))
      << pane->replyRecipient().toStdString();

  window_->perform(CommandId::reply);
  EXPECT_NE(window_->toast()->text(), QStringLiteral("Nothing selected"));
  auto* reply = window_->composeFlow()->composer();
  ASSERT_NE(reply, nullptr) << window_->toast()->text().toStdString();
  // The reply answers the sent message itself, to its recipient (the send is still held: the
  // recipients come from its draft).
  EXPECT_EQ(reply->detail().source, std::optional<std::int64_t>(pane->detail()->messages.front().id));
  EXPECT_EQ(reply->detail().edit.subject, "Re: " + subject);
  ASSERT_EQ(reply->detail().edit.to.size(), 1u);
  EXPECT_EQ(reply->detail().edit.to.front().email, "nadia@example.com");
}

// The demo's mailbox has no provider behind it: a send held there cannot go, and quitting does not
// wait for it.
TEST_F(DemoWindow, QuittingDoesNotWaitForSendsTheDemoCannotMake) {
  window_->threadPane()->onLink(QUrl(QStringLiteral("mailto:nadia@example.com?subject=Held")));
  auto* composer = window_->composeFlow()->composer();
  ASSERT_NE(composer, nullptr);
  QTest::keyClicks(composer->editor(), QStringLiteral("A short note."));
  window_->perform(CommandId::send);
  ASSERT_EQ(window_->composeFlow()->composer(), nullptr) << window_->toast()->text().toStdString();
  delegate_->requestQuit();
  EXPECT_FALSE(delegate_->quitting());
  // The send's own toast may still show; the quit adds no wait for it.
  const QString toast = window_->toast()->text();
  EXPECT_FALSE(toast.endsWith(QStringLiteral(" before quitting"))) << toast.toStdString();
}

// "Why is this here?" on a sorted demo thread tells who sorted it, never only its split's name.
TEST_F(DemoWindow, WhyHereTellsWhoSortedTheThread) {
  int learnt = 0;
  for (int i = 0; i < list_->model()->count(); ++i) {
    list_->moveCursor(i);
    window_->perform(CommandId::whyHere);
    const QString text = window_->toast()->text();
    EXPECT_FALSE(text.startsWith(QStringLiteral("It is in "))) << text.toStdString();
    if (text.startsWith(QStringLiteral("You've moved mail from this sender to "))) ++learnt;
  }
  EXPECT_GT(learnt, 0);
}

// The most common colour of a widget's picture.
QRgb commonColour(QWidget& widget) {
  const QImage image = widget.grab().toImage();
  std::map<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
  return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}

// The compose button is drawn in the accent of the appearance shown, after every switch.
TEST_F(DemoWindow, TheComposeButtonFollowsTheAppearance) {
  auto* compose = window_->mainToolbar()->composeButton();
  for (const bool dark : {true, false, true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    shell::Theme::setAppearance(shell::Appearance{dark, false}, false);
    QApplication::setPalette(shell::Theme::palette(shell::Appearance{dark, false}));
    const QColor wanted = shell::Theme::accentColour().resolve();
    // The button repaints when the change reaches it.
    QString drawn;
    EXPECT_TRUE(QTest::qWaitFor([&] {
      drawn = QColor(commonColour(*compose)).name();
      return drawn == wanted.name();
    }, 30000)) << drawn.toStdString() << " instead of " << wanted.name().toStdString();
  }
}

// Every window shows the program's own icon, and the About dialog draws it. The launch draws the
// icon on the store's opening thread: each size is the same picture as one drawn here, and the
// window has it from its first showing.
TEST_F(DemoWindow, WindowsAndTheAboutDialogShowTheProgramsIcon) {
  const std::vector<QImage> here = applicationIconImages();
  ASSERT_EQ(here.size(), 7u);
  const QIcon launched = QApplication::windowIcon();
  ASSERT_EQ(launched.availableSizes().size(), 7);
  for (const QImage& wanted : here) {
    SCOPED_TRACE(wanted.width());
    const QImage drawn = launched.pixmap(wanted.size()).toImage().convertToFormat(wanted.format());
    EXPECT_EQ(drawn.size(), wanted.size());
    EXPECT_TRUE(drawn == wanted) << "the launch drew another picture";
  }
  EXPECT_EQ(window_->windowIcon().availableSizes(), launched.availableSizes());
  ASSERT_NE(window_->windowHandle(), nullptr);
  EXPECT_EQ(window_->windowHandle()->icon().availableSizes(), launched.availableSizes());
  auto* about = AboutDialog::show(window_->registry());
  ASSERT_NE(about, nullptr);
  const QLabel* icon = nullptr;
  for (const QLabel* label : about->findChildren<QLabel*>())
    if (label->accessibleName() == QStringLiteral("Velmorant icon")) icon = label;
  ASSERT_NE(icon, nullptr);
  const QImage drawn = icon->pixmap().toImage();
  ASSERT_FALSE(drawn.isNull());
  int opaque = 0;
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x) opaque += qAlpha(drawn.pixel(x, y)) == 255 ? 1 : 0;
  EXPECT_GT(opaque, drawn.width() * drawn.height() / 2) << "the icon is blank";
  about->close();
}

// Pictures of the window on the demo inbox, with a thread open and with the palette, light and
// dark, for a person to look at (written under the build tree).
TEST_F(DemoWindow, ScreenshotsInBothAppearances) {
  QDir().mkpath(QStringLiteral(VELMORANT_SCREENSHOTS));
  const auto save = [&](const char* name) {
    QCoreApplication::processEvents();
    const QString file = QStringLiteral(VELMORANT_SCREENSHOTS "/") + QString::fromLatin1(name) + QStringLiteral(".png");
    EXPECT_TRUE(window_->grab().save(file)) << file.toStdString();
  };
  for (const bool dark : {false, true}) {
    shell::Theme::setAppearance(shell::Appearance{dark, false}, false);
    QApplication::setPalette(shell::Theme::palette(shell::Appearance{dark, false}));
    const char* suffix = dark ? "dark" : "light";
    list_->moveCursor(0);
    save((std::string("window-inbox-") + suffix).c_str());
    window_->perform(CommandId::openThread);
    ASSERT_TRUE(window_->isThreadOpen());
    save((std::string("window-thread-") + suffix).c_str());
    window_->perform(CommandId::back);
    window_->perform(CommandId::commandPalette);
    save((std::string("window-palette-") + suffix).c_str());
    window_->closePalette();
  }
  shell::Theme::setAppearance(shell::Appearance{false, false}, false);
  QApplication::setPalette(shell::Theme::palette(shell::Appearance{false, false}));
}

TEST_F(DemoWindow, AccountMenuItemsFollowTheAccounts) {
  QAction* first = nullptr;
  QAction* third = nullptr;
  for (auto* action : window_->menuBar()->findChildren<QAction*>()) {
    auto position = shell::MainMenu::commandPosition(*action);
    if (!position) continue;
    const auto* command = window_->registry().commandAt(*position);
    if (command && command->id == CommandId::goToAccount1) first = action;
    if (command && command->id == CommandId::goToAccount3) third = action;
  }
  ASSERT_NE(first, nullptr);
  ASSERT_NE(third, nullptr);
  EXPECT_TRUE(window_->validateCommand(*window_->registry().info(CommandId::goToAccount1), first));
  EXPECT_TRUE(first->isVisible());
  EXPECT_TRUE(first->isChecked());
  EXPECT_FALSE(first->text().isEmpty());
  EXPECT_FALSE(window_->validateCommand(*window_->registry().info(CommandId::goToAccount3), third));
  EXPECT_FALSE(third->isVisible());
  // Thread commands need a target; undo needs an entry.
  EXPECT_TRUE(window_->validateCommand(*window_->registry().info(CommandId::archive)));
  EXPECT_FALSE(window_->validateCommand(*window_->registry().info(CommandId::bold)));
}

TEST_F(DemoWindow, TheWindowsOwnControlsHaveAccessibleNames) {
  auto* toolbar = window_->mainToolbar();
  const std::vector<QWidget*> controls{toolbar->sidebarButton(), toolbar->searchField(), toolbar->commandsButton(),
                                       toolbar->composeButton()};
  for (QWidget* control : controls)
    EXPECT_FALSE(control->accessibleName().isEmpty()) << control->metaObject()->className();
  EXPECT_FALSE(window_->signInBanner()->accessibleName().isEmpty());
}

TEST_F(DemoWindow, SettingsOpenFromTheirCommand) {
  window_->perform(CommandId::settings);
  ASSERT_NE(delegate_->settings(), nullptr);
  EXPECT_TRUE(delegate_->settings()->isVisible());
  window_->perform(CommandId::manageLabels);
  EXPECT_EQ(delegate_->settings()->currentPane(), shell::SettingsWindow::Pane::labels);
  delegate_->settings()->close();
}

TEST_F(DemoWindow, ClosingHidesAndASecondLaunchBringsTheWindowBackWithItsLink) {
  window_->close();
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(delegate_->mainWindow(), window_);
  delegate_->reopen();
  EXPECT_TRUE(window_->isVisible());
  window_->close();
  delegate_->open({QStringLiteral("https://example.com/not-a-mail-link"),
                   QStringLiteral("mailto:ann@example.com?subject=Hi&attach=/etc/passwd")});
  EXPECT_TRUE(window_->isVisible());
  auto* composer = window_->composeFlow()->composer();
  ASSERT_NE(composer, nullptr);
  EXPECT_EQ(composer->detail().edit.subject, "Hi");
  EXPECT_TRUE(composer->detail().attachments.empty());
}

TEST(WindowTitle, TextsForEachPlace) {
  using Inputs = MainWindowController::TitleInputs;
  using Source = MainWindowController::Source;
  bindings::ContainerInfo folder;
  folder.name = "";
  bindings::SidebarLabel label;
  label.name = "Work";
  struct Case {
    const char* name;
    Inputs inputs;
    QString title;
    QString subtitle;
  };
  const std::vector<Case> cases{
      {"no source", Inputs{}, "Velmorant", ""},
      {"one thread", Inputs{Source::inbox(), 1, 0, std::nullopt, false}, "Inbox", "1 thread"},
      {"empty", Inputs{Source::inbox(), 0, 0, std::nullopt, false}, "Inbox", "0 threads"},
      {"grouped", Inputs{Source::inbox(), 1234, 0, std::nullopt, false}, "Inbox", "1,234 threads"},
      {"unread", Inputs{Source::inbox(), 10, 3, std::nullopt, false}, "Inbox", "10 threads · 3 unread"},
      {"split", Inputs{Source::inbox(shell::sidebar::InboxSplit::split(bindings::Triage::act)), 2, 3, std::nullopt, false},
       "Inbox", "Act · 2 threads"},
      {"open subject", Inputs{Source::inbox(), 10, 3, "Lunch", false}, "Inbox", "Lunch"},
      {"search", Inputs{Source::inbox(), 5, 0, std::nullopt, true}, "Search", "5 threads"},
      {"unnamed folder", Inputs{Source{folder}, 4, 0, std::nullopt, false}, "Folder", "4 threads"},
      {"label", Inputs{Source{label}, 4, 0, "Plans", false}, "Work", "Plans"},
  };
  for (const auto& c : cases) {
    const auto [title, subtitle] = MainWindowController::titleText(c.inputs);
    EXPECT_EQ(title, c.title) << c.name;
    EXPECT_EQ(subtitle, c.subtitle) << c.name;
  }
}

TEST_F(DemoWindow, AttachmentCommandsReachTheActionsAndThePreviewWindow) {
  window_->perform(CommandId::openAttachment);
  EXPECT_EQ(window_->toast()->text(), QStringLiteral("Open a message to use its attachments"));

  // A demo message whose first attachment is on this computer, and one without attachments.
  auto* pane = window_->threadPane();
  std::optional<long long> withLocal;
  std::optional<long long> without;
  for (long long row = 0; row < list_->model()->count() && (!withLocal || !without); ++row) {
    window_->openThread(row);
    const auto items = pane->currentAttachments();
    if (items.empty()) {
      if (!without) without = row;
      continue;
    }
    auto path = window_->core()->attachmentPath(items.front().id);
    if (!withLocal && path && *path) withLocal = row;
  }
  ASSERT_TRUE(withLocal && without);
  window_->openThread(*without);
  window_->perform(CommandId::saveAttachments);
  EXPECT_EQ(window_->toast()->text(), QStringLiteral("This message has no attachments"));

  window_->openThread(*withLocal);
  const auto items = pane->currentAttachments();
  const auto first = window_->core()->attachmentPath(items.front().id);
  ASSERT_TRUE(first && *first);
  const QUrl firstFile = QUrl::fromLocalFile(QString::fromStdString(**first));
  window_->perform(CommandId::quickLookAttachment);
  auto* system = window_->attachmentSystem();
  ASSERT_NE(system, nullptr);
  auto* preview = system->previewWindow();
  ASSERT_NE(preview, nullptr);
  EXPECT_TRUE(preview->isVisible());
  EXPECT_EQ(preview->currentFile(), firstFile);
  EXPECT_NE(preview->kind(), AttachmentPreview::Kind::none);
  // The key toggles the preview; a chip's Preview shows its attachment even while it is open.
  window_->perform(CommandId::quickLookAttachment);
  EXPECT_FALSE(preview->isVisible());
  pane->attachments()->onPreview(items.front().id);
  EXPECT_TRUE(preview->isVisible());
  pane->attachments()->onPreview(items.front().id);
  EXPECT_TRUE(preview->isVisible());

  // The Save key inside the preview saves the file it shows: one name, so a file dialog with it.
  preview->activateWindow();
  QTest::keyClick(preview, Qt::Key_S, Qt::ControlModifier);
  auto* dialog = qobject_cast<QFileDialog*>(system->saveDialog());
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
  ASSERT_FALSE(dialog->selectedFiles().isEmpty());
  EXPECT_EQ(QFileInfo(dialog->selectedFiles().front()).fileName(), QString::fromStdString(items.front().name));
  dialog->reject();
  QTest::keyClick(preview, Qt::Key_Escape);
  EXPECT_FALSE(preview->isVisible());

  // Several names: a folder chooser that counts them; cancelling hands no destination.
  std::optional<std::optional<models::AttachmentDestination>> chosen;
  system->chooseDestination({QStringLiteral("a.pdf"), QStringLiteral("b.png"), QStringLiteral("c.txt")},
                            [&](std::optional<models::AttachmentDestination> destination) { chosen = destination; });
  auto* folders = qobject_cast<QFileDialog*>(system->saveDialog());
  ASSERT_NE(folders, nullptr);
  EXPECT_EQ(folders->fileMode(), QFileDialog::Directory);
  EXPECT_EQ(folders->windowTitle(), QStringLiteral("Choose where to save 3 attachments"));
  EXPECT_EQ(folders->labelText(QFileDialog::Accept), QStringLiteral("Save"));
  folders->reject();
  ASSERT_TRUE(chosen.has_value());
  EXPECT_FALSE(chosen->has_value());

  // The core's report of a download reaches the chip through the actions.
  window_->attachmentStateChanged(items.front().id,
                                  bindings::AttachmentState{bindings::AttachmentState::Downloading{10}});
  EXPECT_EQ(pane->attachmentStates[items.front().id], models::AttachmentChipModel::State::downloading());
  EXPECT_EQ(pane->attachments()->models().front().state, models::AttachmentChipModel::State::downloading());
}

// Under a display without a window manager (as here) nothing places a new window or hands the
// keyboard back when one closes: the preview opens over its window and, closed, gives the
// keyboard back to its window and the widget that had it.
TEST_F(DemoWindow, ThePreviewOpensOverItsWindowAndGivesTheKeyboardBack) {
  auto* pane = window_->threadPane();
  bool found = false;
  for (long long row = 0; row < list_->model()->count() && !found; ++row) {
    window_->openThread(row);
    const auto items = pane->currentAttachments();
    const auto path = items.empty() ? std::nullopt : window_->core()->attachmentPath(items.front().id);
    found = path && *path;
  }
  ASSERT_TRUE(found);
  window_->move(120, 80);
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  pane->setFocus();
  QWidget* before = QApplication::focusWidget();
  ASSERT_NE(before, nullptr);

  window_->perform(CommandId::quickLookAttachment);
  auto* preview = window_->attachmentSystem()->previewWindow();
  ASSERT_NE(preview, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(preview));
  const QPoint off = preview->frameGeometry().center() - window_->frameGeometry().center();
  EXPECT_LE(off.manhattanLength(), 2) << "preview at " << preview->x() << "," << preview->y() << ", window at "
                                      << window_->x() << "," << window_->y();
  ASSERT_TRUE(QTest::qWaitForWindowActive(preview));

  QTest::keyClick(preview, Qt::Key_Escape);
  EXPECT_FALSE(preview->isVisible());
  EXPECT_TRUE(QTest::qWaitForWindowActive(window_));
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == before; }))
      << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "no widget")
      << " has the keyboard";
}

// Every written demo thread with a paper clip opens to its files, each of them stored and shown in
// the preview as what its name says (the receipt, the leave policy and the office quote said a
// file was attached and had none; the fee schedule, the NDA and the budget had no bytes; the
// offsite said its calendar hold was attached and had no clip and no file).
TEST_F(DemoWindow, EveryDemoThreadWithAPaperClipOpensToItsFiles) {
  auto* pane = window_->threadPane();
  ASSERT_NE(window_->attachmentActionsIfReady(), nullptr);  // makes the attachment system
  std::vector<std::string> opened;
  for (long long row = 0; row < list_->model()->count(); ++row) {
    const auto summary = list_->model()->row(row);
    ASSERT_TRUE(summary.has_value());
    // The filler mail (subjects numbered "#n") is there for volume, not to be read.
    if (!models::RowFlags::has(summary->flags, models::RowFlags::attachments) ||
        summary->subject.find(" #") != std::string::npos)
      continue;
    SCOPED_TRACE(summary->subject);
    window_->openThread(row);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->detail().has_value() && window_->openThread() == summary->threadId; }));
    const auto& messages = pane->detail()->messages;
    std::size_t files = 0;
    for (std::size_t m = 0; m < messages.size(); ++m) {
      pane->renderCurrent(static_cast<long long>(m));
      for (const auto& item : pane->currentAttachments()) {
        SCOPED_TRACE(item.name);
        ++files;
        const auto path = window_->core()->attachmentPath(item.id);
        ASSERT_TRUE(path && *path) << "no file";
        const QFileInfo file(QString::fromStdString(**path));
        EXPECT_GT(file.size(), 0);
        window_->attachmentSystem()->preview({QUrl::fromLocalFile(file.filePath())}, 0);
        auto* preview = window_->attachmentSystem()->previewWindow();
        ASSERT_NE(preview, nullptr);
        if (item.name.ends_with(".pdf")) {
          EXPECT_EQ(preview->kind(), AttachmentPreview::Kind::pdf);
          EXPECT_EQ(preview->pdfPagesShown(), 1);
        } else {
          EXPECT_NE(preview->kind(), AttachmentPreview::Kind::none);
        }
        if (item.name == "Paylane-receipt-INV-2291.pdf") {
          QDir().mkpath(QStringLiteral(VELMORANT_SCREENSHOTS));
          (void)preview->grab().save(QStringLiteral(VELMORANT_SCREENSHOTS "/demo-receipt-preview.png"));
        }
        preview->hide();
      }
    }
    EXPECT_GT(files, 0u) << "a paper clip and no file";
    opened.push_back(summary->subject);
  }
  // The retainer, the budget, the offsite, the office quote, the leave policy and the receipt.
  EXPECT_EQ(opened.size(), 6u);
}

TEST(WindowWithoutCore, ShowsTheStartErrorAndRefusesMailboxCommands) {
  QTemporaryDir folder;
  auto defaults = std::make_shared<platform::UserDefaults>((folder.path() + "/velmorant.conf").toStdString());
  MainWindowController window(std::nullopt, std::string("Permission denied"), {defaults, std::make_shared<shell::ManualTimers>()});
  window.start();
  // The platform's reason (a path and the system's error) goes to the log; the list says what
  // happened and what to do, and the status line and the commands say the same in short.
  const auto* empty = std::get_if<shell::list::EmptyStateView::MailboxFailed>(&window.list()->emptyContent());
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->reason, QStringLiteral("Velmorant couldn't set up the folder that keeps your mail on this computer. "
                                          "Check that your home folder exists and that you can write to it, then "
                                          "start Velmorant again."));
  EXPECT_FALSE(empty->reason.contains(QStringLiteral("Permission denied")));
  EXPECT_EQ(window.status()->stateLabel()->text(), QStringLiteral("Mail could not be opened"));
  EXPECT_EQ(window.openMailto("mailto:ann@example.com").error(), "Mail could not be opened; the message list says why");
  EXPECT_EQ(window.shownTitleText(), QStringLiteral("Velmorant"));
  struct Case {
    CommandId command;
    const char* text;
  };
  for (const auto& c : {Case{CommandId::refresh, "Sync isn't running"}, Case{CommandId::settings, "Settings isn't available"},
                        Case{CommandId::signIn, "Signing in isn't available in this build"},
                        Case{CommandId::checkForUpdates, "Updates are off in this build"},
                        Case{CommandId::triagePanel, "Mail could not be opened; the message list says why"}}) {
    window.perform(c.command);
    EXPECT_EQ(window.toast()->text(), QString::fromLatin1(c.text));
  }
  window.perform(CommandId::archive);
  EXPECT_EQ(window.toast()->text(), QStringLiteral("Nothing selected"));
  window.perform(CommandId::undo);
  EXPECT_EQ(window.toast()->text(), QStringLiteral("Nothing to undo"));

  // Drawn in both appearances: the list's title and sentence in view, with the toast beside them.
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* shown = window.list()->emptyView();
  ASSERT_NE(shown, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown->isVisible(); }));
  EXPECT_EQ(shown->title()->text(), QStringLiteral("Mail could not be opened"));
  EXPECT_EQ(shown->body()->text(), empty->reason);
  window.perform(CommandId::triagePanel);
  // Looked at once the toast has faded in (part-way, its text is washed into what is behind it).
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.toast()->fading(); }));
  for (const bool dark : {false, true}) {
    screen::showAppearance(dark);
    QApplication::processEvents();
    for (const auto& problem : screen::check(&window, dark ? "no-core/dark" : "no-core/light"))
      ADD_FAILURE() << problem.describe();
    QDir().mkpath(QStringLiteral(VELMORANT_SCREENSHOTS));
    EXPECT_TRUE(window.grab().save(QStringLiteral(VELMORANT_SCREENSHOTS "/no-core-") + (dark ? "dark" : "light") +
                                   QStringLiteral(".png")));
  }
  screen::showAppearance(false);
}

// A damaged store is refused by the core; the window says which file, that the mail is still on
// the provider and what to do, in the list's place, and shows it drawn.
TEST(WindowWithDamagedStore, SaysWhichFileIsDamagedAndWhatToDo) {
  QTemporaryDir folder;
  const QString data = folder.filePath(QStringLiteral("data"));
  ASSERT_TRUE(QDir().mkpath(data));
  const QString db = QDir(data).filePath(QStringLiteral("velmorant.sqlite"));
  {
    QFile file(db);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(8192, '\x5a'));  // a header page of junk
  }
  auto defaults = std::make_shared<platform::UserDefaults>((folder.path() + "/velmorant.conf").toStdString());
  bindings::Core core(bindings::CoreConfig{data.toStdString()}, nullptr, nullptr, nullptr, nullptr, nullptr);
  MainWindowController window(core, std::nullopt, {defaults, std::make_shared<shell::ManualTimers>()});
  window.start();
  window.show();
  const auto* failed = std::get_if<shell::list::EmptyStateView::MailboxFailed>(&window.list()->emptyContent());
  ASSERT_NE(failed, nullptr);
  EXPECT_TRUE(failed->reason.startsWith(db + QStringLiteral(": the mail store is damaged ("))) << failed->reason.toStdString();
  EXPECT_TRUE(failed->reason.contains(QStringLiteral("Your mail is still on your provider: quit Velmorant, move the folder ") +
                                      data))
      << failed->reason.toStdString();
  EXPECT_TRUE(failed->reason.contains(QStringLiteral("These could not be read from the damaged file and may be lost: "
                                                     "messages waiting to be sent")))
      << failed->reason.toStdString();
  auto* empty = window.list()->emptyView();
  ASSERT_NE(empty, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(QTest::qWaitFor([&] { return empty->isVisible(); }));
  EXPECT_EQ(empty->title()->text(), QStringLiteral("Mail could not be opened"));
  EXPECT_EQ(empty->body()->text(), failed->reason);
  // The status bar says the same, not that sync is starting or unavailable.
  EXPECT_EQ(window.status()->stateLabel()->text(), QStringLiteral("Mail could not be opened"));
  EXPECT_TRUE(window.status()->detailLabel()->text().isEmpty()) << window.status()->detailLabel()->text().toStdString();
  const QImage shot = window.grab().toImage();
  EXPECT_FALSE(shot.isNull());
  if (const char* out = std::getenv("VELMORANT_SHOT_DIR")) shot.save(QDir(out).filePath(QStringLiteral("damaged_store.png")));
  // Nothing was written into the damaged file.
  QFile after(db);
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_EQ(after.readAll(), QByteArray(8192, '\x5a'));
}

}  // namespace
}  // namespace velmorant::window

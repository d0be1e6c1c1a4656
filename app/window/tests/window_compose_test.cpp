// The composer as a person meets it in the real window on the demo mailbox: suggestions, chips,
// the send commands' state, the palette from a selection, the docked reply's height, the footer
// and the file dialog, checked on what the widgets show.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>

#include <velmorant/shell/compose/composer.hpp>
#include <velmorant/shell/compose/compose_flow.hpp>
#include <velmorant/shell/compose/compose_text_view.hpp>
#include <velmorant/shell/compose/recipients.hpp>
#include <velmorant/shell/theme/theme.hpp>
#include <velmorant/shell/list/list_table_view.hpp>
#include <velmorant/shell/list/list_view_controller.hpp>
#include <velmorant/shell/commands/main_menu.hpp>
#include <velmorant/shell/palette/palette_view.hpp>
#include <velmorant/shell/palette/toast_view.hpp>
#include <velmorant/shell/reader/thread_view_controller.hpp>
#include <velmorant/shell/session/timer_source.hpp>
#include <velmorant/window/app_delegate.hpp>
#include <velmorant/window/main_window_controller.hpp>

#include "velmorant/build_paths.h"
#include "demo_window.hpp"
#include "screen_check.hpp"

namespace velmorant::window {
namespace {

using bindings::CommandId;
using shell::ComposerViewController;

class ComposeWindow : public DemoWindow {
 protected:
  QWidget* focus() const { return QApplication::focusWidget() ? QApplication::focusWidget() : window_; }
  void key(char letter, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(focus(), letter, modifiers); }
  void key(Qt::Key code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(focus(), code, modifiers); }
  void type(const QString& text) { QTest::keyClicks(focus(), text); }

  ComposerViewController* composer() const { return window_->composeFlow()->composer(); }

  // The window as drawn, kept with the other window pictures.
  void save(const QString& name) {
    QDir().mkpath(QStringLiteral(VELMORANT_SCREENSHOTS));
    const QString file = QStringLiteral(VELMORANT_SCREENSHOTS "/") + name + QStringLiteral(".png");
    EXPECT_TRUE(window_->grab().save(file)) << file.toStdString();
  }

  // A new message from its key, with the keyboard in its To field.
  ComposerViewController* compose() {
    key('c');
    if (!QTest::qWaitFor([&] { return composer() != nullptr && composer()->toField()->field()->hasFocus(); }))
      return nullptr;
    return composer();
  }

  // A reply to the first thread, docked under it, with the keyboard in its text.
  ComposerViewController* reply() {
    key(Qt::Key_Return);
    if (!window_->isThreadOpen()) return nullptr;
    key('r');
    if (!QTest::qWaitFor([&] { return composer() != nullptr && composer()->editor()->hasFocus(); })) return nullptr;
    return composer();
  }

  // Whether the main menu's item for `command` shows enabled when its menu opens.
  std::optional<bool> enabledInMenu(CommandId command) {
    for (QMenu* menu : window_->menuBar()->findChildren<QMenu*>()) {
      for (QAction* action : menu->actions()) {
        const auto position = shell::MainMenu::commandPosition(*action);
        const auto* info = position ? window_->registry().commandAt(*position) : nullptr;
        if (info == nullptr || info->id != command) continue;
        menu->popup(window_->mapToGlobal(QPoint(40, 40)));
        if (!QTest::qWaitFor([&] { return menu->isVisible(); })) return std::nullopt;
        const bool enabled = action->isEnabled();
        menu->hide();
        return enabled;
      }
    }
    return std::nullopt;
  }

  // The open thread's message `id`, when the reader shows it.
  const bindings::MessageHeader* shownMessage(std::int64_t id) const {
    const auto& detail = window_->threadPane()->detail();
    if (!detail) return nullptr;
    for (const auto& message : detail->messages)
      if (message.id == id) return &message;
    return nullptr;
  }
  bool showsADraft() const {
    const auto& detail = window_->threadPane()->detail();
    return detail && std::any_of(detail->messages.begin(), detail->messages.end(), [](const auto& m) { return m.isDraft; });
  }

  // The list's row of `thread`, when it is in the list.
  std::optional<bindings::RowSummary> rowOf(std::int64_t thread) const {
    for (long long index = 0; index < list_->model()->count(); ++index)
      if (auto row = list_->model()->row(index); row && row->threadId == thread) return row;
    return std::nullopt;
  }

  // Closes the composer with Escape (which saves its draft) and opens its thread again.
  void closeAndReopen() {
    key(Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return composer() == nullptr; }));
    openThreadAgain();
  }
};

// Every button of the composer's footer as wide as its text needs and inside the footer.
void expectFooterUncut(const ComposerViewController& composer) {
  const QWidget* footer = composer.sendButton()->parentWidget();
  for (const QPushButton* button : footer->findChildren<QPushButton*>()) {
    if (!button->isVisible()) continue;
    EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
    const QRect placed(button->mapTo(footer, QPoint(0, 0)), button->size());
    EXPECT_TRUE(footer->rect().contains(placed)) << button->text().toStdString();
  }
}

TEST_F(ComposeWindow, SuggestionsShowReadableRowsAndReturnAddsTheHighlightedOne) {
  ComposerViewController* sheet = compose();
  ASSERT_NE(sheet, nullptr);
  type(QStringLiteral("lay"));
  const shell::AutocompletePopup* popup = sheet->suggestions()->popup();
  ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }));
  const QList<shell::PopupRow*> rows = popup->findChildren<shell::PopupRow*>();
  ASSERT_FALSE(rows.empty());
  const QRect placed(popup->mapTo(window_, QPoint(0, 0)), popup->size());
  EXPECT_TRUE(window_->rect().contains(placed));
  for (const shell::PopupRow* row : rows) {
    ASSERT_TRUE(row->isVisible());
    EXPECT_TRUE(popup->rect().contains(row->geometry()));
    for (const QLabel* line : row->findChildren<QLabel*>()) {
      EXPECT_GE(line->height(), QFontMetrics(line->font()).height()) << line->text().toStdString();
      EXPECT_GE(line->width(), QFontMetrics(line->font()).horizontalAdvance(line->text())) << line->text().toStdString();
    }
  }
  save(QStringLiteral("compose-suggestions"));
  EXPECT_TRUE(rows.front()->title().contains(QStringLiteral("Layla"), Qt::CaseInsensitive))
      << rows.front()->title().toStdString();
  const QString highlighted = popup->lines().front();
  ASSERT_TRUE(highlighted.startsWith(QStringLiteral("row*:")));
  key(Qt::Key_Return);
  ASSERT_EQ(sheet->toField()->chips().size(), 1u);
  EXPECT_TRUE(sheet->toField()->chips().front()->isVisible());
  EXPECT_EQ(QStringLiteral("row*:") + sheet->toField()->chips().front()->labelText(), highlighted);
  EXPECT_FALSE(popup->isVisible());
}

TEST_F(ComposeWindow, TypedTextThatIsNoAddressBecomesARedChipBeforeTheWarning) {
  struct Case {
    const char* name;
    bool tab;
  };
  for (const Case c : {Case{"Tab, then send", true}, Case{"send at once", false}}) {
    SCOPED_TRACE(c.name);
    ComposerViewController* sheet = compose();
    ASSERT_NE(sheet, nullptr);
    type(QStringLiteral("not-an-address"));
    if (c.tab) {
      key(Qt::Key_Tab);
      ASSERT_EQ(sheet->toField()->chips().size(), 1u);
    }
    key(Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(composer(), sheet);  // not sent
    EXPECT_EQ(window_->toast()->text(), QStringLiteral("Fix the address marked in red"));
    const auto chips = sheet->toField()->chips();
    ASSERT_EQ(chips.size(), 1u);
    EXPECT_FALSE(chips.front()->valid());
    EXPECT_TRUE(chips.front()->isVisible());
    EXPECT_EQ(chips.front()->labelText(), QStringLiteral("not-an-address"));
    EXPECT_TRUE(sheet->toField()->field()->text().isEmpty());
    EXPECT_TRUE(sheet->toField()->field()->hasFocus());
    if (c.tab) save(QStringLiteral("compose-invalid-address"));
    window_->composeFlow()->discardComposer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return composer() == nullptr; }));
    window_->list()->table()->setFocus();
  }
}

TEST_F(ComposeWindow, SendCommandsAreDisabledWhileNothingIsBeingWritten) {
  for (const CommandId command : {CommandId::send, CommandId::sendAndArchive})
    EXPECT_EQ(enabledInMenu(command), std::optional(false));
  ASSERT_NE(compose(), nullptr);
  for (const CommandId command : {CommandId::send, CommandId::sendAndArchive})
    EXPECT_EQ(enabledInMenu(command), std::optional(true));
}

TEST_F(ComposeWindow, CtrlKOverASelectionOpensThePaletteOnAddLink) {
  ComposerViewController* sheet = compose();
  ASSERT_NE(sheet, nullptr);
  sheet->editor()->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->editor()->hasFocus(); }));
  type(QStringLiteral("see the notes"));
  QTextCursor cursor = sheet->editor()->textCursor();
  cursor.movePosition(QTextCursor::PreviousWord, QTextCursor::KeepAnchor);
  sheet->editor()->setTextCursor(cursor);
  ASSERT_EQ(sheet->editor()->textCursor().selectedText(), QStringLiteral("notes"));
  key('k', Qt::ControlModifier);
  ASSERT_TRUE(window_->paletteShown());
  EXPECT_EQ(window_->paletteView()->field()->text(), QStringLiteral("add link"));
  EXPECT_TRUE(window_->paletteView()->isVisible());
  key('k', Qt::ControlModifier);
  ASSERT_FALSE(window_->paletteShown());

  // Without a selection the palette opens empty.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->editor()->hasFocus(); }));
  key(Qt::Key_End);
  ASSERT_FALSE(sheet->editor()->textCursor().hasSelection());
  key('k', Qt::ControlModifier);
  ASSERT_TRUE(window_->paletteShown());
  EXPECT_TRUE(window_->paletteView()->field()->text().isEmpty());
}

TEST_F(ComposeWindow, TheDockedReplyGrowsWithItsTextUpToItsShareOfTheReader) {
  ComposerViewController* docked = reply();
  ASSERT_NE(docked, nullptr);
  shell::reader::ThreadViewController* pane = window_->threadPane();
  const QWidget* dock = pane->dockHost();
  const int cap = static_cast<int>(0.55 * pane->height());
  ASSERT_GT(cap, 300) << "the window is too small for the dock to grow";
  ASSERT_TRUE(QTest::qWaitFor([&] { return dock->height() == 300; }));
  // Line by line: until the dock reaches its share, every line typed shows without scrolling.
  bool grewBelowTheCap = false;
  for (int line = 1; line <= 60 && dock->height() < cap; ++line) {
    type(QStringLiteral("line %1").arg(line));
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] {
      return dock->height() == cap || (docked->height() == dock->height() &&
                                       docked->editor()->verticalScrollBar()->maximum() == 0);
    })) << "line " << line << " does not show in a dock of " << dock->height();
    grewBelowTheCap = grewBelowTheCap || (dock->height() > 300 && dock->height() < cap);
  }
  ASSERT_EQ(dock->height(), cap);
  EXPECT_TRUE(grewBelowTheCap);
  // Past its share the dock stays and the text scrolls.
  for (int i = 0; i < 10; ++i) key(Qt::Key_Return);
  EXPECT_EQ(dock->height(), cap);
  EXPECT_TRUE(QTest::qWaitFor([&] { return docked->editor()->verticalScrollBar()->maximum() > 0; }));
  // The text gone, the dock is back to its first height.
  QTextCursor all = docked->editor()->textCursor();
  all.select(QTextCursor::Document);
  docked->editor()->setTextCursor(all);
  key(Qt::Key_Backspace);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dock->height() == 300; }));
}

TEST_F(ComposeWindow, TheDockedFooterIsNotCutAtEitherWindowSize) {
  ComposerViewController* docked = reply();
  ASSERT_NE(docked, nullptr);
  for (const QSize size : {QSize(1000, 700), QSize(1600, 1000)}) {
    SCOPED_TRACE(size.width());
    window_->resize(size);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->size() == size; }));
    QCoreApplication::processEvents();
    save(QStringLiteral("compose-reply-%1").arg(size.width()));
    expectFooterUncut(*docked);
    auto* archive = docked->findChild<QPushButton*>(QStringLiteral("sendAndArchive"));
    ASSERT_NE(archive, nullptr);
    EXPECT_TRUE(archive->text().startsWith(QStringLiteral("Send and archive"))) << archive->text().toStdString();
  }
}

// A reopened draft whose send may not have gone out says so in its footer: the warning wraps,
// whole, beside the footer's last button, in the composer's sheet and docked under its thread, in
// the smallest window and the usual one, light and dark (it was cut at about 780 px, "…open it in
// Drafts and se…").
TEST_F(ComposeWindow, AWarningThatASendMayNotHaveGoneOutWrapsWholeInTheFooter) {
  const QString warning = QStringLiteral(
      "This message may not have been sent. If it isn't in Sent, open it in Drafts and send it again.");
  for (const bool dock : {false, true}) {
    SCOPED_TRACE(dock ? "docked" : "sheet");
    ComposerViewController* opened = dock ? reply() : compose();
    ASSERT_NE(opened, nullptr);
    bindings::ComposeDetail detail = opened->detail();
    detail.lastError = warning.toStdString();
    window_->composeFlow()->presentComposer(detail, dock);
    ComposerViewController* reopened = composer();
    ASSERT_NE(reopened, nullptr);
    ASSERT_NE(reopened, opened);
    for (const QSize size : {window_->minimumSize(), QSize(MainWindowController::kWidth, MainWindowController::kHeight)}) {
      window_->resize(size);
      ASSERT_TRUE(QTest::qWaitFor([&] { return window_->size() == size; }));
      for (const bool dark : {false, true}) {
        SCOPED_TRACE(std::to_string(size.width()) + (dark ? " dark" : " light"));
        screen::showAppearance(dark);
        QCoreApplication::processEvents();
        QTest::qWait(50);  // the sheet and the dock settle at the new size
        auto* note = reopened->findChild<QLabel*>(QStringLiteral("footerNote"));
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->text().toStdString(), warning.toStdString());
        EXPECT_TRUE(note->toolTip().isEmpty()) << note->toolTip().toStdString();
        EXPECT_GE(note->height(), note->heightForWidth(note->width())) << note->width() << "x" << note->height();
        const QWidget* footer = reopened->sendButton()->parentWidget();
        const QRect placed(note->mapTo(footer, QPoint(0, 0)), note->size());
        EXPECT_TRUE(footer->rect().contains(placed));
        expectFooterUncut(*reopened);
        save(QStringLiteral("compose-unsent-warning-%1-%2-%3")
                 .arg(dock ? QStringLiteral("docked") : QStringLiteral("sheet"))
                 .arg(size.width())
                 .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
        for (const auto& problem : screen::check(window_, "unsent-warning"))
          if (problem.widget.find("footerNote") != std::string::npos || problem.detail.find("footerNote") != std::string::npos ||
              problem.widget.find("may not have") != std::string::npos)
            ADD_FAILURE() << problem.describe();
      }
    }
    screen::showAppearance(false);
    ASSERT_TRUE(window_->composeFlow()->closeComposer(true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return composer() == nullptr; }));
    if (window_->isThreadOpen()) window_->closeThread();
    window_->list()->table()->setFocus();
  }
}

TEST_F(ComposeWindow, AttachingThroughQtsOwnFileDialogAddsAChip) {
  qputenv("VELMORANT_PLAIN_DIALOGS", "1");
  const QString path = folder_->filePath(QStringLiteral("notes.txt"));
  std::ofstream(path.toStdString()) << "notes";
  ComposerViewController* sheet = compose();
  ASSERT_NE(sheet, nullptr);
  key('a', Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->fileChooser() != nullptr; }));
  QPointer<QFileDialog> chooser = sheet->fileChooser();
  chooser->setDirectory(folder_->path());
  chooser->selectFile(QStringLiteral("notes.txt"));
  QPushButton* openButton = chooser->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
  ASSERT_TRUE(QTest::qWaitFor([&] { return openButton->isEnabled(); }));
  openButton->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !chooser && sheet->addingFiles() == 0; }, 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->chipsBox()->isVisible(); }, 10000));
  ASSERT_EQ(sheet->detail().attachments.size(), 1u);
  EXPECT_EQ(sheet->detail().attachments.front().filename, "notes.txt");
  qunsetenv("VELMORANT_PLAIN_DIALOGS");
}

// Ctrl+Shift+Delete in a thread that holds a reply being written throws the reply away, wherever
// the reader is in the thread (it answered that nothing was being written unless the draft
// itself was the current message).
TEST_F(ComposeWindow, DiscardDraftInAThreadThrowsAwayItsDraft) {
  ASSERT_NE(reply(), nullptr);
  type(QStringLiteral("On second thoughts"));
  closeAndReopen();
  auto* pane = window_->threadPane();
  ASSERT_TRUE(showsADraft());
  ASSERT_FALSE(pane->currentDraft().has_value()) << "the reader opens on the thread's mail";
  EXPECT_EQ(enabledInMenu(CommandId::discardDraft), true);
  pane->setFocus();
  key(Qt::Key_Delete, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(window_->toast()->text(), QStringLiteral("Draft discarded"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !showsADraft(); }));
  EXPECT_EQ(enabledInMenu(CommandId::discardDraft), false);
}

// A forward (or reply) being written leaves its thread's row and the reader's title as the
// thread's mail has them: the row showed "You" and the forward's subject, and the title followed.
TEST_F(ComposeWindow, AnUnsentForwardLeavesTheThreadsRowAndTitle) {
  const auto before = list_->cursorRow();
  ASSERT_TRUE(before.has_value());
  key(Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->isThreadOpen() && window_->threadPane()->detail().has_value(); }));
  const QString title = window_->shownTitleText();
  const std::string subject = window_->threadPane()->detail()->subject;
  key('f');
  ASSERT_TRUE(QTest::qWaitFor([&] { return composer() != nullptr; }));
  composer()->editor()->setFocus();
  type(QStringLiteral("Have a look at this"));
  closeAndReopen();
  EXPECT_TRUE(showsADraft());
  EXPECT_EQ(window_->shownTitleText(), title);
  EXPECT_EQ(window_->threadPane()->detail()->subject, subject);
  const auto after = rowOf(before->threadId);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->sender, before->sender);
  EXPECT_EQ(after->subject, before->subject);
  EXPECT_EQ(after->snippet, before->snippet);
  for (const bool dark : {false, true}) {
    screen::showAppearance(dark);
    window_->closeThread();
    QTest::qWait(300);  // the toast's fade and the layout settle
    save(QStringLiteral("list-with-forward-draft-") + (dark ? "dark" : "light"));
    for (const auto& problem : screen::check(window_, dark ? "list-draft/dark" : "list-draft/light"))
      ADD_FAILURE() << problem.describe();
  }
  screen::showAppearance(false);
}

// Sending a reply shows it in the open thread at once (it showed only once the thread was opened
// again), and a reply held for sending shows its file in the reader as its row shows the paperclip.
TEST_F(ComposeWindow, ASentReplyShowsInTheOpenThreadWithItsFile) {
  const QString path = folder_->filePath(QStringLiteral("minutes.txt"));
  std::ofstream(path.toStdString()) << "minutes";
  ComposerViewController* docked = reply();
  ASSERT_NE(docked, nullptr);
  type(QStringLiteral("Here are the minutes"));
  docked->attach({QUrl::fromLocalFile(path)});
  ASSERT_TRUE(QTest::qWaitFor([&] { return docked->addingFiles() == 0 && docked->detail().attachments.size() == 1; }, 10000));
  const std::int64_t sent = docked->detail().message;
  const auto thread = window_->openThread();
  key(Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return composer() == nullptr; }));
  ASSERT_EQ(window_->openThread(), thread);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shownMessage(sent) != nullptr && !shownMessage(sent)->isDraft; }))
      << "the open thread does not show the reply";
  // The row and the reader agree on the title.
  const auto row = rowOf(*thread);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(window_->threadPane()->detail()->subject, row->subject);

  auto* pane = window_->threadPane();
  const auto& messages = pane->detail()->messages;
  const auto at = std::find_if(messages.begin(), messages.end(), [&](const auto& m) { return m.id == sent; });
  pane->renderCurrent(at - messages.begin());
  const auto files = pane->currentAttachments();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.front().name, "minutes.txt");
  for (const bool dark : {false, true}) {
    screen::showAppearance(dark);
    QTest::qWait(300);  // the toast's fade and the layout settle
    save(QStringLiteral("thread-held-reply-file-") + (dark ? "dark" : "light"));
    for (const auto& problem : screen::check(window_, dark ? "held-reply/dark" : "held-reply/light"))
      ADD_FAILURE() << problem.describe();
  }
  screen::showAppearance(false);
}

// Sent to a right-to-left name, the countdown reads in order: "Sending to", the name, then its
// seconds (the name took the number into its own run: "Sending to 10 · سلمى الحربي s"), light and
// dark.
TEST_F(ComposeWindow, TheSendCountdownKeepsItsSecondsAfterARightToLeftName) {
  const QString name = QStringLiteral("\u0633\u0644\u0645\u0649 \u0627\u0644\u062D\u0631\u0628\u064A");
  ComposerViewController* sheet = compose();
  ASSERT_NE(sheet, nullptr);
  // Each letter as a key event of its text, as an Arabic keyboard layout gives it.
  for (const QChar letter : name) QTest::sendKeyEvent(QTest::Click, focus(), Qt::Key_unknown, QString(letter), {});
  type(QStringLiteral(" <salma@example.com>"));
  key(Qt::Key_Tab);
  ASSERT_EQ(sheet->toField()->chips().size(), 1u);
  type(QStringLiteral("Budget"));
  key(Qt::Key_Return, Qt::ControlModifier);
  if (composer() != nullptr) key(Qt::Key_Return, Qt::ControlModifier);  // past a warning, if one came
  ASSERT_TRUE(QTest::qWaitFor([&] { return composer() == nullptr; }));
  shell::ToastView* toast = window_->toast();
  ASSERT_TRUE(QTest::qWaitFor([&] { return toast->isVisible() && toast->text().startsWith(QStringLiteral("Sending to")); }));
  const QString shown = toast->label()->text();
  const QString seconds = shown.mid(shown.lastIndexOf(QStringLiteral("\u00B7")));
  ASSERT_TRUE(seconds.endsWith(QStringLiteral(" s"))) << shown.toStdString();
  const auto fault = screen::outOfOrder(shown, toast->label()->font(), {QStringLiteral("Sending to"), name, seconds});
  EXPECT_FALSE(fault.has_value()) << *fault;
  for (const bool dark : {false, true}) {
    screen::showAppearance(dark);
    QTest::qWait(300);  // the views that follow the switch on the next turns repaint
    ASSERT_TRUE(QTest::qWaitFor([&] { return toast->opacity() >= 1.0 && !toast->fading(); }));
    save(QStringLiteral("toast-countdown-rtl-name-") + (dark ? "dark" : "light"));
  }
  screen::showAppearance(false);
}

// The ink of `widget`'s text in the window as drawn now, against what is behind it.
std::optional<screen::Ink> inkOf(QWidget* window, QWidget* widget) {
  const QPixmap grabbed = window->grab();
  const double ratio = grabbed.devicePixelRatio();
  const QPoint at = widget->mapTo(window, QPoint(0, 0));
  const QRect area(QPoint(static_cast<int>(std::ceil(at.x() * ratio)), static_cast<int>(std::ceil(at.y() * ratio))),
                   QSize(static_cast<int>(widget->width() * ratio) - 1, static_cast<int>(widget->height() * ratio) - 1));
  return screen::inkContrast(grabbed.toImage(), area);
}

// A switch between light and dark with a composer open recolours what is written in its fields:
// To, Cc, Bcc and Subject kept the old appearance's text colour (dark on the dark field, light on
// the light one) while their labels followed. Both ways, and the text of the message too.
TEST_F(ComposeWindow, TheFieldsTextFollowsASwitchBetweenLightAndDark) {
  for (const bool fromDark : {false, true}) {
    SCOPED_TRACE(fromDark ? "dark to light" : "light to dark");
    if (fromDark) {
      ASSERT_NO_FATAL_FAILURE(relaunch());
    }
    screen::showAppearance(fromDark);
    ComposerViewController* sheet = compose();
    ASSERT_NE(sheet, nullptr);
    sheet->perform(CommandId::showCc);
    sheet->perform(CommandId::showBcc);
    sheet->toField()->field()->setText(QStringLiteral("Alexandra Rivera"));
    sheet->ccField()->field()->setText(QStringLiteral("Priya Nair"));
    sheet->bccField()->field()->setText(QStringLiteral("Omar Haddad"));
    sheet->subjectField()->setText(QStringLiteral("Quarterly planning notes"));
    sheet->editor()->setPlainText(QStringLiteral("Here are the notes from Tuesday."));
    sheet->editor()->setFocus();
    QTest::qWait(100);
    screen::showAppearance(!fromDark);
    QTest::qWait(100);
    const QColor primary = shell::Theme::textPrimary().resolve();
    const struct {
      const char* name;
      QWidget* widget;
    } fields[] = {{"To", sheet->toField()->field()},
                  {"Cc", sheet->ccField()->field()},
                  {"Bcc", sheet->bccField()->field()},
                  {"Subject", sheet->subjectField()},
                  {"message", sheet->editor()->viewport()}};
    for (const auto& field : fields) {
      SCOPED_TRACE(field.name);
      ASSERT_TRUE(field.widget->isVisible());
      EXPECT_EQ(field.widget->palette().color(QPalette::Text).name().toStdString(), primary.name().toStdString());
      const auto ink = inkOf(window_, field.widget);
      ASSERT_TRUE(ink.has_value()) << "nothing drawn";
      EXPECT_GE(ink->ratio, screen::kMinContrast)
          << ink->text.name().toStdString() << " on " << ink->background.name().toStdString();
    }
    save(QStringLiteral("composer-after-switch-to-") + (fromDark ? "light" : "dark"));
    key(Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return composer() == nullptr; }));
  }
  screen::showAppearance(false);
}

// A subject longer than its field shows its start once the keyboard leaves it (it showed its
// tail, where the typing had ended), and a draft opened with one shows its start too.
TEST_F(ComposeWindow, ALongSubjectShowsItsStartOutsideItsField) {
  const QString subject =
      QStringLiteral("Contract redlines for the Q1 retainer, the fee schedule for 2027 and the signed NDA scan, "
                     "with the payment terms and the IP transfer that matter to us most of all");
  ComposerViewController* sheet = compose();
  ASSERT_NE(sheet, nullptr);
  QLineEdit* field = sheet->subjectField();
  field->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));
  type(subject);
  ASSERT_EQ(field->text(), subject);
  ASSERT_GT(field->fontMetrics().horizontalAdvance(subject), field->width());
  // The text's start is drawn at the field's left edge: the caret stands before its first letter
  // there (it stood after the last, at the right edge, with the start scrolled out of view).
  const auto startShown = [&] {
    const QRect caret = field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    return field->cursorPosition() == 0 && caret.left() < 8;
  };
  EXPECT_FALSE(startShown());
  key(Qt::Key_Tab);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !field->hasFocus(); }));
  EXPECT_TRUE(startShown()) << "cursor at " << field->cursorPosition();
  save(QStringLiteral("composer-long-subject"));
  // Back in the field by the keyboard, the typing goes on where it was left.
  field->setFocus(Qt::BacktabFocusReason);
  EXPECT_EQ(field->cursorPosition(), subject.size());
  key(Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return composer() == nullptr; }));
}

}  // namespace
}  // namespace velmorant::window

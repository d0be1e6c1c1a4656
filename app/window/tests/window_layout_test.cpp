// The window's parts hold their texts at the sizes a person gives it: the smallest window (the
// list's rows, the summary card), a wide one (the blocked-images bar) and the docked composer of a
// forward with files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QFontMetricsF>
#include <QSplitter>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>

#include <velmorant/shell/compose/compose_flow.hpp>
#include <velmorant/shell/compose/composer.hpp>
#include <velmorant/shell/compose/recipients.hpp>
#include <velmorant/shell/list/list_table_view.hpp>
#include <velmorant/shell/list/list_view_controller.hpp>
#include <velmorant/shell/list/message_row_view.hpp>
#include <velmorant/shell/palette/status_bar_view.hpp>
#include <velmorant/shell/palette/toast_view.hpp>
#include <velmorant/shell/widgets/key_cap.hpp>
#include <velmorant/shell/reader/blocked_images_bar.hpp>
#include <velmorant/shell/reader/summary_card.hpp>
#include <velmorant/shell/reader/thread_bar.hpp>
#include <velmorant/shell/reader/thread_view_controller.hpp>
#include <velmorant/shell/reader/triage_panel_view.hpp>
#include <velmorant/shell/sidebar/account_header_view.hpp>
#include <velmorant/shell/sidebar/sidebar_view_controller.hpp>
#include <velmorant/shell/palette/toast_view.hpp>
#include <velmorant/shell/text/failure_reason.hpp>
#include <velmorant/signin/refusals.hpp>
#include <velmorant/window/sign_in_banner.hpp>
#include <velmorant/platform/account_removal_text.hpp>
#include <velmorant/shell/accounts/account_alerts.hpp>

#include "velmorant/build_paths.h"
#include "demo_window.hpp"
#include "screen_check.hpp"

namespace velmorant::window {
namespace {

using bindings::CommandId;

class WindowLayout : public DemoWindow {
 protected:
  WindowLayout() { withBodies_ = true; }

  void resizeTo(const QSize& size) {
    window_->resize(size);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->size() == size; }))
        << window_->width() << "x" << window_->height();
  }
  // Opens the first thread of the list for which `wanted` holds.
  bool openWhere(const std::function<bool()>& wanted) {
    auto* pane = window_->threadPane();
    for (int row = 0; row < list_->model()->count(); ++row) {
      if (window_->isThreadOpen()) window_->closeThread();
      list_->moveCursor(row);
      window_->perform(CommandId::openThread);
      if (!QTest::qWaitFor([&] { return window_->isThreadOpen() && pane->detail().has_value(); })) continue;
      QCoreApplication::processEvents();
      if (wanted()) return true;
    }
    return false;
  }
  // No problem of the screen check's on the widgets named with one of `names` (the rest of the
  // window is checked by the tests above), and the window's picture kept as `picture`.
  void expectNoProblemsOf(const char* what, std::initializer_list<const char*> names, const QString& picture) {
    for (const auto& problem : screen::check(window_, what)) {
      if (std::any_of(names.begin(), names.end(),
                      [&](const char* name) { return problem.widget.find(name) != std::string::npos; }))
        ADD_FAILURE() << problem.describe();
    }
    window_->grab().save(picture);
  }
  // `widget`'s frame in `in`'s coordinates.
  static QRect frameIn(const QWidget* widget, const QWidget* in) {
    return QRect(widget->mapTo(in, QPoint(0, 0)), widget->size());
  }
};

// A failed command's toast reads as a plain sentence and fits, whole, in the smallest window, the
// default one and a large one, light and dark (in the smallest it wraps to stay over its pane).
TEST_F(WindowLayout, AFailedCommandsToastFitsInEveryWindow) {
  const auto failure = bindings::Failure<bindings::CoreError>(
      bindings::CoreError{bindings::CoreError::Store{"store lock poisoned"}});
  const QString text = QString::fromStdString("Couldn't archive: " + shell::failureReason(failure, "Window"));
  EXPECT_EQ(text, QStringLiteral("Couldn't archive: the mail store failed; try again, or restart Velmorant"));
  for (const QSize size : {window_->minimumSize(), QSize(MainWindowController::kWidth, MainWindowController::kHeight), QSize(1600, 1000)}) {
    ASSERT_NO_FATAL_FAILURE(resizeTo(size));
    for (const bool dark : {false, true}) {
      SCOPED_TRACE(std::to_string(size.width()) + (dark ? " dark" : " light"));
      screen::showAppearance(dark);
      window_->showToast(text, false);
      auto* toast = window_->toast();
      ASSERT_TRUE(QTest::qWaitFor([&] { return toast->isVisible() && !toast->fading() && toast->opacity() == 1.0; }));
      EXPECT_EQ(toast->text(), text);
      expectNoProblemsOf("failure-toast", {"Toast", "Couldn't"},
                         QStringLiteral("window-failure-toast-%1-%2.png")
                             .arg(size.width())
                             .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
  }
  screen::showAppearance(false);
}

// A sign-in banner's sentence says what to do: a long one wraps, whole, and the banner grows with
// it, in the smallest window and the default one, light and dark (it was cut at its tail).
TEST_F(WindowLayout, ALongSignInBannerSentenceShowsWhole) {
  const auto account = *window_->account();
  const std::string reason =
      "Google says Velmorant's client was deleted. In the Google Cloud console (Google Auth Platform, Clients) a "
      "deleted client can be restored within 30 days of its deletion; restore it, then try again.";
  bindings::SyncStatus status;
  bindings::AccountSyncStatus own;
  own.account = account;
  own.providerName = "Demo";
  own.state = bindings::SyncState{bindings::SyncState::AuthRequired{reason}};
  status.accounts.push_back(own);
  auto* banner = window_->signInBanner();
  for (const QSize size : {window_->minimumSize(), QSize(MainWindowController::kWidth, MainWindowController::kHeight)}) {
    ASSERT_NO_FATAL_FAILURE(resizeTo(size));
    // The demo account's own sync reports too: the state is given again until it is the one shown.
    ASSERT_TRUE(QTest::qWaitFor([&] {
      window_->syncStatusChanged(status);
      QCoreApplication::processEvents();
      return banner->isVisible() && banner->label()->text().endsWith(QString::fromStdString(reason));
    }));
    for (const bool dark : {false, true}) {
      SCOPED_TRACE(std::to_string(size.width()) + (dark ? " dark" : " light"));
      screen::showAppearance(dark);
      QCoreApplication::processEvents();
      QLabel* label = banner->label();
      (void)banner->grab();  // paints the label, which sets the tooltip of a cut text
      EXPECT_GT(label->height(), label->fontMetrics().lineSpacing() * 3 / 2);
      EXPECT_GE(label->height(), label->heightForWidth(label->width()));
      EXPECT_TRUE(label->toolTip().isEmpty()) << label->toolTip().toStdString();
      expectNoProblemsOf("sign-in-banner", {"Sign", "isn't syncing"},
                         QStringLiteral("window-sign-in-banner-%1-%2.png")
                             .arg(size.width())
                             .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
  }
  screen::showAppearance(false);
}

// An account named right to left, in the window's sentences that name it: the sign-in banner, the
// status line and the alerts read left to right in their order (a sentence that starts with the
// name was drawn right to left as a whole, and the number after a name in an alert's list of
// accounts went before it).
TEST_F(WindowLayout, SentencesThatNameARightToLeftAccountReadInOrder) {
  const std::string name = "\u0633\u0644\u0645\u0649 \u0627\u0644\u062D\u0631\u0628\u064A";
  const QString shownName = QString::fromStdString(name);
  const auto account = *window_->account();
  ASSERT_TRUE(delegate_->core()->setAccountLabel(account, name).has_value());
  ASSERT_TRUE(QTest::qWaitFor([&] {
    window_->refreshAccountHeader();
    const auto& entries = window_->sidebar()->header()->entries();
    return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.id == account && e.name == name; });
  }));
  using State = bindings::SyncState;
  struct Case {
    const char* name;
    State state;
    QStringList banner;  // the banner's sentence in reading order
    QStringList line;    // the status line's, with a second account beside
  };
  const Case cases[] = {
      {"signed in no longer", State{State::AuthRequired{}}, {shownName, QStringLiteral("is signed out.")},
       {shownName, QStringLiteral("is signed out and")}},
      {"access missing", State{State::AuthRequired{std::string("Access was removed")}},
       {shownName, QStringLiteral("isn't syncing."), QStringLiteral("Access was removed")},
       {shownName, QStringLiteral(": Access was removed")}},
      {"signed out", State{State::SignedOut{}},
       {QStringLiteral("You signed out of"), shownName, QStringLiteral(". Your mail")}, {}},
  };
  auto* banner = window_->signInBanner();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bindings::SyncStatus status;
    bindings::AccountSyncStatus own;
    own.account = account;
    own.providerName = "Demo";
    own.state = c.state;
    bindings::AccountSyncStatus other = own;
    other.account = account + 1000;
    other.state = State{State::Idle{}};
    status.accounts = {own, other};
    status.account = account;
    status.state = c.state;
    ASSERT_TRUE(QTest::qWaitFor([&] {
      window_->syncStatusChanged(status);
      QCoreApplication::processEvents();
      return banner->isVisible() && banner->label()->text().contains(shownName);
    }));
    const QLabel* label = banner->label();
    const auto fault = screen::outOfOrder(label->text(), label->font(), c.banner);
    EXPECT_FALSE(fault.has_value()) << "banner " << *fault;
    if (!c.line.isEmpty()) {
      const QLabel* line = window_->status()->stateLabel();
      const auto lineFault = screen::outOfOrder(line->text(), line->font(), c.line);
      EXPECT_FALSE(lineFault.has_value()) << "status line " << *lineFault;
    }
    QDir().mkpath(QStringLiteral(VELMORANT_SCREENSHOTS));
    (void)window_->grab().save(QStringLiteral(VELMORANT_SCREENSHOTS "/window-rtl-account-") +
                               QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')) +
                               QStringLiteral(".png"));
  }

  // The alerts' texts, as the delegate shows them.
  bindings::AccountInfo info;
  info.id = account;
  info.email = "salma@example.com";
  info.label = name;
  info.providerKind = bindings::ProviderKind::gmail;
  info.providerName = "Gmail";
  bindings::AccountInfo second = info;
  second.id = account + 1000;
  second.label.reset();
  second.email = "omar@example.com";
  bindings::SyncStatus waiting;
  for (const auto& each : {info, second}) {
    bindings::AccountSyncStatus entry;
    entry.account = each.id;
    entry.state = State{State::Idle{}};
    entry.outboxPending = 3;
    waiting.accounts.push_back(entry);
  }
  const auto picker = shell::signOutAlert({info, second}, std::nullopt, std::nullopt, waiting);
  ASSERT_TRUE(picker.has_value());
  const auto removal = platform::AccountRemovalText::forAccount(info);
  ASSERT_TRUE(removal.has_value());
  const std::pair<QString, QStringList> alerts[] = {
      {QString::fromStdString(picker->items.front().title), {shownName, QStringLiteral("(3 changes waiting)")}},
      {QString::fromStdString(removal->accessNotRemovedMessage(name)), {shownName, QStringLiteral("was removed")}},
      {QString::fromStdString(shell::removalAlert(info).title), {QStringLiteral("Remove"), shownName, QStringLiteral("from this")}},
  };
  for (const auto& [text, order] : alerts) {
    const auto fault = screen::outOfOrder(text, QApplication::font(), order);
    EXPECT_FALSE(fault.has_value()) << text.toStdString() << ": " << *fault;
  }
}

// In the smallest window the rows of the inbox still show their subjects (the sender column, the
// chip and the marks left them none, then 3 to 5 letters).
TEST_F(WindowLayout, TheSmallestWindowsRowsShowTheirSubjects) {
  ASSERT_NO_FATAL_FAILURE(resizeTo(window_->minimumSize()));
  const int width = list_->table()->viewport()->width();
  ASSERT_GT(width, 0);
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  int looked = 0;
  for (int row = 0; row < std::min<int>(12, static_cast<int>(list_->model()->count())); ++row) {
    const auto summary = list_->model()->row(row);
    if (!summary || summary->subject.empty()) continue;
    shell::list::MessageRowView view;
    view.configure(*summary, shell::list::RowState{.showsChip = true}, now.count());
    const auto layout = view.rowLayout(width);
    const double whole = QFontMetricsF(view.subjectFont()).horizontalAdvance(view.subjectText());
    const double wanted = std::min(whole, shell::list::MessageRowView::kSubjectRoom) - 1;
    EXPECT_GE(layout.subject.width(), wanted) << "row " << row << " at " << width << ": " << summary->subject;
    ++looked;
  }
  EXPECT_GT(looked, 4);
}

// In the smallest window, light and dark, the reader's bar shows its actions that fit with their
// symbols and labels inside the bar, and "More" holds every other one (only "Inbox |" showed: the
// actions were drawn as symbols the bar had none of, with no way to the hidden ones); a wide window
// shows them all.
TEST_F(WindowLayout, TheReadersBarShowsItsActionsOrMoreInTheSmallestWindow) {
  for (const QSize size : {window_->minimumSize(), QSize(1600, 1000)}) {
    ASSERT_NO_FATAL_FAILURE(resizeTo(size));
    ASSERT_TRUE(openWhere([] { return true; }));
    auto* bar = window_->threadPane()->bar();
    for (const bool dark : {false, true}) {
      SCOPED_TRACE(std::to_string(size.width()) + (dark ? " dark" : " light"));
      screen::showAppearance(dark);
      QCoreApplication::processEvents();
      const QImage drawn = bar->grab().toImage();
      drawn.save(QStringLiteral("window-thread-bar-%1-%2-x%3.png")
                     .arg(size.width())
                     .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                     .arg(window_->devicePixelRatio()));
      const double ratio = drawn.devicePixelRatio();
      const auto inPixels = [&](const QRect& frame) {
        return QRect(QPoint(static_cast<int>(frame.x() * ratio), static_cast<int>(frame.y() * ratio)),
                     QSize(static_cast<int>(frame.width() * ratio), static_cast<int>(frame.height() * ratio)));
      };
      std::size_t shown = 0;
      for (const auto& item : bar->items()) {
        if (item.inOverflow) continue;
        if (item.id != CommandId::back) ++shown;
        EXPECT_TRUE(bar->rect().contains(item.frame)) << item.label.toStdString();
        // Its symbol, left of its label, is drawn.
        const QRect symbol(item.frame.x() + 6, item.frame.y(), 17, item.frame.height());
        const auto ink = screen::inkContrast(drawn, inPixels(symbol));
        EXPECT_TRUE(ink.has_value()) << "no symbol on " << item.label.toStdString();
      }
      const auto hidden = bar->overflowCommands();
      EXPECT_EQ(shown + hidden.size(), bar->items().size() - 1);
      if (size.width() == MainWindowController::kMinWidth) {
        EXPECT_GE(shown, 2u);
        ASSERT_FALSE(hidden.empty());
        EXPECT_TRUE(bar->rect().contains(bar->moreFrame()));
        EXPECT_TRUE(screen::inkContrast(drawn, inPixels(bar->moreFrame())).has_value());
      } else {
        EXPECT_TRUE(hidden.empty());
        EXPECT_TRUE(bar->moreFrame().isEmpty());
      }
      for (const auto& problem : screen::check(window_, "reader-bar")) ADD_FAILURE() << problem.describe();
    }
    screen::showAppearance(false);
    window_->closeThread();
  }
}

// The sidebar's account header, light and dark: in a wide window and at the window's own size
// its name shows whole (it was cut, "you@studio.exa…", even at 1600) and its chevron is drawn; in
// the smallest window the sidebar has its first width back and the header stays inside it.
TEST_F(WindowLayout, TheAccountHeaderShowsItsNameWholeInAWideWindow) {
  auto* header = window_->sidebar()->header();
  for (const QSize size : {QSize(1600, 1000), QSize(MainWindowController::kWidth, MainWindowController::kHeight),
                           window_->minimumSize()}) {
    ASSERT_NO_FATAL_FAILURE(resizeTo(size));
    QCoreApplication::processEvents();
    for (const bool dark : {false, true}) {
      SCOPED_TRACE(std::to_string(size.width()) + (dark ? " dark" : " light"));
      screen::showAppearance(dark);
      QCoreApplication::processEvents();
      ASSERT_TRUE(header->isVisible());
      const QLabel* name = header->nameLabel();
      const int whole = static_cast<int>(std::ceil(QFontMetricsF(name->font()).horizontalAdvance(name->text())));
      if (size.width() >= MainWindowController::kWidth) EXPECT_GE(name->width(), whole) << name->text().toStdString();
      EXPECT_TRUE(window_->sidebar()->rect().contains(frameIn(header, window_->sidebar())));
      const QImage chevron = header->chevron()->grab().toImage();
      EXPECT_TRUE(screen::inkContrast(chevron, chevron.rect()).has_value()) << "no chevron";
      header->grab().save(QStringLiteral("window-account-header-%1-%2-x%3.png")
                              .arg(size.width())
                              .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                              .arg(window_->devicePixelRatio()));
    }
  }
  screen::showAppearance(false);
  // Back in the smallest window the sidebar has its first width again: the list keeps its room.
  EXPECT_EQ(window_->splitter()->sizes().value(0), MainWindowController::kSidebarMin + 24);
}

// In the smallest window the summary card's buttons go under the summary rather than over its
// title and each other.
TEST_F(WindowLayout, TheSummaryCardsButtonsStayApartInTheSmallestWindow) {
  auto* pane = window_->threadPane();
  for (const QSize size : {window_->minimumSize(), QSize(1000, 700)}) {
    SCOPED_TRACE(std::to_string(size.width()));
    ASSERT_NO_FATAL_FAILURE(resizeTo(size));
    ASSERT_TRUE(openWhere([&] { return pane->shownSummary().has_value() && pane->summaryCard()->isVisible(); }));
    QCoreApplication::processEvents();
    auto* card = pane->summaryCard();
    const QRect hide = frameIn(card->hideButton(), card);
    const QRect report = frameIn(card->reportButton(), card);
    const QRect label = frameIn(card->label(), card);
    const QRect text = frameIn(card->text(), card);
    EXPECT_FALSE(hide.intersects(report));
    EXPECT_FALSE(hide.intersects(label));
    EXPECT_FALSE(report.intersects(label));
    EXPECT_FALSE(hide.intersects(text));
    EXPECT_TRUE(card->rect().contains(hide));
    EXPECT_TRUE(card->rect().contains(report));
    EXPECT_GE(card->hideButton()->width(), card->hideButton()->sizeHint().width());
    EXPECT_GE(card->reportButton()->width(), card->reportButton()->sizeHint().width());
    EXPECT_GE(card->label()->width(), card->label()->sizeHint().width());
    EXPECT_EQ(card->buttonsBelow(), size.width() < 1000);
    window_->closeThread();
  }
}

// The triage panel and a thread's summary card agree, in the smallest window and a wide one: beside
// a card of a summary made on this computer the panel's Summaries row does not say summaries are
// not available here (it did, on the demo mailbox, which no engine stands behind), and its rows
// hold their texts inside the card.
TEST_F(WindowLayout, TheTriagePanelAgreesWithTheSummaryCards) {
  auto* pane = window_->threadPane();
  for (const QSize size : {window_->minimumSize(), QSize(1600, 1000)}) {
    SCOPED_TRACE(std::to_string(size.width()));
    ASSERT_NO_FATAL_FAILURE(resizeTo(size));
    ASSERT_TRUE(openWhere([&] { return pane->shownSummary().has_value() && pane->summaryCard()->isVisible(); }));
    EXPECT_TRUE(pane->summaryCard()->label()->text().contains(QStringLiteral("made on this computer")));
    window_->perform(CommandId::triagePanel);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->triagePanelView() != nullptr; }));
    QCoreApplication::processEvents();
    auto* panel = window_->triagePanelView();
    QString summaries;
    for (QWidget* row : panel->onThisComputer()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      const auto labels = row->findChildren<QLabel*>();
      if (labels.size() == 2 && labels[0]->text() == QStringLiteral("Summaries")) summaries = labels[1]->text();
    }
    EXPECT_FALSE(summaries.isEmpty());
    EXPECT_FALSE(summaries.contains(QStringLiteral("Not available"))) << summaries.toStdString();
    EXPECT_FALSE(summaries.contains(QStringLiteral("Starts after"))) << summaries.toStdString();
    // The rules list reaches 6 past its column on both sides on purpose (a cursor row's highlight).
    for (const auto& problem : screen::check(window_, "triage-panel"))
      if (problem.check != screen::Check::outside || problem.widget.find("rulesList") == std::string::npos)
        ADD_FAILURE() << problem.describe();
    window_->closeTriagePanel();
    window_->closeThread();
  }
}

// In a wide window the blocked-images bar shows both its links whole (both were cut in the middle,
// "Displ…hread").
TEST_F(WindowLayout, TheBlockedImagesBarShowsBothLinksWhole) {
  auto* pane = window_->threadPane();
  for (const QSize size : {QSize(1600, 1000), QSize(1000, 700)}) {
    SCOPED_TRACE(std::to_string(size.width()));
    ASSERT_NO_FATAL_FAILURE(resizeTo(size));
    ASSERT_TRUE(openWhere([&] { return pane->imagesBar()->isVisible() && pane->imagesBar()->senderButton()->isVisible(); }));
    QCoreApplication::processEvents();
    auto* bar = pane->imagesBar();
    EXPECT_EQ(shell::reader::BlockedImagesBar::shownText(*bar->threadButton()), bar->threadTitle());
    EXPECT_EQ(shell::reader::BlockedImagesBar::shownText(*bar->senderButton()), bar->senderTitle());
    EXPECT_TRUE(bar->rect().contains(frameIn(bar->senderButton(), bar)));
    window_->closeThread();
  }
}

// In the smallest window the key line under a message's files shows every key and word whole,
// on the lines it needs inside the strip, for mail read left to right and right to left (it was
// one line cut mid-key, "… · O open · Ctr", and for right-to-left mail its start was cut).
TEST_F(WindowLayout, TheFilesKeyLineFitsOrWrapsInTheSmallestWindow) {
  auto* pane = window_->threadPane();
  ASSERT_NO_FATAL_FAILURE(resizeTo(QSize(720, 480)));
  for (const bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "right to left" : "left to right");
    ASSERT_TRUE(openWhere([&] { return !pane->attachments()->isHidden() && pane->attachments()->rtl() == rtl; }));
    QCoreApplication::processEvents();
    auto* strip = pane->attachments();
    auto* hint = strip->hint();
    // The strip in the reader's column, the key line in the strip.
    const QWidget* column = strip->parentWidget();
    EXPECT_TRUE(column->rect().contains(frameIn(strip, column)));
    EXPECT_TRUE(strip->rect().contains(hint->geometry())) << strip->width() << "x" << strip->height();
    const auto parts = hint->segments();
    const auto frames = hint->segmentFrames();
    ASSERT_EQ(parts.size(), frames.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (frames[i].isEmpty()) {
        EXPECT_EQ(parts[i].text, QStringLiteral("\u00B7")) << "only a dot is left out, at a line's start";
        continue;
      }
      EXPECT_EQ(frames[i].width(), parts[i].width) << parts[i].text.toStdString();
      EXPECT_TRUE(hint->rect().contains(frames[i])) << parts[i].text.toStdString() << " at " << frames[i].x()
                                                    << " of " << hint->width();
    }
    const QString picture = QStringLiteral("files-key-line-720-%1-x%2.png")
                                .arg(rtl ? QStringLiteral("rtl") : QStringLiteral("ltr"))
                                .arg(window_->devicePixelRatio());
    QDir().mkpath(QStringLiteral(VELMORANT_SCREENSHOTS));
    expectNoProblemsOf("files-key-line", {"AttachmentHint", "AttachmentStrip"},
                       QStringLiteral(VELMORANT_SCREENSHOTS "/window-") + picture);
    (void)strip->grab().save(QStringLiteral(VELMORANT_SCREENSHOTS "/strip-") + picture);
    window_->closeThread();
  }
}

// The toast keeps a margin from both edges of the window at every width, with a short message and
// one of four lines, undoable or not (in the smallest window its panel touched the left edge).
TEST_F(WindowLayout, TheToastKeepsAMarginFromTheWindowsEdges) {
  const QString longMessage = QStringLiteral(
      "Couldn't move 12 conversations to Receipts: the service refused the change because the folder was "
      "renamed on another device a moment ago. Try again once the folder list has caught up.");
  for (const int width : {720, 800, 1000, 1180}) {
    ASSERT_NO_FATAL_FAILURE(resizeTo(QSize(width, 480)));
    for (const auto& [text, undoable] : {std::pair{QStringLiteral("Archived"), true}, std::pair{longMessage, true},
                                         std::pair{longMessage, false}}) {
      SCOPED_TRACE(std::to_string(width) + " " + text.left(20).toStdString() + (undoable ? " undoable" : ""));
      window_->showToast(text, undoable);
      shell::ToastView* toast = window_->toast();
      ASSERT_TRUE(QTest::qWaitFor([&] { return toast->opacity() >= 1.0 && !toast->fading(); }));
      const QRect panel = toast->panelRect().translated(toast->mapTo(window_, QPoint(0, 0)));
      EXPECT_GE(panel.left(), 16) << "panel from " << panel.left() << " to " << panel.right() << " of " << width;
      EXPECT_LE(panel.right(), width - 17) << "panel from " << panel.left() << " to " << panel.right() << " of " << width;
      // Centred on the pane it is shown over, and inside it.
      const QWidget* host = toast->parentWidget();
      const QRect inHost = toast->panelRect().translated(toast->pos());
      EXPECT_LE(std::abs((inHost.left() + inHost.right() + 1) - host->width()), 2)
          << "panel from " << inHost.left() << " to " << inHost.right() << " of " << host->width();
      EXPECT_TRUE(host->rect().contains(toast->geometry()));
      for (const auto& problem : screen::check(window_, "toast/" + std::to_string(width)))
        if (problem.widget.find("ToastView") != std::string::npos || problem.detail.find("ToastView") != std::string::npos)
          ADD_FAILURE() << problem.describe();
      if (text == longMessage && undoable) {
        QDir().mkpath(QStringLiteral(VELMORANT_SCREENSHOTS));
        (void)window_->grab().save(QStringLiteral(VELMORANT_SCREENSHOTS "/toast-at-") + QString::number(width) +
                                   QStringLiteral(".png"));
      }
    }
  }
}

// At 800x500 points the blocked-images bar's links are whole or wrapped between words, never cut
// inside one (they were cut in the middle of a word, "Display im…"), and the bar holds them.
TEST_F(WindowLayout, TheBlockedImagesBarWrapsItsLinksAtWordsInASmallWindow) {
  auto* pane = window_->threadPane();
  ASSERT_NO_FATAL_FAILURE(resizeTo(QSize(800, 500)));
  ASSERT_TRUE(openWhere([&] { return pane->imagesBar()->isVisible() && pane->imagesBar()->senderButton()->isVisible(); }));
  QCoreApplication::processEvents();
  auto* bar = pane->imagesBar();
  for (QPushButton* button : {bar->threadButton(), bar->senderButton()}) {
    const QString title = button == bar->threadButton() ? bar->threadTitle() : bar->senderTitle();
    SCOPED_TRACE(title.toStdString());
    const QStringList lines = shell::reader::BlockedImagesBar::shownLines(*button);
    QString joined;  // the lines break at spaces, or after a hyphen
    for (const QString& line : lines)
      joined += (joined.isEmpty() || joined.endsWith(QLatin1Char('-')) ? QString() : QStringLiteral(" ")) + line;
    EXPECT_EQ(joined.toStdString(), title.toStdString()) << lines.join(QStringLiteral(" | ")).toStdString();
    EXPECT_FALSE(lines.join(QString()).contains(QChar(0x2026)));
    const QFontMetricsF metrics(button->font());
    for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), button->width()) << line.toStdString();
    EXPECT_TRUE(bar->rect().contains(frameIn(button, bar)));
  }
  for (const auto& problem : screen::check(window_, "images-bar/800x500"))
    if (problem.widget.find("BlockedImagesBar") != std::string::npos || problem.widget.find("Display") != std::string::npos)
      ADD_FAILURE() << problem.describe();
  QDir().mkpath(QStringLiteral(VELMORANT_SCREENSHOTS));
  (void)window_->grab().save(QStringLiteral(VELMORANT_SCREENSHOTS "/images-bar-800x500.png"));
  (void)bar->parentWidget()->grab(bar->geometry().adjusted(-12, -12, 12, 12))
      .save(QStringLiteral(VELMORANT_SCREENSHOTS "/images-bar-800x500-bar.png"));
}

// A mailbox the service cannot reach, light and dark: at the window's own size the status
// line's words are whole and its retry shows whole beside them (the count of threads gives way
// first; the whole sentence was cut and the retry dropped). At the smallest the words are still
// whole (the key hints give way; they were cut to "This mailbox ..."), the bar is still the retry,
// and the whole sentence is on its tooltip at every size. A token request the identity service
// refused for good (a client secret it no longer takes) shows the first sentence of its reason on
// the line, with the same checks (the line said "This mailbox can't be reached").
TEST_F(WindowLayout, AnUnreachableMailboxsStatusLineKeepsItsWordsAndItsRetry) {
  struct Case {
    std::string reason;
    QString line;
  };
  const Case cases[] = {
      {"This mailbox can't be reached through Microsoft Graph: it may be on an on-premises Exchange server or have no "
       "Exchange Online licence",
       QStringLiteral("This mailbox can't be reached")},
      {"Google refused Velmorant's client secret. Copy the secret of the same Desktop app client as the client id from "
       "the Google Cloud console (Clients) into client_secret under [google] in sign-in.conf, then restart Velmorant.",
       QStringLiteral("Google refused Velmorant's client secret")},
      // Refusals whose first sentence was over 80 characters: each has a short line of its own that
      // names the cause (the line said "This mailbox can't be reached").
      {signin::microsoftRefusalText({"invalid_client", 7000215, ""}).sentence,
       QStringLiteral("Microsoft refused a client secret as invalid (AADSTS7000215)")},
      {signin::microsoftRefusalText({"access_denied", 53003, ""}).sentence,
       QStringLiteral("Your organization's Conditional Access blocks this sign-in (AADSTS53003)")},
      {signin::missingClientId(bindings::ProviderKind::gmail).sentence,
       QStringLiteral("Velmorant has no Google client id")},
  };
  for (const auto& c : cases) {
    const std::string& reason = c.reason;
    const auto account = *window_->account();
    const auto report = [&] {
      bindings::SyncStatus status;
      status.state = bindings::SyncState{bindings::SyncState::Unavailable{reason, false}};
      status.account = account;
      bindings::AccountSyncStatus own;
      own.account = account;
      own.providerName = "Microsoft";
      own.state = status.state;
      status.accounts.push_back(own);
      window_->syncStatusChanged(status);
    };
    auto* bar = window_->status();
    for (const QSize size : {QSize(MainWindowController::kWidth, MainWindowController::kHeight), window_->minimumSize()}) {
      ASSERT_NO_FATAL_FAILURE(resizeTo(size));
      for (const bool dark : {false, true}) {
        SCOPED_TRACE(c.line.toStdString() + " " + std::to_string(size.width()) + (dark ? " dark" : " light"));
        screen::showAppearance(dark);
        // The demo account's own sync reports too: the state is given again until it is the one shown
        // once the window has settled.
        ASSERT_TRUE(QTest::qWaitFor([&] {
          report();
          QCoreApplication::processEvents();
          return bar->toolTip() == QString::fromStdString(reason);
        }));
        EXPECT_EQ(bar->stateLabel()->text(), c.line);
        EXPECT_EQ(bar->toolTip(), QString::fromStdString(reason));
        EXPECT_TRUE(bar->activatable());
        for (const auto& problem : screen::check(window_, "unreachable")) ADD_FAILURE() << problem.describe();
        window_->grab().save(QStringLiteral("window-unreachable-%1-%2-%3-x%4.png")
                                 .arg(c.line.size())
                                 .arg(size.width())
                                 .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                 .arg(window_->devicePixelRatio()));
        const QLabel* state = bar->stateLabel();
      if (size.width() >= MainWindowController::kWidth) EXPECT_GE(state->width(), state->sizeHint().width());
      if (state->isVisible() && state->width() < state->sizeHint().width()) EXPECT_EQ(state->toolTip(), state->text());
        if (size.width() < MainWindowController::kWidth) continue;
        ASSERT_TRUE(bar->detailLabel()->isVisible());
        const QString retry = bar->detailLabel()->text().section(QStringLiteral(" \u00b7 "), 0, 0);
        EXPECT_TRUE(retry.endsWith(QStringLiteral(" to try again"))) << retry.toStdString();
        EXPECT_GE(bar->detailLabel()->width(), QFontMetrics(bar->detailLabel()->font()).horizontalAdvance(retry))
            << bar->detailLabel()->text().toStdString();
      }
    }
  }
  screen::showAppearance(false);
}

// A send that may not have gone out, light and dark, at the window's own size and the smallest: the
// status bar says so in its whole words, inside the bar and clear of the key hints (it was cut to
// "1 message may not have bee…" behind the count of threads, which now gives way first, and in the
// smallest window "Synced just now" gives way too, whole in its tooltip).
TEST_F(WindowLayout, AWarningThatASendMayNotHaveGoneOutShowsWholeInTheStatusBar) {
  const QString warning = QStringLiteral("1 message may not have been sent");
  const auto account = *window_->account();
  const auto report = [&] {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    bindings::SyncStatus status;
    status.state = bindings::SyncState{bindings::SyncState::Idle{}};
    status.account = account;
    status.lastSyncedAt = now.count();
    status.outboxUnconfirmed = 1;
    bindings::AccountSyncStatus own;
    own.account = account;
    own.providerName = "Gmail";
    own.state = status.state;
    own.lastSyncedAt = status.lastSyncedAt;
    own.outboxUnconfirmed = 1;
    status.accounts.push_back(own);
    window_->syncStatusChanged(status);
  };
  auto* bar = window_->status();
  for (const QSize size : {QSize(MainWindowController::kWidth, MainWindowController::kHeight), window_->minimumSize()}) {
    ASSERT_NO_FATAL_FAILURE(resizeTo(size));
    for (const bool dark : {false, true}) {
      SCOPED_TRACE(std::to_string(size.width()) + (dark ? " dark" : " light"));
      screen::showAppearance(dark);
      // The demo account's own sync reports too: the state is given again until it is the one shown.
      ASSERT_TRUE(QTest::qWaitFor([&] {
        report();
        QCoreApplication::processEvents();
        return bar->wholeDetail().contains(warning) && bar->stateLabel()->text() == QStringLiteral("Synced just now");
      }));
      (void)bar->grab();  // paints the labels, which set the tooltips of cut texts
      const QLabel* detail = bar->detailLabel();
      ASSERT_TRUE(detail->isVisible());
      EXPECT_TRUE(detail->text().contains(warning)) << detail->text().toStdString();
      EXPECT_GE(detail->width(), std::ceil(QFontMetricsF(detail->font()).horizontalAdvance(detail->text())))
          << detail->text().toStdString();
      EXPECT_TRUE(detail->toolTip().isEmpty()) << detail->toolTip().toStdString();
      EXPECT_TRUE(bar->rect().contains(frameIn(detail, bar)));
      const QLabel* state = bar->stateLabel();
      if (size.width() >= MainWindowController::kWidth) EXPECT_GE(state->width(), state->sizeHint().width());
      if (state->isVisible() && state->width() < state->sizeHint().width()) EXPECT_EQ(state->toolTip(), state->text());
      if (bar->commandsCap()->isVisible())
        EXPECT_LT(frameIn(detail, bar).right(), frameIn(bar->commandsCap(), bar).left());
      for (const auto& problem : screen::check(window_, "unconfirmed-send")) ADD_FAILURE() << problem.describe();
      window_->grab().save(QStringLiteral("window-unconfirmed-send-%1-%2-x%3.png")
                               .arg(size.width())
                               .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                               .arg(window_->devicePixelRatio()));
    }
  }
  screen::showAppearance(false);
}

// A reply docked in the smallest window, light and dark: its head says whom it goes to whole, and
// the key hint beside it is whole or cut with its whole text in its tooltip, inside the dock (it
// ran past the dock's edge, cut with no tooltip).
TEST_F(WindowLayout, ADockedReplysHeadHoldsItsTextsInTheSmallestWindow) {
  ASSERT_NO_FATAL_FAILURE(resizeTo(window_->minimumSize()));
  ASSERT_TRUE(openWhere([] { return true; }));
  window_->perform(CommandId::reply);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->composeFlow()->composer() != nullptr; }));
  auto* composer = window_->composeFlow()->composer();
  ASSERT_EQ(composer->host(), shell::ComposerViewController::Host::dock);
  auto* hint = composer->findChild<QLabel*>(QStringLiteral("headHint"));
  auto* head = composer->findChild<QLabel*>(QStringLiteral("head"));
  ASSERT_NE(hint, nullptr);
  ASSERT_NE(head, nullptr);
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    screen::showAppearance(dark);
    QCoreApplication::processEvents();
    (void)composer->grab();  // paints the labels, which set the tooltips of cut texts
    EXPECT_TRUE(hint->text().startsWith(QStringLiteral("Edit recipients "))) << hint->text().toStdString();
    EXPECT_GE(head->width(), head->sizeHint().width());
    EXPECT_TRUE(hint->width() >= hint->sizeHint().width() || hint->toolTip() == hint->text())
        << hint->width() << " of " << hint->sizeHint().width() << ", tooltip " << hint->toolTip().toStdString();
    const QRect inComposer(hint->mapTo(composer, QPoint(0, 0)), hint->size());
    EXPECT_TRUE(composer->rect().contains(inComposer));
    EXPECT_FALSE(frameIn(head, composer).intersects(inComposer));
    composer->grab().save(QStringLiteral("window-reply-smallest-%1-x%2.png")
                              .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                              .arg(window_->devicePixelRatio()));
  }
  screen::showAppearance(false);
  window_->composeFlow()->discardComposer();
}

// A forward of a thread with three files, docked in the reader, light and dark: in a roomy window
// every row shows at once, its file chips whole and apart and the text with its room; in the
// smallest (the dock about 250 high) the rows between the head and the footer scroll, so that each
// chip shows whole once it has the keyboard's focus, and the head and Send stay whole in view, the
// thread's header above giving way (the chips wrapped to three lines and were cut, the lowest
// first, and the header's labels were drawn over the dock's head).
TEST_F(WindowLayout, AForwardsFileChipsAreWholeInTheDockedComposer) {
  auto* pane = window_->threadPane();
  for (const QSize size : {QSize(1000, 700), window_->minimumSize()}) {
    ASSERT_NO_FATAL_FAILURE(resizeTo(size));
    const bool roomy = size.width() >= 1000;
    for (const bool dark : {false, true}) {
      SCOPED_TRACE(std::to_string(size.width()) + (dark ? " dark" : " light"));
      screen::showAppearance(dark);
      ASSERT_TRUE(openWhere([&] { return pane->currentAttachments().size() >= 3; }));
      window_->perform(CommandId::forward);
      ASSERT_TRUE(QTest::qWaitFor([&] { return window_->composeFlow()->composer() != nullptr; }));
      auto* composer = window_->composeFlow()->composer();
      ASSERT_EQ(composer->host(), shell::ComposerViewController::Host::dock);
      const auto chips = [&] {
        std::vector<QWidget*> shown;
        for (const auto& item : composer->chipsRow()->items())
          if (item && !item->isHidden()) shown.push_back(item);
        return shown;
      };
      ASSERT_TRUE(QTest::qWaitFor([&] {
        QCoreApplication::processEvents();
        return composer->chipsBox()->isVisible() && chips().size() >= 3;
      }));
      QTest::qWait(100);  // the dock takes its new height
      const QWidget* area = composer->rowsArea()->viewport();
      const auto whole = [&](const QWidget* widget) { return widget->visibleRegion().boundingRect() == widget->rect(); };
      // A roomy dock holds every row: nothing scrolls and every chip shows at once.
      if (roomy) {
        EXPECT_FALSE(composer->rowsArea()->verticalScrollBar()->isVisible());
        for (const QWidget* chip : chips()) EXPECT_TRUE(whole(chip)) << chip->accessibleName().toStdString();
      }
      std::vector<QRect> frames;
      for (QWidget* chip : chips()) {
        chip->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        EXPECT_TRUE(whole(chip)) << chip->accessibleName().toStdString() << ": "
                                 << chip->visibleRegion().boundingRect().height() << " of " << chip->height() << " shown";
        EXPECT_TRUE(QRect(area->mapTo(composer, QPoint(0, 0)), area->size()).contains(frameIn(chip, composer)));
        // No chip covers another (they overlapped, the first one's remove button half hidden).
        for (const QRect& before : frames) EXPECT_FALSE(before.intersects(frameIn(chip, composer->chipsRow())));
        frames.push_back(frameIn(chip, composer->chipsRow()));
        for (const auto& problem : screen::check(window_, "forward-docked")) ADD_FAILURE() << problem.describe();
      }
      EXPECT_TRUE(whole(composer->headRow()));
      EXPECT_TRUE(whole(composer->sendButton()));
      EXPECT_TRUE(composer->rect().contains(frameIn(composer->sendButton(), composer)));
      EXPECT_GE(composer->editor()->height(), composer->editor()->minimumHeight());
      window_->grab().save(QStringLiteral("window-forward-chips-%1x%2-%3-x%4.png")
                               .arg(size.width())
                               .arg(size.height())
                               .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                               .arg(window_->devicePixelRatio()));
      window_->composeFlow()->discardComposer();
      ASSERT_TRUE(QTest::qWaitFor([&] { return window_->composeFlow()->composer() == nullptr; }));
      // The discard's toast goes as it does on screen, before the next look (its shadow over the
      // reader's texts is not what this checks).
      timers_->advance(shell::ToastView::kHideAfter);
      ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->toast()->isVisible(); }));
      window_->closeThread();
    }
    screen::showAppearance(false);
  }
}

// A forward with files docked while the appearance changes, light to dark and back: every text
// of the composer stands out from what is behind it (its titles, the files' names and the footer's
// note kept the colours of the appearance it was opened in, dark on dark).
TEST_F(WindowLayout, ADockedComposerFollowsAChangeOfAppearance) {
  ASSERT_NO_FATAL_FAILURE(resizeTo(QSize(1000, 700)));
  auto* pane = window_->threadPane();
  screen::showAppearance(false);
  ASSERT_TRUE(openWhere([&] { return pane->currentAttachments().size() >= 3; }));
  window_->perform(CommandId::forward);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->composeFlow()->composer() != nullptr; }));
  auto* composer = window_->composeFlow()->composer();
  ASSERT_TRUE(QTest::qWaitFor([&] {
    QCoreApplication::processEvents();
    return composer->chipsBox()->isVisible() && composer->chipsRow()->items().size() >= 3;
  }));
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "to dark" : "back to light");
    screen::showAppearance(dark);
    QCoreApplication::processEvents();
    for (const auto& problem : screen::check(window_, "forward-switched")) ADD_FAILURE() << problem.describe();
  }
  window_->composeFlow()->discardComposer();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->composeFlow()->composer() == nullptr; }));
}

}  // namespace
}  // namespace velmorant::window

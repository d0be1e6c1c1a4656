// The folder bar and thread counts, the selection bar, and the empty view's contents.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QPushButton>

#include "palette/text_fit.hpp"
#include "palette/theme_scope.hpp"
#include "velmorant/shell/list/empty_state_view.hpp"
#include "velmorant/shell/list/folder_bar.hpp"
#include "velmorant/shell/list/selection_bar.hpp"
#include "velmorant/shell/widgets/key_cap.hpp"

namespace velmorant::shell::list {
namespace {

using shell::testing::ThemeScope;

TEST(ThreadCountText, OneIsSingularOthersGroupedInEnglish) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {1, "1 thread"}, {0, "0 threads"}, {2, "2 threads"}, {1000, "1,000 threads"},
      {1234567, "1,234,567 threads"}, {-1, "-1 threads"},
  };
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  for (const auto& [count, text] : cases) EXPECT_EQ(threadCountText(count), text) << count;
  QLocale::setDefault(before);
}

TEST(FolderBar, SetChangesOnlyOnNewValues) {
  ThemeScope theme;
  FolderBar bar;
  bar.resize(400, 46);
  bar.set("Receipts", 1234);
  EXPECT_EQ(bar.accessibleName(), "Receipts, 1,234 threads · newest first");
  const int changes = bar.changes();
  bar.set("Receipts", 1234);
  EXPECT_EQ(bar.changes(), changes);
  bar.set("Receipts", 1);
  EXPECT_EQ(bar.changes(), changes + 1);
  EXPECT_EQ(bar.accessibleName(), "Receipts, 1 thread · newest first");
  // A name far too long for the bar draws without trouble (cut at its end).
  bar.set(QString(500, QChar(u'x')), 3);
  EXPECT_FALSE(bar.grab().isNull());
}

TEST(SelectionBar, TitlesOffersAndHints) {
  ThemeScope theme;
  SelectionBar bar;
  bar.resize(1200, 32);
  struct Case {
    const char* label;
    std::int64_t count;
    std::optional<SelectionBar::Offer> offer;
    QString title;
    QString button;  // empty: hidden
  };
  const Case cases[] = {
      {"one", 1, std::nullopt, "1 thread selected", ""},
      {"none", 0, std::nullopt, "0 threads selected", ""},
      {"grouped", 1234, std::nullopt, "1,234 threads selected", ""},
      {"select all", 3, SelectionBar::SelectAll{250, "Inbox", QString("Ctrl+A")}, "3 threads selected",
       "Select all 250 threads in Inbox"},
      {"everything of one", 1, SelectionBar::Everything{1, "Inbox"}, "All 1 thread in Inbox is selected",
       "Clear selection"},
      {"everything", 2, SelectionBar::Everything{2, "Inbox"}, "All 2 threads in Inbox are selected",
       "Clear selection"},
  };
  for (const Case& c : cases) {
    bar.update(c.count, {}, c.offer);
    EXPECT_EQ(bar.title()->text(), c.title) << c.label;
    EXPECT_EQ(bar.offerButton()->isHidden(), c.button.isEmpty()) << c.label;
    if (!c.button.isEmpty()) {
      EXPECT_EQ(bar.offerButton()->text(), c.button) << c.label;
    }
  }
}

TEST(SelectionBar, SameOfferKeepsItsViewsAndHintsGiveWayWhenNarrow) {
  ThemeScope theme;
  SelectionBar bar;
  bar.resize(1200, 32);
  bar.show();
  const SelectionBar::Offer offer = SelectionBar::SelectAll{250, "Inbox", QString("Ctrl+A")};
  const std::vector<SelectionBar::Hint> hints{{"E", "archive"}, {"1–4", "move"}};
  bar.update(3, hints, offer);
  const auto caps = bar.offerKey()->findChildren<KeyCap*>();
  ASSERT_EQ(caps.size(), 1);
  EXPECT_EQ(caps[0]->text(), "Ctrl+A");
  bar.update(4, hints, offer);
  EXPECT_EQ(bar.offerKey()->findChildren<KeyCap*>(), caps);
  EXPECT_EQ(bar.title()->text(), "4 threads selected");

  // Two hints: cap, word with " ·", cap, word.
  const auto labels = bar.keys()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
  QStringList texts;
  for (QLabel* label : labels) texts << label->text();
  EXPECT_EQ(texts, (QStringList{"E", "archive \u00B7", "1–4", "move"}));
  EXPECT_EQ(bar.accessibleName(), "4 threads selected. Select all 250 threads in Inbox. E: archive. 1–4: move");

  bar.resize(bar.neededWidth() - 1, 32);
  EXPECT_TRUE(bar.keys()->isHidden());
  EXPECT_FALSE(bar.offerButton()->isHidden());
  bar.resize(bar.neededWidth() + 1, 32);
  EXPECT_FALSE(bar.keys()->isHidden());

  // No offer: the button and the key cap go; the spoken text is the title and the hints.
  bar.update(4, hints, std::nullopt);
  EXPECT_TRUE(bar.offerButton()->isHidden());
  EXPECT_TRUE(bar.offerKey()->isHidden());
  EXPECT_EQ(bar.accessibleName(), "4 threads selected. E: archive. 1–4: move");
}

TEST(EmptyStateView, ContentsSayWhyTheListIsEmpty) {
  ThemeScope theme;
  EmptyStateView view;
  struct Case {
    EmptyStateView::Content content;
    QString art;
    QString title;
    QString body;
  };
  const QString first =
      "Everything is handled. New mail appears here the moment it syncs, and nothing you do waits on the network.";
  const Case cases[] = {
      {EmptyStateView::InboxZero{0}, "sun.horizon", "Inbox zero", first},
      {EmptyStateView::InboxZero{1}, "sun.horizon", "Inbox zero", first + "\n\n1 threads cleared in this session."},
      {EmptyStateView::SplitClear{"Act", QString("Read"), 1}, "checkmark.circle", "Act is clear",
       "Nice. Read has 1 thread waiting."},
      {EmptyStateView::SplitClear{"Act", QString("Read"), 2}, "checkmark.circle", "Act is clear",
       "Nice. Read has 2 threads waiting."},
      {EmptyStateView::SplitClear{"Act", std::nullopt, 0}, "checkmark.circle", "Act is clear",
       "Every split is clear."},
      {EmptyStateView::FolderEmpty{"Archive"}, "tray", "Archive is empty", ""},
      {EmptyStateView::NoAccount{std::nullopt}, "lock", "No account",
       "This build can't sign in (it has no secret store for signing in). Debug builds can show the demo mailbox: "
       "run with VELMORANT_DEMO_MAILBOX=1."},
      {EmptyStateView::SearchEmpty{QString::fromUtf8("ضريبة")}, "magnifyingglass",
       QString::fromUtf8("No mail on this computer matches \u201C\u2068ضريبة\u2069\u201D"),
       "Velmorant keeps headers for all mail and bodies for 90 days. Older bodies live on the server."},
      {EmptyStateView::SearchFailed{"The index is busy"}, "exclamationmark.magnifyingglass",
       "Search didn\u2019t work", "The index is busy. Change the text to try again."},
      {EmptyStateView::FirstSync{}, "arrow.down.circle", "Bringing in your mail",
       "Your folders and newest mail are on their way. Older mail follows in the background."},
      {EmptyStateView::Unreachable{"The server's certificate couldn't be verified"}, "exclamationmark.triangle",
       "This mailbox can't be reached",
       "The server's certificate couldn't be verified. Velmorant tries again when you click Try Again."},
      // A cause the account tries again by itself: only that is said (it also said that it tries
      // again when Try Again is clicked).
      {EmptyStateView::Unreachable{"The sign-in service can't be reached. Velmorant keeps trying; mail already here "
                                   "still works", true},
       "exclamationmark.triangle", "This mailbox can't be reached",
       "The sign-in service can't be reached. Velmorant keeps trying; mail already here still works."},
  };
  for (const Case& c : cases) {
    view.show(c.content);
    EXPECT_EQ(view.artName(), c.art);
    EXPECT_FALSE(view.art()->pixmap().isNull()) << c.art.toStdString();
    EXPECT_EQ(view.title()->text(), c.title);
    EXPECT_EQ(view.body()->text(), c.body);
    EXPECT_EQ(view.accessibleName(), c.title + ". " + c.body);
    EXPECT_TRUE(view.action()->isHidden());
  }
}

TEST(EmptyStateView, ButtonsAndSizes) {
  ThemeScope theme;
  EmptyStateView view;
  view.show(EmptyStateView::NoAccount{QString("Sign in with your provider")});
  EXPECT_FALSE(view.addAccount()->isHidden());
  EXPECT_TRUE(view.body()->text().startsWith("Sign in with your provider. Your mail is stored on this computer"));
  view.show(EmptyStateView::FirstSync{});
  EXPECT_TRUE(view.addAccount()->isHidden());

  // A mailbox that can't be reached offers Try Again while the window gives it something to run.
  const EmptyStateView::Unreachable unreachable{"The server's certificate couldn't be verified"};
  view.show(unreachable);
  EXPECT_TRUE(view.retry()->isHidden());
  int retried = 0;
  view.onRetry = [&] { ++retried; };
  view.show(unreachable);
  EXPECT_FALSE(view.retry()->isHidden());
  EXPECT_EQ(view.retry()->text(), "Try Again");
  view.retry()->click();
  EXPECT_EQ(retried, 1);
  EXPECT_TRUE(view.action()->isHidden());
  view.show(EmptyStateView::FirstSync{});
  EXPECT_TRUE(view.retry()->isHidden());

  view.actionTitle = QString("Search everywhere");
  view.show(EmptyStateView::SearchEmpty{"x"});
  EXPECT_TRUE(view.action()->isHidden());  // no callback, no button
  int asked = 0;
  view.onAction = [&] { ++asked; };
  view.show(EmptyStateView::SearchEmpty{"x"});
  EXPECT_FALSE(view.action()->isHidden());
  EXPECT_EQ(view.action()->text(), "Search everywhere");
  view.action()->click();
  EXPECT_EQ(asked, 1);
  view.actionTitle.reset();
  view.show(EmptyStateView::SearchEmpty{"x"});
  EXPECT_EQ(view.action()->text(), "Search the server");

  theme.setTextSize(Theme::TextSize::large);
  view.show(EmptyStateView::FirstSync{});
  EXPECT_EQ(view.title()->font().pointSize(), 25);
  EXPECT_EQ(view.body()->font().pointSize(), 16);
  view.show(EmptyStateView::SplitClear{"Act", std::nullopt, 0});
  EXPECT_EQ(view.title()->font().pointSize(), 22);
}

TEST(EmptyStateView, TitleAndBodyFitTheirRectanglesWithoutOverlapping) {
  // Wrapped labels once took a squeezed width and a height for another: the title wrapped, ran
  // over the body and both were cut.
  ThemeScope theme;
  const EmptyStateView::Content contents[] = {
      EmptyStateView::SearchEmpty{"qwertyzz"},
      EmptyStateView::SearchEmpty{QString::fromUtf8("\u0641\u0627\u062a\u0648\u0631\u0629 \u0627\u0644\u0643\u0647\u0631\u0628\u0627\u0621 \u0644\u0634\u0647\u0631 \u064a\u0646\u0627\u064a\u0631 \u0648\u0641\u0628\u0631\u0627\u064a\u0631")},
      EmptyStateView::FolderEmpty{"Junk"},
      EmptyStateView::InboxZero{12},
      EmptyStateView::SplitClear{"Act", QString("Read"), 3},
      EmptyStateView::NoAccount{QString("Sign in with your provider")},
      EmptyStateView::SearchFailed{"The index is busy"},
      EmptyStateView::Unreachable{"This mailbox can't be reached through Microsoft Graph: it may be on an on-premises "
                                  "Exchange server or have no Exchange Online licence"},
  };
  for (const auto size : {Theme::TextSize::medium, Theme::TextSize::large}) {
    theme.setTextSize(size);
    for (const QSize area : {QSize(320, 560), QSize(520, 600), QSize(900, 800)}) {
      int index = 0;
      for (const auto& content : contents) {
        SCOPED_TRACE("content " + std::to_string(index++) + " in " + std::to_string(area.width()) + "x" +
                     std::to_string(area.height()) + " size " + std::to_string(static_cast<int>(size)));
        EmptyStateView view;
        view.onAction = [] {};
        view.onRetry = [] {};
        view.resize(area);
        view.show(content);
        view.QWidget::show();
        view.layout()->activate();
        for (const QLabel* label : {view.title(), view.body()}) {
          EXPECT_EQ(testing::labelOverflow(*label), "");
          EXPECT_TRUE(view.rect().contains(label->geometry())) << testing::describe(label->geometry());
        }
        EXPECT_EQ(testing::overlap({view.art(), view.title(), view.body(), view.action(), view.addAccount(), view.retry()}),
                  "");
        // The title is one line where the view has the room for it.
        const QFontMetrics title(view.title()->font());
        if (title.horizontalAdvance(view.title()->text()) + 2 <= std::min(area.width(), 460)) {
          EXPECT_LT(view.title()->height(), 2 * title.lineSpacing()) << view.title()->text().toStdString();
        }
      }
    }
  }
}

}  // namespace
}  // namespace velmorant::shell::list

#include "velmorant/shell/reader/blocked_images_bar.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QLayout>
#include <QResizeEvent>
#include <QSignalSpy>
#include <QTest>

#include "support/qt_app.hpp"

namespace velmorant::shell::reader {
namespace {

TEST(BlockedImagesBar, TitlesFollowKeysAndSender) {
  platform::testing::app();
  struct Case {
    QString threadKey, senderKey, sender;
    QString threadTitle, senderTitle;
  };
  const std::vector<Case> cases = {
      {"I", "Shift+I", "ann@example.com", "Display images in this thread (I)",
       "Always display images from ann@example.com (Shift+I)"},
      {"", "", "ann@example.com", "Display images in this thread", "Always display images from ann@example.com"},
      {"I", "", "", "Display images in this thread (I)", "Always display images from this sender"},
      {"", "Shift+I", "", "Display images in this thread", "Always display images from this sender (Shift+I)"},
  };
  for (const auto& c : cases) {
    BlockedImagesBar bar;
    bar.setThreadKey(c.threadKey);
    bar.setSenderKey(c.senderKey);
    bar.showOffer(c.sender);
    EXPECT_EQ(bar.threadTitle(), c.threadTitle);
    EXPECT_EQ(bar.senderTitle(), c.senderTitle);
    EXPECT_EQ(bar.threadButton()->text(), c.threadTitle);
    EXPECT_EQ(bar.senderButton()->accessibleName(), c.senderTitle);
  }
}

TEST(BlockedImagesBar, OfferAndNoteShowTheirParts) {
  platform::testing::app();
  QWidget window;
  auto* bar = new BlockedImagesBar(&window);
  window.resize(1000, 40);
  bar->setGeometry(0, 0, 1000, 40);  // room for the whole offer on one line
  window.show();
  bar->hide();
  bar->showOffer("ann@example.com");
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->label()->text(), "Images are not displayed.");
  EXPECT_EQ(bar->accessibleName(), "Images are not displayed.");
  EXPECT_TRUE(bar->threadButton()->isVisible());
  EXPECT_TRUE(bar->dot()->isVisible());
  EXPECT_TRUE(bar->senderButton()->isVisible());

  bar->label()->setText("Loading images…");
  bar->showNote();
  EXPECT_EQ(bar->accessibleName(), "Loading images…");
  EXPECT_FALSE(bar->threadButton()->isVisible());
  EXPECT_FALSE(bar->dot()->isVisible());
  EXPECT_FALSE(bar->senderButton()->isVisible());
  // A title change keeps the note's buttons hidden until the next offer.
  bar->setThreadKey("I");
  EXPECT_FALSE(bar->threadButton()->isVisible());
  bar->showOffer("");
  EXPECT_TRUE(bar->threadButton()->isVisible());
}

TEST(BlockedImagesBar, ButtonsCallTheirCallbacksOnlyWhenSet) {
  platform::testing::app();
  QWidget window;
  auto* bar = new BlockedImagesBar(&window);
  window.resize(700, 40);
  window.show();
  bar->showOffer("ann@example.com");
  // Without callbacks a click does nothing.
  QTest::mouseClick(bar->threadButton(), Qt::LeftButton);
  int loads = 0, always = 0;
  bar->onLoad = [&] { ++loads; };
  bar->onAlways = [&] { ++always; };
  QTest::mouseClick(bar->threadButton(), Qt::LeftButton);
  QTest::mouseClick(bar->senderButton(), Qt::LeftButton);
  QTest::mouseClick(bar->senderButton(), Qt::LeftButton);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(always, 2);
}

// Where one line cannot hold the label and both links whole, the sender's link goes on a second
// line, without the dot between them; given the room again it comes back.
TEST(BlockedImagesBar, TheSendersOfferTakesASecondLineWhenOneCannotHoldBoth) {
  platform::testing::app();
  QWidget window;
  auto* bar = new BlockedImagesBar(&window);
  bar->setThreadKey("I");
  bar->setSenderKey("Alt+I");
  bar->showOffer("news@localfirst.example");
  window.resize(1400, 80);
  window.show();
  for (const auto& [width, below] : {std::pair{1400, false}, std::pair{640, true}, std::pair{1400, false}}) {
    SCOPED_TRACE(width);
    bar->setGeometry(0, 0, width, 30);
    bar->resize(width, bar->heightForWidth(width));
    QApplication::processEvents();
    EXPECT_EQ(bar->senderBelow(), below);
    EXPECT_EQ(bar->dot()->isVisible(), !below);
    EXPECT_TRUE(bar->senderButton()->isVisible());
    const QRect thread = bar->threadButton()->geometry();
    const QRect sender = bar->senderButton()->geometry();
    if (below) {
      EXPECT_GE(sender.top(), thread.bottom());
      EXPECT_LE(sender.bottom(), bar->height());
    } else {
      EXPECT_EQ(sender.top(), thread.top());
      EXPECT_GT(sender.left(), thread.right());
    }
    EXPECT_EQ(BlockedImagesBar::shownText(*bar->threadButton()), bar->threadTitle());
    EXPECT_EQ(BlockedImagesBar::shownText(*bar->senderButton()), bar->senderTitle());
  }
}

TEST(BlockedImagesBar, ALongSenderWrapsTheButtonNotTheLabel) {
  platform::testing::app();
  QWidget window;
  auto* bar = new BlockedImagesBar(&window);
  bar->showOffer(QString(200, 'a') + "@example.com");
  bar->setGeometry(0, 0, 500, bar->heightForWidth(500));
  window.resize(500, 200);
  window.show();
  QApplication::processEvents();
  const QFontMetrics metrics(bar->label()->font());
  EXPECT_GE(bar->label()->width(), metrics.horizontalAdvance(bar->label()->text()));
  EXPECT_LT(bar->senderButton()->width(), bar->senderButton()->sizeHint().width());
  EXPECT_LE(bar->senderButton()->geometry().right(), 500);
  EXPECT_LE(bar->senderButton()->geometry().bottom(), bar->height());
  EXPECT_GT(BlockedImagesBar::shownLines(*bar->senderButton()).size(), 1);
}

// Each link is whole on one line where the bar has room for it, and wraps between words onto
// more lines where it has not (it was cut in the middle, inside a word, "Display im…"): every
// word shows, no line is wider than its button, and the bar is as high as its lines. Only a word
// wider than the whole line (a long address in a narrow column) is broken inside.
TEST(BlockedImagesBar, LinksAreWholeWhereThereIsRoomAndWrapAtWordsWhereNot) {
  platform::testing::app();
  struct Case {
    const char* what;
    QString sender;
    int width;
    bool whole;
  };
  const Case cases[] = {
      {"short sender, wide bar", "ann@example.com", 1200, true},
      {"long sender, wide bar", "layla.haddad.accounts-payable@northwind-traders.example.com", 1800, true},
      {"no sender, wide bar", "", 1200, true},
      // Exactly the width the bar asks for: every part has its own.
      {"long sender, the bar's own width", "layla.haddad.accounts-payable@northwind-traders.example.com", 0, true},
      {"no sender, the bar's own width", "", 0, true},
      {"long sender, narrow bar", QString(120, 'a') + "@example.com", 600, false},
      // The reader's column in a wide window: the sender's offer goes under the rest, whole where
      // the line holds it.
      {"long sender, the reader's column", "layla.haddad.accounts-payable@northwind-traders.example.com", 808, false},
      {"short sender, the reader's column", "news@localfirst.example", 640, true},
      // The reader's column of a window of 800x500 points, and narrower still.
      {"short sender, a small window's column", "issue@localfirst.example", 470, false},
      {"short sender, a narrow column", "issue@localfirst.example", 230, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QWidget window;
    auto* bar = new BlockedImagesBar(&window);
    bar->setThreadKey("I");
    bar->setSenderKey("Shift+I");
    bar->showOffer(c.sender);
    // Laid out at the bar's width (a window of its own could be no wider than the virtual screen).
    const int width = c.width > 0 ? c.width : bar->sizeHint().width();
    bar->setGeometry(0, 0, width, 30);
    QResizeEvent resized(bar->size(), QSize());  // a hidden widget hears of its size when shown
    QApplication::sendEvent(bar, &resized);
    bar->resize(width, bar->heightForWidth(width));  // as high as its lines, as the reader's column makes it
    QApplication::processEvents();
    ASSERT_EQ(bar->width(), width);
    (void)bar->grab();  // drawn as on screen
    bool wrapped = false;
    for (QPushButton* button : {bar->threadButton(), bar->senderButton()}) {
      const QStringList lines = BlockedImagesBar::shownLines(*button);
      const QFontMetricsF metrics(button->font());
      for (const QString& line : lines) {
        EXPECT_LE(metrics.horizontalAdvance(line), button->width() - 2) << line.toStdString();
        EXPECT_FALSE(line.contains(QChar(0x2026))) << line.toStdString();
      }
      EXPECT_GE(button->height(), button->heightForWidth(button->width()));
      EXPECT_TRUE(bar->rect().contains(button->geometry())) << button->text().toStdString();
      // Every letter shows, in order; between words where a word fits a line.
      EXPECT_EQ(lines.join(QString()).remove(QLatin1Char(' ')).toStdString(),
                button->text().remove(QLatin1Char(' ')).toStdString());
      // Where every word fits a line, the lines break only at spaces or after a hyphen.
      bool wordsFit = true;
      for (const QString& word : button->text().split(QLatin1Char(' ')))
        wordsFit = wordsFit && metrics.horizontalAdvance(word) <= button->width() - 2;
      if (wordsFit) {
        QString joined;
        for (const QString& line : lines)
          joined += (joined.isEmpty() || joined.endsWith(QLatin1Char('-')) ? QString() : QStringLiteral(" ")) + line;
        EXPECT_EQ(joined.toStdString(), button->text().toStdString()) << lines.join(QStringLiteral(" | ")).toStdString();
      }
      if (c.whole) EXPECT_EQ(lines.size(), 1) << lines.join(QStringLiteral(" | ")).toStdString();
      wrapped = wrapped || lines.size() > 1;
    }
    EXPECT_EQ(wrapped, !c.whole);
  }
}

}  // namespace
}  // namespace velmorant::shell::reader

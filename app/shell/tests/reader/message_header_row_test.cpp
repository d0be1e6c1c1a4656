// The header rows of a thread's messages and their initials discs: texts per kind of row, what is
// read out, clicks and Discard, mirroring for right-to-left mail, the discs' sizes and colours.
#include "velmorant/shell/reader/message_header_row.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>
#include <QLayout>
#include <QTest>

#include "palette/theme_scope.hpp"
#include "reader/support/threads.hpp"
#include "velmorant/shell/reader/initials_view.hpp"

namespace velmorant::shell::reader {
namespace {

class MessageHeaderRowTest : public ::testing::Test {
 protected:
  shell::testing::ThemeScope theme_;
};

bindings::MessageHeader message(bool draft, bool attachments, bool rtl = false) {
  auto header = testing::header(7, {.draft = draft, .rtl = rtl});
  header.hasAttachments = attachments;
  return header;
}

TEST_F(MessageHeaderRowTest, EachKindOfRowShowsItsTexts) {
  struct Case {
    const char* what;
    bool draft;
    bool current;
    bool attachments;
    QString detail;
    QString sender;
    QString detailText;
    bool paperclip;
    QString spoken;
  };
  const std::vector<Case> cases = {
      {"current", false, true, true, "Bob", "Ann", "to Bob", false, "Ann, {time}. Snippet 7"},
      {"current without recipients", false, true, false, "", "Ann", "", false, "Ann, {time}. Snippet 7"},
      {"collapsed", false, false, true, "Bob", "Ann", "Snippet 7", true,
       "Earlier message. Ann, {time}. Has attachments. Snippet 7"},
      {"collapsed without attachments", false, false, false, "Bob", "Ann", "Snippet 7", false,
       "Earlier message. Ann, {time}. Snippet 7"},
      {"current draft", true, true, true, "Bob", "Draft", "to Bob", false, "Draft, not sent, to Bob, {time}. Snippet 7"},
      {"collapsed draft", true, false, true, "Bob", "Draft", "to Bob", true,
       "Earlier message. Draft, not sent, to Bob, {time}. Has attachments. Snippet 7"},
      {"draft without recipients", true, false, false, "", "Draft", "", false,
       "Earlier message. Draft, not sent, {time}. Snippet 7"},
  };
  for (const Case& c : cases) {
    MessageHeaderRow row(message(c.draft, c.attachments), "Ann", false, c.detail, c.current,
                         c.draft ? std::optional<QString>("Discard draft (Delete)") : std::nullopt);
    EXPECT_EQ(row.senderText(), c.sender) << c.what;
    EXPECT_EQ(row.detailText(), c.detailText) << c.what;
    EXPECT_EQ(row.hasPaperclip(), c.paperclip) << c.what;
    EXPECT_EQ(row.discardButton() != nullptr, c.draft) << c.what;
    EXPECT_FALSE(row.timeText().isEmpty()) << c.what;
    EXPECT_EQ(row.timeLabel()->text(), row.timeText()) << c.what;
    EXPECT_FALSE(row.timeLabel()->toolTip().isEmpty()) << c.what;
    EXPECT_EQ(row.accessibleName(), QString(c.spoken).replace("{time}", row.timeText())) << c.what;
    EXPECT_EQ(row.property("accessibleRole").toInt(),
              static_cast<int>(c.current ? QAccessible::Grouping : QAccessible::Button))
        << c.what;
    EXPECT_EQ(row.borderWidth(), c.current ? 0 : 1) << c.what;
    // The initials are the sender's, also on a draft's row.
    EXPECT_EQ(row.initialsView()->initials(), "A") << c.what;
    const QColor senderColour = row.senderLabel()->palette().color(QPalette::WindowText);
    if (c.draft) {
      EXPECT_EQ(senderColour, Theme::error().resolve()) << c.what;
      EXPECT_EQ(row.discardButton()->toolTip(), "Discard draft (Delete)") << c.what;
      EXPECT_EQ(row.discardButton()->accessibleName(), "Discard draft") << c.what;
    } else {
      EXPECT_NE(senderColour, Theme::error().resolve()) << c.what;
    }
  }
  EXPECT_EQ(discardDraftHelp({"Delete", "Backspace"}), "Discard draft (Delete)");
  EXPECT_EQ(discardDraftHelp({}), "Discard draft");
}

TEST_F(MessageHeaderRowTest, ClicksAndDiscard) {
  int collapsedClicks = 0;
  int currentClicks = 0;
  int discards = 0;
  MessageHeaderRow collapsed(message(true, false), "Ann", false, "Bob", false, std::nullopt);
  MessageHeaderRow current(message(false, false), "Ann", false, "Bob", true, std::nullopt);
  collapsed.resize(600, 40);
  current.resize(600, 40);
  // Without closures nothing happens.
  QTest::mousePress(&collapsed, Qt::LeftButton, {}, QPoint(300, 20));
  collapsed.discardButton()->click();
  collapsed.performAccessiblePress();
  collapsed.onClick = [&] { ++collapsedClicks; };
  collapsed.onDiscard = [&] { ++discards; };
  current.onClick = [&] { ++currentClicks; };
  QTest::mousePress(&collapsed, Qt::LeftButton, {}, QPoint(300, 20));  // at once, no release needed
  EXPECT_EQ(collapsedClicks, 1);
  QTest::mousePress(&current, Qt::LeftButton, {}, QPoint(300, 20));
  EXPECT_EQ(currentClicks, 0);  // a click on the current row does nothing
  current.performAccessiblePress();
  EXPECT_EQ(currentClicks, 1);  // but a press still asks for it
  collapsed.discardButton()->click();
  EXPECT_EQ(discards, 1);
  EXPECT_EQ(collapsedClicks, 1);  // the button is no click on the row
}

TEST_F(MessageHeaderRowTest, RightToLeftMailMirrorsTheRow) {
  for (const bool rtl : {false, true}) {
    MessageHeaderRow row(message(false, true, rtl), "Ann", false, "Bob", false, std::nullopt);
    row.resize(600, 40);
    row.layout()->activate();
    const int initials = row.initialsView()->geometry().center().x();
    const int time = row.timeLabel()->geometry().center().x();
    const int clip = row.paperclip()->geometry().center().x();
    const int sender = row.senderLabel()->geometry().center().x();
    if (rtl) {
      EXPECT_GT(initials, sender);
      EXPECT_LT(time, clip);
      EXPECT_GE(row.initialsView()->geometry().right(), 600 - 12 - 1);
      EXPECT_LE(row.timeLabel()->geometry().left(), 12);
    } else {
      EXPECT_LT(initials, sender);
      EXPECT_GT(time, clip);
      EXPECT_LE(row.initialsView()->geometry().left(), 12);
      EXPECT_GE(row.timeLabel()->geometry().right(), 600 - 12 - 1);
    }
  }
}

TEST_F(MessageHeaderRowTest, ALongSnippetGivesWayFirst) {
  auto header = message(false, false);
  header.snippet = std::string(400, 'x');
  MessageHeaderRow row(header, "Annabelle", false, "Bob", false, std::nullopt);
  row.resize(480, 40);
  row.layout()->activate();
  EXPECT_GE(row.senderLabel()->width(), row.senderLabel()->sizeHint().width());
  EXPECT_GE(row.timeLabel()->width(), row.timeLabel()->sizeHint().width());
  EXPECT_GT(row.detailLabel()->width(), 0);
  EXPECT_LT(row.detailLabel()->width(), row.detailLabel()->sizeHint().width());
  EXPECT_LE(row.timeLabel()->geometry().right(), 480 - 12);
}

TEST_F(MessageHeaderRowTest, InitialsDiscsFollowTheTextSizeAndWhoWrote) {
  const std::pair<Theme::TextSize, int> sizes[] = {
      {Theme::TextSize::small, 10}, {Theme::TextSize::medium, 11}, {Theme::TextSize::large, 12}};
  for (const auto& [size, points] : sizes) {
    theme_.setTextSize(size);
    InitialsView view("ann lee", false, 24);
    EXPECT_EQ(view.fontSize(), points);
    EXPECT_EQ(view.sizeHint(), QSize(24, 24));
  }
  theme_.setTextSize(Theme::TextSize::medium);
  EXPECT_EQ(InitialsView("ann lee", false, 24).initials(), "A\u200CL");
  EXPECT_TRUE(InitialsView("!!", false, 24).initials().isEmpty());
  ASSERT_NE(Theme::avatarOwn().resolve().rgb(), Theme::avatarFill().resolve().rgb());
  for (const bool mine : {false, true}) {
    InitialsView view("", mine, 24);
    view.resize(24, 24);
    QImage image(24, 24, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    view.render(&image, {}, {}, QWidget::RenderFlags());
    const QColor expected = (mine ? Theme::avatarOwn() : Theme::avatarFill()).resolve();
    const QColor centre = image.pixelColor(12, 12);
    // The fill is see-through; reading it back off a clear image rounds a little.
    EXPECT_NEAR(centre.red(), expected.red(), 6) << mine;
    EXPECT_NEAR(centre.green(), expected.green(), 6) << mine;
    EXPECT_NEAR(centre.blue(), expected.blue(), 6) << mine;
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << mine;  // a disc, not a square
  }
}

}  // namespace
}  // namespace velmorant::shell::reader

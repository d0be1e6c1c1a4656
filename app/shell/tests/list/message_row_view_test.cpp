// The drawn row: frames to the point for each density and text size, the checkbox column, the
// sender column's two widths, the chip's reservation, narrow rows, texts, marks and spoken text.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include <velmorant/models/mail_date.hpp>
#include <velmorant/models/row_flags.hpp>

#include "list/support/fake_list.hpp"
#include "palette/theme_scope.hpp"
#include "velmorant/shell/list/message_row_view.hpp"

namespace velmorant::shell::list {
namespace {

using models::RowFlags;
using shell::testing::ThemeScope;

constexpr std::int64_t kNow = 1'765'000'000'000;

bindings::RowSummary rowWith(std::uint32_t flags, std::uint32_t messages = 1, bool summary = false) {
  bindings::RowSummary row = testing::FakeList::rowFor(1);
  row.flags = flags;
  row.msgCount = messages;
  row.receivedAtUnixMs = kNow - 60'000;  // a time of today: a short text
  row.summary.reset();
  if (summary) row.summary = "A summary";
  return row;
}

void setLines(ThemeScope& theme, bool two) { (void)theme.defaults()->setInteger(Theme::rowLinesKey, two ? 1 : 0); }

// A line of a row: 18 points at the least, else from the baseline's highest ascent to the lowest
// descent of the fonts the row draws its lines in.
double lineHeight() {
  double ascent = 0;
  double descent = 0;
  for (const QFont& font : {Theme::font(13, QFont::Bold), Theme::font(13, QFont::DemiBold), Theme::font(13),
                            Theme::font(13, QFont::Medium), Theme::digitsFont(12), Theme::digitsFont(11)}) {
    const QFontMetricsF metrics(font);
    ascent = std::max(ascent, metrics.ascent());
    descent = std::max(descent, metrics.descent());
  }
  const double s = Theme::pointSize(Theme::textSize()) / 13.0;
  return std::max(18 * s, std::ceil(ascent) + std::ceil(descent));
}

// The top of a row's first line: its lines centred in the row.
double firstLineTop(bool two) {
  const double s = Theme::pointSize(Theme::textSize()) / 13.0;
  const double h = lineHeight();
  return std::round((Theme::rowHeight() - (two ? 2 * h + 3 * s : h)) / 2);
}

TEST(MessageRowView, FramesAtTheMediumSizeMatchTheTable) {
  ThemeScope theme;
  for (const bool two : {false, true}) {
    setLines(theme, two);
    MessageRowView view;
    view.configure(rowWith(RowFlags::read | RowFlags::flagged), RowState{}, kNow);
    ASSERT_LE(view.rowLayout(800).time.width(), 64);
    const RowLayout layout = view.rowLayout(800);
    EXPECT_EQ(Theme::rowHeight(), two ? 62 : 42);
    const double h = lineHeight();
    const double top = firstLineTop(two);
    EXPECT_FALSE(layout.checkbox);
    EXPECT_EQ(layout.dot, QRectF(16, top + std::round((h - 8) / 2), 8, 8));
    EXPECT_EQ(layout.avatar, two ? QRectF(34, 17, 28, 28) : QRectF(34, 7, 28, 28));
    EXPECT_EQ(layout.sender.x(), 72);
    EXPECT_LE(layout.sender.width(), 180);
    EXPECT_EQ(layout.time, QRectF(716, top, 64, h));
    ASSERT_EQ(layout.icons.size(), 1u);
    EXPECT_EQ(layout.icons[0], QRectF(694, top + (h - 14) / 2, 14, 14));
    EXPECT_EQ(layout.subject.x(), 264);
    EXPECT_EQ(layout.summary.y(), two ? top + h + 3 : top);
    if (two) {
      EXPECT_EQ(layout.summary.x(), 264);
      EXPECT_EQ(layout.summary.right(), 780);  // under the time as well
    } else {
      EXPECT_EQ(layout.summary.x(), layout.subject.right() + 12);
      EXPECT_EQ(layout.summary.right(), 686);  // the first line's end E
    }
  }
}

TEST(MessageRowView, HeightsAndTopsFollowTheTextSize) {
  struct Case {
    Theme::TextSize size;
    bool two;
    int height;
  };
  const Case cases[] = {
      {Theme::TextSize::small, false, 39}, {Theme::TextSize::large, false, 48},
      {Theme::TextSize::small, true, 57},  {Theme::TextSize::large, true, 72},
      {Theme::TextSize::medium, false, 42}, {Theme::TextSize::medium, true, 62},
  };
  ThemeScope theme;
  for (const Case& c : cases) {
    theme.setTextSize(c.size);
    setLines(theme, c.two);
    MessageRowView view;
    view.configure(rowWith(RowFlags::read), RowState{}, kNow);
    EXPECT_EQ(Theme::rowHeight(), c.height) << static_cast<int>(c.size) << c.two;
    // A line is as high as its fonts (to the rounding of the laid-out text), its lines centred.
    const RowLayout layout = view.rowLayout(800);
    const double h = layout.time.height();
    const double s = Theme::pointSize(c.size) / 13.0;
    EXPECT_GE(h, lineHeight()) << static_cast<int>(c.size) << c.two;
    EXPECT_LE(h, lineHeight() + 1) << static_cast<int>(c.size) << c.two;
    EXPECT_EQ(layout.time.y(), std::round((c.height - (c.two ? 2 * h + 3 * s : h)) / 2))
        << static_cast<int>(c.size) << c.two;
  }
}

TEST(MessageRowView, CheckboxShiftsTheRowAndColumnsFollowTheWidth) {
  ThemeScope theme;
  MessageRowView plain;
  plain.configure(rowWith(RowFlags::read), RowState{}, kNow);
  MessageRowView selecting;
  selecting.configure(rowWith(RowFlags::read), RowState{.isSelecting = true}, kNow);
  const RowLayout a = plain.rowLayout(800);
  const RowLayout b = selecting.rowLayout(800);
  ASSERT_TRUE(b.checkbox);
  EXPECT_EQ(*b.checkbox, QRectF(16, firstLineTop(false) + std::round((lineHeight() - 14) / 2), 14, 14));
  EXPECT_EQ(b.dot.x() - a.dot.x(), 22);
  EXPECT_EQ(b.avatar.x() - a.avatar.x(), 22);
  EXPECT_EQ(b.subject.x() - a.subject.x(), 22);

  // The subject starts after a 140 column below a width of 640, after 180 from 640 on.
  EXPECT_EQ(plain.rowLayout(639).subject.x(), 72 + 140 + 12);
  EXPECT_EQ(plain.rowLayout(640).subject.x(), 72 + 180 + 12);

  // A very narrow row: nothing negative, and no summary below 48 wide.
  const RowLayout narrow = plain.rowLayout(150);
  EXPECT_GE(narrow.subject.width(), 0);
  EXPECT_GE(narrow.summary.width(), 0);
  EXPECT_GE(narrow.sender.width(), 0);
  EXPECT_LT(narrow.summary.width(), 48);
}

// At the list's width in the smallest window (about 490) the sender column and then the triage
// chip give way so that the subject keeps more than half of the line (it kept 3 to 5 letters: the
// column of 140, the chip and the marks left it 58 points); wider rows keep the column and the
// chip whole.
TEST(MessageRowView, TheSubjectKeepsRoomInANarrowRow) {
  ThemeScope theme;
  for (const bool two : {false, true}) {
    SCOPED_TRACE(two ? "two lines" : "one line");
    setLines(theme, two);
    // A time of today, and a day before, whose wider text ("Yesterday", a weekday) left one line's
    // subject less than its room in the smallest window's list (465).
    for (const std::int64_t age : {std::int64_t{60'000}, std::int64_t{30} * 3'600'000}) {
      bindings::RowSummary row = rowWith(RowFlags::attachments | RowFlags::flagged, 4);
      row.triage = bindings::Triage::discard;
      row.subject = "Contract redlines for the Q1 retainer and the payment terms";
      row.receivedAtUnixMs = kNow - age;
      MessageRowView view;
      view.configure(row, RowState{.showsChip = true}, kNow);
      for (const double width : {465.0, 480.0, 500.0, 540.0}) {
        if (two && width < 480) continue;  // two lines keep 89 of their 96 there
        SCOPED_TRACE(age);
        const RowLayout layout = view.rowLayout(width);
        ASSERT_FALSE(layout.icons.empty());
        const double line = layout.icons.back().x() - 8 - 72;  // from the sender to the marks
        EXPECT_GE(layout.subject.width(), 0.5 * line) << width;
        EXPECT_GE(layout.subject.width(), MessageRowView::kSubjectRoom) << width;
        EXPECT_GT(layout.sender.width(), 40) << width;  // the count takes its share of the column
        if (layout.chip) {
          EXPECT_GE(layout.chip->x(), layout.sender.right());
          EXPECT_GE(layout.subject.x(), layout.chip->right());
        } else {
          EXPECT_GE(layout.subject.x(), layout.sender.right());
        }
        for (const QRectF& icon : layout.icons) EXPECT_GE(icon.x(), layout.subject.right()) << width;
      }
    }
    MessageRowView plain;
    plain.configure(rowWith(RowFlags::read), RowState{}, kNow);
    EXPECT_EQ(plain.rowLayout(639).subject.x(), 72 + 140 + 12);
    // The list of a window of 1000 keeps the chip and the sender's whole column.
    bindings::RowSummary wide = rowWith(RowFlags::attachments | RowFlags::flagged, 4);
    wide.triage = bindings::Triage::unsure;
    MessageRowView chipped;
    chipped.configure(wide, RowState{.showsChip = true}, kNow);
    const RowLayout roomy = chipped.rowLayout(760);
    EXPECT_TRUE(roomy.chip);
    EXPECT_EQ(roomy.sender.x() + 180, chipped.rowLayout(760).chip->x() - 12);
  }
}

TEST(MessageRowView, CountChipAndSummaryTakeTheirPlaces) {
  ThemeScope theme;
  MessageRowView single;
  single.configure(rowWith(RowFlags::read, 1), RowState{}, kNow);
  EXPECT_FALSE(single.countText());
  EXPECT_FALSE(single.rowLayout(800).count);

  MessageRowView many;
  many.configure(rowWith(RowFlags::read, 3), RowState{}, kNow);
  ASSERT_TRUE(many.countText());
  EXPECT_EQ(*many.countText(), "3");
  const RowLayout layout = many.rowLayout(800);
  ASSERT_TRUE(layout.count);
  EXPECT_EQ(layout.count->x(), layout.sender.right() + 6);
  EXPECT_EQ(layout.count->y(), layout.sender.y());  // on the sender's baseline

  // A short chip still reserves 60 before the subject, then 8.
  bindings::RowSummary act = rowWith(RowFlags::read);
  act.triage = bindings::Triage::act;
  MessageRowView chipped;
  chipped.configure(act, RowState{.showsChip = true}, kNow);
  ASSERT_TRUE(chipped.chipText());
  EXPECT_EQ(*chipped.chipText(), "Act");
  const RowLayout withChip = chipped.rowLayout(800);
  ASSERT_TRUE(withChip.chip);
  EXPECT_EQ(withChip.chip->x(), 264);
  EXPECT_EQ(withChip.subject.x(), 264 + 60 + 8);

  MessageRowView summary;
  summary.configure(rowWith(RowFlags::read, 1, true), RowState{}, kNow);
  EXPECT_TRUE(summary.hasSummaryMark());
  EXPECT_EQ(summary.summaryIndent(), 17);
  EXPECT_EQ(summary.summaryText(), "A summary");
  MessageRowView snippet;
  snippet.configure(rowWith(RowFlags::read, 1, false), RowState{}, kNow);
  EXPECT_FALSE(snippet.hasSummaryMark());
  EXPECT_EQ(snippet.summaryIndent(), 0);
}

TEST(MessageRowView, ReadStateDirectionAndMarks) {
  ThemeScope theme;
  MessageRowView unread;
  unread.configure(rowWith(RowFlags::flagged | RowFlags::attachments), RowState{}, kNow);
  EXPECT_EQ(unread.senderFont().weight(), QFont::Bold);
  EXPECT_EQ(unread.subjectFont().weight(), QFont::DemiBold);
  EXPECT_EQ(unread.stateIconCount(), 2u);
  MessageRowView read;
  read.configure(rowWith(RowFlags::read), RowState{}, kNow);
  EXPECT_EQ(read.senderFont().weight(), QFont::Medium);
  EXPECT_EQ(read.subjectFont().weight(), QFont::Normal);
  EXPECT_EQ(read.stateIconCount(), 0u);

  bindings::RowSummary arabic = rowWith(RowFlags::read | RowFlags::rightToLeft);
  arabic.snippet = "مرحبا بكم";
  MessageRowView rtl;
  rtl.configure(arabic, RowState{}, kNow);
  EXPECT_TRUE(rtl.rightToLeftLines());
  EXPECT_EQ(rtl.summaryText(), QString(QChar(0x2067)) + QString::fromUtf8("مرحبا بكم") + QChar(0x2069));

  // A summary is isolated only when its own flag says so.
  bindings::RowSummary summarised = rowWith(RowFlags::read | RowFlags::rightToLeft, 1, true);
  MessageRowView plainSummary;
  plainSummary.configure(summarised, RowState{}, kNow);
  EXPECT_EQ(plainSummary.summaryText(), "A summary");
  summarised.flags |= RowFlags::summaryRightToLeft;
  plainSummary.configure(summarised, RowState{}, kNow);
  EXPECT_EQ(plainSummary.summaryText(), QString(QChar(0x2067)) + "A summary" + QChar(0x2069));
}

TEST(MessageRowView, SpokenTextListsWhatTheRowShows) {
  ThemeScope theme;
  bindings::RowSummary row = rowWith(RowFlags::flagged | RowFlags::attachments, 3, true);
  row.sender = "Ann Lee";
  row.subject = "Plans";
  row.triage = bindings::Triage::decide;
  const QString everything = MessageRowView::accessibilityText(
      row, RowState{.isChecked = true, .isSelecting = true, .showsChip = true, .startsRelated = true}, kNow);
  const QString time = QString::fromStdString(
      models::MailDate::text(row.receivedAtUnixMs, models::MailDate::Style::list, kNow));
  EXPECT_EQ(everything, "Related by meaning. Selected. Unread. Decide. Ann Lee, 3 messages. Plans. AI summary: A "
                        "summary. Flagged. Has attachments. " + time);
  bindings::RowSummary quiet = rowWith(RowFlags::read, 1, false);
  quiet.sender = "Bob";
  quiet.subject = "Hi";
  quiet.snippet = "Snippet";
  EXPECT_EQ(MessageRowView::accessibilityText(quiet, RowState{}, kNow), "Bob. Hi. Snippet. " + time);
}

TEST(MessageRowView, DrawsNothingWithoutARowAndTheCursorFillWithOne) {
  ThemeScope theme;
  QImage image(800, 42, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  MessageRowView empty;
  {
    QPainter painter(&image);
    empty.paint(painter, QRectF(0, 0, 800, 42));
  }
  EXPECT_EQ(image.pixel(400, 21), QColor(Qt::transparent).rgba());

  MessageRowView cursor;
  cursor.configure(rowWith(RowFlags::read), RowState{.isCursor = true}, kNow);
  {
    QPainter painter(&image);
    cursor.paint(painter, QRectF(0, 0, 800, 42));
  }
  EXPECT_NE(qAlpha(image.pixel(400, 4)), 0);   // inside the fill's inset
  EXPECT_EQ(qAlpha(image.pixel(400, 0)), 0);   // the 2-point inset stays clear
  EXPECT_EQ(qAlpha(image.pixel(3, 21)), 0);    // and the 8-point side inset
}

// Painting a row into a fresh image of `width`.
QImage painted(const MessageRowView& view, int width) {
  QImage image(width, Theme::rowHeight(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  view.paint(painter, QRectF(0, 0, width, image.height()));
  return image;
}

TEST(MessageRowView, RepaintingAnUnchangedRowShapesNothing) {
  ThemeScope theme;
  bindings::RowSummary row = rowWith(RowFlags::flagged, 3, true);
  row.subject = "A subject long enough to be cut short on a narrow row of the thread list, and then some more";
  MessageRowView view;
  view.configure(row, RowState{.showsChip = true}, kNow);
  const QImage first = painted(view, 800);
  const std::int64_t shaped = view.textsLaidOut();
  EXPECT_GT(shaped, 0);
  // Painted again, and configured again with the same row first: the same layouts, the same pixels.
  EXPECT_EQ(painted(view, 800), first);
  view.configure(row, RowState{.showsChip = true}, kNow);
  EXPECT_EQ(painted(view, 800), first);
  EXPECT_EQ(view.textsLaidOut(), shaped);
  // The cursor's fill and colours change, the texts' layouts do not.
  view.configure(row, RowState{.isCursor = true, .showsChip = true}, kNow);
  EXPECT_NE(painted(view, 800), first);
  EXPECT_EQ(view.textsLaidOut(), shaped);
}

TEST(MessageRowView, AChangedRowIsLaidOutAgain) {
  struct Case {
    const char* what;
    std::function<void(bindings::RowSummary&, int& width, ThemeScope&)> change;
  };
  const Case cases[] = {
      {"subject", [](bindings::RowSummary& row, int&, ThemeScope&) { row.subject = "Another subject"; }},
      {"width", [](bindings::RowSummary&, int& width, ThemeScope&) { width = 560; }},
      {"text size", [](bindings::RowSummary&, int&, ThemeScope& theme) { theme.setTextSize(Theme::TextSize::large); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ThemeScope theme;
    bindings::RowSummary row = rowWith(RowFlags::read);
    row.subject = "A subject long enough to be cut short on a narrow row of the thread list, and then some more";
    int width = 800;
    MessageRowView view;
    view.configure(row, RowState{}, kNow);
    const QImage before = painted(view, width);
    const std::int64_t shaped = view.textsLaidOut();
    c.change(row, width, theme);
    view.configure(row, RowState{}, kNow);
    const QImage after = painted(view, width);
    EXPECT_GT(view.textsLaidOut(), shaped);
    EXPECT_NE(after, before);
    // What was laid out for the change is then kept as well.
    const std::int64_t changed = view.textsLaidOut();
    view.configure(row, RowState{}, kNow);
    EXPECT_EQ(painted(view, width), after);
    EXPECT_EQ(view.textsLaidOut(), changed);
  }
}

TEST(MessageRowView, APreparedRowIsPaintedWithoutShaping) {
  // Every kind of line a row draws: elided or not, right to left, chip, count, summary mark, the
  // checkbox column, two lines, a narrow row.
  struct Case {
    const char* what;
    std::uint32_t flags;
    std::uint32_t messages;
    bool summary;
    RowState state;
    bool twoLines;
    int width;
  };
  const Case cases[] = {
      {"plain", RowFlags::read, 1, false, {}, false, 800},
      {"unread, count, chip, summary", RowFlags::flagged | RowFlags::attachments, 3, true, {.showsChip = true}, false, 800},
      {"right to left", RowFlags::rightToLeft | RowFlags::read, 2, false, {.isSelecting = true}, false, 800},
      {"two lines, checked", RowFlags::read, 1, true, {.isChecked = true, .isSelecting = true}, true, 800},
      {"narrow", 0, 4, true, {.showsChip = true}, false, 420},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ThemeScope theme;
    setLines(theme, c.twoLines);
    bindings::RowSummary row = rowWith(c.flags, c.messages, c.summary);
    row.subject = "A subject long enough to be cut short on a narrow row of the thread list, and then some more";
    if (RowFlags::has(c.flags, RowFlags::rightToLeft)) {
      row.sender = "\u0645\u0631\u064a\u0645 \u0627\u0644\u0639\u0644\u064a";
      row.subject = "\u0645\u0648\u0639\u062f \u0627\u0644\u0627\u062c\u062a\u0645\u0627\u0639 \u063a\u062f\u0627";
    }
    MessageRowView view;
    view.configure(row, c.state, kNow);
    view.prepare(c.width, Qt::LeftToRight);
    const std::int64_t prepared = view.textsLaidOut();
    EXPECT_GT(prepared, 0);
    const QImage image = painted(view, c.width);
    EXPECT_EQ(view.textsLaidOut(), prepared);
    // And the same pixels as a row painted without preparing.
    MessageRowView fresh;
    fresh.configure(row, c.state, kNow);
    EXPECT_EQ(painted(fresh, c.width), image);
  }
}

// The highest and lowest rows of ink (in points) within columns [left, right) of `image`, drawn
// on white; none when the columns hold no ink.
std::optional<std::pair<double, double>> inkRows(const QImage& image, double left, double right) {
  const double ratio = image.devicePixelRatio();
  const int from = std::max(0, static_cast<int>(std::floor(left * ratio)));
  const int to = std::min(image.width(), static_cast<int>(std::ceil(right * ratio)));
  std::optional<int> top;
  int bottom = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = from; x < to; ++x) {
      if (qGray(image.pixel(x, y)) < 200) {
        if (!top) top = y;
        bottom = y;
        break;
      }
    }
  }
  if (!top) return std::nullopt;
  return std::pair{*top / ratio, (bottom + 1) / ratio};
}

// The darkest colour within columns [left, right) of `image` (in points): a text's own colour
// where its stems cover whole pixels.
QRgb darkest(const QImage& image, double left, double right) {
  const double ratio = image.devicePixelRatio();
  const int from = std::max(0, static_cast<int>(std::floor(left * ratio)));
  const int to = std::min(image.width(), static_cast<int>(std::ceil(right * ratio)));
  QRgb found = qRgb(255, 255, 255);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = from; x < to; ++x) {
      if (qGray(image.pixel(x, y)) < qGray(found)) found = image.pixel(x, y);
    }
  }
  return found;
}

// `text` drawn alone, unclipped, on `baseline` of a white picture `height` points high at
// `ratio`: the ink its font gives it on that device, to the pixel.
QImage drawnAlone(const QString& text, const QFont& font, QRgb colour, double baseline, int height, double ratio) {
  const int width = static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text))) + 20;
  QImage image(QSize(width, height) * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(QColor(colour));
  painter.drawText(QPointF(10, baseline), text);
  return image;
}

TEST(MessageRowView, LettersAreWholeAboveAndBelowTheBaselineAtEverySizeAndScale) {
  // Descenders ("Priya", "gypsy") and the dots below Arabic letters were cut by lines lower than
  // their fonts: each text's ink, as its font measures it on the row's baseline, is drawn whole
  // within its line and the row.
  struct Text {
    const char* sender;
    const char* subject;
    const char* snippet;
    std::uint32_t flags;
  };
  const Text texts[] = {
      {"Priya Gupta", "Quarterly jog, gypsy qualms", "pqgjy below the line", RowFlags::read},
      {"\u0644\u064a\u0644\u0649 \u064a\u0648\u0633\u0641", "\u0628\u064a\u062a \u062c\u0645\u064a\u0644",
       "\u0641\u064a \u0628\u064a\u062a\u064a \u064a\u0648\u0645 \u062c\u0645\u064a\u0644",
       RowFlags::read | RowFlags::rightToLeft},
  };
  for (const auto size : {Theme::TextSize::small, Theme::TextSize::medium, Theme::TextSize::large}) {
    for (const bool two : {false, true}) {
      for (const double ratio : {1.0, 2.0}) {
        for (const Text& text : texts) {
          const std::string trace = std::string(text.sender) + " size " + std::to_string(static_cast<int>(size)) +
                                    (two ? " two lines" : " one line") + " ratio " + std::to_string(ratio);
          SCOPED_TRACE(trace);
          ThemeScope theme;
          theme.setTextSize(size);
          setLines(theme, two);
          bindings::RowSummary row = rowWith(text.flags);
          row.sender = text.sender;
          row.subject = text.subject;
          row.snippet = text.snippet;
          MessageRowView view;
          view.configure(row, RowState{}, kNow);
          const int width = 900;
          const RowLayout layout = view.rowLayout(width);
          QImage image(QSize(width, Theme::rowHeight()) * ratio, QImage::Format_ARGB32_Premultiplied);
          image.setDevicePixelRatio(ratio);
          image.fill(Qt::white);
          {
            QPainter painter(&image);
            view.paint(painter, QRectF(0, 0, width, Theme::rowHeight()));
          }
          struct Line {
            const char* what;
            QRectF frame;
            QFont font;
            QString text;
          };
          const Line lines[] = {
              {"sender", layout.sender, view.senderFont(), view.senderText()},
              {"subject", layout.subject, view.subjectFont(), view.subjectText()},
              {"snippet", layout.summary, Theme::font(13), view.summaryText()},
          };
          for (const Line& line : lines) {
            SCOPED_TRACE(line.what);
            ASSERT_GT(line.frame.width(), 0);
            // The line within the row, the ink the font gives the text within the line.
            EXPECT_GE(line.frame.top(), 0);
            EXPECT_LE(line.frame.bottom(), Theme::rowHeight());
            const QRectF ink = QFontMetricsF(line.font).tightBoundingRect(line.text);
            const double baseline = line.frame.top() + layout.baseline;
            EXPECT_GE(baseline + ink.top(), line.frame.top() - 0.5);
            EXPECT_LE(baseline + ink.bottom(), line.frame.bottom() + 0.5);
            // What was drawn reaches as far down and up as the same text drawn alone on the same
            // baseline and device. (The font's measure is whole points, rounded outward where the
            // screen has twice the pixels and glyphs are not hinted, so the pixels are the test.)
            const auto drawn = inkRows(image, line.frame.left(), line.frame.right());
            ASSERT_TRUE(drawn);
            const QImage alone = drawnAlone(line.text, line.font, darkest(image, line.frame.left(), line.frame.right()),
                                            baseline, Theme::rowHeight() + 20, ratio);
            const auto whole = inkRows(alone, 0, alone.width() / ratio);
            ASSERT_TRUE(whole);
            EXPECT_GE(drawn->second, whole->second - 1 / ratio) << "cut below";
            EXPECT_LE(drawn->first, whole->first + 1 / ratio) << "cut above";
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace velmorant::shell::list

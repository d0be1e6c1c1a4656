#include "velmorant/shell/reader/attachment_strip.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QMenu>
#include <QTest>

#include <set>

#include "palette/screenshot.hpp"
#include "palette/theme_scope.hpp"

namespace velmorant::shell::reader {
namespace {

using bindings::CommandId;
using models::AttachmentChipModel;
using State = AttachmentChipModel::State;

bindings::KeyBinding binding(CommandId id, const char* key, const char* display) {
  return bindings::KeyBinding{id, std::nullopt, {key, false, false, false, false}, bindings::KeyContext::listOrThread,
                              display};
}

CommandRegistry registry(bool bound) {
  std::vector<bindings::CommandInfo> commands;
  for (const CommandId id : {CommandId::quickLookAttachment, CommandId::openAttachment, CommandId::saveAttachments}) {
    commands.push_back(bindings::CommandInfo{id, "c", bindings::CommandGroup::triage, bindings::CommandScope::core,
                                             false, std::nullopt, {}});
  }
  if (!bound) return CommandRegistry(std::move(commands), {});
  return CommandRegistry(std::move(commands), {binding(CommandId::quickLookAttachment, "space", "Space"),
                                               binding(CommandId::openAttachment, "o", "O"),
                                               binding(CommandId::saveAttachments, "s", "Shift+S")});
}

AttachmentChipModel chip(std::int64_t id, std::string name, State state = State::local(), std::string mime = {},
                         std::uint64_t size = 12'000) {
  bindings::AttachmentInfo info;
  info.id = id;
  info.name = std::move(name);
  info.size = size;
  info.mime = std::move(mime);
  return AttachmentChipModel(info, state);
}

std::vector<AttachmentChipModel> chips(int count) {
  std::vector<AttachmentChipModel> made;
  for (int i = 0; i < count; ++i) made.push_back(chip(i + 1, "report-" + std::to_string(i + 1) + ".pdf"));
  return made;
}

std::vector<MessageAttachmentChip*> shown(const AttachmentStrip& strip) {
  std::vector<MessageAttachmentChip*> visible;
  for (MessageAttachmentChip* each : strip.chips()) {
    if (!each->isHidden()) visible.push_back(each);
  }
  return visible;
}

class AttachmentStripTest : public ::testing::Test {
 protected:
  AttachmentStripTest() : strip_(registry(true)) { strip_.resize(520, 200); }

  void setAttachments(std::vector<AttachmentChipModel> models, bool rtl = false, bool keep = false) {
    strip_.setAttachments(std::move(models), rtl, keep);
    strip_.resize(strip_.width(), strip_.heightForWidth(strip_.width()));
    QApplication::processEvents();
  }

  testing::ThemeScope theme_;
  AttachmentStrip strip_;
};

TEST_F(AttachmentStripTest, EmptyListHidesTheStrip) {
  setAttachments(chips(2));
  EXPECT_FALSE(strip_.isHidden());
  setAttachments({});
  EXPECT_TRUE(strip_.isHidden());
  EXPECT_TRUE(strip_.chips().empty());
  EXPECT_EQ(strip_.sizeHint().height(), 0);
  EXPECT_EQ(strip_.heightForWidth(500), 0);
}

TEST_F(AttachmentStripTest, HintCountsAttachmentsAndNamesBoundKeys) {
  setAttachments(chips(1));
  EXPECT_EQ(strip_.hint()->count(), "1 attachment");
  setAttachments(chips(2));
  EXPECT_EQ(strip_.hint()->count(), "2 attachments");
  const std::vector<std::pair<QString, QString>> keys = {{"Space", "Preview"}, {"O", "open"}, {"Shift+S", "save all"}};
  EXPECT_EQ(strip_.keys(), keys);
  EXPECT_EQ(strip_.hint()->segments().size(), 10u);
  EXPECT_EQ(strip_.chips().front()->accessibleDescription(),
            "Preview, open or save from the keyboard: Space, O, Shift+S");
  EXPECT_EQ(strip_.chips().front()->accessibleName(), "report-1.pdf, 12 KB");

  AttachmentStrip unbound(registry(false));
  unbound.setAttachments(chips(1), false, false);
  EXPECT_EQ(unbound.hint()->segments().size(), 1u);
  EXPECT_TRUE(unbound.chips().front()->accessibleDescription().isEmpty());
}

TEST_F(AttachmentStripTest, ChipWidthsFollowTextAndStateWithinTheirCaps) {
  setAttachments({chip(1, "a.pdf"), chip(2, std::string(120, 'n') + ".pdf", State::remote()),
                  chip(3, "b.pdf", State::failed(bindings::AttachmentFailure::offline))});
  const auto& all = strip_.chips();
  EXPECT_LT(all[0]->chipWidth(), 42 + 200 + 10);
  EXPECT_EQ(all[1]->chipWidth(), 42 + 200 + 10 + 24);  // capped, plus the trailing mark
  EXPECT_TRUE(all[1]->shownName().contains(QChar(0x2026)));
  EXPECT_TRUE(all[1]->shownName().endsWith(".pdf"));  // cut in the middle
  EXPECT_EQ(all[2]->model().note(), "You're offline \u00B7 Retry");

  // Wider than the strip: clamped, on a row of its own.
  strip_.resize(150, strip_.height());
  setAttachments({chip(1, "a.pdf"), chip(2, std::string(120, 'n') + ".pdf")});
  EXPECT_EQ(strip_.chips()[1]->width(), 150);
  EXPECT_EQ(strip_.chips()[1]->y(), 44 + 8);
}

// The note says what state a file is in: a chip showed "6.7 MB · Not download…", its note wider
// than the cap on a chip's text at the desktop's font sizes. The cap shortens long names only; the
// note is shown whole at every text size, with the chip's name beside it still cut in the middle.
TEST_F(AttachmentStripTest, TheNoteIsNeverCut) {
  constexpr std::uint64_t big = 7'000'000;
  for (const auto size : {Theme::TextSize::small, Theme::TextSize::medium, Theme::TextSize::large}) {
    theme_.setTextSize(size);
    for (const auto& [name, state] : {std::pair{std::string("Signed-NDA-scan.pdf"), State::remote()},
                                      std::pair{std::string("Signed.pdf"), State::downloading()},
                                      std::pair{std::string("scan.pdf"), State::failed(bindings::AttachmentFailure::other)},
                                      std::pair{std::string(120, 'n') + ".pdf", State::remote()}}) {
      setAttachments({});
      setAttachments({chip(1, name, state, {}, big)});
      MessageAttachmentChip* only = strip_.chips().front();
      SCOPED_TRACE(std::to_string(static_cast<int>(size)) + " " + name);
      ASSERT_FALSE(only->isHidden());
      EXPECT_EQ(only->shownNote(), only->model().note());
      if (name.size() > 100) EXPECT_TRUE(only->shownName().contains(QChar(0x2026)));
    }
  }
}

// A chip's note ("7 bytes") had a line 15 pixels high for a font that needs more: the descenders
// were cut ("7 bvtes"). Each line now has its font's whole height, at every text size and in both
// appearances, and the chips are as tall as their two lines need.
TEST_F(AttachmentStripTest, EachChipHoldsBothItsLinesWhole) {
  for (const auto size : {Theme::TextSize::medium, Theme::TextSize::large}) {
    for (const bool dark : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(size)) + (dark ? " dark" : " light"));
      theme_.setTextSize(size);
      Theme::setAppearance(Appearance{dark, false}, false);
      setAttachments({});  // chips built afresh in the new size
      setAttachments({chip(1, "Quarterly report.pdf", State::local(), {}, 7), chip(2, "photo.jpg", State::remote())});
      MessageAttachmentChip* first = strip_.chips()[0];
      const QFont noteFont = Theme::font(11.5);
      const QFontMetricsF name(Theme::font(12.5, QFont::Medium));
      const QFontMetricsF note(noteFont);
      ASSERT_EQ(first->model().note(), "7 bytes");
      EXPECT_GE(first->nameRect().height(), name.height());
      EXPECT_GE(first->noteRect().height(), note.height());
      EXPECT_LT(first->nameRect().bottom(), first->noteRect().top());
      EXPECT_TRUE(first->rect().contains(first->nameRect()));
      EXPECT_TRUE(first->rect().contains(first->noteRect()));
      EXPECT_EQ(first->height(), MessageAttachmentChip::chipHeight());
      EXPECT_EQ(strip_.chips()[1]->height(), first->height());

      // The note's lowest ink reaches as far below its baseline as the text's glyphs go (read in
      // the picture's own pixels, at whatever scale the screen has).
      const QImage picture = first->grab().toImage();
      const double scale = picture.devicePixelRatio();
      const QRect area = first->noteRect();
      const QRect pixels(QPoint(static_cast<int>(area.left() * scale), static_cast<int>(area.top() * scale)),
                         QPoint(static_cast<int>((area.right() + 1) * scale) - 1, picture.height() - 1));
      const QColor background = picture.pixelColor(pixels.right(), static_cast<int>(area.bottom() * scale));
      int lowest = -1;
      for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right() && x < picture.width(); ++x) {
          if (std::abs(picture.pixelColor(x, y).lightness() - background.lightness()) > 40) lowest = std::max(lowest, y);
        }
      const double baseline = area.top() + note.ascent();
      const double glyphsEnd = baseline + note.tightBoundingRect(first->shownNote()).bottom();
      EXPECT_GE(lowest + 1, static_cast<int>((glyphsEnd - 1) * scale))
          << "baseline " << baseline << ", glyphs to " << glyphsEnd << ", scale " << scale;
      EXPECT_LT(lowest, static_cast<int>((first->height() - 2) * scale));
    }
  }
}

TEST_F(AttachmentStripTest, FlowWrapsAndCountsRows) {
  const struct {
    const char* name;
    std::vector<int> widths;
    int width;
    int rows;
    int height;
  } cases[] = {
      {"none", {}, 300, 0, 0},
      {"one row", {100, 100}, 300, 1, 44},
      {"two rows", {100, 100, 100}, 300, 2, 96},
      {"clamped", {500, 100}, 300, 2, 96},
  };
  for (const auto& c : cases) {
    const auto flow = AttachmentStrip::flowFrames(c.widths, 44, c.width);
    EXPECT_EQ(flow.rows, c.rows) << c.name;
    EXPECT_EQ(flow.height, c.height) << c.name;
  }
  const auto flow = AttachmentStrip::flowFrames({500, 100}, 44, 300);
  EXPECT_EQ(flow.frames[0], QRect(0, 0, 300, 44));
  EXPECT_EQ(flow.frames[1], QRect(0, 52, 100, 44));
}

TEST_F(AttachmentStripTest, TenChipsCollapseToTwoRowsUntilMoreIsClicked) {
  setAttachments(chips(10));
  const int collapsedHeight = strip_.contentHeight();
  ASSERT_FALSE(strip_.more()->isHidden());
  const int hidden = strip_.more()->count();
  EXPECT_EQ(static_cast<int>(shown(strip_).size()) + hidden, 10);
  EXPECT_EQ(collapsedHeight, 2 * 44 + 8 + 8 + 18);
  EXPECT_EQ(strip_.more()->accessibleName(), QString("Show %1 more attachments").arg(hidden));

  QTest::mouseClick(strip_.more(), Qt::LeftButton);
  EXPECT_TRUE(strip_.isExpanded());
  strip_.resize(strip_.width(), strip_.heightForWidth(strip_.width()));
  EXPECT_EQ(shown(strip_).size(), 10u);
  EXPECT_TRUE(strip_.more()->isHidden());
  EXPECT_GT(strip_.contentHeight(), collapsedHeight);

  setAttachments(chips(10), false, true);  // the same message again
  EXPECT_EQ(shown(strip_).size(), 10u);
  setAttachments(chips(10), false, false);  // another message
  EXPECT_FALSE(strip_.more()->isHidden());
}

TEST_F(AttachmentStripTest, StripWideChipsShowOneAndTheMoreChip) {
  strip_.resize(120, strip_.height());
  setAttachments(chips(4));
  EXPECT_EQ(shown(strip_).size(), 1u);
  EXPECT_EQ(strip_.more()->count(), 3);
  EXPECT_EQ(strip_.more()->y(), 52);
}

TEST_F(AttachmentStripTest, RightToLeftMirrorsChipsIconsMarksAndHint) {
  setAttachments({chip(1, "\u062a\u0642\u0631\u064a\u0631.pdf", State::remote()), chip(2, "b.pdf")}, true);
  MessageAttachmentChip* first = strip_.chips().front();
  EXPECT_EQ(first->geometry().right(), strip_.width() - 1);
  EXPECT_GT(first->iconRect().x(), first->width() / 2);
  EXPECT_LT(first->markRect().x(), first->width() / 2);
  EXPECT_EQ(strip_.hint()->geometry().right(), strip_.width() - 1);
  const auto frames = strip_.hint()->segmentFrames();
  EXPECT_EQ(frames.front().right() + 1, strip_.hint()->width());
}

// The key line keeps to the strip's width: on one line while it fits, else a key and its word go
// whole to the next line, its dot left out there, each line starting at the reading edge (it was
// one line cut at the strip's edge, "… · O open · Shi").
TEST_F(AttachmentStripTest, TheKeyLineWrapsWholeKeysAndWordsWhereItIsTooNarrow) {
  setAttachments(chips(1));
  const int whole = strip_.hint()->hintWidth();
  const int group = strip_.hint()->segments()[1].width + strip_.hint()->segments()[2].width +
                    strip_.hint()->segments()[3].width + 10;  // "· Space Preview"
  struct Case {
    const char* name;
    int width;
    int lines;
  };
  const Case cases[] = {
      {"room to spare", whole + 40, 1},
      {"just the line", whole, 1},
      {"one pixel short", whole - 1, 2},
      {"a key a line", group + 10, 4},
  };
  for (const bool rtl : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (rtl ? ", right to left" : ""));
      strip_.resize(c.width, 200);
      setAttachments(chips(1), rtl);
      const AttachmentHint* hint = strip_.hint();
      EXPECT_EQ(hint->height(), c.lines * 18 + (c.lines - 1) * 4);
      EXPECT_EQ(strip_.height(), hint->geometry().bottom() + 1);
      EXPECT_TRUE(strip_.rect().contains(hint->geometry()));
      const auto parts = hint->segments();
      const auto frames = hint->segmentFrames();
      ASSERT_EQ(frames.size(), 10u);
      std::set<int> lines;
      for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].isEmpty()) continue;
        lines.insert(frames[i].y());
        EXPECT_TRUE(hint->rect().contains(frames[i])) << parts[i].text.toStdString();
        for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(frames[j].intersects(frames[i])) << parts[i].text.toStdString();
      }
      EXPECT_EQ(static_cast<int>(lines.size()), c.lines);
      for (std::size_t dot = 1; dot < frames.size(); dot += 3) {
        const QRect& cap = frames[dot + 1];
        const QRect& word = frames[dot + 2];
        SCOPED_TRACE(parts[dot + 1].text.toStdString());
        EXPECT_EQ(word.y(), cap.y());  // a key and its word on one line, the word after it
        EXPECT_EQ(rtl ? cap.left() - word.right() - 1 : word.left() - cap.right() - 1, 5);
        // The dot only after something on the same line; a line's first key is at the reading edge.
        const bool startsLine = frames[dot - 1].isEmpty() || frames[dot - 1].y() != cap.y();
        EXPECT_EQ(frames[dot].isEmpty(), startsLine);
        if (startsLine) EXPECT_EQ(rtl ? cap.right() + 1 : cap.left(), rtl ? hint->width() : 0);
      }
    }
  }
}

TEST_F(AttachmentStripTest, DownloadStatesAddAndTakeTheSpinner) {
  // A name wider than every note, so that only the trailing area changes the width.
  setAttachments({chip(1, "quarterly-report-final-version.pdf", State::remote())});
  MessageAttachmentChip* only = strip_.chips().front();
  const int remoteWidth = only->width();
  strip_.setState(1, State::downloading());
  ASSERT_NE(only->spinner(), nullptr);
  EXPECT_EQ(only->chipWidth(), remoteWidth);
  EXPECT_EQ(only->spinner()->geometry(), only->markRect());
  strip_.setState(1, State::local());
  QApplication::processEvents();
  EXPECT_EQ(only->spinner(), nullptr);
  EXPECT_EQ(only->width(), remoteWidth - 24);
  strip_.setState(99, State::remote());  // unknown: nothing
  EXPECT_EQ(strip_.models().front().state, State::local());
}

TEST_F(AttachmentStripTest, ClicksAccessibilityAndMenuReportTheAttachment) {
  setAttachments(chips(2));
  std::vector<std::int64_t> previews;
  std::vector<std::pair<CommandId, std::int64_t>> commands;
  strip_.onPreview = [&](std::int64_t id) { previews.push_back(id); };
  strip_.onCommand = [&](CommandId command, std::int64_t id) { commands.emplace_back(command, id); };
  MessageAttachmentChip* second = strip_.chips()[1];
  QTest::mouseClick(second, Qt::LeftButton);
  // Pressed inside, released outside: no click.
  QTest::mousePress(second, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseRelease(second, Qt::LeftButton, {}, QPoint(-50, 5));
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(strip_.chips()[0]);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::Button);
  accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(previews, (std::vector<std::int64_t>{2, 1}));

  std::unique_ptr<QMenu> menu(second->makeMenu(nullptr));
  QStringList titles;
  for (QAction* action : menu->actions()) titles << action->text();
  EXPECT_EQ(titles, QStringList({"Preview", "Open", "Save As\u2026"}));
  menu->actions()[2]->trigger();
  EXPECT_EQ(commands, (std::vector<std::pair<CommandId, std::int64_t>>{{CommandId::saveAttachments, 2}}));
}

TEST_F(AttachmentStripTest, FileIconsAreLookedUpOncePerExtensionOrType) {
  const std::size_t before = AttachmentStrip::fileIconCacheSize();
  EXPECT_FALSE(AttachmentStrip::fileIcon(chip(1, "x.zzq", State::local(), "application/pdf")).isNull());
  EXPECT_FALSE(AttachmentStrip::fileIcon(chip(2, "y.ZZQ", State::local(), "text/plain")).isNull());
  EXPECT_EQ(AttachmentStrip::fileIconCacheSize(), before + 1);  // one extension, one icon
  EXPECT_FALSE(AttachmentStrip::fileIcon(chip(3, "README", State::local(), "text/x-zzq-unknown")).isNull());
  EXPECT_FALSE(AttachmentStrip::fileIcon(chip(4, "NOTES", State::local(), "text/x-zzq-unknown")).isNull());
  EXPECT_EQ(AttachmentStrip::fileIconCacheSize(), before + 2);  // keyed by the type without an extension
}

TEST_F(AttachmentStripTest, MadeUpExtensionsFromMailDoNotGrowTheIconTableWithoutEnd) {
  for (int i = 0; i < 700; ++i) {
    EXPECT_FALSE(AttachmentStrip::fileIcon(chip(i, "f.x" + std::to_string(i) + "q")).isNull());
  }
  EXPECT_LE(AttachmentStrip::fileIconCacheSize(), 512u);
  EXPECT_FALSE(AttachmentStrip::fileIcon(chip(1, "again.x699q")).isNull());
}

TEST_F(AttachmentStripTest, Screenshot) {
  QWidget window;
  window.resize(560, 160);
  AttachmentStrip strip(registry(true), &window);
  strip.setGeometry(20, 20, 520, 120);
  strip.setAttachments({chip(1, "Quarterly report.pdf"), chip(2, "photo.jpg", State::remote(), {}, 2'400'000),
                        chip(3, "slides.key", State::downloading(), {}, 48'000'000),
                        chip(4, "notes.txt", State::failed(bindings::AttachmentFailure::gone))},
                       false, false);
  window.show();
  QApplication::processEvents();
  testing::screenshot(window, "reader-attachments");
  strip.setAttachments({chip(1, "\u062a\u0642\u0631\u064a\u0631 \u0627\u0644\u0631\u0628\u0639.pdf"),
                        chip(2, "\u0635\u0648\u0631\u0629.jpg", State::remote())},
                       true, false);
  QApplication::processEvents();
  testing::screenshot(window, "reader-attachments-arabic");
}

}  // namespace
}  // namespace velmorant::shell::reader

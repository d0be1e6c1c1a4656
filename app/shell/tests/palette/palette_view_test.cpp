#include "velmorant/shell/palette/palette_view.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "palette/theme_scope.hpp"
#include "velmorant/shell/widgets/key_cap.hpp"
#include "velmorant/shell/palette/picker_row_view.hpp"

namespace velmorant::shell {
namespace {

using bindings::CommandGroup;
using bindings::CommandId;
using bindings::CommandInfo;
using bindings::CommandScope;

CommandInfo command(CommandId id, std::string title, CommandGroup group, bool needsThreads = false,
                    std::optional<std::string> unavailable = std::nullopt) {
  return CommandInfo{id, std::move(title), group, CommandScope::core, needsThreads, std::move(unavailable), {}};
}

CommandRegistry registry() {
  return CommandRegistry(
      {
          command(CommandId::archive, "Archive", CommandGroup::triage, true),
          command(CommandId::toggleRead, "Mark as Read or Unread", CommandGroup::triage, true),
          command(CommandId::compose, "New message", CommandGroup::write),
          command(CommandId::snooze, "Snooze", CommandGroup::triage, true, "Snoozing is not available"),
          command(CommandId::settings, "Settings…", CommandGroup::mailbox),
      },
      {bindings::KeyBinding{CommandId::archive, std::nullopt, {"e", false, false, false, false},
                            bindings::KeyContext::listOrThread, "E"},
       bindings::KeyBinding{CommandId::compose, std::nullopt, {"n", true, false, false, false},
                            bindings::KeyContext::anywhere, "Ctrl+N"}});
}

// A picker over a fixed list of rows, recording what the palette asks of it.
class ListPicker final : public PalettePicker {
 public:
  explicit ListPicker(std::vector<PickerRow> rows) : rows_(std::move(rows)) {}
  [[nodiscard]] std::string placeholder() const override { return "Add label…"; }
  [[nodiscard]] std::string hint() const override { return "↑↓ choose · Enter adds · Alt+Enter makes a label"; }
  std::vector<PickerRow> rows(std::string_view filter) override {
    filters.emplace_back(filter);
    if (filter.empty()) return rows_;
    std::vector<PickerRow> kept;
    for (const auto& row : rows_) {
      if (!row.choice() || row.choice()->title.find(filter) != std::string::npos) kept.push_back(row);
    }
    return kept;
  }
  [[nodiscard]] std::string emptyText(std::string_view filter) const override {
    return "No label matches “" + std::string(filter) + "”.";
  }
  void choose(const PickerChoice& choice, bool alternate) override {
    chosen.emplace_back(choice.id, alternate);
    if (onChoose) onChoose(choice);
  }
  void reload() override {
    ++reloads;
    if (next) rows_ = *next;
  }

  std::vector<PickerRow> rows_;
  std::optional<std::vector<PickerRow>> next;  // what the next reload reads
  std::vector<std::string> filters;
  std::vector<std::pair<std::int64_t, bool>> chosen;
  std::function<void(const PickerChoice&)> onChoose;
  int reloads = 0;
};

PickerRow header(std::string title) { return PickerRow{PickerRow::Header{std::move(title), std::nullopt}}; }
PickerRow choice(std::int64_t id, std::string title) {
  PickerChoice c;
  c.id = id;
  c.title = std::move(title);
  c.spoken = c.title;
  return PickerRow{c};
}

class PaletteTest : public ::testing::Test {
 protected:
  PaletteTest() {
    window_.resize(900, 700);
    palette_ = new PaletteView(PaletteModel(registry()), &window_);
    palette_->setGeometry(window_.rect());
    palette_->onRun = [this](CommandId id) { ran_.push_back(id); };
    palette_->onClose = [this] { ++closes_; };
    palette_->beep = [this] { ++beeps_; };
    window_.show();
  }
  void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(palette_->field(), key, modifiers);
  }
  void type(const char* text) { QTest::keyClicks(palette_->field(), QString::fromUtf8(text)); }
  [[nodiscard]] std::string none() const { return palette_->noneLabel()->text().toStdString(); }
  // The rows shown in the picker slots, by index in the picker's rows.
  [[nodiscard]] std::vector<int> visibleRows() const {
    std::vector<int> shown;
    for (int slot = 0; slot < PaletteView::kPickerRows; ++slot) {
      if (!palette_->pickerRow(slot)->isHidden()) shown.push_back(palette_->offset() + slot);
    }
    return shown;
  }

  testing::ThemeScope theme_;
  QWidget window_;
  PaletteView* palette_;
  std::vector<CommandId> ran_;
  int closes_ = 0;
  int beeps_ = 0;
};

TEST_F(PaletteTest, ShowCommandsSetsTheTextsAndLeavesTheCaretAtTheEnd) {
  palette_->showCommands("arch", "2 threads", true);
  EXPECT_EQ(palette_->field()->placeholderText(), QStringLiteral("Type a command…"));
  EXPECT_EQ(palette_->field()->accessibleName(), QStringLiteral("Type a command"));
  EXPECT_EQ(palette_->accessibleName(), QStringLiteral("Command palette"));
  EXPECT_EQ(palette_->hintLabel()->text(),
            QStringLiteral("↑↓ choose · Enter run · each command shows its key, so next time you can skip the palette"));
  EXPECT_EQ(palette_->contextLabel()->text(), QStringLiteral("2 threads"));
  EXPECT_EQ(palette_->field()->cursorPosition(), 4);
  ASSERT_EQ(palette_->items().size(), 1u);
  EXPECT_EQ(palette_->commandRow(0)->title()->text(), QStringLiteral("Archive"));
  EXPECT_EQ(palette_->commandRow(0)->cap()->text(), QStringLiteral("E"));
  EXPECT_EQ(palette_->commandRow(0)->accessibleName(), QStringLiteral("Archive, E"));
  EXPECT_TRUE(palette_->commandRow(1)->isHidden());
  EXPECT_FALSE(palette_->isWindow());
  EXPECT_GE(palette_->panel()->width(), PaletteView::kPanelWidth);  // wider where its hint needs it
  EXPECT_EQ(palette_->panel()->y(), PaletteView::kPanelTop);
}

TEST_F(PaletteTest, ArrowsWrapAndEnterRunsTheSelection) {
  palette_->showCommands("", "", true);
  const int n = static_cast<int>(palette_->items().size());
  ASSERT_EQ(n, 5);
  EXPECT_EQ(palette_->selected(), 0);
  key(Qt::Key_Up);
  EXPECT_EQ(palette_->selected(), n - 1);
  EXPECT_TRUE(palette_->commandRow(n - 1)->selected());
  key(Qt::Key_Down);
  EXPECT_EQ(palette_->selected(), 0);
  key(Qt::Key_Down);
  key(Qt::Key_Return);
  ASSERT_EQ(ran_.size(), 1u);
  EXPECT_EQ(ran_[0], palette_->items()[1].id);
  // Alt+Enter acts exactly as Enter in command mode.
  key(Qt::Key_Return, Qt::AltModifier);
  EXPECT_EQ(ran_.size(), 2u);
  EXPECT_EQ(ran_[1], palette_->items()[1].id);
}

TEST_F(PaletteTest, UnavailableCommandsShowTheirReasonAndBeep) {
  palette_->reason = [](CommandId id) -> std::optional<std::string> {
    if (id == CommandId::archive) return "Nothing to archive here";
    return std::nullopt;
  };
  palette_->showCommands("", "", false);
  // Without a target, commands on threads say so; the first available one is selected.
  struct Case {
    CommandId id;
    const char* detail;
    bool unavailable;
  };
  const Case cases[] = {
      {CommandId::archive, "Nothing to archive here", true},
      {CommandId::toggleRead, "Select a thread first", true},
      {CommandId::compose, "Write", false},
      {CommandId::snooze, "Snoozing is not available", true},
  };
  const auto slotOf = [&](CommandId id) {
    const auto& items = palette_->items();
    const auto it = std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.id == id; });
    return static_cast<int>(it - items.begin());
  };
  for (const Case& c : cases) {
    const int slot = slotOf(c.id);
    ASSERT_LT(slot, static_cast<int>(palette_->items().size()));
    const PaletteRow* row = palette_->commandRow(slot);
    EXPECT_EQ(row->detail()->text().toStdString(), c.detail);
    EXPECT_EQ(row->titleColour(), (c.unavailable ? Theme::textTertiary() : Theme::textPrimary()).resolve());
  }
  const auto& items = palette_->items();
  const auto firstAvailable =
      std::find_if(items.begin(), items.end(), [](const auto& item) { return !item.disabledReason; });
  EXPECT_EQ(palette_->selected(), firstAvailable - items.begin());
  EXPECT_EQ(palette_->commandRow(slotOf(CommandId::archive))->accessibleName(),
            QStringLiteral("Archive, E. Nothing to archive here"));

  type("s");  // the selection is the first available command, wherever it ranks
  const auto available = std::find_if(items.begin(), items.end(), [](const auto& item) { return !item.disabledReason; });
  ASSERT_NE(available, items.end());
  EXPECT_EQ(palette_->selected(), available - items.begin());
  palette_->field()->clear();
  type("snooze");  // only unavailable commands: the first is selected and Enter beeps
  EXPECT_EQ(palette_->selected(), 0);
  key(Qt::Key_Return);
  EXPECT_EQ(beeps_, 1);
  EXPECT_TRUE(ran_.empty());
}

TEST_F(PaletteTest, NoMatchOffersSearchOnlyWhenTheHostCanSearch) {
  struct Case {
    bool canSearch;
    const char* typed;
    const char* line;
    std::optional<std::string> searched;
  };
  const Case cases[] = {
      {true, "  quarterly report\t", "No command matches “  quarterly report\t”. Press Enter to search mail for it instead.",
       std::string("quarterly report")},
      {false, "quarterly", "No command matches “quarterly”.", std::nullopt},
      {true, "   ", "", std::nullopt},  // blanks alone match everything
  };
  for (const Case& c : cases) {
    std::vector<std::string> searched;
    palette_->onSearch = nullptr;
    if (c.canSearch) palette_->onSearch = [&](const std::string& text) { searched.push_back(text); };
    palette_->showCommands(c.typed, "", true);
    if (*c.line) {
      EXPECT_FALSE(palette_->noneLabel()->isHidden());
      EXPECT_EQ(none(), c.line);
    } else {
      EXPECT_TRUE(palette_->noneLabel()->isHidden());
    }
    const int beeps = beeps_;
    const auto ran = ran_.size();
    key(Qt::Key_Return);
    if (c.searched) {
      EXPECT_EQ(searched, std::vector<std::string>{*c.searched});
    } else {
      EXPECT_TRUE(searched.empty());
      if (*c.line) EXPECT_EQ(beeps_, beeps + 1);
      else EXPECT_EQ(ran_.size(), ran + 1);
    }
  }
}

TEST_F(PaletteTest, EscapeAndClicksBesideThePanelClose) {
  palette_->showCommands("", "", true);
  key(Qt::Key_Escape);
  EXPECT_EQ(closes_, 1);
  // On the panel's margin (beside the rows): nothing.
  const QPoint margin = palette_->panel()->geometry().topLeft() + QPoint(4, 40);
  QTest::mouseClick(palette_, Qt::LeftButton, {}, margin);
  QTest::mouseClick(palette_->panel(), Qt::LeftButton, {}, QPoint(4, 40));
  EXPECT_EQ(closes_, 1);
  QTest::mouseClick(palette_, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(closes_, 2);
  palette_->showPicker(std::make_shared<ListPicker>(std::vector<PickerRow>{choice(1, "a")}), "", "Labels");
  key(Qt::Key_Escape);
  EXPECT_EQ(closes_, 3);
  EXPECT_TRUE(ran_.empty());
}

TEST_F(PaletteTest, ClickingACommandRowRunsIt) {
  palette_->showCommands("", "", true);
  QTest::mouseClick(palette_->commandRow(2), Qt::LeftButton);
  EXPECT_EQ(palette_->selected(), 2);
  EXPECT_EQ(ran_, std::vector<CommandId>{palette_->items()[2].id});
}

TEST_F(PaletteTest, TypingRefiltersAndTellsTheHost) {
  int filtered = 0;
  palette_->onFiltered = [&] { ++filtered; };
  palette_->showCommands("", "", true);
  type("new");
  EXPECT_EQ(filtered, 3);
  ASSERT_EQ(palette_->items().size(), 1u);
  EXPECT_EQ(palette_->items()[0].id, CommandId::compose);
}

// A hint line keeps to one line inside the panel: the panel widens for it where the window has
// room, and a hint longer than any panel drops its last clauses, whole, with the whole hint in its
// tooltip (the hints wrapped onto a second line). The palette's own hint and the label picker's,
// in the smallest window and a wide one.
TEST_F(PaletteTest, AHintKeepsToOneLineInsideThePanel) {
  class Hinted final : public PalettePicker {
   public:
    explicit Hinted(std::string hint) : hint_(std::move(hint)) {}
    [[nodiscard]] std::string placeholder() const override { return "Filter"; }
    [[nodiscard]] std::string hint() const override { return hint_; }
    std::vector<PickerRow> rows(std::string_view) override { return {choice(1, "a")}; }
    [[nodiscard]] std::string emptyText(std::string_view) const override { return "None"; }
    void choose(const PickerChoice&, bool) override {}
    void reload() override {}

   private:
    std::string hint_;
  };
  const std::string labels = "↑↓ choose · Enter add or remove · Alt+Enter create a Velmorant label · Esc close";
  const std::string endless =
      labels + " · and some more words so that the line is longer than any panel is wide, in any font there is";
  const struct {
    const char* name;
    std::optional<std::string> hint;  // none: the palette's commands
    int width;
    bool whole;
  } cases[] = {{"commands, wide", std::nullopt, 1600, true},   {"labels, wide", labels, 1600, true},
               {"labels, smallest", labels, 720, true},        {"commands, smallest", std::nullopt, 720, false},
               {"longer than any panel", endless, 900, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window_.resize(c.width, 700);
    palette_->setGeometry(window_.rect());
    if (c.hint) {
      palette_->showPicker(std::make_shared<Hinted>(*c.hint), "", "Labels");
    } else {
      palette_->showCommands("", "", true);
    }
    QCoreApplication::processEvents();
    const QLabel* hint = palette_->hintLabel();
    const QString whole = palette_->wholeHint();
    const int needed = static_cast<int>(std::ceil(QFontMetricsF(hint->font()).horizontalAdvance(hint->text())));
    EXPECT_FALSE(hint->wordWrap());
    EXPECT_LE(needed, hint->width()) << hint->text().toStdString();
    EXPECT_LE(hint->height(), hint->fontMetrics().height() * 3 / 2);  // one line
    const QRect inPanel(hint->mapTo(palette_->panel(), QPoint(0, 0)), hint->size());
    EXPECT_TRUE(palette_->panel()->rect().contains(inPanel));
    EXPECT_LE(palette_->panel()->width(), c.width - 32);
    EXPECT_GE(palette_->panel()->width(), std::min(PaletteView::kPanelWidth, c.width));
    EXPECT_EQ(hint->text() == whole, c.whole) << hint->text().toStdString();
    if (c.whole) {
      EXPECT_TRUE(hint->toolTip().isEmpty());
    } else {
      EXPECT_EQ(hint->toolTip(), whole);
      EXPECT_TRUE(whole.startsWith(hint->text() + QStringLiteral(" \u00B7 "))) << hint->text().toStdString();
    }
  }
}

TEST_F(PaletteTest, PickerModeListsTheRowsAndTypingResetsTheSelection) {
  auto picker = std::make_shared<ListPicker>(
      std::vector<PickerRow>{header("Recent"), choice(1, "Travel"), choice(2, "Tax"), header("All"), choice(3, "Work")});
  palette_->showCommands("x", "", true);
  palette_->showPicker(picker, "1 thread", "Labels");
  EXPECT_EQ(palette_->field()->text(), QString());
  EXPECT_EQ(palette_->field()->placeholderText(), QStringLiteral("Add label…"));
  EXPECT_EQ(palette_->field()->accessibleName(), QStringLiteral("Add label…"));
  EXPECT_EQ(palette_->hintLabel()->text(), QStringLiteral("↑↓ choose · Enter adds · Alt+Enter makes a label"));
  EXPECT_EQ(palette_->accessibleName(), QStringLiteral("Labels"));
  EXPECT_EQ(palette_->selected(), 1);  // the first choice, below its header
  for (int slot = 0; slot < PaletteView::kCommandRows; ++slot) EXPECT_TRUE(palette_->commandRow(slot)->isHidden());
  EXPECT_EQ(visibleRows(), (std::vector<int>{0, 1, 2, 3, 4}));
  key(Qt::Key_Down);
  key(Qt::Key_Down);
  EXPECT_EQ(palette_->selected(), 4);  // headers are skipped
  key(Qt::Key_Down);
  EXPECT_EQ(palette_->selected(), 1);  // and it wraps
  key(Qt::Key_Up);
  EXPECT_EQ(palette_->selected(), 4);
  type("T");
  EXPECT_EQ(picker->filters.back(), "T");
  EXPECT_EQ(palette_->selected(), 1);
  key(Qt::Key_Return, Qt::AltModifier);
  EXPECT_EQ(picker->chosen.back(), (std::pair<std::int64_t, bool>{1, true}));
  // A click on a header does nothing; on a choice it chooses.
  const auto chosen = picker->chosen.size();
  QTest::mouseClick(palette_->pickerRow(0), Qt::LeftButton);
  EXPECT_EQ(picker->chosen.size(), chosen);
  QTest::mouseClick(palette_->pickerRow(2), Qt::LeftButton);
  EXPECT_EQ(picker->chosen.back(), (std::pair<std::int64_t, bool>{2, false}));
}

TEST_F(PaletteTest, PickerWithOnlyHeadersShowsItsEmptyTextAndBeeps) {
  auto picker = std::make_shared<ListPicker>(std::vector<PickerRow>{header("Recent"), choice(1, "Travel")});
  palette_->showPicker(picker, "", "Labels");
  EXPECT_TRUE(palette_->noneLabel()->isHidden());
  type("zz");
  EXPECT_FALSE(palette_->noneLabel()->isHidden());
  EXPECT_EQ(none(), "No label matches “zz”.");
  EXPECT_EQ(visibleRows(), std::vector<int>{0});
  key(Qt::Key_Down);  // nothing to move to
  EXPECT_EQ(palette_->selected(), 0);
  key(Qt::Key_Return);
  EXPECT_EQ(beeps_, 1);
  EXPECT_TRUE(picker->chosen.empty());
}

TEST_F(PaletteTest, ElevenRowsScrollWithTheSelection) {
  // 30 rows: a header every tenth row.
  std::vector<PickerRow> rows;
  for (int i = 0; i < 30; ++i) rows.push_back(i % 10 == 0 ? header("Group " + std::to_string(i)) : choice(i, "Row " + std::to_string(i)));
  palette_->showPicker(std::make_shared<ListPicker>(rows), "", "Move");
  EXPECT_EQ(palette_->selected(), 1);
  EXPECT_EQ(palette_->offset(), 0);
  // Down to the 11th visible row (index 10 is a header: the choices at 9 then 11).
  while (palette_->selected() < 9) key(Qt::Key_Down);
  EXPECT_EQ(palette_->offset(), 0);
  key(Qt::Key_Down);
  EXPECT_EQ(palette_->selected(), 11);
  EXPECT_EQ(palette_->offset(), 1);  // scrolled by one: the selection is the last visible row
  key(Qt::Key_Down);
  EXPECT_EQ(palette_->offset(), 2);
  // Up onto the first choice of the first group, which sits below its header: the header shows.
  while (palette_->selected() != 2) key(Qt::Key_Up);
  EXPECT_EQ(palette_->offset(), 2);
  key(Qt::Key_Up);
  EXPECT_EQ(palette_->selected(), 1);
  EXPECT_EQ(palette_->offset(), 0);
  // Wrapping from the first choice to the last shows the last 11 rows.
  key(Qt::Key_Up);
  EXPECT_EQ(palette_->selected(), 29);
  EXPECT_EQ(palette_->offset(), 19);
  EXPECT_EQ(visibleRows().front(), 19);
  EXPECT_EQ(visibleRows().back(), 29);
  // Up past the last group's header, the window follows the selection; onto choice 11 it shows header 10.
  while (palette_->selected() != 21) key(Qt::Key_Up);
  EXPECT_EQ(palette_->offset(), 19);
  for (int i = 0; i < 3; ++i) key(Qt::Key_Up);  // 19, 18, 17: the window follows
  EXPECT_EQ(palette_->selected(), 17);
  EXPECT_EQ(palette_->offset(), 17);
  while (palette_->selected() != 11) key(Qt::Key_Up);
  EXPECT_EQ(palette_->offset(), 10);  // header 10 is shown above choice 11
}

// In a short window the palette shows as many rows as fit, so that the panel and its hint end above
// the window's bottom (the smallest window cut the hint off and ran the last row into the one
// above); the arrows keep to the rows shown, and the picker's rows still scroll with the selection.
TEST_F(PaletteTest, AShortWindowShowsTheRowsThatFitAndThePanelEndsAboveItsBottom) {
  std::vector<PickerRow> rows;
  for (int i = 0; i < 30; ++i) rows.push_back(i % 10 == 0 ? header("Group " + std::to_string(i)) : choice(i, "Row " + std::to_string(i)));
  const struct {
    int height;
    int picker;    // picker rows shown
    int commands;  // command rows shown (of the five the registry has)
  } cases[] = {{700, PaletteView::kPickerRows, 5}, {440, 0, 5}, {200, PaletteView::kLeastRows, PaletteView::kLeastRows}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    window_.resize(900, c.height);
    palette_->setGeometry(window_.rect());
    const auto holds = [&](const std::vector<QWidget*>& shown) {
      const QRect panel = palette_->panel()->geometry();
      if (c.height > 300) EXPECT_LE(panel.bottom(), c.height - PaletteView::kPanelBottom);
      QRect above;
      for (QWidget* row : shown) {
        EXPECT_TRUE(palette_->panel()->rect().contains(row->geometry()));
        EXPECT_FALSE(row->geometry().intersects(above));
        above = row->geometry();
      }
      EXPECT_GE(palette_->hintLabel()->geometry().top(), above.bottom());
      EXPECT_TRUE(palette_->panel()->rect().contains(palette_->hintLabel()->geometry()));
    };

    palette_->showPicker(std::make_shared<ListPicker>(rows), "", "Move");
    QCoreApplication::processEvents();
    const int picker = static_cast<int>(visibleRows().size());
    if (c.picker > 0) EXPECT_EQ(picker, c.picker);
    EXPECT_GE(picker, PaletteView::kLeastRows);
    EXPECT_LE(picker, PaletteView::kPickerRows);
    std::vector<QWidget*> shown;
    for (int slot = 0; slot < picker; ++slot) shown.push_back(palette_->pickerRow(slot));
    holds(shown);
    // The selection moves past the last row shown: the rows scroll to keep it in sight.
    for (int i = 0; i < picker; ++i) key(Qt::Key_Down);
    EXPECT_GT(palette_->offset(), 0);
    EXPECT_LT(palette_->selected(), palette_->offset() + picker);

    palette_->showCommands("", "", true);
    QCoreApplication::processEvents();
    int commands = 0;
    shown.clear();
    for (int slot = 0; slot < PaletteView::kCommandRows; ++slot)
      if (!palette_->commandRow(slot)->isHidden()) shown.push_back(palette_->commandRow(++commands - 1));
    EXPECT_EQ(commands, c.commands);
    holds(shown);
    key(Qt::Key_Up);  // from the first row to the last one shown
    EXPECT_EQ(palette_->selected(), commands - 1);
    EXPECT_TRUE(palette_->commandRow(commands - 1)->selected());
    key(Qt::Key_Down);
    EXPECT_EQ(palette_->selected(), 0);
  }
}

TEST_F(PaletteTest, AChoiceThatLeavesThePaletteOpenKeepsItsSelection) {
  auto picker = std::make_shared<ListPicker>(std::vector<PickerRow>{choice(1, "Tax"), choice(2, "Travel"), choice(3, "Work")});
  // Toggling moves the chosen row to the top, as a label picker listing applied labels first would.
  picker->onChoose = [&](const PickerChoice& chosen) {
    auto& list = picker->rows_;
    const auto it = std::find_if(list.begin(), list.end(), [&](const PickerRow& row) { return row.choice()->id == chosen.id; });
    std::rotate(list.begin(), it, it + 1);
  };
  palette_->showPicker(picker, "", "Labels");
  key(Qt::Key_Down);
  key(Qt::Key_Down);
  EXPECT_EQ(palette_->selected(), 2);
  key(Qt::Key_Return);
  EXPECT_EQ(picker->chosen.back().first, 3);
  EXPECT_EQ(palette_->selected(), 0);
  EXPECT_EQ(palette_->pickItems()[0].choice()->id, 3);
}

TEST_F(PaletteTest, AChoiceThatInstallsAnotherPickerDoesNotRebuildTheOld) {
  auto first = std::make_shared<ListPicker>(std::vector<PickerRow>{choice(1, "New label…")});
  auto second = std::make_shared<ListPicker>(std::vector<PickerRow>{choice(7, "Blue"), choice(8, "Green")});
  first->onChoose = [&](const PickerChoice&) { palette_->showPicker(second, "", "Colour"); };
  palette_->showPicker(first, "", "Labels");
  const auto asked = first->filters.size();
  key(Qt::Key_Return);
  EXPECT_EQ(first->filters.size(), asked);
  EXPECT_EQ(palette_->picker(), second);
  EXPECT_EQ(palette_->pickItems()[0].choice()->id, 7);
  // Hiding during a choice ends it there.
  second->onChoose = [&](const PickerChoice&) { palette_->hide(); };
  const auto secondAsked = second->filters.size();
  key(Qt::Key_Return);
  EXPECT_EQ(second->filters.size(), secondAsked);
}

TEST_F(PaletteTest, ReloadKeepsTheChoiceAndIsIgnoredWhileHidden) {
  auto picker = std::make_shared<ListPicker>(std::vector<PickerRow>{choice(1, "Tax"), choice(2, "Travel")});
  palette_->showPicker(picker, "", "Labels");
  key(Qt::Key_Down);
  picker->next = std::vector<PickerRow>{choice(5, "Home"), choice(1, "Tax"), choice(2, "Travel")};
  palette_->reloadPicker();
  EXPECT_EQ(picker->reloads, 1);
  EXPECT_EQ(palette_->selected(), 2);
  EXPECT_EQ(palette_->pickItems()[2].choice()->id, 2);
  palette_->hide();
  palette_->reloadPicker();
  EXPECT_EQ(picker->reloads, 1);
  // Command mode has no picker to reload.
  palette_->show();
  palette_->showCommands("", "", true);
  palette_->reloadPicker();
  EXPECT_EQ(picker->reloads, 1);
}

}  // namespace
}  // namespace velmorant::shell

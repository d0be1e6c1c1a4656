#include "velmorant/shell/reader/triage_panel_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "palette/screenshot.hpp"
#include "palette/theme_scope.hpp"
#include "reader/triage_panel_rows.hpp"

namespace velmorant::shell::reader {
namespace {

using bindings::CommandId;
using bindings::WeightState;
using models::PanelRule;

bindings::KeyBinding binding(CommandId id, const char* key, const char* display) {
  return bindings::KeyBinding{id, std::nullopt, {key, false, false, false, false}, bindings::KeyContext::listOrThread,
                              display};
}

CommandRegistry registry(std::vector<bindings::KeyBinding> bindings) {
  std::vector<bindings::CommandInfo> commands;
  for (const CommandId id : {CommandId::nextThread, CommandId::previousThread, CommandId::trash, CommandId::back,
                             CommandId::alwaysAct, CommandId::alwaysDiscard}) {
    commands.push_back(bindings::CommandInfo{id, "c", bindings::CommandGroup::triage, bindings::CommandScope::core,
                                             false, std::nullopt, {}});
  }
  return CommandRegistry(std::move(commands), std::move(bindings));
}

CommandRegistry fullRegistry() {
  return registry({binding(CommandId::nextThread, "j", "J"), binding(CommandId::previousThread, "k", "K"),
                   binding(CommandId::trash, "#", "#"), binding(CommandId::trash, "Delete", "Del"),
                   binding(CommandId::back, "Escape", "Esc"), binding(CommandId::alwaysAct, "!", "!"),
                   binding(CommandId::alwaysDiscard, "@", "@")});
}

PanelRule rule(std::int64_t id, std::string subject, std::optional<bindings::Triage> split = bindings::Triage::act,
               bool rtl = false) {
  bindings::RuleInfo info;
  info.id = id;
  info.description = std::move(subject);
  PanelRule made(info);
  made.split = split;
  made.rtl = rtl;
  return made;
}

std::vector<PanelRule> rules(int count) {
  std::vector<PanelRule> made;
  for (int i = 0; i < count; ++i) made.push_back(rule(i + 1, "From sender " + std::to_string(i + 1)));
  return made;
}

PanelModels models(WeightState triage, WeightState embedding, bool platform = false) {
  return {std::move(triage), std::move(embedding), bindings::AiStatus{false, false, false},
          bindings::AiModelFacts{{"Qwen 0.5B", 1'500'000'000}, {"Embed", 120'000'000}, platform}};
}

TriagePanelData data(std::vector<PanelRule> shown = {}, std::optional<PanelModels> shownModels = std::nullopt) {
  TriagePanelData made;
  made.stats = bindings::TriageStats{14, 120, 6, 3, 2, 87.0, 4.2, std::nullopt};
  made.rules = std::move(shown);
  made.models = std::move(shownModels);
  return made;
}

std::vector<RuleRowView*> rows(const TriagePanelView& panel) {
  std::vector<RuleRowView*> found;
  for (QObject* child : panel.rulesList()->children()) {
    if (auto* row = dynamic_cast<RuleRowView*>(child); row != nullptr && !row->isHidden()) found.push_back(row);
  }
  return found;
}

std::vector<QString> labelTexts(const QWidget* root) {
  std::vector<QString> texts;
  for (const QLabel* label : root->findChildren<QLabel*>()) {
    if (!label->isHidden()) texts.push_back(label->text());
  }
  return texts;
}

bool holds(const std::vector<QString>& texts, const QString& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class TriagePanelViewTest : public ::testing::Test {
 protected:
  testing::ThemeScope theme_;
};

TEST_F(TriagePanelViewTest, EmptyRulesTextNamesTheBoundAlwaysKeys) {
  struct Case {
    const char* name;
    std::vector<bindings::KeyBinding> bindings;
    const char* text;
  } cases[] = {
      {"both", {binding(CommandId::alwaysAct, "!", "!"), binding(CommandId::alwaysDiscard, "@", "@")},
       "None yet. !\u2013@ on a thread makes one."},
      {"act only", {binding(CommandId::alwaysAct, "!", "!")}, "None yet. ! on a thread makes one."},
      {"none", {}, "None yet.  on a thread makes one."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TriagePanelView panel(data(), registry(c.bindings));
    EXPECT_TRUE(holds(labelTexts(panel.rulesList()), QString::fromUtf8(c.text)));
    panel.updateCursor(3);
    EXPECT_EQ(panel.cursor(), 0);
    EXPECT_TRUE(rows(panel).empty());
  }
}

TEST_F(TriagePanelViewTest, CursorIsClampedAndOnlyTheCursorRowIsMarked) {
  TriagePanelView panel(data(rules(5)), fullRegistry());
  panel.updateCursor(4);
  panel.showRules(rules(3));
  EXPECT_EQ(panel.cursor(), 2);
  QApplication::processEvents();  // removed rows go at the next turn of the loop
  const auto shown = rows(panel);
  ASSERT_EQ(shown.size(), 3u);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i]->isCursor(), i == 2) << i;
    EXPECT_EQ(shown[i]->remove()->isHidden(), i != 2) << i;
  }
  panel.showRules(rules(4));
  const struct {
    long long asked;
    long long cursor;
  } moves[] = {{-1, 0}, {100, 3}, {2, 2}};
  for (const auto& move : moves) {
    panel.updateCursor(move.asked);
    EXPECT_EQ(panel.cursor(), move.cursor) << move.asked;
  }
}

TEST_F(TriagePanelViewTest, StatisticsReadTheirValuesAndCaptions) {
  TriagePanelView panel(data(), fullRegistry());
  std::vector<QString> names;
  for (QWidget* child : panel.statistics()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    names.push_back(child->accessibleName());
  }
  // A share the core left out is worked out from the counts (3 of 120), never a dash.
  const std::vector<QString> expected = {
      "87% of new mail sorted, last 14 days", "4.2% left in Unsure",
      QString::fromUtf8("2.5% moved by you (a lower bound on mistakes)"), "2 rescued from Discard in 14 days"};
  EXPECT_EQ(names, expected);
}

TEST_F(TriagePanelViewTest, WithNothingSortedTheStatisticsSayWhatSortsMailAndTheModelRowsWhyNoneRuns) {
  TriagePanelData shown = data();
  shown.stats = bindings::TriageStats{14, 0, 0, 0, 0, std::nullopt, std::nullopt, std::nullopt};
  shown.hasAccount = true;
  TriagePanelView panel(shown, fullRegistry());
  const auto statistics = labelTexts(panel.statistics());
  ASSERT_EQ(statistics.size(), 1u);
  EXPECT_EQ(statistics.front().toStdString(), nothingSortedText(14));
  const auto computer = labelTexts(panel.onThisComputer());
  for (const QString& text : computer) {
    EXPECT_FALSE(text.contains(QChar(0x2013))) << text.toStdString();
    EXPECT_NE(text, QString("Starts after sign-in"));
  }
  EXPECT_EQ(std::count(computer.begin(), computer.end(), QString("Not available on this computer")), 1);
  EXPECT_EQ(std::count(computer.begin(), computer.end(), QString("Earlier ones only")), 1);
}

// In the narrowest card and with large text, every value of "On this computer" shows whole, beside
// its title or wrapped under it, inside the card's margins (they were cut against its right edge).
TEST_F(TriagePanelViewTest, TheModelRowsValuesAreWholeInTheNarrowestCard) {
  for (const auto size : {Theme::TextSize::medium, Theme::TextSize::large}) {
    theme_.setTextSize(size);
    TriagePanelData shown = data();
    shown.hasAccount = true;
    TriagePanelView panel(shown, fullRegistry());
    panel.resize(720, 900);
    panel.show();
    QApplication::processEvents();
    int values = 0;
    for (QWidget* row : panel.onThisComputer()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      const auto labels = row->findChildren<QLabel*>();
      if (labels.size() != 2) continue;
      const QLabel* title = labels[0];
      const QLabel* value = labels[1];
      SCOPED_TRACE(value->text().toStdString());
      ++values;
      const QFontMetrics metrics(value->font());
      const QRect needed =
          metrics.boundingRect(QRect(0, 0, value->width(), 10'000), Qt::TextWordWrap, value->text());
      EXPECT_LE(needed.width(), value->width());
      EXPECT_LE(needed.height(), value->height());
      EXPECT_GE(title->width(), title->sizeHint().width());
      EXPECT_FALSE(QRect(title->pos(), title->size()).intersects(QRect(value->pos(), value->size())));
      const QRect inCard(value->mapTo(panel.panel(), QPoint(0, 0)), value->size());
      EXPECT_LE(inCard.right(), panel.panel()->width() - 24) << inCard.right();
    }
    EXPECT_EQ(values, 4);
  }
}

TEST_F(TriagePanelViewTest, StatusScreenAndBannerFollowTheModels) {
  const QString cannotRun =
      "No language model is set up, so rows show a cleaned preview. Settings, Intelligence takes a model file.";
  const QString off = "Models are off, so rows show a cleaned preview.";
  const QString waits =
      "Summaries will use the triage model once it has downloaded. Until then rows show a cleaned preview.";
  const WeightState ready{WeightState::Ready{}};
  const WeightState downloading{WeightState::Downloading{10, 100}};
  struct Case {
    const char* name;
    std::optional<PanelModels> models;
    bool shown;
    std::optional<QString> banner;
  } cases[] = {
      {"no engine", std::nullopt, false, std::nullopt},
      {"both ready", models(ready, ready), false, std::nullopt},
      {"embedding downloading", models(ready, downloading), true, std::nullopt},
      {"cannot run", models(WeightState{WeightState::NotSupported{}}, ready), true, cannotRun},
      {"triage downloading", models(downloading, ready), true, waits},
      {"models off", models(WeightState{WeightState::Off{}}, WeightState{WeightState::Off{}}), true, off},
      {"system model available", models(downloading, ready, true), true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TriagePanelView panel(data({}, c.models), fullRegistry());
    EXPECT_EQ(!panel.statusScreen()->isHidden(), c.shown);
    std::vector<BannerView*> banners;
    for (QWidget* child : panel.statusScreen()->findChildren<QWidget*>()) {
      if (auto* banner = dynamic_cast<BannerView*>(child)) banners.push_back(banner);
    }
    ASSERT_EQ(banners.size(), c.banner ? 1u : 0u);
    if (c.banner) EXPECT_EQ(banners.front()->label()->text(), *c.banner);
    std::size_t statusRows = 0;
    for (QWidget* child : panel.statusScreen()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (child->accessibleName().contains(": ")) ++statusRows;
    }
    EXPECT_EQ(statusRows, c.shown ? 5u : 0u);
    if (!c.models) {
      const auto texts = labelTexts(panel.onThisComputer());
      EXPECT_EQ(std::count(texts.begin(), texts.end(), QString("Starts after sign-in")), 4);
    }
  }
}

TEST_F(TriagePanelViewTest, RefreshRebuildsTheModelRowsOnlyWhenTheyChange) {
  const PanelModels first = models(WeightState{WeightState::Downloading{10, 100}}, WeightState{WeightState::Ready{}});
  TriagePanelView panel(data(rules(2), first), fullRegistry());
  std::optional<PanelModels> next = first;
  int calls = 0;
  panel.scheduleRefresh(
      [&] {
        ++calls;
        return next;
      },
      1.0);
  ASSERT_NE(panel.refreshTimer(), nullptr);
  EXPECT_EQ(panel.refreshTimer()->interval(), 1000);
  const auto before = panel.onThisComputer()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  const auto statusBefore = panel.statusScreen()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  std::vector<QPointer<QWidget>> watched(before.begin(), before.end());
  ASSERT_EQ(watched.size(), 4u);
  const auto rulesBefore = rows(panel);
  panel.refreshNow();
  QApplication::processEvents();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(panel.onThisComputer()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly), before);
  for (const QPointer<QWidget>& row : watched) EXPECT_FALSE(row.isNull());
  EXPECT_EQ(panel.statusScreen()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly), statusBefore);

  next = models(WeightState{WeightState::Ready{}}, WeightState{WeightState::Ready{}});
  panel.refreshNow();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(panel.models(), next);
  EXPECT_TRUE(panel.statusScreen()->isHidden());
  for (const QPointer<QWidget>& row : watched) EXPECT_TRUE(row.isNull());  // rebuilt
  EXPECT_EQ(rows(panel), rulesBefore);  // the rules are never rebuilt by the refresh
  panel.stopRefresh();
  EXPECT_EQ(panel.refreshTimer(), nullptr);
}

TEST_F(TriagePanelViewTest, KeysMoveRemoveAndClose) {
  TriagePanelView panel(data(rules(3)), fullRegistry());
  std::vector<PanelRule> removed;
  int closed = 0;
  panel.onRemove = [&](const PanelRule& asked) { removed.push_back(asked); };
  panel.onClose = [&] { ++closed; };
  EXPECT_TRUE(panel.command(CommandId::nextThread));
  EXPECT_TRUE(panel.command(CommandId::nextThread));
  EXPECT_TRUE(panel.command(CommandId::previousThread));
  EXPECT_EQ(panel.cursor(), 1);
  EXPECT_TRUE(panel.command(CommandId::trash));
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed.front().subject, "From sender 2");
  EXPECT_TRUE(panel.command(CommandId::back));
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(panel.command(CommandId::archive));
}

TEST_F(TriagePanelViewTest, RemovalTakesTheRuleAwayAndAFailureRestoresItWithTheProblemLine) {
  for (const bool succeeds : {true, false}) {
    SCOPED_TRACE(succeeds ? "removed" : "refused");
    TriagePanelView panel(data(rules(3)), fullRegistry());
    panel.updateCursor(2);
    std::vector<std::size_t> shownDuringRemoval;
    panel.removeRule(
        rules(3)[1],
        [&](const PanelRule&) {
          shownDuringRemoval.push_back(panel.rules().size());
          return succeeds;
        },
        [] { return rules(3); });
    EXPECT_EQ(shownDuringRemoval, std::vector<std::size_t>{2});
    EXPECT_EQ(panel.rules().size(), succeeds ? 2u : 3u);
    EXPECT_EQ(panel.problem()->isHidden(), succeeds);
    if (!succeeds) EXPECT_EQ(panel.problem()->text(), "Couldn't remove that rule.");
    EXPECT_EQ(panel.property("lastAnnouncement").toString(), "Rule removed");
  }
}

TEST_F(TriagePanelViewTest, ClicksBesideTheCardCloseAndOnTheCardDoNothing) {
  TriagePanelView panel(data(rules(2)), fullRegistry());
  panel.resize(1100, 800);
  panel.show();
  int closed = 0;
  panel.onClose = [&] { ++closed; };
  const QRect card = panel.panel()->geometry();
  ASSERT_TRUE(panel.rect().contains(card));
  QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(card.center().x(), card.bottom() - 4));
  EXPECT_EQ(closed, 0);
  QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(closed, 1);
  // A click on a rule row moves the cursor there.
  RuleRowView* second = rows(panel).at(1);
  QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(10, second->height() / 2));
  EXPECT_EQ(panel.cursor(), 1);
  EXPECT_EQ(closed, 1);
}

TEST_F(TriagePanelViewTest, TheCardIs860WideAndShrinksWithItsContentScrollingInASmallWindow) {
  TriagePanelView panel(data(rules(12), models(WeightState{WeightState::Downloading{1, 2}}, WeightState{})),
                        fullRegistry());
  panel.resize(1200, 1400);
  panel.show();
  QApplication::processEvents();
  EXPECT_EQ(panel.panel()->width(), 860);
  EXPECT_LT(panel.panel()->height(), 1400 - 32);
  EXPECT_LE((panel.panel()->geometry().center() - panel.rect().center()).manhattanLength(), 2);

  panel.resize(600, 300);
  QApplication::processEvents();
  EXPECT_EQ(panel.panel()->width(), 600 - 32);
  EXPECT_EQ(panel.panel()->height(), 300 - 32);
  EXPECT_GT(panel.scroll()->verticalScrollBar()->maximum(), 0);
}

// With room to spare the card is as tall as what it holds, whatever it shows and at every text
// size: nothing scrolls and every text is inside the card (it was sometimes shorter, its last
// lines under the card's edge behind a scroll bar), the footer's key legend too.
TEST_F(TriagePanelViewTest, WithRoomTheCardHoldsAllItsContent) {
  const WeightState ready{WeightState::Ready{}};
  const WeightState downloading{WeightState::Downloading{10, 100}};
  const struct {
    const char* name;
    int rules;
    std::optional<PanelModels> models;
  } cases[] = {
      {"no rules, no engine", 0, std::nullopt},
      {"rules, both ready", 3, models(ready, ready)},
      {"cannot run", 2, models(WeightState{WeightState::NotSupported{}}, ready)},
      {"downloading", 6, models(downloading, downloading)},
      {"models off", 1, models(WeightState{WeightState::Off{}}, WeightState{WeightState::Off{}})},
  };
  for (const auto size : {Theme::TextSize::medium, Theme::TextSize::large}) {
    theme_.setTextSize(size);
    for (const auto& c : cases) {
      for (const int width : {1200, 892, 760}) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(width) + ", size " +
                     std::to_string(static_cast<int>(size)));
        TriagePanelView panel(data(rules(c.rules), c.models), fullRegistry());
        panel.resize(width, 2400);
        panel.show();
        QApplication::processEvents();
        EXPECT_LT(panel.panel()->height(), 2400 - 32);
        EXPECT_EQ(panel.scroll()->verticalScrollBar()->maximum(), 0)
            << "card " << panel.panel()->height() << " high for content "
            << panel.scroll()->widget()->height();
        const QRect card = panel.panel()->rect();
        for (const QLabel* label : panel.panel()->findChildren<QLabel*>()) {
          if (!label->isVisibleTo(panel.panel()) || label->text().isEmpty()) continue;
          const QRect inCard(label->mapTo(panel.panel(), QPoint(0, 0)), label->size());
          EXPECT_TRUE(card.contains(inCard)) << label->text().toStdString() << " at " << inCard.x() << "+" << inCard.width() << ", " << inCard.y() << "+"
                                             << inCard.height() << " in a card " << card.height() << " high";
        }
        // The key legend is whole inside the card, its caps too, and apart from the note beside or
        // above it (the large text's legend ran past the narrowest card's edge).
        const QWidget* legend = panel.keyLegend();
        const QRect legendInCard(legend->mapTo(panel.panel(), QPoint(0, 0)), legend->size());
        EXPECT_TRUE(card.contains(legendInCard)) << legendInCard.x() << "+" << legendInCard.width() << " in " << card.width();
        EXPECT_GE(legend->width(), legend->sizeHint().width());
        for (const QWidget* sibling : legend->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
          if (sibling != legend) EXPECT_FALSE(sibling->geometry().intersects(legend->geometry()));
      }
    }
  }
}

TEST_F(TriagePanelViewTest, RuleRowsScaleWithTheTextSize) {
  const struct {
    Theme::TextSize size;
    int height;
  } sizes[] = {{Theme::TextSize::small, 20}, {Theme::TextSize::medium, 22}, {Theme::TextSize::large, 25}};
  for (const auto& c : sizes) {
    theme_.setTextSize(c.size);
    RuleRowView row(rule(1, "News"));
    EXPECT_EQ(row.height(), c.height);
    SplitChip chip(bindings::Triage::unsure);
    EXPECT_EQ(chip.sizeHint().height(), 16);
  }
}

TEST_F(TriagePanelViewTest, RuleRowsReadOutTheirSplitOrNote) {
  PanelRule noNote = rule(1, "Newsletters", std::nullopt);
  PanelRule withNote = noNote;
  withNote.note = "3 corrections, no rule yet";
  const struct {
    const char* name;
    PanelRule rule;
    const char* readOut;
  } cases[] = {
      {"split", rule(2, "Bank", bindings::Triage::discard), "Bank: Discard"},
      {"note", withNote, "Newsletters: 3 corrections, no rule yet"},
      {"neither", noNote, "Newsletters: "},
  };
  for (const auto& c : cases) {
    RuleRowView row(c.rule);
    EXPECT_EQ(row.accessibleName(), QString::fromUtf8(c.readOut)) << c.name;
  }
  SplitChip unsure(bindings::Triage::unsure);
  EXPECT_EQ(unsure.fillColour().alpha(), 0);
  SplitChip act(bindings::Triage::act);
  EXPECT_GT(act.fillColour().alpha(), 0);
}

TEST_F(TriagePanelViewTest, ARightToLeftRuleMirrorsItsRowAndCursorBar) {
  RuleRowView row(rule(1, "\u0645\u0646 \u0627\u0644\u0628\u0646\u0643", bindings::Triage::act, true));
  row.resize(300, row.height());
  row.setIsCursor(true);
  row.show();
  QApplication::processEvents();
  EXPECT_GT(row.subject()->geometry().center().x(), row.trailing()->geometry().center().x());
  EXPECT_LT(row.remove()->geometry().right(), row.trailing()->geometry().left());
  const QImage image = row.grab().toImage();
  const QColor accent = Theme::accentColour().resolve();
  EXPECT_EQ(QColor(image.pixel(image.width() - 2, image.height() / 2)).rgb(), accent.rgb());
  EXPECT_NE(QColor(image.pixel(1, image.height() / 2)).rgb(), accent.rgb());
}

TEST_F(TriagePanelViewTest, ALongSubjectTruncatesBeforeTheChip) {
  RuleRowView row(rule(1, std::string(300, 'w'), bindings::Triage::decide));
  row.resize(260, row.height());
  row.show();
  QApplication::processEvents();
  EXPECT_EQ(row.trailing()->width(), row.trailing()->sizeHint().width());
  EXPECT_LE(row.subject()->geometry().right(), row.trailing()->geometry().left());
}

TEST_F(TriagePanelViewTest, BannersWrapAndStatusValuesTruncate) {
  BannerView banner(QString("A warning that goes on ").repeated(12));
  const int narrow = banner.heightForWidth(200);
  const int wide = banner.heightForWidth(900);
  EXPECT_GT(narrow, wide);

  const QString longValue = QString("Downloading, very slowly, ").repeated(6);
  std::unique_ptr<QWidget> row(TriagePanelView::statusRow({"Triage model", "Qwen", longValue.toStdString()}));
  row->resize(400, row->sizeHint().height());
  row->show();
  QApplication::processEvents();
  QLabel* value = nullptr;
  for (QLabel* label : row->findChildren<QLabel*>()) {
    if (label->text() == longValue) value = label;
  }
  ASSERT_NE(value, nullptr);
  EXPECT_LE(value->width(), 400 * 0.45);
  EXPECT_EQ(value->toolTip(), longValue);
  EXPECT_EQ(row->accessibleName(), "Triage model: " + longValue + ". Qwen");
}

// The subline wraps under the title instead of being cut beside it.
// A status row's detail longer than the room beside its value wraps onto more lines, whole,
// inside the card (it was cut with an ellipsis though the card had room below it).
TEST_F(TriagePanelViewTest, StatusDetailsWrapRatherThanBeingCut) {
  PanelModels none = models(WeightState{WeightState::NotSupported{}}, WeightState{WeightState::NotSupported{}});
  for (const auto size : {Theme::TextSize::medium, Theme::TextSize::large}) {
    theme_.setTextSize(size);
    for (const int width : {1100, 900}) {
      SCOPED_TRACE(std::to_string(width) + ", size " + std::to_string(static_cast<int>(size)));
      TriagePanelView panel(data(rules(1), none), fullRegistry());
      panel.resize(width, 1400);
      panel.show();
      QApplication::processEvents();
      int looked = 0;
      for (const QWidget* row : panel.statusScreen()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        for (const QLabel* label : row->findChildren<QLabel*>()) {
          if (label->font().pointSize() != Theme::font(12).pointSize() || label->text().isEmpty()) continue;
          if (!row->accessibleName().endsWith(". " + label->text())) continue;  // the detail
          ++looked;
          const QFontMetrics metrics(label->font());
          const QRect needed =
              metrics.boundingRect(QRect(0, 0, label->width(), 10'000), Qt::TextWordWrap, label->text());
          EXPECT_LE(needed.height(), label->height()) << label->text().toStdString();
          EXPECT_LE(needed.width(), label->width()) << label->text().toStdString();
          const QRect inCard(label->mapTo(panel.panel(), QPoint(0, 0)), label->size());
          EXPECT_TRUE(panel.panel()->rect().contains(inCard)) << label->text().toStdString();
        }
      }
      EXPECT_EQ(looked, 5);
      EXPECT_EQ(panel.scroll()->verticalScrollBar()->maximum(), 0);
    }
  }
}

TEST_F(TriagePanelViewTest, TheSublineIsNeverCut) {
  for (const int width : {1100, 892}) {
    SCOPED_TRACE(width);
    TriagePanelView panel(data(rules(2)), fullRegistry());
    panel.resize(width, 900);
    panel.show();
    QApplication::processEvents();
    QLabel* subline = panel.subline();
    ASSERT_NE(subline, nullptr);
    EXPECT_EQ(subline->text(), "Sorting runs on this computer. Your corrections take effect at once.");
    const QFontMetrics metrics(subline->font());
    const QRect needed = metrics.boundingRect(QRect(0, 0, subline->width(), 10'000), Qt::TextWordWrap, subline->text());
    EXPECT_LE(needed.height(), subline->height());
    EXPECT_LE(needed.width(), subline->width());
    // Inside the card.
    const QRect inCard(subline->mapTo(panel.panel(), QPoint(0, 0)), subline->size());
    EXPECT_TRUE(panel.panel()->rect().contains(inCard)) << inCard.x() << "," << inCard.width();
  }
}

// In a window too short for the card, the card scrolls and every wrapped text still gets the lines
// it needs: the text of an empty rules list was given one line of its two, cut at its top and
// bottom.
TEST_F(TriagePanelViewTest, InAShortWindowTheCardScrollsAndItsWrappedTextsAreWhole) {
  for (const int count : {0, 3}) {
    for (const QSize size : {QSize(720, 400), QSize(1100, 420), QSize(760, 2400)}) {
      SCOPED_TRACE(std::to_string(count) + " rules at " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
      TriagePanelView panel(data(rules(count)), fullRegistry());
      panel.resize(size);
      panel.show();
      QApplication::processEvents();
      int wrapped = 0;
      for (const QLabel* label : panel.panel()->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(panel.panel()) || label->text().isEmpty() || !label->wordWrap()) continue;
        ++wrapped;
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
      }
      EXPECT_GT(wrapped, 2);
    }
  }
}

TEST_F(TriagePanelViewTest, Screenshot) {
  std::vector<PanelRule> shown = rules(3);
  shown.push_back(rule(9, "\u0646\u0634\u0631\u0629 \u0627\u0644\u0623\u062e\u0628\u0627\u0631",
                       bindings::Triage::read, true));
  PanelRule learnt = rule(10, "offers@shop.example", std::nullopt);
  learnt.note = "2 corrections, no rule yet";
  shown.push_back(learnt);
  TriagePanelView panel(data(shown, models(WeightState{WeightState::Downloading{300'000'000, 1'500'000'000}},
                                           WeightState{WeightState::Ready{}})),
                        fullRegistry());
  panel.setIndex(bindings::SearchIndexProgress{12'480, 20'000});
  panel.showModels();
  panel.updateCursor(1);
  panel.resize(1100, 820);
  panel.show();
  QApplication::processEvents();
  testing::screenshot(panel, "triage-panel");

  // No model chosen, mail waiting to be indexed: what each line says is true.
  PanelModels none = models(WeightState{WeightState::NotSupported{}}, WeightState{WeightState::NotSupported{}});
  none.facts = {{"", 0}, {"", 0}, false};
  TriagePanelView bare(data(rules(1), none), fullRegistry());
  bare.setIndex(bindings::SearchIndexProgress{0, 329});
  bare.showModels();
  bare.resize(1000, 900);
  bare.show();
  QApplication::processEvents();
  testing::screenshot(bare, "triage-panel-no-model");

  // Large text in the narrowest card: the key legend under the note.
  theme_.setTextSize(Theme::TextSize::large);
  TriagePanelView narrow(data(rules(2)), fullRegistry());
  narrow.resize(760, 900);
  narrow.show();
  QApplication::processEvents();
  testing::screenshot(narrow, "triage-panel-narrow-large-text");
}

}  // namespace
}  // namespace velmorant::shell::reader

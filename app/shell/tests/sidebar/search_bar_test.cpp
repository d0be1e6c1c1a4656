#include "velmorant/shell/sidebar/search_bar.hpp"

#include <gtest/gtest.h>

#include <QTest>
#include <QToolButton>

#include "palette/theme_scope.hpp"

namespace velmorant::shell::sidebar {
namespace {

using V = bindings::SearchChipValue;

bindings::SearchChip chip(std::uint32_t start, V value) {
  bindings::SearchChip c;
  c.start = start;
  c.end = start + 4;
  c.value = std::move(value);
  return c;
}

bindings::SearchReading reading(std::vector<bindings::SearchChip> chips, std::uint32_t total = 0,
                                std::uint32_t relatedStart = 0, bool relaxed = false) {
  bindings::SearchReading r{};
  r.chips = std::move(chips);
  r.people = {{"ann", bindings::PeopleField::from, 2, {"Ann Lee", "Ann Ray"}}};
  r.total = total;
  r.relatedStart = relatedStart;
  r.relaxed = relaxed;
  return r;
}

class SearchBarTest : public ::testing::Test {
 protected:
  testing::ThemeScope theme_;
  SearchBar bar_{nullptr, [] { return std::int64_t{1'750'000'000'000}; }};
};

TEST_F(SearchBarTest, TheDetailLineTellsCountsNotesAndFailures) {
  const QString none = QStringLiteral("0 threads");
  EXPECT_EQ(bar_.detailText(), none);  // before the first reading
  EXPECT_TRUE(bar_.chipButtons().empty());
  bar_.show(std::nullopt, 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(bar_.detailText(), "1 thread");
  bar_.show(std::nullopt, 1234, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(bar_.detailText(), "1,234 threads");

  const QString twelve = QStringLiteral("12 threads");
  struct Case {
    const char* name;
    std::optional<bindings::SearchReading> reading;
    std::optional<std::string> failure, serverNote, modelNote;
    QString detail;
  };
  const Case cases[] = {
      {"related by meaning", reading({}, 40, 25), {}, {}, {}, twelve + " · 15 related by meaning"},
      {"nothing related", reading({}, 25, 25), {}, {}, {}, twelve},
      {"relaxed, with notes", reading({}, 3, 3, true), {}, "Searching the server…", "read by the on-device model",
       twelve + " · no mail has every word, so mail with any is shown · read by the on-device model · Searching the "
                "server…"},
      {"failure", reading({}, 40, 25, true), "the index is busy", "Server said no", {},
       "Couldn’t search: the index is busy · the list is from an earlier search · Server said no"},
  };
  for (const auto& c : cases) {
    bar_.show(c.reading, 12, c.failure, c.serverNote, std::nullopt, c.modelNote);
    EXPECT_EQ(bar_.detailText(), c.detail) << c.name;
  }
}

TEST_F(SearchBarTest, ChipsAreRebuiltOnlyWhenTheyChangeAndClicksPassTheirStart) {
  const auto withChips = reading({chip(0, V{V::From{"ann"}}), chip(7, V{V::Unread{}})});
  bar_.show(withChips, 2, std::nullopt, std::nullopt, "Ctrl+Shift+S", std::nullopt);
  const int builds = bar_.chipBuilds();
  bar_.show(withChips, 3, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(bar_.chipBuilds(), builds);  // the same chips keep their buttons
  EXPECT_EQ(bar_.titles(), (std::vector<std::string>{"From: ann · 2 people", "Unread"}));

  const auto buttons = bar_.chipButtons();
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0]->toolTip(), "Ann Lee, Ann Ray");
  EXPECT_EQ(buttons[1]->toolTip(), "Click to search for these words instead");
  EXPECT_EQ(bar_.accessibleName(),
            "Search, From: ann · 2 people, Unread, " + QStringLiteral("3 threads"));

  std::vector<std::uint32_t> disabled;
  buttons[1]->click();  // no callback yet
  bar_.onDisable = [&](std::uint32_t start) { disabled.push_back(start); };
  buttons[1]->click();
  buttons[0]->click();
  EXPECT_EQ(disabled, (std::vector<std::uint32_t>{7, 0}));

  bar_.show(reading({chip(7, V{V::Unread{}})}), 3, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(bar_.chipBuilds(), builds + 1);
  EXPECT_EQ(bar_.chipButtons().size(), 1u);
}

TEST_F(SearchBarTest, TheServerButtonNamesItsKey) {
  bar_.show(std::nullopt, 0, std::nullopt, std::nullopt, "Ctrl+Shift+S", std::nullopt);
  EXPECT_EQ(bar_.serverButton()->toolTip(), "Search the server for mail this computer doesn’t have (Ctrl+Shift+S)");
  bar_.show(std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(bar_.serverButton()->toolTip(), "Search the server for mail this computer doesn’t have");
  int asked = 0;
  bar_.serverButton()->click();
  bar_.onSearchServer = [&] { ++asked; };
  bar_.serverButton()->click();
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace velmorant::shell::sidebar

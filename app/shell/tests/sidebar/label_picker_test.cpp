#include "velmorant/shell/labels/label_picker.hpp"

#include <gtest/gtest.h>

#include "palette/theme_scope.hpp"
#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell::labels {
namespace {

using bindings::LabelColour;
using bindings::LabelScope;
using State = PickerChoice::State;

bindings::LabelInfo label(std::int64_t id, std::string name, std::optional<std::int64_t> group = std::nullopt,
                          LabelScope scope = LabelScope::server, LabelColour colour = LabelColour::red) {
  bindings::LabelInfo info;
  info.id = id;
  info.name = std::move(name);
  info.colour = colour;
  info.scope = scope;
  info.group = group;
  return info;
}

bindings::LabelGroupInfo group(std::int64_t id, std::string name, bool exclusive,
                               std::optional<bindings::SystemGroup> system = std::nullopt) {
  bindings::LabelGroupInfo info;
  info.id = id;
  info.name = std::move(name);
  info.exclusive = exclusive;
  info.system = system;
  return info;
}

// The account behind a picker: its catalogue, which threads carry which labels, and every call.
struct Account {
  bindings::LabelList catalogue;
  std::vector<bindings::LabelUse> uses;
  std::vector<std::pair<std::int64_t, bool>> applied;
  std::vector<std::pair<std::string, bool>> created;
  bool listFails = false;
  bool createFails = false;
  int useReads = 0;

  std::unique_ptr<LabelPicker> picker(int threads, bool canCreate = true,
                                      std::optional<LabelPicker::Provider> provider = LabelPicker::Provider{"Gmail",
                                                                                                            "label"}) {
    LabelPicker::Create create;
    if (canCreate) {
      create = [this](const std::string& name, bool local) -> std::optional<std::int64_t> {
        created.push_back({name, local});
        if (createFails) return std::nullopt;
        const std::int64_t id = 900 + static_cast<std::int64_t>(created.size());
        catalogue.labels.push_back(label(id, name, std::nullopt, local ? LabelScope::local : LabelScope::server));
        return id;
      };
    }
    return std::make_unique<LabelPicker>(
        threads, catalogue,
        [this] {
          ++useReads;
          return uses;
        },
        [this](std::int64_t id, bool add) { applied.push_back({id, add}); }, provider,
        [this]() -> std::optional<bindings::LabelList> {
          if (listFails) return std::nullopt;
          return catalogue;
        },
        create);
  }
};

// The rows as short texts: "# Title (note)" for headers, "Title" for choices.
std::vector<std::string> outline(const std::vector<PickerRow>& rows) {
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    if (const auto* choice = row.choice()) {
      lines.push_back(choice->title);
    } else {
      const auto& header = std::get<PickerRow::Header>(row.value);
      lines.push_back("# " + header.title + (header.note ? " (" + *header.note + ")" : ""));
    }
  }
  return lines;
}

const PickerChoice& find(const std::vector<PickerRow>& rows, std::int64_t id) {
  for (const auto& row : rows) {
    if (row.choice() && row.choice()->id == id) return *row.choice();
  }
  static const PickerChoice none;
  ADD_FAILURE() << "no row " << id;
  return none;
}

class LabelPickerTest : public ::testing::Test {
 protected:
  LabelPickerTest() {
    account_.catalogue.groups = {group(1, "Status", true), group(2, "Categories", false, bindings::SystemGroup::gmailCategories),
                                 group(3, "Projects", false)};
    account_.catalogue.labels = {label(10, "Café"),
                                 label(11, "Receipts", std::nullopt, LabelScope::local, LabelColour::amber),
                                 label(12, "Waiting", 1),
                                 label(13, "Done", 1),
                                 label(14, "Promotions", 2, LabelScope::system),
                                 label(15, "Social", 2),  // in a provider's group: shown ungrouped
                                 label(16, "Apollo", 3)};
  }
  testing::ThemeScope theme_;
  Account account_;
};

TEST_F(LabelPickerTest, TextsOfThePicker) {
  auto picker = account_.picker(1);
  EXPECT_EQ(picker->placeholder(), "Filter or create a label…");
  EXPECT_EQ(picker->hint(), "↑↓ choose · Enter add or remove · Alt+Enter create a Velmorant label · Esc close");
  EXPECT_EQ(account_.picker(1, false)->hint(), "↑↓ choose · Enter add or remove · Esc close");
  EXPECT_EQ(picker->emptyText("zz "), "No label matches “zz ”.");  // quoted as typed
  Account empty;
  EXPECT_EQ(empty.picker(1)->emptyText("x"), "This account has no labels yet.");
}

TEST_F(LabelPickerTest, FilteringSectionsAndHeaders) {
  struct Case {
    const char* filter;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"   ",
       {"# Status (one per thread)", "Waiting", "Done", "# Projects", "Apollo", "# No group", "Café", "Receipts",
        "Social"}},
      {"cafe", {"Café", "Create label “cafe”", "Create local label “cafe”"}},  // accents and case ignored
      {"CAFÉ", {"Café"}},                                                    // equal but for case
      {"  café ", {"Café"}},                                                 // equal to a name: no create rows
      {"e",
       {"# Status (one per thread)", "Done", "# No group", "Café", "Receipts", "Create label “e”",
        "Create local label “e”"}},
      {"promo", {"Create label “promo”", "Create local label “promo”"}},  // the provider's own are left out
      {"re ceipts", {"Create label “re ceipts”", "Create local label “re ceipts”"}},
  };
  auto picker = account_.picker(1);
  for (const auto& c : cases) {
    EXPECT_EQ(outline(picker->rows(c.filter)), c.expected) << "filter '" << c.filter << "'";
    EXPECT_EQ(picker->query(), c.filter);
  }
}

TEST_F(LabelPickerTest, RowsTellHowManyThreadsCarryEachLabel) {
  account_.uses = {{16, 5}, {10, 2}, {12, 5}, {10, 4}};  // a repeated label: the first count wins
  auto picker = account_.picker(5);
  const auto rows = picker->rows("");
  EXPECT_EQ(outline(rows), (std::vector<std::string>{"# Status (one per thread)", "Waiting", "Done", "# Projects",
                                                     "Apollo", "# No group", "Café", "Receipts", "Social"}));

  const PickerChoice& cafe = find(rows, 10);
  EXPECT_EQ(cafe.mark, PickerChoice::Mark::check(State::mixed));
  EXPECT_EQ(cafe.note, "on 2 of 5");
  EXPECT_EQ(cafe.selectedNote, "Enter add");
  EXPECT_EQ(cafe.spoken, "Café, on 2 of 5 threads");
  EXPECT_EQ(cafe.dot, Theme::labelChip(LabelColour::red).dot);
  EXPECT_FALSE(cafe.tag);

  const PickerChoice& waiting = find(rows, 12);
  EXPECT_EQ(waiting.mark, PickerChoice::Mark::radio(State::on));
  EXPECT_EQ(waiting.note, "");
  EXPECT_EQ(waiting.selectedNote, "Enter remove");
  EXPECT_EQ(waiting.spoken, "Waiting, one of Status, on all 5 threads");

  const PickerChoice& receipts = find(rows, 11);
  EXPECT_EQ(receipts.tag, "Velmorant only");
  EXPECT_EQ(receipts.spoken, "Receipts, Velmorant only, not applied");
  EXPECT_EQ(receipts.mark, PickerChoice::Mark::check(State::off));

  // Within a section: on all, then on some, then on none, else in catalogue order.
  account_.catalogue.labels = {label(20, "A"), label(21, "B"), label(22, "C"), label(23, "D")};
  account_.catalogue.groups.clear();
  account_.uses = {{22, 3}, {21, 1}, {23, 3}};
  auto ordered = account_.picker(3);
  EXPECT_EQ(outline(ordered->rows("")), (std::vector<std::string>{"C", "D", "B", "A"}));

  // One thread: on or off only.
  account_.uses = {{20, 1}};
  auto single = account_.picker(1);
  const auto singleRows = single->rows("");
  EXPECT_EQ(find(singleRows, 20).spoken, "A, on this thread");
  EXPECT_EQ(find(singleRows, 20).selectedNote, "Enter remove");
}

TEST_F(LabelPickerTest, CreateRowsNeedAProviderACreatorAndANewName) {
  auto picker = account_.picker(1, true, LabelPicker::Provider{"Outlook", "category"});
  const auto rows = picker->createRows("Trips");
  ASSERT_EQ(rows.size(), 2u);
  const PickerChoice& server = *rows[0].choice();
  EXPECT_EQ(server.id, LabelPicker::kCreateId);
  EXPECT_EQ(server.title, "Create label “Trips”");
  EXPECT_EQ(server.note, "Outlook category · in the mailbox");
  EXPECT_EQ(server.spoken, "Create label Trips, a Outlook category");
  EXPECT_EQ(server.mark, PickerChoice::Mark::none());
  EXPECT_EQ(server.selectedNote, "");
  const PickerChoice& local = *rows[1].choice();
  EXPECT_EQ(local.id, LabelPicker::kCreateLocalId);
  EXPECT_EQ(local.title, "Create local label “Trips”");
  EXPECT_EQ(local.note, "Velmorant only · Alt+Enter");
  EXPECT_EQ(local.spoken, "Create local label Trips, Velmorant only");

  EXPECT_TRUE(picker->createRows("").empty());
  EXPECT_TRUE(picker->createRows("rEcEiPtS").empty());
  EXPECT_TRUE(account_.picker(1, false)->createRows("Trips").empty());
  EXPECT_TRUE(account_.picker(1, true, std::nullopt)->createRows("Trips").empty());
}

TEST_F(LabelPickerTest, ChoosingAddsOrRemovesOnEveryThread) {
  account_.uses = {{10, 2}, {12, 5}};
  auto picker = account_.picker(5);
  const auto rows = picker->rows("");
  const int readsBefore = account_.useReads;
  picker->choose(find(rows, 10), false);  // on some: added to all
  picker->choose(find(rows, 12), false);  // on all: removed
  picker->choose(find(rows, 16), false);  // on none: added
  EXPECT_EQ(account_.applied, (std::vector<std::pair<std::int64_t, bool>>{{10, true}, {12, false}, {16, true}}));
  EXPECT_EQ(account_.useReads, readsBefore + 3);

  // Counts read after a change show in the next rows.
  account_.uses = {{10, 5}};
  picker->choose(find(rows, 13), false);
  EXPECT_EQ(find(picker->rows(""), 10).mark, PickerChoice::Mark::check(State::on));

  // A label gone from the catalogue since the rows were made is left alone.
  PickerChoice gone = find(rows, 10);
  gone.id = 4242;
  account_.applied.clear();
  picker->choose(gone, false);
  EXPECT_TRUE(account_.applied.empty());
}

TEST_F(LabelPickerTest, CreatingMakesTheLabelAndAppliesIt) {
  struct Case {
    const char* name;
    std::int64_t chosen;  // 0: the Café row
    bool alternate;
    bool expectCreate;
    bool local;
  };
  const Case cases[] = {
      {"create row", LabelPicker::kCreateId, false, true, false},
      {"create row with Alt", LabelPicker::kCreateId, true, true, true},
      {"local create row", LabelPicker::kCreateLocalId, false, true, true},
      {"Alt on a label row creates a local label", 10, true, true, true},
      {"Enter on a label row toggles it", 10, false, false, false},
  };
  for (const auto& c : cases) {
    Account account = account_;
    auto picker = account.picker(2);
    const auto rows = picker->rows("  Trips ");
    PickerChoice chosen;
    chosen.id = c.chosen;
    picker->choose(chosen, c.alternate);
    if (!c.expectCreate) {
      EXPECT_TRUE(account.created.empty()) << c.name;
      EXPECT_EQ(account.applied, (std::vector<std::pair<std::int64_t, bool>>{{10, true}})) << c.name;
      continue;
    }
    EXPECT_EQ(account.created, (std::vector<std::pair<std::string, bool>>{{"Trips", c.local}})) << c.name;
    EXPECT_EQ(account.applied, (std::vector<std::pair<std::int64_t, bool>>{{901, true}})) << c.name;
    // The new label is in the catalogue now, so the name no longer offers creation.
    EXPECT_EQ(outline(picker->rows("Trips")), (std::vector<std::string>{"Trips"})) << c.name;
  }
}

TEST_F(LabelPickerTest, NothingIsCreatedWhenCreationIsNotOfferedOrFails) {
  {
    auto picker = account_.picker(1);
    picker->rows("Receipts");  // an existing name: not creatable
    picker->choose(PickerChoice{.id = LabelPicker::kCreateId}, false);
    EXPECT_TRUE(account_.created.empty());
  }
  {
    auto picker = account_.picker(1, true, std::nullopt);  // no provider
    picker->rows("Trips");
    picker->choose(PickerChoice{.id = LabelPicker::kCreateLocalId}, false);
    picker->choose(PickerChoice{.id = -7}, false);
    EXPECT_TRUE(account_.created.empty());
    EXPECT_TRUE(account_.applied.empty());
  }
  {
    account_.createFails = true;
    auto picker = account_.picker(1);
    const auto before = picker->labels().size();
    picker->rows("Trips");
    picker->choose(PickerChoice{.id = LabelPicker::kCreateId}, false);
    EXPECT_EQ(account_.created.size(), 1u);
    EXPECT_TRUE(account_.applied.empty());
    EXPECT_EQ(picker->labels().size(), before);
  }
}

TEST_F(LabelPickerTest, ReloadKeepsTheCatalogueWhenItCannotBeRead) {
  auto picker = account_.picker(2);
  account_.catalogue.labels.push_back(label(30, "Fresh"));
  account_.uses = {{30, 2}};
  account_.listFails = true;
  picker->reload();
  EXPECT_EQ(picker->labels().size(), 6u);
  EXPECT_EQ(picker->state(30), State::on);  // the counts are read even so
  account_.listFails = false;
  picker->reload();
  EXPECT_EQ(picker->labels().size(), 7u);
  EXPECT_EQ(find(picker->rows("fresh"), 30).mark, PickerChoice::Mark::check(State::on));

  // A failed use read (an empty list) shows every label as off.
  account_.uses.clear();
  picker->reload();
  EXPECT_EQ(picker->state(30), State::off);
}

TEST_F(LabelPickerTest, UseCountsAndLoadKeepTheFirstOfRepeats) {
  EXPECT_EQ(LabelPicker::useCounts({{1, 3}, {2, 1}, {1, 9}}),
            (std::unordered_map<std::int64_t, std::uint32_t>{{1, 3}, {2, 1}}));
  bindings::LabelList list;
  list.groups = {group(5, "First", true), group(5, "Second", false), group(6, "Mine", false)};
  list.labels = {label(1, "One", 5), label(2, "Two", 6)};
  Account account;
  account.catalogue = list;
  auto picker = account.picker(1);
  EXPECT_EQ(outline(picker->rows("")),
            (std::vector<std::string>{"# First (one per thread)", "One", "# Mine", "Two"}));
}

}  // namespace
}  // namespace velmorant::shell::labels

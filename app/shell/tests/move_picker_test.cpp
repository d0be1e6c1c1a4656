#include "velmorant/shell/palette/move_picker.hpp"

#include <gtest/gtest.h>

#include "velmorant/shell/theme/theme.hpp"

namespace velmorant::shell {
namespace {

using bindings::ContainerRole;
using bindings::Destination;
using bindings::LabelColour;
using bindings::MoveDestination;

MoveDestination folder(std::int64_t id, std::string name, std::string path, bool recent = false,
                       std::optional<ContainerRole> role = std::nullopt) {
  return MoveDestination{Destination{Destination::Folder{id}}, std::move(name), std::move(path), role, recent, std::nullopt};
}

MoveDestination label(std::int64_t id, std::string name, LabelColour colour, bool recent = false) {
  auto path = name;
  return MoveDestination{Destination{Destination::Label{id}}, std::move(name), std::move(path), std::nullopt, recent,
                         colour};
}

std::vector<std::string> titles(const std::vector<PickerRow>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.choice() ? row.choice()->title : "(header)");
  return out;
}

// Folders of a work mailbox: a role folder, nested project folders, one used recently.
class MovePickerTest : public ::testing::Test {
 protected:
  MovePickerTest()
      : picker_(
            {
                folder(7, "Receipts", "Finance / Receipts", true),
                folder(1, "Archive", "Archive", false, ContainerRole::archive),
                folder(3, "Reports", "Projects / Reports"),
                folder(4, "Rome trip", "Travel / Rome trip"),
                folder(5, "Projects", "Projects"),
            },
            MovePicker::Creates::folder, [this](const Destination& d) { moved_.push_back(d); },
            [this](const std::string& name) { created_.push_back(name); }) {}

  std::vector<Destination> moved_;
  std::vector<std::string> created_;
  MovePicker picker_;
};

TEST_F(MovePickerTest, EmptyFilterListsEveryDestinationInCoreOrder) {
  const auto rows = picker_.rows("  ");
  EXPECT_EQ(titles(rows), (std::vector<std::string>{"Receipts", "Archive", "Reports", "Rome trip", "Projects"}));
  EXPECT_EQ(picker_.typed(), "");
}

TEST_F(MovePickerTest, RanksByNameThenPath) {
  struct Case {
    const char* filter;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // Names starting with "r" (100) in core order, then paths holding it (60), in core order.
      {"r", {"Receipts", "Reports", "Rome trip", "Archive", "Projects", "Create folder “r”"}},
      // "proj": "Projects" by name (100), "Reports" by a word of its path (80).
      {"proj", {"Projects", "Reports", "Create folder “proj”"}},
      // "ance": inside the path's word "Finance" (60).
      {"ance", {"Receipts", "Create folder “ance”"}},
      // "rt": inside the path "Projects / Reports" (60), then r…t in the names in order (20).
      {"rt", {"Reports", "Receipts", "Rome trip", "Projects", "Create folder “rt”"}},
      // A name equal to the filter apart from case and spaces: no create row.
      {"  ARCHIVE ", {"Archive"}},
      {"zz", {"Create folder “zz”"}},
  };
  for (const auto& c : cases) EXPECT_EQ(titles(picker_.rows(c.filter)), c.expected) << c.filter;
}

TEST_F(MovePickerTest, RowsReadAndSound) {
  const auto rows = picker_.rows("");
  const auto& receipts = *rows[0].choice();
  EXPECT_EQ(receipts.id, 0);
  EXPECT_EQ(receipts.note, "Recent · Finance");
  EXPECT_EQ(receipts.spoken, "Receipts, Recent · Finance");
  EXPECT_EQ(receipts.selectedNote, "↩ move");
  EXPECT_EQ(receipts.symbol, "folder");
  EXPECT_EQ(receipts.dot, std::nullopt);
  EXPECT_EQ(receipts.mark, PickerChoice::Mark::none());
  const auto& archive = *rows[1].choice();
  EXPECT_EQ(archive.note, "") << "top level, not recent";
  EXPECT_EQ(archive.spoken, "Archive");
  EXPECT_EQ(archive.symbol, "archivebox");

  const auto create = picker_.rows(" New Stuff ").back();
  ASSERT_NE(create.choice(), nullptr);
  EXPECT_EQ(create.choice()->id, MovePicker::kCreateId);
  EXPECT_EQ(create.choice()->title, "Create folder “New Stuff”");
  EXPECT_EQ(create.choice()->spoken, "Create folder New Stuff, then move there");
  EXPECT_EQ(create.choice()->selectedNote, "↩ create and move");
  EXPECT_EQ(create.choice()->symbol, "folder.badge.plus");
}

TEST_F(MovePickerTest, ChoosingMovesOrCreates) {
  auto rows = picker_.rows("rep");
  ASSERT_FALSE(rows.empty());
  picker_.choose(*rows.front().choice(), false);
  ASSERT_EQ(moved_.size(), 1u);
  EXPECT_EQ(moved_[0], (Destination{Destination::Folder{3}}));

  rows = picker_.rows("\tBudget 2027 ");
  picker_.choose(*rows.back().choice(), true);
  EXPECT_EQ(created_, std::vector<std::string>{"Budget 2027"}) << "the trimmed filter, case kept";

  PickerChoice stray;
  for (std::int64_t id : {5, 99, -2}) {
    stray.id = id;
    picker_.choose(stray, false);
  }
  EXPECT_EQ(moved_.size(), 1u) << "ids outside the destinations do nothing";
  EXPECT_EQ(created_.size(), 1u);
}

TEST(MovePicker, TitleAndEmptyTexts) {
  MovePicker labels({label(2, "Urgent", LabelColour::red)}, std::nullopt, nullptr, nullptr);
  EXPECT_EQ(labels.title(), "Move to label…") << "a label destination, no create";
  EXPECT_EQ(labels.placeholder(), "Move to label…");
  EXPECT_EQ(labels.emptyText(" xy "), "No label matches “ xy ”.");
  EXPECT_TRUE(labels.rows("xy").empty()) << "no create row without creates";

  MovePicker none({}, std::nullopt, nullptr, nullptr);
  EXPECT_EQ(none.title(), "Move to folder…");
  EXPECT_EQ(none.emptyText("x"), "There is no other folder to move to.");
  MovePicker creatingLabels({}, MovePicker::Creates::label, nullptr, nullptr);
  EXPECT_EQ(creatingLabels.title(), "Move to label…");
  EXPECT_EQ(creatingLabels.emptyText(""), "There is no other label to move to.");
  EXPECT_EQ(titles(creatingLabels.rows("Later")), std::vector<std::string>{"Create label “Later”"});
  EXPECT_EQ(creatingLabels.rows("Later").back().choice()->symbol, "tag");
  creatingLabels.setHint("↑↓ choose · ↩ move · esc cancel");
  EXPECT_EQ(creatingLabels.hint(), "↑↓ choose · ↩ move · esc cancel");
}

TEST(MovePicker, LabelRowsShowTheirColour) {
  MovePicker picker({label(2, "Urgent", LabelColour::red, true)}, MovePicker::Creates::label, nullptr, nullptr);
  const auto rows = picker.rows("");
  const auto& urgent = *rows[0].choice();
  EXPECT_EQ(urgent.symbol, std::nullopt);
  ASSERT_TRUE(urgent.dot.has_value());
  EXPECT_EQ(*urgent.dot, Theme::labelChip(LabelColour::red).dot);
  EXPECT_EQ(urgent.dot->resolve(Appearance{false, false}), QColor(0xD9, 0x3A, 0x2E));
  EXPECT_EQ(urgent.note, "Recent");
  EXPECT_EQ(urgent.spoken, "Urgent, label, Recent");
}

TEST(MovePicker, OddPathsGiveNoParent) {
  // A path no longer than its name and the separator names no parent.
  MovePicker picker({folder(1, "Inbox", "Inbox / "), folder(2, "Ab", "X / Ab"), folder(3, "Née", "Été / Née")},
                    std::nullopt, nullptr, nullptr);
  const auto rows = picker.rows("");
  EXPECT_EQ(rows[0].choice()->note, "");
  EXPECT_EQ(rows[1].choice()->note, "X");
  EXPECT_EQ(rows[2].choice()->note, "Été") << "counted in characters";
}

}  // namespace
}  // namespace velmorant::shell

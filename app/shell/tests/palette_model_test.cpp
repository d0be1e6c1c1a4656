#include "velmorant/shell/palette/palette_model.hpp"

#include <gtest/gtest.h>

namespace velmorant::shell {
namespace {

using bindings::CommandGroup;
using bindings::CommandId;
using bindings::CommandInfo;
using bindings::CommandScope;
using Item = PaletteModel::Item;

CommandInfo command(CommandId id, std::string title, CommandGroup group = CommandGroup::triage,
                    bool needsThreads = false, std::optional<std::string> unavailable = std::nullopt,
                    std::vector<std::string> aliases = {}) {
  return CommandInfo{id, std::move(title), group, CommandScope::core, needsThreads, std::move(unavailable),
                     std::move(aliases)};
}

std::vector<CommandId> ids(const std::vector<Item>& items) {
  std::vector<CommandId> out;
  for (const auto& item : items) out.push_back(item.id);
  return out;
}

const PaletteModel::Reason kNoReason = [](CommandId) { return std::nullopt; };

// A catalogue where one query meets every scoring rule once.
class PaletteModelTest : public ::testing::Test {
 protected:
  PaletteModel model_{CommandRegistry(
      {
          command(CommandId::toggleRead, "Mark as Read or Unread", CommandGroup::triage, true),  // "read": word, 80
          command(CommandId::moveToRead, "Read later", CommandGroup::triage, true),              // "read": start, 100
          command(CommandId::whyHere, "Rules of the road", CommandGroup::ai),                    // "read": in order, 20
          command(CommandId::archive, "Archive", CommandGroup::triage, true, std::nullopt, {"done"}),
          command(CommandId::snooze, "Snooze", CommandGroup::triage, true, "Snoozing is not available"),
          command(CommandId::forward, "Unreadable forward", CommandGroup::write),  // "read": inside a word, 60
          command(CommandId::compose, "New message", CommandGroup::write, false, std::nullopt, {"read mail"}),  // alias, 50
          command(CommandId::settings, "Settings…", CommandGroup::mailbox),
          command(CommandId::support, "Support", CommandGroup::help),
          command(CommandId::checkForUpdates, "Check for Updates…", CommandGroup::help),
      },
      {bindings::KeyBinding{CommandId::archive, std::nullopt, {"e", false, false, false, false},
                            bindings::KeyContext::listOrThread, "E"},
       bindings::KeyBinding{CommandId::archive, std::nullopt, {"Delete", true, false, false, false},
                            bindings::KeyContext::listOrThread, "Ctrl+Del"}})};
};

TEST_F(PaletteModelTest, RanksByRuleThenCatalogueOrder) {
  const auto items = model_.items("read", true, 9, kNoReason);
  EXPECT_EQ(ids(items), (std::vector<CommandId>{CommandId::moveToRead, CommandId::toggleRead, CommandId::forward,
                                                CommandId::compose, CommandId::whyHere}));
  // Spaces and tabs around the query and its case change nothing; a line break is not trimmed.
  EXPECT_EQ(model_.items(" \tREAD\t ", true, 9, kNoReason), items);
  EXPECT_TRUE(model_.items("read\n", true, 9, kNoReason).empty());
  // Nothing in the title in order: no row.
  EXPECT_TRUE(model_.items("zzz", true, 9, kNoReason).empty());
  EXPECT_EQ(ids(model_.items("ms", true, 9, kNoReason)),
            (std::vector<CommandId>{CommandId::toggleRead, CommandId::compose}));
}

TEST_F(PaletteModelTest, EmptyQueryListsUnblockedCommandsInCatalogueOrder) {
  const auto items = model_.items("", true, 4, kNoReason);
  EXPECT_EQ(ids(items), (std::vector<CommandId>{CommandId::toggleRead, CommandId::moveToRead, CommandId::whyHere,
                                                CommandId::archive}));
  EXPECT_TRUE(model_.items("", true, 0, kNoReason).empty());
  EXPECT_TRUE(model_.items("", true, -3, kNoReason).empty());
  // The last rows of the full list are the blocked ones.
  const auto all = model_.items("", true, 100, kNoReason);
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all.back().id, CommandId::snooze);
}

TEST_F(PaletteModelTest, ItemsCarryGroupKeysAndReasons) {
  std::vector<CommandId> asked;
  const PaletteModel::Reason reason = [&](CommandId id) -> std::optional<std::string> {
    asked.push_back(id);
    if (id == CommandId::checkForUpdates || id == CommandId::snooze) return "Checking already";
    return std::nullopt;
  };
  const auto items = model_.items("", false, 100, reason);
  // Asked once per matching command, in catalogue order.
  std::vector<CommandId> catalogue;
  for (const auto& entry : model_.registry().commands()) catalogue.push_back(entry.id);
  EXPECT_EQ(asked, catalogue);
  auto find = [&](CommandId id) {
    return *std::find_if(items.begin(), items.end(), [&](const Item& item) { return item.id == id; });
  };
  EXPECT_EQ(find(CommandId::archive),
            (Item{CommandId::archive, "Archive", "Triage", "E", "Select a thread first"}));
  EXPECT_EQ(find(CommandId::support), (Item{CommandId::support, "Support", "Help", std::nullopt, std::nullopt}));
  EXPECT_EQ(find(CommandId::snooze).disabledReason, "Snoozing is not available") << "unavailable wins over the veto";
  EXPECT_EQ(find(CommandId::checkForUpdates).disabledReason, "Checking already");
  // "Select a thread first" does not move a row; a veto does.
  EXPECT_EQ(ids(items), (std::vector<CommandId>{CommandId::toggleRead, CommandId::moveToRead, CommandId::whyHere,
                                                CommandId::archive, CommandId::forward, CommandId::compose,
                                                CommandId::settings, CommandId::support, CommandId::snooze,
                                                CommandId::checkForUpdates}));
}

TEST_F(PaletteModelTest, BlockedCommandsSortAfterWorseMatches) {
  // "sn": Snooze starts with it (100) but cannot run; two titles hold s…n in order (20).
  EXPECT_EQ(ids(model_.items("sn", true, 9, kNoReason)),
            (std::vector<CommandId>{CommandId::toggleRead, CommandId::settings, CommandId::snooze}));
}

TEST(PaletteModel, MatchesByCharactersNotBytes) {
  PaletteModel model(CommandRegistry({command(CommandId::archive, "Cafe\u0301"),  // e + combining acute
                                      command(CommandId::trash, "Ärger"), command(CommandId::snooze, "ÉTÉ")},
                                     {}));
  // "cafe" ends inside the character "é": no start match, and no match at all.
  EXPECT_TRUE(model.items("cafe", true, 9, kNoReason).empty());
  EXPECT_EQ(ids(model.items("cafe\u0301", true, 9, kNoReason)), (std::vector<CommandId>{CommandId::archive}));
  EXPECT_EQ(ids(model.items("är", true, 9, kNoReason)), (std::vector<CommandId>{CommandId::trash}));
  EXPECT_EQ(ids(model.items("été", true, 9, kNoReason)), (std::vector<CommandId>{CommandId::snooze}));
  EXPECT_TRUE(model.items("ete", true, 9, kNoReason).empty()) << "no accent folding";
  EXPECT_EQ(PaletteModel::groupLabel(CommandGroup::ai), "AI");
  EXPECT_EQ(PaletteModel::groupLabel(CommandGroup::navigate), "Go");
}

TEST(PaletteModel, OverTheCoresCatalogue) {
  const PaletteModel model(CommandRegistry::fromCore());
  const auto first = model.items("", true, 9, kNoReason);
  ASSERT_EQ(first.size(), 9u);
  const auto archive = model.items("archive", true, 9, kNoReason);
  ASSERT_FALSE(archive.empty());
  EXPECT_EQ(archive.front().id, CommandId::archive);
  EXPECT_EQ(archive.front().keys, "E");
}

}  // namespace
}  // namespace velmorant::shell

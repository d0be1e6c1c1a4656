/*
 * Compares the exported command list with the plain catalogue, entry by entry: length and order
 * agree, and the single entry that differs is the add account command, whose aliases gain the
 * provider words at the end.
 */
#include <gtest/gtest.h>

#include "velmorant/ffi/api.hpp"
#include "velmorant/sync/registry.hpp"

namespace velmorant {
namespace {

TEST(ApiCommands, AddAccountListsEveryProvidersAliasWordsAfterItsOwn) {
  const std::vector<CommandInfo> plain = commands::catalogue();
  const std::vector<CommandInfo> exported = api::commands();
  // Stops here on unequal lengths, because the loop indexes both lists with one counter.
  ASSERT_EQ(exported.size(), plain.size());
  int changed = 0;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (exported[i] == plain[i]) continue;
    ++changed;
    ASSERT_EQ(exported[i].id, CommandId::addAccount);
    // The three escaped bytes are the ellipsis character in UTF-8.
    EXPECT_EQ(exported[i].title, "Add account\xE2\x80\xA6");
    EXPECT_EQ(exported[i].aliases, (std::vector<std::string>{"new account", "sign in", "log in", "add mail",
                                                             "outlook", "microsoft", "gmail", "google"}));
  }
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(lib::provider_aliases(), (std::vector<std::string>{"outlook", "microsoft", "gmail", "google"}));
}

}  // namespace
}  // namespace velmorant

#include "velmorant/platform/account_choice.hpp"

#include <gtest/gtest.h>

namespace velmorant::platform {
namespace {

bindings::AccountInfo account(std::int64_t id, std::optional<bindings::ProviderKind> kind,
                              std::optional<std::string> label = std::nullopt) {
  bindings::AccountInfo a;
  a.id = id;
  a.email = "user" + std::to_string(id) + "@example.org";
  a.providerKind = kind;
  a.label = std::move(label);
  return a;
}

TEST(AccountChoice, PicksTheStoredAccountElseTheFirstWithAProviderElseTheFirst) {
  using bindings::ProviderKind;
  struct Case {
    const char* name;
    std::vector<bindings::AccountInfo> accounts;
    std::optional<std::int64_t> stored;
    std::optional<std::int64_t> picked;
  };
  const Case cases[] = {
      {"stored second beats a first with a provider",
       {account(1, ProviderKind::gmail), account(2, std::nullopt)}, 2, 2},
      {"no stored id: first with a provider", {account(1, std::nullopt), account(2, ProviderKind::graph)}, std::nullopt, 2},
      {"no stored id, no provider: the first", {account(1, std::nullopt), account(2, std::nullopt)}, std::nullopt, 1},
      {"stored id gone: first with a provider", {account(1, std::nullopt), account(2, ProviderKind::fake)}, 9, 2},
      {"empty list, stored id", {}, 1, std::nullopt},
      {"empty list", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto picked = AccountChoice::pick(c.accounts, c.stored);
    EXPECT_EQ(picked ? std::optional(picked->id) : std::nullopt, c.picked) << c.name;
  }
}

TEST(AccountChoice, DisplayNameIsTheLabelElseTheAddress) {
  EXPECT_EQ(AccountChoice::displayName(account(1, std::nullopt, "Work")), "Work");
  EXPECT_EQ(AccountChoice::displayName(account(2, std::nullopt)), "user2@example.org");
  EXPECT_EQ(std::string(AccountChoice::defaultsKey), "VelmorantCurrentAccount");
}

}  // namespace
}  // namespace velmorant::platform

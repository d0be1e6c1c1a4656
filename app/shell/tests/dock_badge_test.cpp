#include "velmorant/shell/session/dock_badge.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmorant::shell {
namespace {

using bindings::ContainerInfo;
using bindings::ContainerRole;

ContainerInfo folder(std::optional<ContainerRole> role, std::uint32_t unread) {
  ContainerInfo info;
  info.role = role;
  info.unreadThreads = unread;
  return info;
}

// Accounts and folders as the core would answer; a listed account may fail its folders.
struct FakeSource final : BadgeSource {
  std::optional<std::vector<std::int64_t>> accounts = std::vector<std::int64_t>{};
  std::map<std::int64_t, std::vector<ContainerInfo>> folders;
  std::set<std::int64_t> failing;

  std::expected<std::vector<std::int64_t>, std::string> accountIds() override {
    if (!accounts) return std::unexpected(std::string("store closed"));
    return *accounts;
  }
  std::expected<std::vector<ContainerInfo>, std::string> containers(std::int64_t account) override {
    if (failing.contains(account)) return std::unexpected(std::string("no such account"));
    return folders[account];
  }
};

struct Recorder {
  std::vector<std::optional<std::string>> shown;
  DockBadge::Show show() {
    return [this](const std::optional<std::string>& text) { shown.push_back(text); };
  }
};

TEST(DockBadge, InboxUnreadTakesTheFirstInbox) {
  const struct {
    const char* name;
    std::vector<ContainerInfo> containers;
    std::uint32_t expected;
  } cases[] = {
      {"no folders", {}, 0},
      {"no inbox", {folder(ContainerRole::archive, 5), folder(std::nullopt, 9)}, 0},
      {"inbox after others", {folder(ContainerRole::sent, 2), folder(ContainerRole::inbox, 3)}, 3},
      {"first of two inboxes", {folder(ContainerRole::inbox, 4), folder(ContainerRole::inbox, 8)}, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(DockBadge::inboxUnread(c.containers), c.expected) << c.name;
}

TEST(DockBadge, RefreshSumsAccountsAndForgettingClears) {
  Recorder recorder;
  DockBadge badge(recorder.show());
  FakeSource source;
  source.accounts = std::vector<std::int64_t>{1, 2};
  source.folders[1] = {folder(ContainerRole::inbox, 3)};
  source.folders[2] = {folder(ContainerRole::archive, 50), folder(ContainerRole::inbox, 4)};
  badge.refresh(source);
  EXPECT_EQ(badge.shown(), "7");

  badge.publish();  // same total: not shown again
  badge.forget(1);
  EXPECT_EQ(badge.shown(), "4");
  badge.forget(2);
  EXPECT_EQ(badge.shown(), std::nullopt);
  badge.forget(3);  // nothing there: nothing to show
  const std::vector<std::optional<std::string>> expected{"7", "4", std::nullopt};
  EXPECT_EQ(recorder.shown, expected);
}

TEST(DockBadge, NothingShownNothingCleared) {
  Recorder recorder;
  DockBadge badge(recorder.show());
  FakeSource source;  // no account
  badge.refresh(source);
  EXPECT_TRUE(recorder.shown.empty());

  source.accounts = std::vector<std::int64_t>{1};
  source.folders[1] = {folder(ContainerRole::inbox, 2)};
  badge.refresh(source);
  source.accounts = std::vector<std::int64_t>{};
  badge.refresh(source);  // the account is gone: the badge clears once
  const std::vector<std::optional<std::string>> expected{"2", std::nullopt};
  EXPECT_EQ(recorder.shown, expected);
}

TEST(DockBadge, FailuresKeepWhatWasKnown) {
  Recorder recorder;
  DockBadge badge(recorder.show());
  FakeSource source;
  source.accounts = std::vector<std::int64_t>{1, 2};
  source.folders[1] = {folder(ContainerRole::inbox, 3)};
  source.folders[2] = {folder(ContainerRole::inbox, 4)};
  badge.refresh(source);

  // One account's folders fail: its previous count stays in the total.
  source.folders[2] = {folder(ContainerRole::inbox, 10)};
  source.folders[1] = {folder(ContainerRole::inbox, 30)};
  source.failing = {1};
  badge.refresh(source);
  EXPECT_EQ(badge.shown(), "13");

  // The accounts cannot be read: nothing changes, nothing is shown.
  source.accounts.reset();
  badge.refresh(source);
  EXPECT_EQ(badge.shown(), "13");
  EXPECT_EQ(recorder.shown.size(), 2u);
}

TEST(DockBadge, LargeTotalsHaveNoCapOrGrouping) {
  Recorder recorder;
  DockBadge badge(recorder.show());
  badge.update(1, {folder(ContainerRole::inbox, 4'000'000'000u)});
  badge.update(2, {folder(ContainerRole::inbox, 4'000'000'000u)});
  EXPECT_EQ(badge.shown(), "8000000000");
}

TEST(DockBadge, TitleCarriesTheCount) {
  EXPECT_EQ(badgedTitle(std::nullopt, QStringLiteral("Inbox — ann@example.com")), QStringLiteral("Inbox — ann@example.com"));
  EXPECT_EQ(badgedTitle(std::string("12"), QStringLiteral("Inbox")), QStringLiteral("(12) Inbox"));
}

}  // namespace
}  // namespace velmorant::shell

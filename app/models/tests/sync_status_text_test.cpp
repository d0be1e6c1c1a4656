#include "velmorant/models/sync_status_text.hpp"

#include <gtest/gtest.h>

#include "settings_env.hpp"

namespace velmorant::models {
namespace {

using S = bindings::SyncState;
using C = bindings::CatchUp;
using testing::ScopedDateSettings;
using testing::utcMs;

TEST(SyncStatusText, StateLines) {
  ScopedDateSettings settings("UTC", "en_GB.UTF-8");
  const std::int64_t now = utcMs(2025, 1, 15, 12, 0);
  struct Case {
    const char* name;
    S state;
    std::uint32_t pending;
    std::optional<std::string> provider;
    std::optional<std::int64_t> last;
    const char* expected;
  };
  const Case cases[] = {
      {"syncing with progress", S{S::Syncing{bindings::SyncProgress{3, 12}}}, 1, {}, {}, "Syncing · 3 of 12 folders · 1 change waiting"},
      {"syncing", S{S::Syncing{}}, 0, {}, {}, "Syncing…"},
      {"catching up", S{S::CatchingUp{C{C::RecentText{1234}}}}, 2, {}, {},
       "Downloading recent messages · 1,234 left · 2 changes waiting"},
      {"throttled", S{S::Throttled{utcMs(2025, 1, 15, 12, 30), std::nullopt}}, 4, {}, {},
       "The server asked us to slow down · retrying at 12:30"},
      {"throttled by name", S{S::Throttled{utcMs(2025, 1, 15, 12, 30), std::nullopt}}, 0, "Gmail", {},
       "Gmail asked us to slow down · retrying at 12:30"},
      // The sign-in service asked to wait (a 429 at a refresh), not Gmail.
      {"throttled by the sign-in service", S{S::Throttled{utcMs(2025, 1, 15, 12, 30), "Google's sign-in service"}}, 0,
       "Gmail", {}, "Google's sign-in service asked us to slow down · retrying at 12:30"},
      {"auth with reason", S{S::AuthRequired{"Your password changed"}}, 1, {}, {}, "Your password changed · 1 change waiting"},
      {"auth", S{S::AuthRequired{}}, 0, {}, {}, "Sign in again to keep syncing"},
      {"consent", S{S::AdminConsentPending{}}, 3, {}, {}, "Waiting for your IT admin to approve Velmorant"},
      {"failed", S{S::Failed{"secret detail"}}, 0, {}, {}, "Sync problem · retrying automatically"},
      {"unavailable", S{S::Unavailable{"The server's certificate couldn't be verified", false}}, 2, {}, {},
       "The server's certificate couldn't be verified · 2 changes waiting"},
      {"not configured", S{S::NotConfigured{}}, 3, {}, {}, "Sync isn't available in this build"},
      {"no account", S{S::NoAccount{}}, 3, "Gmail", {}, "Sign in with Gmail"},
      {"no account, no provider", S{S::NoAccount{}}, 0, {}, {}, "Sign in"},
      {"idle never synced", S{S::Idle{}}, 0, {}, {}, "Up to date"},
      {"idle 59 s", S{S::Idle{}}, 0, {}, now - 59'000, "Synced just now"},
      {"idle in the future", S{S::Idle{}}, 0, {}, now + 600'000, "Synced just now"},
      {"idle 60 s", S{S::Idle{}}, 0, {}, now - 60'000, "Synced 1 minute ago"},
      {"idle 5 min", S{S::Idle{}}, 2, {}, now - 5 * 60'000 - 30'000, "Synced 5 minutes ago · 2 changes waiting"},
      {"idle 3 h", S{S::Idle{}}, 0, {}, now - 3 * 3'600'000 - 1, "Synced 3 hours ago"},
      {"idle 2 days", S{S::Idle{}}, 0, {}, now - 2 * 86'400'000, "Synced 2 days ago"},
      {"idle 3 weeks", S{S::Idle{}}, 0, {}, now - 22LL * 86'400'000, "Synced 3 weeks ago"},
      {"idle 2 months", S{S::Idle{}}, 0, {}, utcMs(2024, 11, 10, 12, 0), "Synced 2 months ago"},
      {"idle a year", S{S::Idle{}}, 0, {}, utcMs(2023, 12, 1, 12, 0), "Synced 1 year ago"},
      {"offline", S{S::Offline{}}, 1, {}, {}, "Offline · 1 change waiting"},
      {"signed out", S{S::SignedOut{}}, 0, {}, {}, "Signed out · sign in again to sync"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SyncStatusText::stateLine(c.state, c.pending, c.provider, c.last, now), c.expected);
  }
}

TEST(SyncStatusText, CatchUpSteps) {
  EXPECT_EQ(SyncStatusText::catchUpText(C{C::OlderMail{1500, std::nullopt}}), "downloading older mail · 1,500 so far");
  EXPECT_EQ(SyncStatusText::catchUpText(C{C::OlderMail{1500, 20000}}), "downloading older mail · 1,500 of about 20,000");
  EXPECT_EQ(SyncStatusText::catchUpText(C{C::OlderHeaders{7}}), "downloading recipients of older mail · 7 left");
  EXPECT_EQ(SyncStatusText::catchUpText(C{C::OlderInboxText{1000}}), "downloading older Inbox messages · 1,000 left");
  EXPECT_EQ(SyncStatusText::catchUpText(C{C::Attachments{3}}), "downloading recent attachments · 3 left");
}

TEST(SyncStatusText, OnlyAnAccountLineCarriesFailedChanges) {
  ScopedDateSettings settings("UTC", "en_GB.UTF-8");
  bindings::AccountSyncStatus account;
  account.state = S{S::Offline{}};
  account.outboxFailed = 1;
  EXPECT_EQ(SyncStatusText::line(account, 0), "Offline · 1 change couldn't be sent");
  account.outboxFailed = 2;
  account.outboxPending = 1;
  EXPECT_EQ(SyncStatusText::line(account, 0), "Offline · 1 change waiting · 2 changes couldn't be sent");
  // A send given up without knowing whether it went out may well have gone: it is no failed change.
  account.outboxUnconfirmed = 1;
  EXPECT_EQ(SyncStatusText::line(account, 0),
            "Offline · 1 change waiting · 2 changes couldn't be sent · 1 message may not have been sent");
  account.outboxFailed = 0;
  account.outboxUnconfirmed = 2;
  EXPECT_EQ(SyncStatusText::line(account, 0), "Offline · 1 change waiting · 2 messages may not have been sent");
  bindings::SyncStatus whole;
  whole.state = S{S::Offline{}};
  whole.outboxFailed = 5;
  EXPECT_EQ(SyncStatusText::line(whole, 0), "Offline");
}

}  // namespace
}  // namespace velmorant::models

#include "velmorant/shell/accounts/account_alerts.hpp"

#include <gtest/gtest.h>

#include "velmorant/shell/accounts/mailbox_reasons.hpp"

namespace velmorant::shell {
namespace {

using bindings::AccountInfo;
using bindings::SyncState;

AccountInfo account(std::int64_t id, std::string email, std::optional<bindings::ProviderKind> kind = bindings::ProviderKind::gmail,
                    std::optional<std::string> label = std::nullopt) {
  AccountInfo info;
  info.id = id;
  info.email = std::move(email);
  info.providerKind = kind;
  info.providerName = "Gmail";
  info.label = std::move(label);
  return info;
}

bindings::AccountSyncStatus status(std::int64_t id, SyncState state, std::uint32_t pending = 0) {
  bindings::AccountSyncStatus entry;
  entry.account = id;
  entry.state = std::move(state);
  entry.outboxPending = pending;
  return entry;
}

bindings::SyncStatus statusOf(std::vector<bindings::AccountSyncStatus> entries) {
  bindings::SyncStatus all;
  all.accounts = std::move(entries);
  return all;
}

std::vector<std::int64_t> ids(const std::vector<AccountInfo>& accounts) {
  std::vector<std::int64_t> out;
  for (const auto& a : accounts) out.push_back(a.id);
  return out;
}

const SyncState kIdle{SyncState::Idle{}};
const SyncState kSignedOut{SyncState::SignedOut{}};
const SyncState kAuthRequired{SyncState::AuthRequired{}};

TEST(AccountAlerts, SignedInAccountsAndWaitingChanges) {
  const std::vector<AccountInfo> accounts{account(1, "a@x"), account(2, "demo@x", std::nullopt), account(3, "c@x"),
                                          account(4, "d@x")};
  const auto all = statusOf({status(1, kIdle), status(3, kSignedOut)});
  EXPECT_EQ(ids(signedInAccounts(accounts, all)), (std::vector<std::int64_t>{1, 4}));  // 4 has no entry
  EXPECT_EQ(ids(signedInAccounts(accounts, std::nullopt)), (std::vector<std::int64_t>{1, 3, 4}));

  EXPECT_EQ(waitingChangesText(std::nullopt), "");
  EXPECT_EQ(waitingChangesText(status(1, kIdle, 0)), "");
  EXPECT_EQ(waitingChangesText(status(1, kIdle, 1)), " 1 change waiting will be sent when you sign in again.");
  EXPECT_EQ(waitingChangesText(status(1, kIdle, 12)), " 12 changes waiting will be sent when you sign in again.");
}

TEST(AccountAlerts, SignOutAlertNamesOneAccountOrOffersAPicker) {
  const std::string base =
      "Its mail stays on this computer: you can still read and search it, and what you do waits. Nothing syncs "
      "until you sign in again.";
  const auto ann = account(1, "ann@example.com", bindings::ProviderKind::gmail, std::string("Work"));
  const auto bob = account(2, "bob@example.com");
  const auto all = statusOf({status(1, kIdle, 1), status(2, kIdle, 3)});

  EXPECT_FALSE(signOutAlert({}, std::nullopt, std::nullopt, all));

  const auto one = signOutAlert({bob}, std::nullopt, std::nullopt, all);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->message, "Sign out of \u201c\u2068bob@example.com\u2069\u201d?");
  EXPECT_EQ(one->informative, base + " 3 changes waiting will be sent when you sign in again.");
  EXPECT_TRUE(one->items.empty());

  const auto preselected = signOutAlert({ann, bob}, ann, 2, all);
  ASSERT_TRUE(preselected);
  EXPECT_EQ(preselected->message, "Sign out of \u201c\u2068Work\u2069\u201d?");
  EXPECT_TRUE(preselected->items.empty());

  const auto picker = signOutAlert({ann, bob}, std::nullopt, 2, statusOf({status(2, kIdle, 3)}));
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->message, "Sign out of an account?");
  EXPECT_EQ(picker->informative, base + " Changes waiting are sent when you sign in again.");
  ASSERT_EQ(picker->items.size(), 2u);
  EXPECT_EQ(picker->items[0].title, "\u2068Work\u2069");
  EXPECT_EQ(picker->items[1].title, "\u2068bob@example.com\u2069 (3 changes waiting)");
  EXPECT_EQ(picker->selected, 1u);  // the current account
  EXPECT_EQ(signOutAlert({ann, bob}, std::nullopt, 99, all)->selected, 0u);
  EXPECT_EQ(signOutAlert({ann, bob}, std::nullopt, std::nullopt, all)->items[0].title, "\u2068Work\u2069 (1 change waiting)");
}

TEST(AccountAlerts, SignOutTargetAndFailure) {
  const auto ann = account(1, "ann@example.com");
  const auto bob = account(2, "bob@example.com");
  const auto gone = account(7, "gone@example.com");
  EXPECT_EQ(signOutTarget({ann, bob}, std::nullopt, 2)->id, 2);
  EXPECT_EQ(signOutTarget({ann, bob}, bob, std::nullopt)->id, 2);
  EXPECT_EQ(signOutTarget({ann, bob}, std::nullopt, std::nullopt)->id, 1);
  EXPECT_EQ(signOutTarget({ann, bob}, gone, 9)->id, 7);  // not a candidate: the preselected account
  EXPECT_FALSE(signOutTarget({ann, bob}, std::nullopt, 9));

  EXPECT_EQ(signOutFailure(ann, statusOf({status(1, kSignedOut)})),
            (AlertText{"Signed out",
                       "Nothing syncs for \u201c\u2068ann@example.com\u2069\u201d, but the Gmail sign-in saved on this computer "
                       "couldn't be removed."}));
  const AlertText still{"You're still signed in", "Nothing changed. Try again."};
  EXPECT_EQ(signOutFailure(ann, statusOf({status(1, kIdle)})), still);
  EXPECT_EQ(signOutFailure(ann, statusOf({status(2, kSignedOut)})), still);
  EXPECT_EQ(signOutFailure(ann, std::nullopt), still);
}

TEST(AccountAlerts, RemovalTexts) {
  EXPECT_EQ(removalAlert(std::nullopt),
            (AlertText{"Remove an account from this computer?",
                       "This deletes its mail, drafts, contacts, rules and everything Velmorant learned from it on this "
                       "computer, and signs it out. Nothing is deleted from the server. Your other accounts are not "
                       "touched. To keep its mail on this computer, use Sign Out instead."}));
  const auto ann = account(1, "ann@example.com");
  const auto one = removalAlert(ann);
  EXPECT_EQ(one.title, "Remove \u201c\u2068ann@example.com\u2069\u201d from this computer?");
  EXPECT_NE(one.text.find("Nothing is deleted from Gmail. "), std::string::npos);

  EXPECT_EQ(unsyncedChangesAlert(3).title, "3 changes haven't reached the server");
  EXPECT_EQ(unsyncedChangesAlert(1).title, "1 change hasn't reached the server");
  EXPECT_EQ(unsyncedChangesAlert(3).text,
            "Removing the account now loses them. Wait until they have synced, or remove it anyway.");

  const bindings::Failure<bindings::CoreError> unsynced{bindings::CoreError{bindings::CoreError::UnsyncedChanges{3}}};
  EXPECT_EQ(unsyncedChanges(unsynced), 3u);
  const bindings::Failure<bindings::CoreError> other{bindings::CoreError{bindings::CoreError::NotFound{}}};
  EXPECT_EQ(unsyncedChanges(other), std::nullopt);

  EXPECT_EQ(removalFailure(ann, std::vector<AccountInfo>{ann}).title, "The account wasn't removed");
  EXPECT_EQ(removalFailure(ann, std::vector<AccountInfo>{}),
            (AlertText{"Account removed",
                       "The account and its mail were removed, but the Gmail sign-in saved on this computer couldn't "
                       "be removed."}));
  EXPECT_EQ(removalFailure(ann, std::nullopt).title, "Removing may not have finished");
}

TEST(MailboxReasons, FirstFailingCheckGivesTheSentence) {
  int asked = 0;
  const auto yes = [&] { ++asked; return true; };
  const auto no = [&] { ++asked; return false; };
  MailboxState ready{.hasCore = true, .hasSyncLifecycle = true, .hasSignIn = true,
                     .hasSignInAgainTarget = yes, .hasAdminConsentLink = yes, .hasSignOutCandidate = yes,
                     .hasAccountToRemove = yes, .updaterReason = [] { return std::optional<std::string>(); }};
  using bindings::CommandId;
  const struct {
    CommandId command;
    std::function<void(MailboxState&)> change;
    std::optional<std::string> reason;
  } cases[] = {
      {CommandId::refresh, [](auto&) {}, std::nullopt},
      {CommandId::refresh, [](auto& s) { s.hasSyncLifecycle = false; }, "Sync isn't running"},
      {CommandId::signIn, [](auto& s) { s.hasSignIn = false; s.signingIn = true; }, "Signing in isn't available in this build"},
      {CommandId::signIn, [](auto& s) { s.addSheetOpen = true; s.signingIn = true; }, "Adding an account is already open"},
      {CommandId::signIn, [](auto& s) { s.signingIn = true; }, "A sign-in is already open"},
      {CommandId::signIn, [&](auto& s) { s.hasSignInAgainTarget = no; }, "No account to sign in to again"},
      {CommandId::adminApproval, [&](auto& s) { s.hasAdminConsentLink = no; }, "No account type here needs an administrator's approval"},
      {CommandId::signOut, [](auto& s) { s.signingIn = true; s.addSheetOpen = true; }, "A sign-in is already open"},
      {CommandId::signOut, [&](auto& s) { s.hasSignOutCandidate = no; }, "No account is signed in"},
      {CommandId::removeAccount, [](auto& s) { s.hasCore = false; }, "There is no account to remove"},
      {CommandId::removeAccount, [&](auto& s) { s.hasAccountToRemove = no; }, "There is no account to remove"},
      {CommandId::addAccount, [](auto& s) { s.addSheetOpen = true; }, "Adding an account is already open"},
      {CommandId::addAccount, [](auto&) {}, std::nullopt},
      {CommandId::manageLabels, [](auto& s) { s.hasCore = false; }, "Mail could not be opened"},
      {CommandId::privacyPolicy, [](auto&) {}, "Not a Mailbox command"},
      {CommandId::archive, [](auto&) {}, "Not a Mailbox command"},
      {CommandId::checkForUpdates, [](auto& s) { s.updaterReason = [] { return std::optional<std::string>("Updates are off in this build"); }; },
       "Updates are off in this build"},
  };
  for (const auto& c : cases) {
    auto state = ready;
    c.change(state);
    EXPECT_EQ(mailboxUnavailableReason(c.command, state), c.reason) << static_cast<int>(c.command);
  }
  // Facts that need the core are asked only when a check reaches them.
  asked = 0;
  auto noSignIn = ready;
  noSignIn.hasSignIn = false;
  (void)mailboxUnavailableReason(CommandId::signIn, noSignIn);
  EXPECT_EQ(asked, 0);
}

TEST(MailboxReasons, SignInAgainTarget) {
  const std::vector<AccountInfo> accounts{account(1, "a@x"), account(2, "b@x"), account(3, "c@x"),
                                          account(4, "demo@x", std::nullopt)};
  const auto needing = statusOf({status(1, kIdle), status(3, kAuthRequired), status(2, kSignedOut)});
  const struct {
    const char* name;
    std::optional<bindings::SyncStatus> status;
    std::optional<std::int64_t> current;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"current among those needing", needing, 2, 2},
      {"current fine: first in the status list", needing, 1, 3},
      {"none needing: the current", statusOf({status(1, kIdle)}), 1, 1},
      {"no status, no current", std::nullopt, std::nullopt, std::nullopt},
      {"current without a provider kind", std::nullopt, 4, std::nullopt},
      {"unknown account", statusOf({status(9, kAuthRequired)}), 1, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto target = signInAgainTarget(accounts, c.status, c.current);
    EXPECT_EQ(target ? std::optional<std::int64_t>(target->id) : std::nullopt, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace velmorant::shell

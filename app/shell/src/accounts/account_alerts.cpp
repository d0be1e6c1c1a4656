#include "velmorant/shell/accounts/account_alerts.hpp"

#include <algorithm>

#include <velmorant/text/bidi_isolate.hpp>

#include "velmorant/platform/account_removal_text.hpp"

namespace velmorant::shell {

namespace {

constexpr const char* kPlace = "this computer";

// A name in the alerts' sentences: quoted, and isolated so that a right-to-left one does not
// turn the sentence around it.
std::string quoted(const std::string& name) { return "\u201c" + bidi_isolated(name) + "\u201d"; }

bool isSignedOut(const bindings::AccountSyncStatus& status) {
  return std::holds_alternative<bindings::SyncState::SignedOut>(status.state.value);
}

const bindings::AccountInfo* find(const std::vector<bindings::AccountInfo>& accounts, std::int64_t id) {
  const auto it = std::ranges::find(accounts, id, &bindings::AccountInfo::id);
  return it == accounts.end() ? nullptr : &*it;
}

}  // namespace

std::string changeCount(std::uint32_t count) {
  return std::to_string(count) + (count == 1 ? " change" : " changes");
}

std::optional<bindings::AccountSyncStatus> accountStatus(const std::optional<bindings::SyncStatus>& status,
                                                         std::int64_t account) {
  if (!status) return std::nullopt;
  const auto it = std::ranges::find(status->accounts, account, &bindings::AccountSyncStatus::account);
  if (it == status->accounts.end()) return std::nullopt;
  return *it;
}

std::vector<bindings::AccountInfo> signedInAccounts(const std::vector<bindings::AccountInfo>& accounts,
                                                    const std::optional<bindings::SyncStatus>& status) {
  std::vector<bindings::AccountInfo> out;
  for (const auto& account : accounts) {
    if (!account.providerKind) continue;
    const auto entry = accountStatus(status, account.id);
    if (entry && isSignedOut(*entry)) continue;
    out.push_back(account);
  }
  return out;
}

std::string waitingChangesText(const std::optional<bindings::AccountSyncStatus>& status) {
  if (!status || status->outboxPending == 0) return {};
  return " " + changeCount(status->outboxPending) + " waiting will be sent when you sign in again.";
}

std::optional<SignOutAlert> signOutAlert(const std::vector<bindings::AccountInfo>& candidates,
                                         const std::optional<bindings::AccountInfo>& preselected,
                                         std::optional<std::int64_t> currentAccount,
                                         const std::optional<bindings::SyncStatus>& status) {
  if (candidates.empty()) return std::nullopt;
  SignOutAlert alert;
  alert.informative = std::string("Its mail stays on ") + kPlace +
                      ": you can still read and search it, and what you do waits. Nothing syncs until you sign in again.";
  if (!preselected && candidates.size() >= 2) {
    alert.message = "Sign out of an account?";
    for (const auto& account : candidates) {
      std::string title = bidi_isolated(platform::shownName(account));
      const auto entry = accountStatus(status, account.id);
      if (entry && entry->outboxPending > 0) title += " (" + changeCount(entry->outboxPending) + " waiting)";
      alert.items.push_back({std::move(title), account.id, account.colour});
    }
    const auto current = std::ranges::find(alert.items, currentAccount, [](const auto& item) {
      return std::optional<std::int64_t>(item.account);
    });
    alert.selected = current == alert.items.end() ? 0 : static_cast<std::size_t>(current - alert.items.begin());
    alert.informative += " Changes waiting are sent when you sign in again.";
    return alert;
  }
  const auto& account = preselected ? *preselected : candidates.front();
  alert.message = "Sign out of " + quoted(platform::shownName(account)) + "?";
  alert.informative += waitingChangesText(accountStatus(status, account.id));
  return alert;
}

std::optional<bindings::AccountInfo> signOutTarget(const std::vector<bindings::AccountInfo>& candidates,
                                                   const std::optional<bindings::AccountInfo>& preselected,
                                                   std::optional<std::int64_t> picked) {
  std::optional<std::int64_t> id = picked;
  if (!id && preselected) id = preselected->id;
  if (!id && !candidates.empty()) id = candidates.front().id;
  if (id) {
    if (const auto* candidate = find(candidates, *id)) return *candidate;
  }
  return preselected;
}

AlertText signOutFailure(const bindings::AccountInfo& account, const std::optional<bindings::SyncStatus>& statusAfter) {
  const auto entry = accountStatus(statusAfter, account.id);
  if (entry && isSignedOut(*entry)) {
    return {"Signed out", "Nothing syncs for " + quoted(platform::shownName(account)) + ", but the " +
                              account.providerName + " sign-in saved on " + kPlace + " couldn't be removed."};
  }
  return {"You're still signed in", "Nothing changed. Try again."};
}

AlertText removalAlert(const std::optional<bindings::AccountInfo>& preselected) {
  const std::string place = kPlace;
  const std::string from = preselected ? preselected->providerName : std::string("the server");
  AlertText alert;
  alert.title = preselected ? "Remove " + quoted(platform::shownName(*preselected)) + " from " + place + "?"
                            : "Remove an account from " + place + "?";
  alert.text = "This deletes its mail, drafts, contacts, rules and everything Velmorant learned from it on " + place +
               ", and signs it out. Nothing is deleted from " + from +
               ". Your other accounts are not touched. To keep its mail on " + place + ", use Sign Out instead.";
  return alert;
}

AlertText unsyncedChangesAlert(std::uint32_t count) {
  return {changeCount(count) + (count == 1 ? " hasn't" : " haven't") + " reached the server",
          "Removing the account now loses them. Wait until they have synced, or remove it anyway."};
}

std::optional<std::uint32_t> unsyncedChanges(const bindings::Failure<bindings::CoreError>& failure) {
  const auto* error = std::get_if<bindings::CoreError>(&failure);
  if (!error) return std::nullopt;
  const auto* unsynced = std::get_if<bindings::CoreError::UnsyncedChanges>(&error->value);
  if (!unsynced) return std::nullopt;
  return unsynced->count;
}

AlertText removalFailure(const bindings::AccountInfo& account,
                         const std::optional<std::vector<bindings::AccountInfo>>& accountsAfter) {
  if (!accountsAfter) {
    return {"Removing may not have finished", "Check whether the account is still listed, then try again if it is."};
  }
  if (find(*accountsAfter, account.id)) return {"The account wasn't removed", "Nothing was removed. Try again."};
  return {"Account removed", "The account and its mail were removed, but the " + account.providerName +
                                 " sign-in saved on " + kPlace + " couldn't be removed."};
}

}  // namespace velmorant::shell

// The words and decisions of signing out and removing an account, apart from the dialogs that
// show them: which accounts can be signed out, what each alert says for the accounts and their
// waiting changes, which account a confirmed alert acts on, and which alert explains a failure,
// decided by what the store says afterwards rather than by the error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmorant/bindings/interface.hpp"

namespace velmorant::shell {

struct AlertText {
  std::string title;
  std::string text;
  friend bool operator==(const AlertText&, const AlertText&) = default;
};

// "1 change", "3 changes".
[[nodiscard]] std::string changeCount(std::uint32_t count);

// The account's entry in a sync status, if it has one.
[[nodiscard]] std::optional<bindings::AccountSyncStatus> accountStatus(const std::optional<bindings::SyncStatus>& status,
                                                                       std::int64_t account);

// The accounts, in order, with a provider kind and not signed out (no status entry counts as
// signed in).
[[nodiscard]] std::vector<bindings::AccountInfo> signedInAccounts(const std::vector<bindings::AccountInfo>& accounts,
                                                                  const std::optional<bindings::SyncStatus>& status);

// " N change(s) waiting will be sent when you sign in again." when changes wait, else empty.
[[nodiscard]] std::string waitingChangesText(const std::optional<bindings::AccountSyncStatus>& status);

// The sign-out confirmation. With `items` the alert carries an account pop-up.
struct SignOutAlert {
  struct Item {
    std::string title;  // shown name, and " (N change(s) waiting)" when changes wait
    std::int64_t account = 0;
    bindings::AccountColour colour{};
  };
  std::string message;
  std::string informative;
  std::vector<Item> items;
  std::size_t selected = 0;  // the item first selected, when there are items
  static constexpr const char* kPickerLabel = "Account to sign out of";
  static constexpr const char* kConfirm = "Sign Out";
  static constexpr const char* kCancel = "Cancel";
};

// Nothing when no account can be signed out.
[[nodiscard]] std::optional<SignOutAlert> signOutAlert(const std::vector<bindings::AccountInfo>& candidates,
                                                       const std::optional<bindings::AccountInfo>& preselected,
                                                       std::optional<std::int64_t> currentAccount,
                                                       const std::optional<bindings::SyncStatus>& status);

// The account a confirmed sign-out acts on: the picked one, else the preselected, else the first
// candidate; one that is not a candidate falls back to the preselected account, or none.
[[nodiscard]] std::optional<bindings::AccountInfo> signOutTarget(const std::vector<bindings::AccountInfo>& candidates,
                                                                 const std::optional<bindings::AccountInfo>& preselected,
                                                                 std::optional<std::int64_t> picked);

// After a failed sign-out: "Signed out" when the status read afterwards (none when it could not be
// read) shows the account signed out, else "You're still signed in".
[[nodiscard]] AlertText signOutFailure(const bindings::AccountInfo& account,
                                       const std::optional<bindings::SyncStatus>& statusAfter);

// The removal confirmation's message and informative text.
[[nodiscard]] AlertText removalAlert(const std::optional<bindings::AccountInfo>& preselected);
inline constexpr const char* kRemoveConfirm = "Sign Out and Remove";

// Changes not yet on the server when removing.
[[nodiscard]] AlertText unsyncedChangesAlert(std::uint32_t count);
inline constexpr const char* kRemoveAnyway = "Remove Anyway";

// The count of a removal the core refused for changes not yet on the server.
[[nodiscard]] std::optional<std::uint32_t> unsyncedChanges(const bindings::Failure<bindings::CoreError>& failure);

// After a failed removal, from the accounts read again (none when that read failed).
[[nodiscard]] AlertText removalFailure(const bindings::AccountInfo& account,
                                       const std::optional<std::vector<bindings::AccountInfo>>& accountsAfter);

}  // namespace velmorant::shell

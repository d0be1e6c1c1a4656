// Why a command of the Mailbox group cannot run now, and which account "sign in again" means.
// The checks are made in a fixed order per command and the first that holds gives the sentence;
// the facts that need the core are asked for only when a check reaches them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velmorant/bindings/interface.hpp"

namespace velmorant::shell {

struct MailboxState {
  bool hasCore = false;
  bool hasSyncLifecycle = false;
  bool hasSignIn = false;  // a sign-in coordinator exists
  bool addSheetOpen = false;
  bool signingIn = false;
  std::function<bool()> hasSignInAgainTarget;
  std::function<bool()> hasAdminConsentLink;
  std::function<bool()> hasSignOutCandidate;
  std::function<bool()> hasAccountToRemove;  // the core answers and lists an account
  std::function<std::optional<std::string>()> updaterReason;
};

// None when the command can run now.
[[nodiscard]] std::optional<std::string> mailboxUnavailableReason(bindings::CommandId command,
                                                                  const MailboxState& state);

// The account to sign in again: among the accounts whose status needs a sign-in (in the status
// list's order), the current account when it is one of them, else the first; with none, the
// current account itself. Only an account with a provider kind qualifies.
[[nodiscard]] std::optional<bindings::AccountInfo> signInAgainTarget(const std::vector<bindings::AccountInfo>& accounts,
                                                                     const std::optional<bindings::SyncStatus>& status,
                                                                     std::optional<std::int64_t> currentAccount);

}  // namespace velmorant::shell

#include "velmorant/shell/accounts/mailbox_reasons.hpp"

#include <algorithm>

#include "velmorant/shell/text/failure_reason.hpp"

namespace velmorant::shell {

namespace {

using bindings::CommandId;

constexpr const char* kNoSignIn = "Signing in isn't available in this build";
constexpr const char* kSheetOpen = "Adding an account is already open";
constexpr const char* kSignInOpen = "A sign-in is already open";

bool ask(const std::function<bool()>& fact) { return fact && fact(); }

}  // namespace

std::optional<std::string> mailboxUnavailableReason(CommandId command, const MailboxState& state) {
  switch (command) {
    case CommandId::refresh:
      if (!state.hasSyncLifecycle) return "Sync isn't running";
      return std::nullopt;
    case CommandId::signIn:
      if (!state.hasSignIn) return kNoSignIn;
      if (state.addSheetOpen) return kSheetOpen;
      if (state.signingIn) return kSignInOpen;
      if (!ask(state.hasSignInAgainTarget)) return "No account to sign in to again";
      return std::nullopt;
    case CommandId::adminApproval:
      if (!state.hasSignIn) return kNoSignIn;
      if (!ask(state.hasAdminConsentLink)) return "No account type here needs an administrator's approval";
      return std::nullopt;
    case CommandId::signOut:
      if (!state.hasSignIn) return kNoSignIn;
      if (state.signingIn) return kSignInOpen;
      if (!ask(state.hasSignOutCandidate)) return "No account is signed in";
      return std::nullopt;
    case CommandId::removeAccount:
      if (!state.hasCore || !ask(state.hasAccountToRemove)) return "There is no account to remove";
      return std::nullopt;
    case CommandId::addAccount:
      if (!state.hasSignIn) return kNoSignIn;
      if (state.addSheetOpen) return kSheetOpen;
      if (state.signingIn) return kSignInOpen;
      return std::nullopt;
    case CommandId::settings:
    case CommandId::manageLabels:
      if (!state.hasCore) return std::string(kMailNotOpened);
      return std::nullopt;
    case CommandId::checkForUpdates:
      return state.updaterReason ? state.updaterReason() : std::nullopt;
    default:
      return "Not a Mailbox command";
  }
}

std::optional<bindings::AccountInfo> signInAgainTarget(const std::vector<bindings::AccountInfo>& accounts,
                                                       const std::optional<bindings::SyncStatus>& status,
                                                       std::optional<std::int64_t> currentAccount) {
  std::vector<std::int64_t> needing;
  if (status) {
    for (const auto& entry : status->accounts) {
      if (std::holds_alternative<bindings::SyncState::AuthRequired>(entry.state.value) ||
          std::holds_alternative<bindings::SyncState::SignedOut>(entry.state.value))
        needing.push_back(entry.account);
    }
  }
  std::optional<std::int64_t> target;
  if (currentAccount && std::ranges::find(needing, *currentAccount) != needing.end()) {
    target = currentAccount;
  } else if (!needing.empty()) {
    target = needing.front();
  } else {
    target = currentAccount;
  }
  if (!target) return std::nullopt;
  const auto it = std::ranges::find(accounts, *target, &bindings::AccountInfo::id);
  if (it == accounts.end() || !it->providerKind) return std::nullopt;
  return *it;
}

}  // namespace velmorant::shell

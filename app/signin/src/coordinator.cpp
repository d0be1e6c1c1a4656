#include "velmorant/signin/coordinator.hpp"

#include <algorithm>

#include "velmorant/signin/refusals.hpp"

namespace velmorant::signin {

namespace {

using Kind = SignInOutcome::Kind;
constexpr std::string_view kCategory = "sign-in";

std::string mismatchText(const std::string& username, const std::string& email) {
  return "You signed in as " + username + ", not " + email + ". Sign in again with " + email + ", " +
         "or use Add account\u2026 to add " + username + ".";
}

const AccountInfo* findAccount(const std::vector<AccountInfo>& accounts, std::int64_t id) {
  const auto it = std::find_if(accounts.begin(), accounts.end(), [&](const AccountInfo& a) { return a.id == id; });
  return it == accounts.end() ? nullptr : &*it;
}

bool someoneHas(const std::vector<AccountInfo>& accounts, ProviderKind kind, const std::string& providerAccount) {
  return std::any_of(accounts.begin(), accounts.end(), [&](const AccountInfo& a) {
    return a.providerKind == kind && a.providerAccount == providerAccount;
  });
}

}  // namespace

std::string notSetUpText(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::gmail:
      return "Sign-in with Gmail isn't set up on this computer: Velmorant has no Google client id. "
             "\u201cConnecting a Gmail account\u201d in Velmorant's README says how to set one up.";
    case ProviderKind::graph:
      return "Sign-in with Microsoft isn't set up on this computer: Velmorant has no Microsoft client id. "
             "\u201cConnecting a Microsoft account\u201d in Velmorant's README says how to set one up.";
    case ProviderKind::fake: break;
  }
  return {};
}

std::string keyringText(bool locked) {
  const std::string more = std::string(" \u201c") + kKeyringReadmeSection + "\u201d in Velmorant's README says more.";
  if (locked)
    return "Velmorant couldn't keep your sign-in because your keyring is locked. Unlock it (your desktop "
           "asks for your password, or open Passwords and Keys), then sign in again." + more;
  return "Velmorant couldn't keep your sign-in: no keyring answers in this session. Start your desktop's "
         "keyring (GNOME Keyring or KWallet, or another Secret Service), then sign in again; Velmorant "
         "finds it without a restart." + more;
}

SignInCoordinator::SignInCoordinator(bindings::Core core, std::vector<std::shared_ptr<SignInClient>> clients,
                                     std::shared_ptr<LogPort> log)
    : SignInCoordinator(std::make_shared<bindings::CoreAccounts>(std::move(core)), std::move(clients),
                        bindings::signInProviders(), std::move(log)) {}

SignInCoordinator::SignInCoordinator(std::shared_ptr<bindings::AccountsProtocol> core,
                                     std::vector<std::shared_ptr<SignInClient>> clients,
                                     const std::vector<SignInProvider>& offered, std::shared_ptr<LogPort> log)
    : core_(std::move(core)), log_(std::move(log)) {
  std::vector<ProviderKind> clientOrder;
  for (auto& c : clients) {
    if (!c) continue;
    const ProviderKind kind = c->provider();
    if (clients_.emplace(kind, c).second) clientOrder.push_back(kind);  // the first of a kind wins
  }
  for (const auto& p : offered) {
    if (clients_.contains(p.kind) &&
        std::find(providers_.begin(), providers_.end(), p.kind) == providers_.end())
      providers_.push_back(p.kind);
  }
  if (providers_.empty()) providers_ = clientOrder;
}

SignInClient* SignInCoordinator::clientFor(std::optional<ProviderKind> kind) const {
  if (!kind) return nullptr;
  const auto it = clients_.find(*kind);
  return it == clients_.end() ? nullptr : it->second.get();
}

std::optional<std::string> SignInCoordinator::loginHint(std::int64_t account) {
  // The name the account signs in with; an account that has none yet signed in with its address.
  const auto accounts = core_->accounts();
  if (!accounts) return std::nullopt;
  const AccountInfo* stored = findAccount(*accounts, account);
  if (!stored) return std::nullopt;
  if (stored->loginName && !stored->loginName->empty()) return stored->loginName;
  return stored->email;
}

SignInOutcome SignInCoordinator::genericFailure(const std::string& description) {
  logError(log_.get(), kCategory, "sign-in failed: {}", {privateArg(description)});
  return {Kind::failed, 0, kSignInFailedText};
}

SignInOutcome SignInCoordinator::signIn(ProviderKind kind, std::optional<std::int64_t> account,
                                        std::optional<AccountColour> colour) {
  SignInClient* client = clientFor(kind);
  if (!client) return {Kind::failed, 0, kSignInUnavailableText};
  std::optional<std::string> claims;
  std::optional<std::string> hint;
  if (account) {
    if (auto read = core_->signInClaims(*account)) claims = std::move(*read);
    hint = loginHint(*account);
  }
  const auto signedIn = client->signIn(claims, hint);
  if (!signedIn) {
    const SignInError& e = signedIn.error();
    switch (e.kind) {
      case SignInError::Kind::consentRequired: return {Kind::adminConsentRequired, 0, e.text};
      case SignInError::Kind::refused: return {Kind::failed, 0, e.text, e.mendedBySignInConf};
      case SignInError::Kind::accessMissing: return {Kind::accessMissing, 0, e.text};
      case SignInError::Kind::canceled: return {Kind::canceled, 0, {}};
      case SignInError::Kind::notSetUp: return {Kind::failed, 0, notSetUpText(kind)};
      case SignInError::Kind::store:
      case SignInError::Kind::keyringLocked: {
        const bool locked = e.kind == SignInError::Kind::keyringLocked;
        logError(log_.get(), kCategory, "sign-in not kept: {}", {privateArg(e.description())});
        return {Kind::keyringUnavailable, 0, keyringText(locked)};
      }
      // Only a request without an answer is a matter of the connection.
      case SignInError::Kind::transport: return genericFailure(e.description());
      default:
        logError(log_.get(), kCategory, "sign-in failed: {}", {privateArg(e.description())});
        return {Kind::failed, 0, unfinishedText(kind)};
    }
  }
  SignInOutcome outcome = store(kind, *client, account, colour, *signedIn);
  // The client stored the new credentials before the core took the account: when it did not, they
  // belong to no account and are forgotten, unless an account of this kind has that provider
  // account (its token was only refreshed).
  if (outcome.kind != Kind::signedIn) forgetUnused(*client, signedIn->providerAccount);
  return outcome;
}

SignInOutcome SignInCoordinator::store(ProviderKind kind, SignInClient& client, std::optional<std::int64_t> account,
                                       std::optional<AccountColour> colour, const SignedInAccount& signedIn) {
  if (account) {
    const auto accounts = core_->accounts();
    if (!accounts) return genericFailure(describe(accounts.error()));
    const AccountInfo* stored = findAccount(*accounts, *account);
    if (!stored || !stored->providerAccount) return {Kind::failed, 0, kRemovedMeanwhileText};
    const auto matches = core_->signInMatches(*account, kind, signedIn);
    if (!matches) return genericFailure(describe(matches.error()));
    if (!*matches) return {Kind::failed, 0, mismatchText(signedIn.username, stored->email)};
  }
  const auto before = core_->accounts();
  if (!before) return genericFailure(describe(before.error()));
  AccountColour chosen = AccountColour::teal;
  if (colour) {
    chosen = *colour;
  } else {
    const auto next = core_->nextAccountColour();
    if (!next) return genericFailure(describe(next.error()));
    chosen = *next;
  }
  const auto id = core_->addAccount(kind, signedIn, chosen);
  if (!id) return genericFailure(describe(id.error()));
  forgetReplaced(*id, *before, signedIn.providerAccount, client);
  return {Kind::signedIn, *id, {}};
}

void SignInCoordinator::forgetReplaced(std::int64_t id, const std::vector<AccountInfo>& before,
                                       const std::string& providerAccount, SignInClient& client) {
  const AccountInfo* old = findAccount(before, id);
  if (!old || !old->providerAccount || *old->providerAccount == providerAccount) return;
  const auto now = core_->accounts();
  if (!now) return;
  if (someoneHas(*now, client.provider(), *old->providerAccount)) return;
  if (auto forgotten = client.forget(*old->providerAccount); !forgotten)
    logError(log_.get(), kCategory, "old sign-in not forgotten: {}", {privateArg(forgotten.error().description())});
}

void SignInCoordinator::forgetUnused(SignInClient& client, const std::string& providerAccount) {
  const auto accounts = core_->accounts();
  if (!accounts) {
    // Without the list it cannot be told whether a stored account still uses these credentials.
    logError(log_.get(), kCategory, "unused sign-in kept: {}", {privateArg(describe(accounts.error()))});
    return;
  }
  if (someoneHas(*accounts, client.provider(), providerAccount)) return;
  if (auto forgotten = client.forget(providerAccount); !forgotten)
    logError(log_.get(), kCategory, "unused sign-in not forgotten: {}", {privateArg(forgotten.error().description())});
}

std::expected<void, AccountError> SignInCoordinator::signOut(const AccountInfo& account) {
  if (auto out = core_->signOut(account.id); !out) return std::unexpected(AccountError(out.error()));
  SignInClient* client = clientFor(account.providerKind);
  if (!client || !account.providerAccount) return {};
  if (auto forgotten = client->forget(*account.providerAccount); !forgotten)
    return std::unexpected(AccountError(forgotten.error()));
  return {};
}

bool SignInCoordinator::canRevoke(const AccountInfo& account) {
  SignInClient* client = clientFor(account.providerKind);
  if (!client || !account.providerAccount) return false;
  return client->canRevoke(*account.providerAccount);
}

std::expected<RemoveOutcome, AccountError> SignInCoordinator::remove(const AccountInfo& account, bool discardPending,
                                                                      bool revoke) {
  using R = RemoveOutcome::Kind;
  if (auto removed = core_->removeAccount(account.id, discardPending); !removed) {
    if (const auto* core = std::get_if<CoreError>(&removed.error())) {
      if (const auto* unsynced = std::get_if<CoreError::UnsyncedChanges>(&core->value))
        return RemoveOutcome{R::unsyncedChanges, unsynced->count};
    }
    return std::unexpected(AccountError(removed.error()));
  }
  SignInClient* client = clientFor(account.providerKind);
  if (!client || !account.providerAccount) return RemoveOutcome{revoke ? R::removedAccessKept : R::removed, 0};
  bool kept = false;
  if (revoke) kept = !client->revokeAccess(*account.providerAccount).revoked;
  if (auto forgotten = client->forget(*account.providerAccount); !forgotten)
    return std::unexpected(AccountError(forgotten.error()));
  return RemoveOutcome{kept ? R::removedAccessKept : R::removed, 0};
}

TokenResult RoutingTokenProvider::accessToken(TokenRequest request, std::stop_token stop) {
  const auto it = routes_.find(request.provider);
  if (it == routes_.end() || !it->second) return std::unexpected(authFailure(AuthError::NotSignedIn{}));
  return it->second->accessToken(std::move(request), std::move(stop));
}

}  // namespace velmorant::signin

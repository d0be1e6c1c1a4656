// The one place where adding an account, signing in again, signing out and removing an account
// turn into calls on the core and on the sign-in clients; and the core's token port, which routes
// each request to the token provider of its kind.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velmorant/signin/log.hpp"
#include "velmorant/signin/oauth_client.hpp"
#include "velmorant/signin/core_types.hpp"

namespace velmorant::signin {

// The result of a sign-in; a sign-in never fails otherwise.
struct SignInOutcome {
  // keyringUnavailable: the provider let the user in, but no keyring took the sign-in (none runs,
  // or it is locked); nothing was kept, and the next attempt asks the keyring again.
  enum class Kind { signedIn, adminConsentRequired, accessMissing, failed, canceled, keyringUnavailable };
  Kind kind = Kind::failed;
  std::int64_t account = 0;  // signedIn: the id the core gave
  std::string text;  // adminConsentRequired: the address (may be empty); the others but canceled: the message
  // failed: only a change to sign-in.conf mends it, which counts after a restart (the refusal says so)
  bool mendedBySignInConf = false;
  friend bool operator==(const SignInOutcome&, const SignInOutcome&) = default;
};

struct RemoveOutcome {
  enum class Kind { unsyncedChanges, removed, removedAccessKept };
  Kind kind = Kind::removed;
  std::uint32_t count = 0;  // unsyncedChanges
  friend bool operator==(const RemoveOutcome&, const RemoveOutcome&) = default;
};

// An error of the core or of a sign-in client, passed on by sign-out and removal.
using AccountError = std::variant<CoreFailure, SignInError>;

inline constexpr const char* kSignInUnavailableText = "Signing in isn't available in this build.";
inline constexpr const char* kRemovedMeanwhileText =
    "That account was removed while you were signing in. Use Add account\u2026 to add it again.";
// A sign-in whose request got no answer at all; every answer of the provider has its own text.
inline constexpr const char* kSignInFailedText = "Signing in didn't finish. Check your connection and try again.";


// Why a provider without a client id cannot sign in, and the README section that says how to
// give it one; empty for a kind without sign-in.
[[nodiscard]] std::string notSetUpText(ProviderKind kind);

// Why a sign-in was not kept: no keyring answers, or it is locked; what to do, and the README
// section that says more.
[[nodiscard]] std::string keyringText(bool locked);

// Operations block their thread: the shell runs them off its GUI thread, one sign-in at a time.
class SignInCoordinator {
 public:
  // Over the core; the add-account sheet offers the core's providers (`signInProviders`) that
  // have a client, in the core's order.
  SignInCoordinator(bindings::Core core, std::vector<std::shared_ptr<SignInClient>> clients,
                    std::shared_ptr<LogPort> log = nullptr);
  // Over any implementation of the core's account calls; `offered`: the core's list of providers
  // for the add-account sheet, in its order.
  SignInCoordinator(std::shared_ptr<bindings::AccountsProtocol> core,
                    std::vector<std::shared_ptr<SignInClient>> clients, const std::vector<SignInProvider>& offered,
                    std::shared_ptr<LogPort> log = nullptr);

  // `account`: sign in again to that account; `colour`: absent lets the core choose.
  [[nodiscard]] SignInOutcome signIn(ProviderKind kind, std::optional<std::int64_t> account = std::nullopt,
                                     std::optional<AccountColour> colour = std::nullopt);
  [[nodiscard]] std::expected<void, AccountError> signOut(const AccountInfo& account);
  [[nodiscard]] bool canRevoke(const AccountInfo& account);
  [[nodiscard]] std::expected<RemoveOutcome, AccountError> remove(const AccountInfo& account, bool discardPending,
                                                                  bool revoke);
  [[nodiscard]] const std::vector<ProviderKind>& providers() const { return providers_; }

 private:
  [[nodiscard]] SignInClient* clientFor(std::optional<ProviderKind> kind) const;
  [[nodiscard]] SignInOutcome store(ProviderKind kind, SignInClient& client, std::optional<std::int64_t> account,
                                    std::optional<AccountColour> colour, const SignedInAccount& signedIn);
  void forgetReplaced(std::int64_t id, const std::vector<AccountInfo>& before, const std::string& providerAccount,
                      SignInClient& client);
  void forgetUnused(SignInClient& client, const std::string& providerAccount);
  [[nodiscard]] SignInOutcome genericFailure(const std::string& description);
  // The hint for signing the account in again: its login name, else its address.
  [[nodiscard]] std::optional<std::string> loginHint(std::int64_t account);

  std::shared_ptr<bindings::AccountsProtocol> core_;
  std::map<ProviderKind, std::shared_ptr<SignInClient>> clients_;
  std::vector<ProviderKind> providers_;
  std::shared_ptr<LogPort> log_;
};

// The core's token port: one token provider per kind; a kind without one is not signed in.
class RoutingTokenProvider final : public TokenProvider {
 public:
  explicit RoutingTokenProvider(std::map<ProviderKind, std::shared_ptr<TokenProvider>> routes)
      : routes_(std::move(routes)) {}
  TokenResult accessToken(TokenRequest request, std::stop_token stop = {}) override;

 private:
  const std::map<ProviderKind, std::shared_ptr<TokenProvider>> routes_;
};

}  // namespace velmorant::signin

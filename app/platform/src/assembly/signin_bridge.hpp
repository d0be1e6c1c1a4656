// Between the sign-in's records and the core's: the token port the core is given (over the
// sign-in's routing token provider) and the account calls the sign-in coordinator makes (over
// the core object).
#pragma once

#include <memory>

#include "velmorant/bindings/interface.hpp"
#include "velmorant/signin/records.hpp"

namespace velmorant::platform {

[[nodiscard]] signin::ProviderKind toSignIn(bindings::ProviderKind kind);
[[nodiscard]] bindings::ProviderKind toCore(signin::ProviderKind kind);
[[nodiscard]] signin::SignInConfig toSignIn(const bindings::SignInConfig& config);
[[nodiscard]] std::vector<signin::SignInProvider> toSignIn(const std::vector<bindings::SignInProvider>& providers);

// The core's token port: each request goes to the sign-in's provider for its kind.
class CoreTokenPort final : public bindings::TokenProvider {
 public:
  explicit CoreTokenPort(std::shared_ptr<signin::TokenProvider> provider) : provider_(std::move(provider)) {}
  std::expected<bindings::AccessToken, bindings::Failure<bindings::AuthError>> accessToken(
      bindings::TokenRequest request, std::stop_token stop) override;

 private:
  std::shared_ptr<signin::TokenProvider> provider_;
};

// The sign-in coordinator's account calls, made on the core object.
class CoreAccountsOverCore final : public signin::CoreAccounts {
 public:
  explicit CoreAccountsOverCore(bindings::Core core) : core_(std::move(core)) {}
  std::expected<std::vector<signin::AccountInfo>, signin::CoreError> accounts() override;
  std::expected<std::int64_t, signin::CoreError> addAccount(signin::ProviderKind kind, signin::AccountColour colour,
                                                            const signin::SignedInAccount& account) override;
  std::expected<signin::AccountColour, signin::CoreError> nextAccountColour() override;
  std::expected<std::optional<std::string>, signin::CoreError> signInClaims(std::int64_t account) override;
  std::expected<bool, signin::CoreError> signInMatches(std::int64_t account, signin::ProviderKind kind,
                                                       const signin::SignedInAccount& signedIn) override;
  std::expected<void, signin::CoreError> signOut(std::int64_t account) override;
  std::expected<void, signin::CoreError> removeAccount(std::int64_t account, bool discardPending) override;

 private:
  bindings::Core core_;
};

}  // namespace velmorant::platform

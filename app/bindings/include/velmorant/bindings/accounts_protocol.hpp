/*
 * Passes account calls to the core through an abstract class whose one implementation here holds a
 * Core by value. Each override hands its arguments to the Core method of the same name and returns
 * the result as it came, adding no check, lock, cache or retry. Failures travel as values in
 * std::expected, and no order of calls is enforced here.
 */
#pragma once

// The core's account calls that signing in, signing out and removing an account make, as an
// abstract class with the generated Core's own signatures, so that what makes them (the sign-in
// coordinator) can run over a test double too. CoreAccounts is the core's accounts behind the
// generated Core class.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmorant/bindings/interface.hpp"

namespace velmorant::bindings {

class AccountsProtocol {
 public:
  virtual ~AccountsProtocol() = default;
  // The failure is a variant of CoreError and BindingError, so a caller has to handle both.
  [[nodiscard]] virtual std::expected<std::vector<AccountInfo>, Failure<CoreError>> accounts() = 0;
  [[nodiscard]] virtual std::expected<std::int64_t, Failure<CoreError>> addAccount(
      ProviderKind kind, const SignedInAccount& account, AccountColour colour) = 0;
  [[nodiscard]] virtual std::expected<AccountColour, Failure<CoreError>> nextAccountColour() = 0;
  // Two layers to test: an expected that holds nullopt is a call that succeeded without a string,
  // not a failure.
  [[nodiscard]] virtual std::expected<std::optional<std::string>, Failure<CoreError>> signInClaims(
      std::int64_t account) = 0;
  // Test the call first, then the value: for an answer of false, `if (result)` is still true and
  // only `*result` is false.
  [[nodiscard]] virtual std::expected<bool, Failure<CoreError>> signInMatches(
      std::int64_t account, ProviderKind kind, const SignedInAccount& signedIn) = 0;
  [[nodiscard]] virtual std::expected<void, Failure<CoreError>> signOut(std::int64_t account) = 0;
  [[nodiscard]] virtual std::expected<void, Failure<CoreError>> removeAccount(std::int64_t account,
                                                                              bool discardPending) = 0;
};

class CoreAccounts final : public AccountsProtocol {
 public:
  explicit CoreAccounts(Core core) : core_(std::move(core)) {}
  [[nodiscard]] const Core& core() const { return core_; }

  std::expected<std::vector<AccountInfo>, Failure<CoreError>> accounts() override { return core_.accounts(); }
  // The colour is passed on as given; nextAccountColour() is not consulted here, so choosing one
  // is up to the caller.
  std::expected<std::int64_t, Failure<CoreError>> addAccount(ProviderKind kind, const SignedInAccount& account,
                                                             AccountColour colour) override {
    return core_.addAccount(kind, account, colour);
  }
  std::expected<AccountColour, Failure<CoreError>> nextAccountColour() override {
    return core_.nextAccountColour();
  }
  std::expected<std::optional<std::string>, Failure<CoreError>> signInClaims(std::int64_t account) override {
    return core_.signInClaims(account);
  }
  std::expected<bool, Failure<CoreError>> signInMatches(std::int64_t account, ProviderKind kind,
                                                        const SignedInAccount& signedIn) override {
    return core_.signInMatches(account, kind, signedIn);
  }
  std::expected<void, Failure<CoreError>> signOut(std::int64_t account) override {
    return core_.signOut(account);
  }
  std::expected<void, Failure<CoreError>> removeAccount(std::int64_t account, bool discardPending) override {
    return core_.removeAccount(account, discardPending);
  }

 private:
  // Declared by value, so the reference from core() is valid only while this object lives.
  Core core_;
};

}  // namespace velmorant::bindings

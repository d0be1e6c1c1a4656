// The core's records, errors and token port as the sign-in uses them: the application bindings'
// own types, named here, and the few helpers the sign-in adds to them.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "velmorant/bindings/accounts_protocol.hpp"
#include "velmorant/bindings/interface.hpp"

namespace velmorant::signin {

using bindings::AccessToken;
using bindings::AccountColour;
using bindings::AccountInfo;
using bindings::AuthError;
using bindings::CoreError;
using bindings::ProviderKind;
using bindings::SignedInAccount;
using bindings::SignInConfig;
using bindings::SignInProvider;
using bindings::TokenProvider;
using bindings::TokenRequest;

using MicrosoftSignInConfig = SignInConfig::MicrosoftIdentity;
using OAuthPkceConfig = SignInConfig::OAuthPkce;

// What a core call fails with: the core's error, or the bindings' own failure.
using CoreFailure = bindings::Failure<CoreError>;
// What a token request fails with, as the core's token port reports it.
using AuthFailure = bindings::Failure<AuthError>;
using TokenResult = std::expected<AccessToken, AuthFailure>;

// A token request's failure of one case: authFailure(AuthError::NotSignedIn{}).
template <class Case>
[[nodiscard]] AuthFailure authFailure(Case value) {
  return AuthFailure(AuthError{std::move(value)});
}

// A token request's `failed` case with its message.
[[nodiscard]] inline AuthFailure authFailed(std::string message) {
  return authFailure(AuthError::Failed{std::move(message)});
}

// The case name: "graph", "gmail" or "fake" (store keys, log lines).
[[nodiscard]] std::string_view kindName(ProviderKind kind);

// For logs: "store: <message>", "not found", "3 unsynced changes", or the bindings' description.
[[nodiscard]] std::string describe(const CoreFailure& failure);

}  // namespace velmorant::signin

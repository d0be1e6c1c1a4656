/*
 * Translates between two parallel sets of types, the sign-in's and the core's, and carries calls
 * across in both directions. A token request from the core passes through CoreTokenPort to the
 * sign-in's provider, and the token or error comes back in core types. Account calls run the other
 * way: CoreAccountsOverCore turns its arguments with toCore, calls the core object, and turns the
 * value or failure back with toSignIn. The conversions are overloads picked by argument type, some
 * private to the unnamed namespace and the rest shared through the header.
 */
#include "assembly/signin_bridge.hpp"

#include "velmorant/bindings/runtime/overloaded.hpp"

namespace velmorant::platform {

using bindings::Overloaded;
namespace {

// There is no default case, so a compiler that warns about unhandled enumerators points here when
// a colour is added. The reverse mapping below must gain the same entry.
signin::AccountColour toSignIn(bindings::AccountColour colour) {
  switch (colour) {
    case bindings::AccountColour::teal: return signin::AccountColour::teal;
    case bindings::AccountColour::blue: return signin::AccountColour::blue;
    case bindings::AccountColour::plum: return signin::AccountColour::plum;
    case bindings::AccountColour::green: return signin::AccountColour::green;
    case bindings::AccountColour::graphite: return signin::AccountColour::graphite;
  }
  // Reached only by a value outside the enumerators, such as a number cast to the type; it becomes
  // teal.
  return signin::AccountColour::teal;
}

bindings::AccountColour toCore(signin::AccountColour colour) {
  switch (colour) {
    case signin::AccountColour::teal: return bindings::AccountColour::teal;
    case signin::AccountColour::blue: return bindings::AccountColour::blue;
    case signin::AccountColour::plum: return bindings::AccountColour::plum;
    case signin::AccountColour::green: return bindings::AccountColour::green;
    case signin::AccountColour::graphite: return bindings::AccountColour::graphite;
  }
  return bindings::AccountColour::teal;
}

bindings::SignedInAccount toCore(const signin::SignedInAccount& account) {
  bindings::SignedInAccount out;
  out.providerAccount = account.providerAccount;
  out.username = account.username;
  out.displayName = account.displayName;
  out.grantedScopes = account.grantedScopes;
  return out;
}

signin::AccountInfo toSignIn(const bindings::AccountInfo& account) {
  signin::AccountInfo out;
  out.id = account.id;
  out.email = account.email;
  // The platform:: prefix is needed: the toSignIn overloads inside the unnamed namespace hide the
  // header's ProviderKind overload from an unqualified call here. An account without a kind leaves
  // the field as it was constructed.
  if (account.providerKind) out.providerKind = platform::toSignIn(*account.providerKind);
  out.providerAccount = account.providerAccount;
  out.label = account.label;
  return out;
}

// Flattens a failure into one record of kind, text and count. The text slot holds whatever the
// case offers, and the count is 0 except for unsynced changes.
signin::CoreError toSignIn(const bindings::Failure<bindings::CoreError>& failure) {
  using Kind = signin::CoreError::Kind;
  // A failure of the binding itself is reported as Store, so only the text sets it apart from a
  // real store error. Returning here also keeps the std::get below from throwing, since the
  // variant then holds no CoreError.
  if (const auto* binding = std::get_if<bindings::BindingError>(&failure))
    return {Kind::Store, binding->description(), 0};
  // Every alternative of CoreError needs a lambda here, or the visit does not compile.
  return std::visit(Overloaded{
                        [](const bindings::CoreError::Store& e) { return signin::CoreError{Kind::Store, e.message, 0}; },
                        [](const bindings::CoreError::InvalidArgument& e) {
                          return signin::CoreError{Kind::InvalidArgument, e.message, 0};
                        },
                        [](const bindings::CoreError::NotConfigured& e) {
                          // The text is the feature's name, not a message ready to show.
                          return signin::CoreError{Kind::NotConfigured, e.feature, 0};
                        },
                        [](const bindings::CoreError::NotFound&) { return signin::CoreError{Kind::NotFound, {}, 0}; },
                        [](const bindings::CoreError::UnsyncedChanges& e) {
                          // Three unsynced changes become a record with empty text and count 3.
                          return signin::CoreError{Kind::UnsyncedChanges, {}, e.count};
                        },
                    },
                    std::get<bindings::CoreError>(failure).value);
}

// Only ConsentRequired and Failed carry data across, the consent address and the message. For the
// other kinds a message set by the sign-in is dropped.
bindings::AuthError toCore(const signin::AuthError& error) {
  using Kind = signin::AuthError::Kind;
  switch (error.kind) {
    case Kind::InteractionRequired: return {bindings::AuthError::InteractionRequired{}};
    case Kind::NotSignedIn: return {bindings::AuthError::NotSignedIn{}};
    case Kind::ConsentRequired: return {bindings::AuthError::ConsentRequired{error.adminConsentUrl}};
    case Kind::AccessMissing: return {bindings::AuthError::AccessMissing{}};
    case Kind::Failed: return {bindings::AuthError::Failed{error.message}};
  }
  // A kind outside the enumerators still comes out as an error, with its message kept.
  return {bindings::AuthError::Failed{error.message}};
}

}  // namespace

signin::ProviderKind toSignIn(bindings::ProviderKind kind) {
  switch (kind) {
    case bindings::ProviderKind::graph: return signin::ProviderKind::graph;
    case bindings::ProviderKind::gmail: return signin::ProviderKind::gmail;
    case bindings::ProviderKind::fake: return signin::ProviderKind::fake;
  }
  // A value outside the three enumerators maps to fake, here and in the reverse function.
  return signin::ProviderKind::fake;
}

bindings::ProviderKind toCore(signin::ProviderKind kind) {
  switch (kind) {
    case signin::ProviderKind::graph: return bindings::ProviderKind::graph;
    case signin::ProviderKind::gmail: return bindings::ProviderKind::gmail;
    case signin::ProviderKind::fake: return bindings::ProviderKind::fake;
  }
  return bindings::ProviderKind::fake;
}

signin::SignInConfig toSignIn(const bindings::SignInConfig& config) {
  // Both lambdas name their return type because std::visit needs one common type, while each
  // builds a different config struct.
  return std::visit(Overloaded{
                        [](const bindings::SignInConfig::MicrosoftIdentity& c) -> signin::SignInConfig {
                          return signin::MicrosoftSignInConfig{c.clientId, c.authority, c.scopes, c.tokenScopes,
                                                               c.clientCapabilities};
                        },
                        [](const bindings::SignInConfig::OAuthPkce& c) -> signin::SignInConfig {
                          // Values are matched to fields by position, so this order must follow
                          // the struct's. Swapping two of the same type would still compile.
                          return signin::OAuthPkceConfig{c.clientId,        c.authorizeUrl,
                                                         c.tokenUrl,        c.scopes,
                                                         c.requiredScopes,  c.redirectUri,
                                                         c.callbackScheme,  c.profileUrl,
                                                         c.profileAddressField, c.missingScopeReasons,
                                                         c.revokeUrl};
                        },
                    },
                    config.value);
}

// Keeps the order and number of providers; an empty list gives an empty list.
std::vector<signin::SignInProvider> toSignIn(const std::vector<bindings::SignInProvider>& providers) {
  std::vector<signin::SignInProvider> out;
  for (const auto& p : providers) out.push_back({toSignIn(p.kind), p.displayName, p.dataUse});
  return out;
}

std::expected<bindings::AccessToken, bindings::Failure<bindings::AuthError>> CoreTokenPort::accessToken(
    bindings::TokenRequest request, std::stop_token) {
  signin::TokenRequest asked;
  asked.provider = toSignIn(request.provider);
  asked.account = request.account;
  // The request was taken by value, so its strings and lists can be moved out instead of copied.
  asked.providerAccount = std::move(request.providerAccount);
  asked.scopes = std::move(request.scopes);
  asked.claims = std::move(request.claims);
  asked.forceRefresh = request.forceRefresh;
  auto token = provider_->accessToken(asked);
  // The error is turned into the core's AuthError first, then wrapped in Failure, the type that
  // can also hold a binding error.
  if (!token) return std::unexpected(bindings::Failure<bindings::AuthError>(toCore(token.error())));
  return bindings::AccessToken{std::move(token->token), token->expiresAtUnixMs};
}

// An empty list is a success with no accounts; a failure comes back only when the core call itself
// fails.
std::expected<std::vector<signin::AccountInfo>, signin::CoreError> CoreAccountsOverCore::accounts() {
  auto listed = core_.accounts();
  if (!listed) return std::unexpected(toSignIn(listed.error()));
  std::vector<signin::AccountInfo> out;
  for (const auto& account : *listed) out.push_back(toSignIn(account));
  return out;
}

std::expected<std::int64_t, signin::CoreError> CoreAccountsOverCore::addAccount(signin::ProviderKind kind,
                                                                                signin::AccountColour colour,
                                                                                const signin::SignedInAccount& account) {
  // The core takes the account before the colour, the reverse of this method's own parameter
  // order.
  auto added = core_.addAccount(toCore(kind), toCore(account), toCore(colour));
  if (!added) return std::unexpected(toSignIn(added.error()));
  return *added;
}

std::expected<signin::AccountColour, signin::CoreError> CoreAccountsOverCore::nextAccountColour() {
  auto colour = core_.nextAccountColour();
  if (!colour) return std::unexpected(toSignIn(colour.error()));
  return toSignIn(*colour);
}

// The result has two layers: the outer one says whether the call worked, the inner one whether
// there are claims. A caller that tests only the outer layer may still hold an empty optional.
std::expected<std::optional<std::string>, signin::CoreError> CoreAccountsOverCore::signInClaims(std::int64_t account) {
  auto claims = core_.signInClaims(account);
  if (!claims) return std::unexpected(toSignIn(claims.error()));
  return *claims;
}

// Testing the result itself tells only whether the call worked. An account that does not match
// gives a result that tests true and holds false, so the value must be read as well.
std::expected<bool, signin::CoreError> CoreAccountsOverCore::signInMatches(std::int64_t account,
                                                                           signin::ProviderKind kind,
                                                                           const signin::SignedInAccount& signedIn) {
  auto matches = core_.signInMatches(account, toCore(kind), toCore(signedIn));
  if (!matches) return std::unexpected(toSignIn(matches.error()));
  return *matches;
}

std::expected<void, signin::CoreError> CoreAccountsOverCore::signOut(std::int64_t account) {
  auto done = core_.signOut(account);
  if (!done) return std::unexpected(toSignIn(done.error()));
  return {};
}

// The discardPending choice is passed on as given; this layer makes no check of its own before the
// core is asked.
std::expected<void, signin::CoreError> CoreAccountsOverCore::removeAccount(std::int64_t account, bool discardPending) {
  auto done = core_.removeAccount(account, discardPending);
  if (!done) return std::unexpected(toSignIn(done.error()));
  return {};
}

}  // namespace velmorant::platform

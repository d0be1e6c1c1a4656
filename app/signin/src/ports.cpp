#include "velmorant/signin/ports.hpp"

#include <fmt/format.h>

#include "velmorant/bindings/runtime/overloaded.hpp"

namespace velmorant::signin {

std::string_view kindName(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::graph: return "graph";
    case ProviderKind::gmail: return "gmail";
    case ProviderKind::fake: return "fake";
  }
  return "unknown";
}

std::string describe(const CoreFailure& failure) {
  if (const auto* binding = std::get_if<bindings::BindingError>(&failure)) return binding->description();
  return std::visit(bindings::Overloaded{
                        [](const CoreError::Store& e) { return "store: " + e.message; },
                        [](const CoreError::InvalidArgument& e) { return "invalid argument: " + e.message; },
                        [](const CoreError::NotConfigured& e) { return "not configured: " + e.feature; },
                        [](const CoreError::NotFound&) { return std::string("not found"); },
                        [](const CoreError::UnsyncedChanges& e) { return fmt::format("{} unsynced changes", e.count); },
                    },
                    std::get<CoreError>(failure).value);
}

std::string storeKey(ProviderKind kind, std::string_view providerAccount) {
  std::string key(kindName(kind));
  key.push_back(':');
  key.append(providerAccount);
  return key;
}

std::string SignInError::description() const {
  switch (kind) {
    case Kind::consentRequired: return "administrator consent required";
    case Kind::refused: return "refused: " + text;
    case Kind::accessMissing: return "access missing";
    case Kind::canceled: return "canceled";
    case Kind::notSetUp: return "no client id";
    case Kind::provider: return "provider error " + text;
    case Kind::stateMismatch: return "state mismatch";
    case Kind::noCode: return "no authorization code";
    case Kind::badResponse: return "unusable answer";
    case Kind::noRefreshToken: return "no refresh token";
    case Kind::store: return fmt::format("keyring error {}: {}", status, text);
    case Kind::keyringLocked: return fmt::format("keyring locked {}: {}", status, text);
    case Kind::transport: return "request failed: " + text;
    case Kind::microsoft: return "Microsoft sign-in: " + text;
  }
  return "sign-in error";
}

SignInError fromStore(const StoreError& error) {
  const auto kind = error.kind == StoreError::Kind::locked ? SignInError::Kind::keyringLocked : SignInError::Kind::store;
  return {kind, error.message, error.status};
}

std::string keyringReadText(const StoreError& error) {
  const std::string more = std::string(" \u201c") + kKeyringReadmeSection + "\u201d in Velmorant's README says more.";
  if (error.kind == StoreError::Kind::locked)
    return "Velmorant can't read this account's sign-in because your keyring is locked. Unlock it (your desktop "
           "asks for your password, or open Passwords and Keys), then try again." + more;
  return "Velmorant can't read this account's sign-in: no keyring answers in this session. Start your desktop's "
         "keyring (GNOME Keyring or KWallet, or another Secret Service), then try again; Velmorant finds it without "
         "a restart." + more;
}

SignInError fromTransport(const net::TransportError& error) {
  return {SignInError::Kind::transport, error.message, static_cast<int>(error.kind)};
}

std::expected<net::Response, net::TransportError> CurlOAuthHttp::postForm(const std::string& url,
                                                                           const net::FormFields& fields,
                                                                           net::Cancellation* cancellation) {
  return net::postForm(url, fields, settings_, cancellation);
}

std::expected<net::Response, net::TransportError> CurlOAuthHttp::getAuthorized(const std::string& url,
                                                                               const std::string& token) {
  return net::getAuthorized(url, token, settings_);
}

}  // namespace velmorant::signin

// The three provider kinds and what is known of each without an account: names, alias words,
// default capabilities, sign-in configuration and the texts about the access it asks for; and the
// building of an account's provider from the provider word stored with it.
//
// Client identifiers and service hosts are settings (`SignInSettings`); nothing secret is part of
// the code, and the addresses are data only: nothing here fetches them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmorant/core/ports.hpp"
#include "velmorant/core/provider.hpp"
#include "velmorant/core/provider_kind.hpp"
#include "velmorant/store/accounts/account_reads.hpp"

namespace velmorant {

// Sign-in through the application's own PKCE flow against the Microsoft identity platform.
struct MicrosoftSignIn {
  std::string client_id;
  std::string authority;
  std::vector<std::string> scopes;
  std::vector<std::string> token_scopes;
  std::vector<std::string> client_capabilities;
  friend bool operator==(const MicrosoftSignIn&, const MicrosoftSignIn&) = default;
};

// OAuth 2.0 authorisation code with PKCE in the system browser. `redirect_uri` is a loopback
// address whose "{port}" the sign-in fills with the port it listens on.
struct OAuthPkceSignIn {
  std::string client_id;
  std::string authorize_url;
  std::string token_url;
  std::vector<std::string> scopes;
  std::vector<std::string> required_scopes;
  std::string redirect_uri;
  std::string callback_scheme;
  std::string profile_url;
  std::string profile_address_field;
  std::vector<std::string> missing_scope_reasons;
  std::optional<std::string> revoke_url;
  friend bool operator==(const OAuthPkceSignIn&, const OAuthPkceSignIn&) = default;
};

using SignInConfig = std::variant<MicrosoftSignIn, OAuthPkceSignIn>;

struct AccessRemovalNote {
  std::string holder;
  std::string remove_yourself;
  friend bool operator==(const AccessRemovalNote&, const AccessRemovalNote&) = default;
};

struct SignInProvider {
  ProviderKind kind = ProviderKind::graph;
  std::string display_name;
  std::string data_use;
  friend bool operator==(const SignInProvider&, const SignInProvider&) = default;
};

// The settings of the sign-in configurations. Client ids are empty until the application's
// configuration gives them.
struct SignInSettings {
  std::string microsoft_client_id;
  std::string microsoft_authority_host = "login.microsoftonline.com";
  // The directory the Microsoft sign-in goes through: "common" (work, school and personal
  // accounts), "organizations", "consumers", or one directory's id or domain name for an
  // application registered for that directory only.
  std::string microsoft_tenant = "common";
  // Where the Microsoft sign-in and the admin-consent page send the browser back: localhost, which
  // the app registration's Redirect URI box takes for a desktop app (it refuses http on 127.0.0.1).
  std::string microsoft_redirect_uri = "http://localhost:{port}/oauth2redirect";
  std::string graph_resource = "https://graph.microsoft.com";
  std::string google_client_id;
  std::string google_authorize_host = "accounts.google.com";
  std::string google_token_host = "oauth2.googleapis.com";
  std::string google_scope_prefix = "https://www.googleapis.com/";
  std::string gmail_api_host = "gmail.googleapis.com";
  std::string google_redirect_uri = "http://127.0.0.1:{port}/oauth2redirect";
  std::string microsoft_account_site = "account.live.com/consent/Manage";
  std::string google_account_site = "myaccount.google.com/permissions";
  // A PEM file of certificate authorities trusted, in place of the system's store, by the
  // provider whose hosts these settings move away from the standard ones (a test's loopback
  // server); the standard hosts never use it. Empty: none.
  std::string override_ca_file;
  // Quota units per rolling 60 s the Gmail requests are paced by, taken only where gmail_api_host
  // is not the standard host (a service that is not Google's sets its own); 0: Google's quota.
  std::uint32_t google_quota_units_per_minute = 0;
  // The folder (absolute) where both providers keep the nameless files holding a draft's files
  // while they go out: the program's own cache folder, the user's alone. Empty: the system's
  // temporary folder.
  std::string spool_folder;
  // For tests only: how long a send's outcome may stay unknown before it is given up, taken only
  // while these settings move a provider's hosts (to a test's loopback service); 0: the engine's own.
  std::uint32_t test_unconfirmed_send_bound_ms = 0;
  friend bool operator==(const SignInSettings&, const SignInSettings&) = default;
};

namespace lib {

// Replaces the settings for this process; readers after it see the new values.
void configure_sign_in(SignInSettings settings);
// InvalidArgument naming the first setting that cannot be used: a client id holds characters
// other than letters, digits and "-._~"; a host is not "host" or "host:port" (a name, an IPv4
// address or a bracketed IPv6 address, a port from 1 to 65535); the Graph resource is not
// "https://" and such a host; the Microsoft tenant is not "common", "organizations", "consumers",
// a directory id (a GUID) or a domain name. The sign-in's own addresses are made only from these.
[[nodiscard]] Status check_sign_in_settings(const SignInSettings& settings);
// "common", "organizations", "consumers", a directory id (GUID) or a domain name.
[[nodiscard]] bool valid_microsoft_tenant(std::string_view tenant);
[[nodiscard]] SignInSettings sign_in_settings();

// "graph", "gmail", "fake".
[[nodiscard]] std::string_view kind_word(ProviderKind kind);
[[nodiscard]] std::optional<ProviderKind> kind_from_word(std::string_view word);

// "Microsoft", "Gmail", "Demo" for the kind words; any other text unchanged.
[[nodiscard]] std::string provider_name(std::string_view provider);
[[nodiscard]] AccountCapabilities default_capabilities(ProviderKind kind);
[[nodiscard]] std::optional<SignInConfig> sign_in_config(ProviderKind kind);
[[nodiscard]] bool has_oauth_sign_in(ProviderKind kind);
// The kinds with a sign-in, in registry order: Microsoft, then Gmail.
[[nodiscard]] std::vector<SignInProvider> sign_in_providers();
[[nodiscard]] std::optional<std::string> data_use_text(ProviderKind kind);
[[nodiscard]] std::optional<AccessRemovalNote> access_removal_note(ProviderKind kind);
[[nodiscard]] std::optional<std::string> access_denied_text(ProviderKind kind);
// "Google's sign-in service", "Microsoft's sign-in service" for the kind words; "The sign-in
// service" for any other.
[[nodiscard]] std::string sign_in_service_name(std::string_view provider);
// Where an organisation administrator approves the application: the tenant given, else the
// configured one when it names a directory, else "organizations"; the redirect is the registered
// one, without a port (the identity platform ignores a loopback redirect's port).
[[nodiscard]] std::optional<std::string> admin_consent_url(ProviderKind kind, std::optional<std::string_view> tenant);
// The required scopes of an OAuth sign-in; empty otherwise.
[[nodiscard]] std::vector<std::string> required_scopes(ProviderKind kind);
// The required scopes, in order, not among the granted ones (exact text).
[[nodiscard]] std::vector<std::string> missing_scopes(ProviderKind kind, const std::vector<std::string>& granted);
// "outlook", "microsoft", "gmail", "google".
[[nodiscard]] std::vector<std::string> provider_aliases();

// Builds the provider of an account of one network kind. The Gmail and Graph libraries sit above
// this one, so the program that links them installs their factories (core/providers does).
using ProviderFactory =
    std::function<Result<std::shared_ptr<Provider>>(const AccountRecord& account, const EnginePorts& ports)>;

// Installs the factory of `kind` ("gmail" or "graph"; the demo kind has its own rule), or with
// none removes it; providers built afterwards use it.
void set_provider_factory(ProviderKind kind, ProviderFactory factory);

// The account's provider: the demo mailbox registered under its address in this run for "fake";
// for "gmail" and "graph" a token provider port and the kind's installed factory are needed.
// NotConfigured "token_provider", "fake mailbox (not registered in this run)", "mail provider {}"
// (an unknown kind, or a network kind without a factory).
[[nodiscard]] Result<std::shared_ptr<Provider>> make_provider(const AccountRecord& account, const EnginePorts& ports);

}  // namespace lib
}  // namespace velmorant

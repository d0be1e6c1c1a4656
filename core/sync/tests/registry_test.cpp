#include "velmorant/sync/registry.hpp"

#include <gtest/gtest.h>

#include "support/fake_fixture.hpp"
#include "velmorant/sync/fake_provider.hpp"

namespace velmorant::lib {
namespace {

class SomeTokens final : public TokenProvider {
 public:
  Awaitable<std::expected<AccessToken, AuthError>> access_token(TokenRequest) override {
    co_return std::unexpected(AuthError{AuthError::Kind::NotSignedIn, {}, {}});
  }
};

TEST(Registry, NamesAndAliases) {
  EXPECT_EQ(provider_name("graph"), "Microsoft");
  EXPECT_EQ(provider_name("gmail"), "Gmail");
  EXPECT_EQ(provider_name("fake"), "Demo");
  EXPECT_EQ(provider_name("imap"), "imap");
  EXPECT_EQ(provider_name(""), "");
  EXPECT_EQ(provider_aliases(), (std::vector<std::string>{"outlook", "microsoft", "gmail", "google"}));
  EXPECT_EQ(static_cast<int>(ProviderKind::graph), 1);
  EXPECT_EQ(static_cast<int>(ProviderKind::gmail), 2);
  EXPECT_EQ(static_cast<int>(ProviderKind::fake), 3);
  for (const auto kind : {ProviderKind::graph, ProviderKind::gmail, ProviderKind::fake}) {
    EXPECT_EQ(kind_from_word(kind_word(kind)), kind);
  }
  EXPECT_EQ(kind_from_word("demo"), std::nullopt);
}

TEST(Registry, SignInProvidersListMicrosoftThenGmail) {
  const auto providers = sign_in_providers();
  ASSERT_EQ(providers.size(), 2U);
  EXPECT_EQ(providers[0].kind, ProviderKind::graph);
  EXPECT_EQ(providers[0].display_name, "Microsoft");
  EXPECT_EQ(providers[1].kind, ProviderKind::gmail);
  EXPECT_EQ(providers[1].display_name, "Gmail");
  EXPECT_EQ(providers[1].data_use,
            "Velmorant asks Google for permission to read, compose and send your mail and to manage its labels. Your "
            "mail is stored only on this device. It is never sent to Velmorant and never used to train AI.");
  EXPECT_EQ(data_use_text(ProviderKind::fake), std::nullopt);
}

TEST(Registry, TextsOfTheAccessAsked) {
  EXPECT_EQ(access_denied_text(ProviderKind::gmail),
            "Google didn't give Velmorant access to your mail. Sign in again and allow access to Gmail when Google "
            "asks.");
  EXPECT_EQ(access_denied_text(ProviderKind::graph), std::nullopt);
  EXPECT_EQ(access_denied_text(ProviderKind::fake), std::nullopt);
  const auto graph = access_removal_note(ProviderKind::graph);
  ASSERT_TRUE(graph.has_value());
  EXPECT_EQ(graph->holder, "Microsoft");
  EXPECT_EQ(graph->remove_yourself,
            "To remove Velmorant's access to this account yourself, open account.live.com/consent/Manage and remove "
            "Velmorant. For a work account, ask your organisation's administrator.");
  const auto gmail = access_removal_note(ProviderKind::gmail);
  ASSERT_TRUE(gmail.has_value());
  EXPECT_EQ(gmail->holder, "Google");
  EXPECT_EQ(gmail->remove_yourself,
            "To remove Velmorant's access to this account yourself, open myaccount.google.com/permissions, choose "
            "Velmorant and remove its access.");
  EXPECT_EQ(access_removal_note(ProviderKind::fake), std::nullopt);
}

TEST(Registry, SignInConfigurations) {
  SignInSettings settings;
  settings.google_client_id = "client-id.example";
  settings.microsoft_client_id = "ms-client";
  configure_sign_in(settings);
  const auto gmail = sign_in_config(ProviderKind::gmail);
  ASSERT_TRUE(gmail.has_value());
  const auto& pkce = std::get<OAuthPkceSignIn>(*gmail);
  EXPECT_EQ(pkce.client_id, "client-id.example");
  EXPECT_EQ(pkce.authorize_url, "https://accounts.google.com/o/oauth2/v2/auth");
  EXPECT_EQ(pkce.token_url, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(pkce.scopes, std::vector<std::string>{"https://www.googleapis.com/auth/gmail.modify"});
  EXPECT_EQ(pkce.required_scopes, pkce.scopes);
  EXPECT_TRUE(pkce.redirect_uri.starts_with("http://127.0.0.1:"));
  EXPECT_EQ(pkce.callback_scheme, "http");
  EXPECT_EQ(pkce.profile_url, "https://gmail.googleapis.com/gmail/v1/users/me/profile");
  EXPECT_EQ(pkce.profile_address_field, "emailAddress");
  EXPECT_EQ(pkce.missing_scope_reasons,
            (std::vector<std::string>{"insufficientPermissions", "ACCESS_TOKEN_SCOPE_INSUFFICIENT"}));
  EXPECT_EQ(pkce.revoke_url, "https://oauth2.googleapis.com/revoke");

  const auto graph = sign_in_config(ProviderKind::graph);
  ASSERT_TRUE(graph.has_value());
  const auto& ms = std::get<MicrosoftSignIn>(*graph);
  EXPECT_EQ(ms.authority, "https://login.microsoftonline.com/common");
  EXPECT_EQ(ms.scopes.size(), 8U);
  EXPECT_EQ(ms.token_scopes.size(), 5U);
  EXPECT_EQ(ms.client_capabilities, std::vector<std::string>{"CP1"});
  EXPECT_EQ(sign_in_config(ProviderKind::fake), std::nullopt);
  EXPECT_TRUE(has_oauth_sign_in(ProviderKind::gmail));
  EXPECT_FALSE(has_oauth_sign_in(ProviderKind::graph));
  EXPECT_FALSE(has_oauth_sign_in(ProviderKind::fake));

  // What Entra's admin-consent endpoint takes: a directory (or "organizations"), the client id,
  // the .default scope of the resource, and a redirect address as registered, with no "{port}"
  // placeholder (an absolute address: Entra refuses anything else with AADSTS90102).
  EXPECT_EQ(admin_consent_url(ProviderKind::graph, std::nullopt),
            "https://login.microsoftonline.com/organizations/v2.0/adminconsent?client_id=ms-client&scope=https%3A%2F%2F"
            "graph.microsoft.com%2F.default&redirect_uri=http%3A%2F%2Flocalhost%2Foauth2redirect");
  // A tenant cannot change the address's path or query.
  const auto odd = admin_consent_url(ProviderKind::graph, "a/b?c");
  ASSERT_TRUE(odd.has_value());
  EXPECT_TRUE(odd->starts_with("https://login.microsoftonline.com/a%2Fb%3Fc/v2.0/adminconsent?"));
  EXPECT_EQ(admin_consent_url(ProviderKind::gmail, std::nullopt), std::nullopt);
  EXPECT_EQ(admin_consent_url(ProviderKind::fake, "t"), std::nullopt);
  configure_sign_in(SignInSettings{});
}

// The configured tenant is the directory of the authorize and token addresses; the consent link
// names it when it is one directory, and "organizations" for the kinds of account.
TEST(Registry, TheTenantShapesTheSignInAndConsentAddresses) {
  struct Case {
    const char* tenant;
    const char* authority;
    const char* consent_directory;
  };
  const Case cases[] = {
      {"common", "https://login.microsoftonline.com/common", "organizations"},
      {"organizations", "https://login.microsoftonline.com/organizations", "organizations"},
      {"consumers", "https://login.microsoftonline.com/consumers", "organizations"},
      {"contoso.onmicrosoft.com", "https://login.microsoftonline.com/contoso.onmicrosoft.com", "contoso.onmicrosoft.com"},
      {"9188040d-6c67-4c5b-b112-36a304b66dad", "https://login.microsoftonline.com/9188040d-6c67-4c5b-b112-36a304b66dad",
       "9188040d-6c67-4c5b-b112-36a304b66dad"},
  };
  for (const auto& c : cases) {
    SignInSettings s;
    s.microsoft_client_id = "ms-client";
    s.microsoft_tenant = c.tenant;
    ASSERT_TRUE(check_sign_in_settings(s).has_value()) << c.tenant;
    configure_sign_in(s);
    const auto graph = sign_in_config(ProviderKind::graph);
    ASSERT_TRUE(graph.has_value());
    EXPECT_EQ(std::get<MicrosoftSignIn>(*graph).authority, c.authority) << c.tenant;
    EXPECT_EQ(admin_consent_url(ProviderKind::graph, std::nullopt),
              std::string("https://login.microsoftonline.com/") + c.consent_directory +
                  "/v2.0/adminconsent?client_id=ms-client&scope=https%3A%2F%2Fgraph.microsoft.com%2F.default"
                  "&redirect_uri=http%3A%2F%2Flocalhost%2Foauth2redirect")
        << c.tenant;
  }
  configure_sign_in(SignInSettings{});
}

TEST(Registry, SignInSettingsChecks) {
  EXPECT_TRUE(check_sign_in_settings(SignInSettings{}).has_value());
  struct Case {
    const char* name;
    void (*change)(SignInSettings&);
    const char* refused;  // nullptr: accepted
  };
  const Case cases[] = {
      {"google id", [](SignInSettings& s) { s.google_client_id = "123-abc.apps.googleusercontent.com"; }, nullptr},
      {"microsoft id", [](SignInSettings& s) { s.microsoft_client_id = "0a1b2c3d-0000-4e5f-8a9b-0123456789ab"; },
       nullptr},
      {"loopback with port", [](SignInSettings& s) { s.gmail_api_host = "127.0.0.1:8443"; }, nullptr},
      {"bracketed v6", [](SignInSettings& s) { s.google_token_host = "[::1]:9000"; }, nullptr},
      {"graph on loopback", [](SignInSettings& s) { s.graph_resource = "https://localhost:8444"; }, nullptr},
      {"id with a space", [](SignInSettings& s) { s.google_client_id = "a b"; }, "google_client_id"},
      {"id with an ampersand", [](SignInSettings& s) { s.microsoft_client_id = "a&scope=x"; }, "microsoft_client_id"},
      {"host with a path", [](SignInSettings& s) { s.gmail_api_host = "evil.example/x"; }, "gmail_api_host"},
      {"host with user info", [](SignInSettings& s) { s.google_token_host = "a@evil.example"; }, "google_token_host"},
      {"host as an address", [](SignInSettings& s) { s.google_authorize_host = "https://a.example"; },
       "google_authorize_host"},
      {"empty host", [](SignInSettings& s) { s.microsoft_authority_host.clear(); }, "microsoft_authority_host"},
      {"port zero", [](SignInSettings& s) { s.gmail_api_host = "a.example:0"; }, "gmail_api_host"},
      {"port too large", [](SignInSettings& s) { s.gmail_api_host = "a.example:65536"; }, "gmail_api_host"},
      {"plain http graph", [](SignInSettings& s) { s.graph_resource = "http://127.0.0.1:8444"; }, "graph_resource"},
      {"graph with a path", [](SignInSettings& s) { s.graph_resource = "https://a.example/v1.0"; }, "graph_resource"},
      {"scope prefix over http", [](SignInSettings& s) { s.google_scope_prefix = "http://www.googleapis.com/"; },
       "google_scope_prefix"},
      {"override authority file", [](SignInSettings& s) { s.override_ca_file = "/tmp/run/ca.pem"; }, nullptr},
      {"relative authority file", [](SignInSettings& s) { s.override_ca_file = "ca.pem"; }, "override_ca_file"},
      {"spool folder", [](SignInSettings& s) { s.spool_folder = "/home/a/.cache/velmorant"; }, nullptr},
      {"relative spool folder", [](SignInSettings& s) { s.spool_folder = ".cache/velmorant"; }, "spool_folder"},
      {"tenant by domain", [](SignInSettings& s) { s.microsoft_tenant = "contoso.onmicrosoft.com"; }, nullptr},
      {"tenant by id", [](SignInSettings& s) { s.microsoft_tenant = "9188040D-6C67-4C5B-B112-36A304B66DAD"; }, nullptr},
      {"tenant with a slash", [](SignInSettings& s) { s.microsoft_tenant = "common/../x"; }, "microsoft_tenant"},
      {"tenant with a query", [](SignInSettings& s) { s.microsoft_tenant = "contoso.com?x=1"; }, "microsoft_tenant"},
      {"tenant of one label", [](SignInSettings& s) { s.microsoft_tenant = "contoso"; }, "microsoft_tenant"},
      {"tenant of dots", [](SignInSettings& s) { s.microsoft_tenant = ".."; }, "microsoft_tenant"},
      {"empty tenant", [](SignInSettings& s) { s.microsoft_tenant.clear(); }, "microsoft_tenant"},
      {"tenant with an encoded slash", [](SignInSettings& s) { s.microsoft_tenant = "a%2Fb.com"; }, "microsoft_tenant"},
  };
  for (const auto& c : cases) {
    SignInSettings s;
    c.change(s);
    const auto checked = check_sign_in_settings(s);
    if (!c.refused) {
      EXPECT_TRUE(checked.has_value()) << c.name;
    } else {
      ASSERT_FALSE(checked.has_value()) << c.name;
      EXPECT_EQ(checked.error(), CoreError::invalid_argument(std::string("sign-in setting ") + c.refused)) << c.name;
    }
  }
}

TEST(Registry, RequiredAndMissingScopes) {
  EXPECT_TRUE(required_scopes(ProviderKind::graph).empty());
  EXPECT_TRUE(missing_scopes(ProviderKind::graph, {}).empty());
  EXPECT_TRUE(required_scopes(ProviderKind::fake).empty());
  const std::string modify = "https://www.googleapis.com/auth/gmail.modify";
  EXPECT_EQ(required_scopes(ProviderKind::gmail), std::vector<std::string>{modify});
  EXPECT_TRUE(missing_scopes(ProviderKind::gmail, {"openid", modify}).empty());
  EXPECT_EQ(missing_scopes(ProviderKind::gmail, {"https://www.googleapis.com/auth/GMAIL.MODIFY"}),
            std::vector<std::string>{modify});
}

TEST(Registry, DefaultCapabilities) {
  const auto graph = default_capabilities(ProviderKind::graph);
  EXPECT_EQ(graph.membership, Membership::Exclusive);
  EXPECT_TRUE(graph.server_deferred_send);
  EXPECT_TRUE(graph.focused_signal);
  EXPECT_EQ(graph.thread_hint, ThreadHint::HintOnly);
  EXPECT_EQ(graph.label_catalog, LabelCatalog::MessagesOnly);
  EXPECT_TRUE(graph.create_folders);
  const auto gmail = default_capabilities(ProviderKind::gmail);
  EXPECT_EQ(gmail.membership, Membership::Multi);
  EXPECT_EQ(gmail.change_feed, ChangeFeed::PerAccount);
  EXPECT_EQ(gmail.thread_hint, ThreadHint::Reliable);
  EXPECT_EQ(gmail.label_catalog, LabelCatalog::Full);
  EXPECT_FALSE(gmail.create_folders);
  EXPECT_EQ(default_capabilities(ProviderKind::fake), AccountCapabilities{});
}

TEST(Registry, MakeProvider) {
  AccountRecord account;
  EnginePorts ports;
  const auto fails_with = [&](const std::string& provider, const std::string& feature) {
    account.provider = provider;
    const auto made = make_provider(account, ports);
    ASSERT_FALSE(made.has_value()) << provider;
    EXPECT_EQ(made.error(), CoreError::not_configured(feature)) << provider;
  };
  account.email = "nobody-registered@studio.example";
  fails_with("outlook", "mail provider outlook");
  fails_with("", "mail provider ");
  fails_with("fake", "fake mailbox (not registered in this run)");
  fails_with("gmail", "token_provider");
  fails_with("graph", "token_provider");
  ports.token_provider = std::make_shared<SomeTokens>();
  fails_with("gmail", "mail provider gmail");
  fails_with("graph", "mail provider graph");

  auto mailbox = fake::empty_mailbox(std::make_shared<fake::testing::FixedClock>(1000));
  fake::register_mailbox("demo-7@studio.example", mailbox);
  account.provider = "fake";
  account.email = "demo-7@studio.example";
  auto made = make_provider(account, ports);
  ASSERT_TRUE(made.has_value());
  auto* demo = dynamic_cast<fake::FakeProvider*>(made->get());
  ASSERT_NE(demo, nullptr);
  EXPECT_EQ(demo->mailbox(), mailbox);
  // Registering again replaces the mailbox; a provider built later gets the new one.
  auto replacement = fake::empty_mailbox(std::make_shared<fake::testing::FixedClock>(1000));
  fake::register_mailbox("demo-7@studio.example", replacement);
  auto again = make_provider(account, ports);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(dynamic_cast<fake::FakeProvider*>(again->get())->mailbox(), replacement);
}

}  // namespace
}  // namespace velmorant::lib

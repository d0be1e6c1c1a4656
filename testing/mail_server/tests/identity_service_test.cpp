// The test server's identity side answers as Google's and Microsoft's services do on the points
// the sign-in depends on: the Desktop client's secret, single-tenant applications, consent only an
// administrator can give, the admin-consent endpoint, a login name that is not the mailbox's
// address, and a Gmail project without the API.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <memory>
#include <optional>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "identity_service.hpp"
#include "mail_service.hpp"
#include "velmorant/sanitize/base64.hpp"

namespace velmorant::testing {
namespace {

using nlohmann::json;

constexpr const char* kVerifier = "identity-test-verifier-0123456789-abcdefghijklmn";
// Google's Desktop client takes the loopback address; the Microsoft application is registered
// with http://localhost/oauth2redirect, which any port matches.
constexpr const char* kGoogleRedirect = "http://127.0.0.1:4711/oauth2redirect";
constexpr const char* kRedirect = "http://localhost:4711/oauth2redirect";
constexpr const char* kGoogleScope = "https://www.googleapis.com/auth/gmail.modify";
constexpr const char* kGraphScope = "offline_access Mail.ReadWrite";

std::string challenge() {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  const std::string verifier = kVerifier;
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64::encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest),
                        base64::Alphabet::url_safe, false);
}

std::string decoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// The value of `name` in the query of `location`, decoded; empty when absent.
std::string param(const std::string& location, const std::string& name) {
  const auto q = location.find('?');
  if (q == std::string::npos) return {};
  std::size_t at = q + 1;
  while (at < location.size()) {
    const auto end = location.find('&', at);
    const std::string item = location.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (item.starts_with(name + "=")) return decoded(item.substr(name.size() + 1));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return {};
}

class Identity {
 public:
  Identity(IdentityService::Flavour flavour, IdentityOptions options)
      : service_(flavour, "test-client", flavour == IdentityService::Flavour::google ? kGoogleScope : "Mail.ReadWrite",
                 std::move(options), "morgan@contoso.example"),
        redirect_(flavour == IdentityService::Flavour::google ? kGoogleRedirect : kRedirect),
        client_(service_.base()) {
    client_.set_ca_cert_path(service_.ca_file().c_str());
    client_.enable_server_certificate_verification(true);
  }

  // The authorize request's answer (a redirect, or the page the service shows).
  httplib::Result authorize(const std::string& path, const std::string& client_id = "test-client",
                            std::optional<std::string> redirect = std::nullopt) {
    const bool google = path.starts_with("/o/");
    return client_.Get(path + "?client_id=" + percent_encode(client_id) +
                       "&redirect_uri=" + percent_encode(redirect.value_or(redirect_)) +
                       "&response_type=code&code_challenge_method=S256&code_challenge=" + challenge() +
                       "&scope=" + percent_encode(google ? kGoogleScope : kGraphScope) + "&state=s1");
  }
  // The code exchange after a successful authorize, with `extra` fields.
  httplib::Result exchange(const std::string& authorize_path, const std::string& token_path,
                           httplib::Params extra = {}) {
    const auto redirect = authorize(authorize_path);
    EXPECT_TRUE(redirect && redirect->status == 302);
    httplib::Params form{{"grant_type", "authorization_code"},
                         {"code", redirect ? param(redirect->get_header_value("Location"), "code") : std::string()},
                         {"redirect_uri", redirect_},
                         {"client_id", "test-client"},
                         {"code_verifier", kVerifier}};
    for (auto& [k, v] : extra) form.emplace(k, v);
    return client_.Post(token_path, form);
  }
  httplib::Client& client() { return client_; }
  IdentityService& service() { return service_; }

 private:
  IdentityService service_;
  std::string redirect_;
  httplib::Client client_;
};

// https://developers.google.com/identity/protocols/oauth2/native-app: a Desktop client's token
// requests need its secret.
TEST(IdentityService, AGoogleDesktopClientNeedsItsSecretInEveryTokenRequest) {
  Identity google(IdentityService::Flavour::google, IdentityOptions{});
  const std::string secret = IdentityOptions{}.client_secret;
  struct Case {
    const char* name;
    httplib::Params extra;
    int status;
    const char* error;
    const char* description;
  };
  const Case cases[] = {
      {"no secret", {}, 400, "invalid_request", "client_secret is missing."},
      {"a wrong secret", {{"client_secret", "GOCSPX-wrong"}}, 401, "invalid_client", "Unauthorized"},
      {"the secret", {{"client_secret", secret}}, 200, nullptr, nullptr},
  };
  std::string refresh;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = google.exchange("/o/oauth2/v2/auth", "/token", c.extra);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    const json body = json::parse(answer->body);
    if (c.error) {
      EXPECT_EQ(body.at("error"), c.error);
      EXPECT_EQ(body.at("error_description"), c.description);
    } else {
      refresh = body.at("refresh_token").get<std::string>();
    }
  }
  // Every refresh as well.
  const auto without = google.client().Post(
      "/token", httplib::Params{{"grant_type", "refresh_token"}, {"refresh_token", refresh}, {"client_id", "test-client"}});
  ASSERT_TRUE(without);
  EXPECT_EQ(without->status, 400);
  EXPECT_EQ(json::parse(without->body).at("error_description"), "client_secret is missing.");
  const auto with = google.client().Post("/token", httplib::Params{{"grant_type", "refresh_token"},
                                                                   {"refresh_token", refresh},
                                                                   {"client_id", "test-client"},
                                                                   {"client_secret", secret}});
  ASSERT_TRUE(with);
  EXPECT_EQ(with->status, 200);
  // An unknown client id never reaches the redirect: Google shows its error page.
  const auto unknown = google.authorize("/o/oauth2/v2/auth", "wrong-client");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 401);
  EXPECT_EQ(json::parse(unknown->body).at("error"), "invalid_client");
}

// https://learn.microsoft.com/en-us/entra/identity-platform/reference-error-codes (AADSTS50194)
// and https://learn.microsoft.com/en-us/entra/identity-platform/v2-oauth2-auth-code-flow (the
// error response): a single-tenant application through /common or /organizations is refused on
// the redirect and at the token endpoint, in Entra's error form; through its directory it works.
TEST(IdentityService, ASingleTenantApplicationIsRefusedOnTheSharedAddresses) {
  IdentityOptions options;
  options.single_tenant = true;
  Identity microsoft(IdentityService::Flavour::microsoft, options);
  for (const std::string tenant : {"common", "organizations"}) {
    SCOPED_TRACE(tenant);
    const auto back = microsoft.authorize("/" + tenant + "/oauth2/v2.0/authorize");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->status, 302);
    const std::string location = back->get_header_value("Location");
    EXPECT_TRUE(location.starts_with(kRedirect)) << location;
    EXPECT_EQ(param(location, "error"), "invalid_request");
    EXPECT_TRUE(param(location, "error_description").starts_with("AADSTS50194: ")) << location;
    EXPECT_EQ(param(location, "state"), "s1");
    const auto token = microsoft.client().Post("/" + tenant + "/oauth2/v2.0/token",
                                               httplib::Params{{"grant_type", "refresh_token"},
                                                               {"refresh_token", "x"},
                                                               {"client_id", "test-client"}});
    ASSERT_TRUE(token);
    EXPECT_EQ(token->status, 400);
    const json body = json::parse(token->body);
    EXPECT_EQ(body.at("error_codes"), json::array({50194}));
    for (const char* member : {"error", "error_description", "timestamp", "trace_id", "correlation_id", "error_uri"})
      EXPECT_TRUE(body.contains(member)) << member;
  }
  for (const std::string tenant : {std::string(kTestTenantId), std::string(kTestTenantDomain)}) {
    const auto answer = microsoft.exchange("/" + tenant + "/oauth2/v2.0/authorize", "/" + tenant + "/oauth2/v2.0/token");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << tenant << answer->body;
  }
  // Another directory does not hold the application.
  const auto elsewhere = microsoft.authorize("/fabrikam.example/oauth2/v2.0/authorize");
  ASSERT_TRUE(elsewhere);
  EXPECT_TRUE(param(elsewhere->get_header_value("Location"), "error_description").starts_with("AADSTS700016: "));
}

// The client rotated after the sign-in, its grants kept: Google's Desktop client with a new secret
// refuses the old one with 401 invalid_client "Unauthorized"
// (https://developers.google.com/identity/protocols/oauth2/native-app, the token endpoint's
// errors; RFC 6749 5.2), and a Microsoft registration that no longer allows public client flows
// wants a credential (https://learn.microsoft.com/en-us/entra/identity-platform/reference-error-codes,
// AADSTS7000218).
TEST(IdentityService, ARotatedClientRefusesTheRefreshItTookBefore) {
  struct Case {
    IdentityService::Flavour flavour;
    std::string authorize;
    std::string token;
    httplib::Params credential;
    const char* error;
    int aadsts;  // 0: Google
  };
  const Case cases[] = {
      {IdentityService::Flavour::google, "/o/oauth2/v2/auth", "/token", {{"client_secret", IdentityOptions{}.client_secret}},
       "invalid_client", 0},
      {IdentityService::Flavour::microsoft, "/common/oauth2/v2.0/authorize", "/common/oauth2/v2.0/token",
       {{"scope", "offline_access Mail.ReadWrite"}}, "invalid_client", 7000218},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    Identity identity(c.flavour, IdentityOptions{});
    const auto signedIn = identity.exchange(c.authorize, c.token, c.credential);
    ASSERT_TRUE(signedIn);
    ASSERT_EQ(signedIn->status, 200) << signedIn->body;
    const std::string refresh = json::parse(signedIn->body).at("refresh_token").get<std::string>();
    identity.service().rotate_client();
    httplib::Params form{{"grant_type", "refresh_token"}, {"refresh_token", refresh}, {"client_id", "test-client"}};
    for (const auto& [k, v] : c.credential) form.emplace(k, v);
    const auto refused = identity.client().Post(c.token, form);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    const json body = json::parse(refused->body);
    EXPECT_EQ(body.at("error"), c.error);
    if (c.aadsts != 0) {
      EXPECT_EQ(body.at("error_codes"), json::array({c.aadsts}));
    } else {
      EXPECT_EQ(body.at("error_description"), "Unauthorized");
    }
  }
}

// How the token address can be made to answer: a sign-in made with another client is refused at
// its refresh 401 unauthorized_client "Unauthorized" by Google (a refresh token is linked to its
// client: github.com/googleapis/google-api-dotnet-client/issues/2802); a busy service answers 503
// (Entra: temporarily_unavailable, learn.microsoft.com/en-us/entra/identity-platform/v2-oauth2-auth-code-flow);
// back to normal, the grant still works.
TEST(IdentityService, TheTokenAddressAnswersAsItIsTold) {
  Identity identity(IdentityService::Flavour::google, IdentityOptions{});
  const httplib::Params secret{{"client_secret", IdentityOptions{}.client_secret}};
  const auto signedIn = identity.exchange("/o/oauth2/v2/auth", "/token", secret);
  ASSERT_TRUE(signedIn);
  ASSERT_EQ(signedIn->status, 200) << signedIn->body;
  const std::string refresh = json::parse(signedIn->body).at("refresh_token").get<std::string>();
  httplib::Params form{{"grant_type", "refresh_token"}, {"refresh_token", refresh}, {"client_id", "test-client"}};
  form.emplace("client_secret", IdentityOptions{}.client_secret);
  ASSERT_TRUE(identity.service().set_token_answer("reclient"));
  const auto other = identity.client().Post("/token", form);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 401);
  EXPECT_EQ(json::parse(other->body), (json{{"error", "unauthorized_client"}, {"error_description", "Unauthorized"}}));
  ASSERT_TRUE(identity.service().set_token_answer("busy"));
  const auto busy = identity.client().Post("/token", form);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  EXPECT_FALSE(identity.service().set_token_answer("slow"));
  ASSERT_TRUE(identity.service().set_token_answer("normal"));
  const auto again = identity.client().Post("/token", form);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200) << again->body;
  EXPECT_EQ(identity.service().refreshes(), 3);
  Identity microsoft(IdentityService::Flavour::microsoft, IdentityOptions{});
  EXPECT_FALSE(microsoft.service().set_token_answer("reclient"));
}

// A 429 with its Retry-After (https://www.rfc-editor.org/rfc/rfc6585#section-4; Entra's
// https://learn.microsoft.com/en-us/entra/msal/dotnet/advanced/client-and-server-throttling), for
// the code exchange and the refresh alike or for the refresh alone; and Microsoft's refresh that
// asks for consent again (AADSTS65001, consent_required,
// https://learn.microsoft.com/en-us/entra/identity-platform/reference-error-codes) until a sign-in
// gives it.
TEST(IdentityService, TheTokenAddressThrottlesAndAsksForConsentAgain) {
  struct Case {
    IdentityService::Flavour flavour;
    const char* authorize;
    const char* token;
    httplib::Params credential;
  };
  const Case cases[] = {
      {IdentityService::Flavour::google, "/o/oauth2/v2/auth", "/token", {{"client_secret", IdentityOptions{}.client_secret}}},
      {IdentityService::Flavour::microsoft, "/common/oauth2/v2.0/authorize", "/common/oauth2/v2.0/token", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    Identity identity(c.flavour, IdentityOptions{});
    const bool microsoft = c.flavour == IdentityService::Flavour::microsoft;
    ASSERT_TRUE(identity.service().set_token_answer("throttle 120 refresh"));
    // The exchange is not held; the refresh is.
    const auto signedIn = identity.exchange(c.authorize, c.token, c.credential);
    ASSERT_TRUE(signedIn);
    ASSERT_EQ(signedIn->status, 200) << signedIn->body;
    const std::string refresh = json::parse(signedIn->body).at("refresh_token").get<std::string>();
    httplib::Params form{{"grant_type", "refresh_token"}, {"refresh_token", refresh}, {"client_id", "test-client"}};
    if (microsoft) form.emplace("scope", "offline_access Mail.ReadWrite");
    for (const auto& [k, v] : c.credential) form.emplace(k, v);
    const auto held = identity.client().Post(c.token, form);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->status, 429);
    EXPECT_EQ(held->get_header_value("Retry-After"), "120");
    ASSERT_TRUE(identity.service().set_token_answer("throttle"));
    const auto exchange = identity.exchange(c.authorize, c.token, c.credential);
    ASSERT_TRUE(exchange);
    EXPECT_EQ(exchange->status, 429);
    EXPECT_FALSE(exchange->has_header("Retry-After"));
    EXPECT_FALSE(identity.service().set_token_answer("throttle soon"));
    EXPECT_EQ(identity.service().set_token_answer("consent"), microsoft);
    if (!microsoft) continue;
    const auto again = identity.client().Post(c.token, form);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 400);
    const json body = json::parse(again->body);
    EXPECT_EQ(body.at("error"), "invalid_grant");
    EXPECT_EQ(body.at("error_codes"), json::array({65001}));
    EXPECT_EQ(body.at("suberror"), "consent_required");
    // A sign-in gives the consent: refreshes work again.
    const auto consented = identity.exchange(c.authorize, c.token, c.credential);
    ASSERT_TRUE(consented);
    ASSERT_EQ(consented->status, 200) << consented->body;
    httplib::Params next{{"grant_type", "refresh_token"},
                         {"refresh_token", json::parse(consented->body).at("refresh_token").get<std::string>()},
                         {"client_id", "test-client"},
                         {"scope", "offline_access Mail.ReadWrite"}};
    const auto works = identity.client().Post(c.token, next);
    ASSERT_TRUE(works);
    EXPECT_EQ(works->status, 200) << works->body;
  }
}

// A user who answers No on the consent page is sent back with error=access_denied and the
// request's state (Google: https://developers.google.com/identity/protocols/oauth2/native-app,
// "Handle the OAuth 2.0 server response"; Entra: AADSTS65004, ConsentDeclined,
// https://learn.microsoft.com/en-us/entra/identity-platform/reference-error-codes).
TEST(IdentityService, AUserWhoDeclinesIsSentBackWithAccessDenied) {
  IdentityOptions options;
  options.declines = true;
  for (const auto flavour : {IdentityService::Flavour::google, IdentityService::Flavour::microsoft}) {
    const bool google = flavour == IdentityService::Flavour::google;
    Identity identity(flavour, options);
    const auto declined = identity.authorize(google ? "/o/oauth2/v2/auth" : "/common/oauth2/v2.0/authorize");
    ASSERT_TRUE(declined);
    ASSERT_EQ(declined->status, 302);
    const std::string location = declined->get_header_value("Location");
    EXPECT_EQ(param(location, "error"), "access_denied") << location;
    EXPECT_EQ(param(location, "state"), "s1");
    EXPECT_EQ(param(location, "code"), "");
    EXPECT_EQ(param(location, "error_description").starts_with("AADSTS65004"), !google) << location;
  }
}

// An application that requires assignment refuses a user not assigned to it through the redirect
// with access_denied AADSTS50105
// (https://learn.microsoft.com/en-us/entra/identity-platform/reference-error-codes), its
// description form-encoded with "+" for each space as Entra writes it
// (https://learn.microsoft.com/en-us/entra/identity-platform/v2-oauth2-auth-code-flow, "Error response").
TEST(IdentityService, AnUnassignedUserIsRefusedThroughTheRedirectInEntrasEncoding) {
  IdentityOptions options;
  options.unassigned = true;
  Identity identity(IdentityService::Flavour::microsoft, options);
  const auto refused = identity.authorize("/common/oauth2/v2.0/authorize");
  ASSERT_TRUE(refused);
  ASSERT_EQ(refused->status, 302);
  // This client hands out header values with their percent escapes decoded, and a "+" as it came.
  const std::string location = refused->get_header_value("Location");
  EXPECT_NE(location.find("?error=access_denied&error_description=AADSTS50105:+Your+administrator+has+"),
            std::string::npos)
      << location;
  EXPECT_EQ(location.find(' '), std::string::npos) << location;
  EXPECT_TRUE(param(location, "error_description").starts_with("AADSTS50105: Your administrator has configured"));
  EXPECT_EQ(param(location, "state"), "s1");
  EXPECT_EQ(param(location, "code"), "");
}

// https://learn.microsoft.com/en-us/entra/identity-platform/reply-url: the application's one
// registered redirect, http://localhost/oauth2redirect as the portal's Redirect URI box takes it,
// matches whatever its port ("Localhost exceptions"); http on 127.0.0.1 (which that box does not
// take), the IPv6 loopback (not supported), another path or scheme are not registered, and the
// sign-in stops at Entra's page with AADSTS50011, sending nothing to the address.
TEST(IdentityService, MicrosoftTakesOnlyTheRegisteredRedirectWhateverItsPort) {
  Identity microsoft(IdentityService::Flavour::microsoft, IdentityOptions{});
  struct Case {
    const char* redirect;
    bool registered;
  };
  const Case cases[] = {
      {"http://localhost:4711/oauth2redirect", true},  {"http://localhost:53120/oauth2redirect", true},
      {"http://127.0.0.1:4711/oauth2redirect", false}, {"http://[::1]:4711/oauth2redirect", false},
      {"http://localhost:4711/other", false},          {"https://localhost:4711/oauth2redirect", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.redirect);
    const auto answer = microsoft.authorize("/common/oauth2/v2.0/authorize", "test-client", std::string(c.redirect));
    ASSERT_TRUE(answer);
    if (c.registered) {
      ASSERT_EQ(answer->status, 302);
      EXPECT_TRUE(answer->get_header_value("Location").starts_with(c.redirect));
      EXPECT_FALSE(param(answer->get_header_value("Location"), "code").empty());
    } else {
      EXPECT_EQ(answer->status, 400);
      EXPECT_FALSE(answer->has_header("Location"));
      EXPECT_EQ(json::parse(answer->body).at("error_codes"), json::array({50011}));
    }
  }
}

// https://learn.microsoft.com/en-us/entra/identity-platform/v2-admin-consent: the sign-in stops
// until an administrator approved the application; the approval link names a directory (or
// "organizations"), the client and a registered redirect, compared without its loopback port.
TEST(IdentityService, ConsentAnAdministratorMustGiveAndTheApprovalEndpoint) {
  IdentityOptions options;
  options.admin_consent = true;
  Identity microsoft(IdentityService::Flavour::microsoft, options);
  const auto refused = microsoft.authorize("/common/oauth2/v2.0/authorize");
  ASSERT_TRUE(refused);
  EXPECT_EQ(param(refused->get_header_value("Location"), "error"), "consent_required");
  EXPECT_TRUE(param(refused->get_header_value("Location"), "error_description").starts_with("AADSTS65001: "));

  const auto consent = [&](const std::string& tenant, const std::string& redirect) {
    return microsoft.client().Get("/" + tenant + "/v2.0/adminconsent?client_id=test-client&scope=" +
                                  percent_encode("https://graph.microsoft.com/.default") +
                                  "&redirect_uri=" + percent_encode(redirect));
  };
  struct Case {
    const char* name;
    std::string tenant;
    std::string redirect;
    int aadsts;  // 0: approved
  };
  const Case cases[] = {
      {"a placeholder in the redirect", "organizations", "http://localhost:{port}/oauth2redirect", 90102},
      {"a redirect not registered", "organizations", "http://localhost/elsewhere", 50011},
      {"http on 127.0.0.1, which the portal's box does not take", "organizations", "http://127.0.0.1/oauth2redirect",
       50011},
      {"the shared address", "common", "http://localhost/oauth2redirect", 90099},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = consent(c.tenant, c.redirect);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(json::parse(answer->body).at("error_codes"), json::array({c.aadsts}));
    EXPECT_FALSE(microsoft.service().admin_consented());
  }
  // Any port of the registered localhost redirect matches it.
  const auto approved = consent("organizations", "http://localhost:8400/oauth2redirect");
  ASSERT_TRUE(approved);
  ASSERT_EQ(approved->status, 302);
  const std::string location = approved->get_header_value("Location");
  EXPECT_EQ(param(location, "admin_consent"), "True");
  EXPECT_EQ(param(location, "tenant"), kTestTenantId);
  EXPECT_TRUE(microsoft.service().admin_consented());
  const auto answer = microsoft.exchange("/common/oauth2/v2.0/authorize", "/common/oauth2/v2.0/token");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

// The ID token names the login name; Graph's /me, the mailbox's address.
TEST(IdentityService, TheLoginNameIsNotTheMailboxsAddress) {
  IdentityOptions options;
  options.login_name = "m.example@contoso.onmicrosoft.example";
  Identity microsoft(IdentityService::Flavour::microsoft, options);
  const auto answer = microsoft.exchange("/common/oauth2/v2.0/authorize", "/common/oauth2/v2.0/token");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200);
  const std::string id_token = json::parse(answer->body).at("id_token").get<std::string>();
  const auto first = id_token.find('.');
  const std::string payload = id_token.substr(first + 1, id_token.find('.', first + 1) - first - 1);
  const auto decoded_payload = base64::decode(payload, base64::DecodeRules{base64::Alphabet::url_safe});
  ASSERT_TRUE(decoded_payload.has_value());
  const auto claims = json::parse(*decoded_payload);
  EXPECT_EQ(claims.at("preferred_username"), options.login_name);
  EXPECT_EQ(claims.at("tid"), kTestTenantId);
  EXPECT_FALSE(claims.at("oid").get<std::string>().empty());
  // A public client: a secret it never issued is refused.
  const auto secret = microsoft.exchange("/common/oauth2/v2.0/authorize", "/common/oauth2/v2.0/token",
                                         {{"client_secret", "x"}});
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->status, 401);
}

// https://developers.google.com/gmail/api/guides/handle-errors: the profile of a project without
// the Gmail API, and of an account without Gmail, as Google answers them.
TEST(IdentityService, GmailRefusesTheProfileWhereTheApiOrTheMailIsMissing) {
  const auto [off, offBody] = gmail_profile_refusal("disabled");
  EXPECT_EQ(off, 403);
  const json disabled = json::parse(offBody);
  EXPECT_EQ(disabled["error"]["errors"][0]["reason"], "accessNotConfigured");
  EXPECT_EQ(disabled["error"]["status"], "PERMISSION_DENIED");
  EXPECT_EQ(disabled["error"]["details"][0]["reason"], "SERVICE_DISABLED");
  const auto [none, noneBody] = gmail_profile_refusal("no_gmail");
  EXPECT_EQ(none, 400);
  EXPECT_EQ(json::parse(noneBody)["error"]["errors"][0]["reason"], "failedPrecondition");

  // The service with such a project refuses the profile every time.
  auto service = make_mail_service(MailService::Kind::gmail,
                                   json::parse(R"({"address": "me@example.org", "identity": {"gmail_api": "disabled"}})"));
  const json ready = service->ready();
  EXPECT_FALSE(ready.at("client_secret").get<std::string>().empty());
}

}  // namespace
}  // namespace velmorant::testing

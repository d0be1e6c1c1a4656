#include "velmorant/signin/pkce.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "velmorant/signin/oauth_client.hpp"

namespace velmorant::signin {
namespace {

TEST(Pkce, TheRfc7636AppendixBVector) {
  const std::array<std::uint8_t, 32> octets{116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                            125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                            191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  const Pkce p = pkceFromOctets(octets);
  EXPECT_EQ(p.verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(p.challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, FreshValuesHaveTheirLengthsAndDiffer) {
  const auto made_a = makePkce();
  const auto made_b = makePkce();
  ASSERT_TRUE(made_a.has_value()) << made_a.error();
  ASSERT_TRUE(made_b.has_value()) << made_b.error();
  const Pkce& a = *made_a;
  const Pkce& b = *made_b;
  EXPECT_EQ(a.verifier.size(), 43u);
  EXPECT_EQ(a.challenge.size(), 43u);
  EXPECT_EQ(a.state.size(), 22u);
  EXPECT_EQ(pkceChallenge(a.verifier), a.challenge);
  EXPECT_NE(a.verifier, b.verifier);
  EXPECT_NE(a.state, b.state);
  for (const auto& s : {a.verifier, a.challenge, a.state})
    EXPECT_EQ(s.find_first_of("+/="), std::string::npos) << s;
}

TEST(AuthorizeAddress, NineParametersInOrderWithTheLoopbackRedirect) {
  OAuthConfig c;
  c.clientId = "id-1.apps";
  c.authorizeUrl = "https://accounts.example/o/oauth2/v2/auth?old=1#frag";
  c.scopes = {"https://mail.example/auth/mail.modify", "openid"};
  Pkce p{"v", "CHAL-_", "ST_ate"};
  EXPECT_EQ(authorizeAddress(c, "http://127.0.0.1:41234/oauth2redirect", p),
            "https://accounts.example/o/oauth2/v2/auth?client_id=id-1.apps"
            "&redirect_uri=http://127.0.0.1:41234/oauth2redirect&response_type=code"
            "&scope=https://mail.example/auth/mail.modify%20openid&code_challenge=CHAL-_"
            "&code_challenge_method=S256&state=ST_ate&prompt=select_account%20consent&access_type=offline");
  // Signing an account in again names it last, encoded like every value.
  const std::string hinted =
      authorizeAddress(c, "http://127.0.0.1:41234/oauth2redirect", p, std::string("Ann+Work@example.com"));
  EXPECT_TRUE(hinted.ends_with("&access_type=offline&login_hint=Ann%2BWork@example.com")) << hinted;
}

TEST(Urls, QueryItemsAndEncoding) {
  const auto q = queryItems("http://127.0.0.1:5/cb?code=a%2Fb&code=second&state=s&empty&error=");
  EXPECT_EQ(q.at("code"), "a/b");
  EXPECT_EQ(q.at("state"), "s");
  EXPECT_EQ(q.at("empty"), "");
  EXPECT_EQ(q.at("error"), "");
  EXPECT_TRUE(queryItems("not a url").empty());
  EXPECT_EQ(queryEncode("a b&c=d+e#f%"), "a%20b%26c%3Dd%2Be%23f%25");
  struct Case {
    const char* url;
    bool https;
  };
  for (const auto& c : {Case{"https://h.example/x", true}, Case{"http://h.example/x", false},
                        Case{"https:///x", false}, Case{"https://user@h/x", false}, Case{"ftp://h/", false},
                        Case{"https://h ost/", false}, Case{"https://[::1]:443/t", true}})
    EXPECT_EQ(isHttpsUrl(c.url), c.https) << c.url;
}

// A redirect's query is application/x-www-form-urlencoded (RFC 6749 section 4.1.2.1): Entra writes
// a space in error_description as "+" (its own example in
// https://learn.microsoft.com/en-us/entra/identity-platform/v2-oauth2-auth-code-flow, "Error
// response": error_description=the+user+canceled+the+authentication), others as "%20"; a plus
// that is meant is "%2B". Percent-decoding alone keeps "+" as it is.
TEST(Urls, AQueryIsReadAsAForm) {
  struct Case {
    const char* query;
    const char* description;
  };
  for (const auto& c : {Case{"the+user+canceled+the+authentication", "the user canceled the authentication"},
                        Case{"the%20user%20canceled", "the user canceled"},
                        Case{"AADSTS50105%3A+Your+administrator", "AADSTS50105: Your administrator"},
                        Case{"a%2Bb+c", "a+b c"}, Case{"++", "  "}, Case{"50%25+off", "50% off"},
                        Case{"%E2%80%9Cquoted%E2%80%9D+text", "\u201cquoted\u201d text"}, Case{"bad%2", "bad%2"}}) {
    const auto q = queryItems(std::string("http://localhost:5/cb?error=access_denied&error_description=") + c.query +
                              "&state=s");
    EXPECT_EQ(q.at("error_description"), c.description) << c.query;
    EXPECT_EQ(q.at("state"), "s");
  }
  // A name is read the same way.
  EXPECT_EQ(queryItems("http://localhost:5/cb?a+b=1").at("a b"), "1");
  // Outside a form a plus is a plus.
  EXPECT_EQ(percentDecode("a+b%20c"), "a+b c");
  EXPECT_EQ(formDecode("a+b%20c"), "a b c");
}

TEST(GrantedScopes, TheRule) {
  const std::vector<std::string> configured{"a", "b"};
  struct Case {
    const char* name;
    std::optional<std::string> scope;
    std::vector<std::string> required;
    std::optional<std::vector<std::string>> granted;
  };
  const Case cases[] = {
      {"absent scope counts as configured", std::nullopt, {"a"}, configured},
      {"double spaces give no empty entry", "a  b", {"a"}, std::vector<std::string>{"a", "b"}},
      {"other letter case is missing", "A b", {"a"}, std::nullopt},
      {"empty with requirements", "", {"a"}, std::nullopt},
      {"empty without requirements", "", {}, std::vector<std::string>{}},
  };
  for (const auto& c : cases) EXPECT_EQ(grantedScopeList(c.scope, configured, c.required), c.granted) << c.name;
}

TEST(OAuthConfigMake, EndpointsMustBeHttpsAndTheRedirectLoopback) {
  OAuthPkceConfig base;
  base.clientId = "c";
  base.authorizeUrl = "https://a.example/auth";
  base.tokenUrl = "https://a.example/token";
  base.profileUrl = "https://a.example/profile";
  base.redirectUri = "http://127.0.0.1:{port}/cb";
  base.revokeUrl = "https://a.example/revoke";
  ASSERT_TRUE(OAuthConfig::make(SignInConfig{base}).has_value());
  EXPECT_TRUE(OAuthConfig::make(SignInConfig{base})->revokeUrl.has_value());
  EXPECT_FALSE(OAuthConfig::make(std::nullopt).has_value());
  EXPECT_FALSE(OAuthConfig::make(SignInConfig{MicrosoftSignInConfig{}}).has_value());
  struct Case {
    const char* name;
    std::function<void(OAuthPkceConfig&)> change;
    bool made;
    bool revocation;
  };
  const Case cases[] = {
      {"plain http token endpoint", [](auto& c) { c.tokenUrl = "http://a.example/token"; }, false, true},
      {"authorize not a URL", [](auto& c) { c.authorizeUrl = "a.example/auth"; }, false, true},
      {"profile with another scheme", [](auto& c) { c.profileUrl = "file:///etc/passwd"; }, false, true},
      {"custom-scheme redirect", [](auto& c) { c.redirectUri = "com.example.app:/cb"; }, false, true},
      {"remote redirect", [](auto& c) { c.redirectUri = "http://evil.example:{port}/cb"; }, false, true},
      {"localhost redirect", [](auto& c) { c.redirectUri = "http://localhost:{port}/cb"; }, true, true},
      {"revoke over http", [](auto& c) { c.revokeUrl = "http://a.example/revoke"; }, true, false},
      {"revoke not a URL", [](auto& c) { c.revokeUrl = "::"; }, true, false},
  };
  for (const auto& c : cases) {
    auto config = base;
    c.change(config);
    const auto made = OAuthConfig::make(SignInConfig{config});
    EXPECT_EQ(made.has_value(), c.made) << c.name;
    if (made) {
      EXPECT_EQ(made->revokeUrl.has_value(), c.revocation) << c.name;
    }
  }
}

}  // namespace
}  // namespace velmorant::signin

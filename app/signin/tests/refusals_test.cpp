#include "velmorant/signin/refusals.hpp"

#include <gtest/gtest.h>

#include "velmorant/signin/coordinator.hpp"

namespace velmorant::signin {
namespace {

// Entra's error answer as the token endpoint gives it
// (https://learn.microsoft.com/en-us/entra/identity-platform/reference-error-codes).
std::string entra(const char* error, long number, const char* text) {
  return std::string(R"({"error":")") + error + R"(","error_description":"AADSTS)" + std::to_string(number) + ": " +
         text + R"(\r\nTrace ID: 1\r\nCorrelation ID: 2","error_codes":[)" + std::to_string(number) +
         R"(],"timestamp":"2026-12-28 12:00:00Z"})";
}

TEST(Refusals, TheAadstsNumberComesFromTheListOrTheDescription) {
  const auto listed = readTokenRefusal(entra("invalid_request", 50194, "Application 'x' is not configured as a multi-tenant application."));
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->code, "invalid_request");
  EXPECT_EQ(listed->aadsts, 50194);
  const auto described = readTokenRefusal(R"({"error":"invalid_client","error_description":"AADSTS700016: not found"})");
  ASSERT_TRUE(described.has_value());
  EXPECT_EQ(described->aadsts, 700016);
  const auto google = readTokenRefusal(R"({"error":"invalid_request","error_description":"client_secret is missing."})");
  ASSERT_TRUE(google.has_value());
  EXPECT_EQ(google->aadsts, std::nullopt);
  EXPECT_EQ(readTokenRefusal("<html>"), std::nullopt);
  // A code nobody knows is "other" in logs; a plain word is kept as written for the sentence, and
  // anything else (a query, a token echoed back) is not.
  const auto unknown = readTokenRefusal(R"({"error":"Restricted_Client","error_description":"The client was disabled."})");
  EXPECT_EQ(unknown->code, "other");
  EXPECT_EQ(unknown->error, "restricted_client");
  EXPECT_EQ(readTokenRefusal(R"({"error":"code=4/secret&code_verifier=v"})")->error, "");
  EXPECT_EQ(readCallbackRefusal("http://127.0.0.1:5000/cb?error=new_refusal&state=s")->error, "new_refusal");

  const auto back = readCallbackRefusal(
      "http://127.0.0.1:5000/oauth2redirect?error=consent_required&error_description=AADSTS65001%3A%20The%20user&state=s");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->code, "consent_required");
  EXPECT_EQ(back->aadsts, 65001);
  EXPECT_TRUE(needsAdminConsent(*back));
  EXPECT_EQ(readCallbackRefusal("http://127.0.0.1:5000/oauth2redirect?code=c&state=s"), std::nullopt);

  // Entra writes the redirect's error_description with "+" for its spaces
  // (https://learn.microsoft.com/en-us/entra/identity-platform/v2-oauth2-auth-code-flow, "Error
  // response"): the words reach the sentence, not an ellipsis for one long run.
  const auto plussed = readCallbackRefusal(
      "http://localhost:5000/oauth2redirect?error=access_denied&error_description=AADSTS50105%3A+Your+administrator+"
      "has+configured+the+application+Velmorant+to+block+users+unless+they+are+specifically+granted+access.%0D%0A"
      "Trace+ID%3A+1&state=s");
  ASSERT_TRUE(plussed.has_value());
  EXPECT_EQ(plussed->aadsts, 50105);
  EXPECT_NE(microsoftRefusalText(*plussed).sentence.find(
                "Microsoft refused the sign-in (access_denied, AADSTS50105). Microsoft said: \u201cYour administrator "
                "has configured the application Velmorant to block users unless they are specifically granted "
                "access.\u201d"),
            std::string::npos)
      << microsoftRefusalText(*plussed).sentence;
  EXPECT_EQ(aadstsNumber("AADSTS"), std::nullopt);
  EXPECT_EQ(aadstsNumber("x AADSTS90094: y"), 90094);
}

// Every refusal says what is wrong and what to do, and none of them is the connection's sentence;
// those whose remedy is a change to sign-in.conf say so in their field (trying again cannot help
// before a restart), every one of them as it is made, whatever its words.
TEST(Refusals, EachRefusalHasItsOwnSentence) {
  struct Case {
    const char* name;
    RefusalText refusal;
    std::vector<std::string> says;
    bool restart = false;  // the remedy is a change to sign-in.conf, read at the next start
  };
  const Case cases[] = {
      {"Google: no secret", googleRefusalText({"invalid_request", std::nullopt, "client_secret is missing."}),
       {"client_secret", "[google]", "sign-in.conf"}, true},
      {"Google: no secret set", googleSecretMissing(), {"client_secret", "[google]", "sign-in.conf"}, true},
      {"Google: wrong secret", googleRefusalText({"invalid_client", std::nullopt, "Unauthorized"}),
       {"client secret", "client_secret under [google]"}, true},
      {"Google: unknown client id", googleRefusalText({"invalid_client", std::nullopt, "The OAuth client was not found."}),
       {"client id", "client_id under [google]"}, true},
      // Restored within 30 days, or replaced (https://support.google.com/cloud/answer/6158849;
      // https://cloud.google.com/iam/docs/reference/rest/v1/projects.locations.oauthClients/delete).
      {"Google: deleted client", googleRefusalText({"invalid_client", std::nullopt, "The OAuth client was deleted."}),
       {"deleted", "restored within 30 days", "Desktop app", "sign-in.conf under [google]"}},
      {"Google: deleted_client",
       googleRefusalText({"other", std::nullopt, "The OAuth client was deleted.", "deleted_client"}),
       {"deleted", "restored within 30 days", "Desktop app", "sign-in.conf under [google]"}},
      {"Google: unauthorized client", googleRefusalText({"unauthorized_client", std::nullopt, ""}), {"Desktop app"}, true},
      {"Google: scope", googleRefusalText({"invalid_scope", std::nullopt, ""}), {"gmail.modify", "Data Access"}},
      {"Google: grant", googleRefusalText({"invalid_grant", std::nullopt, ""}), {"too long"}},
      {"Google: policy", googleRefusalText({"admin_policy_enforced", std::nullopt, ""}), {kOrganizationRefusedText}},
      // The client's own project is Internal and the account outside its organisation: the remedy is
      // the project's audience, not an administrator
      // (https://developers.google.com/identity/protocols/oauth2/native-app, org_internal;
      // https://support.google.com/cloud/answer/15549945, User type).
      {"Google: internal app", googleRefusalText({"org_internal", std::nullopt, ""}),
       {"user type is Internal", "External", "test user", "Audience"}},
      {"Google: unavailable", googleRefusalText({"temporarily_unavailable", std::nullopt, ""}), {"few minutes"}},
      {"Google: server error", googleRefusalText({"server_error", std::nullopt, ""}), {"few minutes"}},
      {"Google: redirect", googleRefusalText({"invalid_request", std::nullopt, "Invalid redirect_uri"}),
       {"redirect address"}},
      // Names sign-in.conf, but the console is where it is mended.
      {"Google: other", googleRefusalText({"unsupported_grant_type", std::nullopt, ""}),
       {"unsupported_grant_type", "sign-in.conf"}},
      // A code this client has no sentence for: the provider's own code and words.
      {"Google: unknown code", googleRefusalText({"other", std::nullopt, "The OAuth client was disabled.", "restricted_client"}),
       {"(restricted_client). Google said: \u201cThe OAuth client was disabled.\u201d"}},
      {"Gmail API off", *gmailProfileRefusalText(403, {"accessNotConfigured"}, "PERMISSION_DENIED"),
       {"Gmail API", "API Library", "step 2"}},
      {"Gmail API off (detail)", *gmailProfileRefusalText(403, {"SERVICE_DISABLED"}, ""), {"Gmail API"}},
      {"no Gmail", *gmailProfileRefusalText(400, {"failedPrecondition"}, "FAILED_PRECONDITION"), {"has no Gmail"}},
      {"Gmail: access not taken", *gmailProfileRefusalText(401, {}, ""), {"myaccount.google.com/permissions"}},
      {"Gmail: not answering", *gmailProfileRefusalText(503, {}, ""), {"few minutes"}},
      {"Entra: single-tenant app on common", microsoftRefusalText({"invalid_request", 50194, ""}),
       {"tenant under [microsoft]", "single organization"}, true},
      {"Entra: app not in directory", microsoftRefusalText({"unauthorized_client", 700016, ""}),
       {"client_id under [microsoft]", "Application (client) id"}, true},
      // The same steps as the README's: the portal's box takes http://localhost, not http on 127.0.0.1
      // (https://learn.microsoft.com/en-us/entra/identity-platform/reply-url).
      {"Entra: redirect", microsoftRefusalText({"invalid_request", 50011, ""}),
       {"http://localhost/oauth2redirect", "Mobile and desktop applications", "step 3"}},
      {"Entra: other tenant's user", microsoftRefusalText({"invalid_request", 50020, ""}), {"organization"}},
      {"Entra: personal account on a work app", microsoftRefusalText({"invalid_request", 500200, ""}),
       {"Personal Microsoft accounts", "work or school"}},
      {"Entra: not a public client", microsoftRefusalText({"invalid_client", 7000218, ""}), {"public client"}},
      // Each of these with its documented meaning and remedy
      // (https://learn.microsoft.com/en-us/entra/identity-platform/reference-error-codes): a
      // federation realm the organisation's directory lacks, ID tokens the registration does not
      // allow, the organisation's Conditional Access, a device the directory no longer has.
      {"Entra: federation realm missing", microsoftRefusalText({"invalid_request", 50107, ""}),
       {"federated sign-in", "administrator", "AADSTS50107"}},
      {"Entra: ID tokens not enabled", microsoftRefusalText({"unsupported_response_type", 700054, ""}),
       {"ID tokens", "Implicit grant and hybrid flows", "AADSTS700054"}},
      {"Entra: Conditional Access", microsoftRefusalText({"access_denied", 53003, ""}),
       {"Conditional Access", "IT administrator", "AADSTS53003"}},
      {"Entra: device not found", microsoftRefusalText({"invalid_grant", 700003, ""}),
       {"device", "AADSTS700003", "private window"}},
      {"Entra: request refused", microsoftRefusalText({"invalid_request", 9002313, ""}), {"AADSTS9002313"}},
      {"Entra: unknown number", microsoftRefusalText({"invalid_request", 12345, ""}), {"AADSTS12345"}},
      {"Entra: unknown code with its words",
       microsoftRefusalText({"other", 90055, "AADSTS90055: There are too many incoming requests.\r\nTrace ID: 1",
                             "tenant_throttled"}),
       {"(tenant_throttled, AADSTS90055). Microsoft said: \u201cThere are too many incoming requests.\u201d"}},
      {"Entra: grant", microsoftRefusalText({"invalid_grant", std::nullopt, ""}), {"too long"}},
      {"Entra: code expired", microsoftRefusalText({"invalid_grant", 70008, ""}), {"too long"}},
      // A number this client has no sentence for, with one of the codes that ask for a sign-in:
      // its number and the provider's words, not a guess at the time it took.
      {"Entra: unknown number asking for a sign-in",
       microsoftRefusalText({"invalid_grant", 50173, "AADSTS50173: The provided grant has expired due to it being "
                                                     "revoked.\r\nTrace ID: 1", "invalid_grant"}),
       {"(invalid_grant, AADSTS50173). Microsoft said: \u201cThe provided grant has expired due to it being "
        "revoked.\u201d"}},
      {"Entra: unknown number, interaction",
       microsoftRefusalText({"interaction_required", 50076, "AADSTS50076: Due to a configuration change", "interaction_required"}),
       {"(interaction_required, AADSTS50076)", "\u201cDue to a configuration change.\u201d"}},
      {"Entra: unknown number, login", microsoftRefusalText({"login_required", 50058, "", "login_required"}),
       {"(login_required, AADSTS50058)"}},
      // Each with its documented meaning
      // (https://learn.microsoft.com/en-us/entra/identity-platform/reference-error-codes):
      // InvalidClientSecret ("Invalid client secret is provided") and
      // InvalidClientPublicClientWithCredential ("Client is public so neither 'client_assertion'
      // nor 'client_secret' should be presented").
      {"Entra: invalid client secret", microsoftRefusalText({"invalid_client", 7000215, ""}),
       {"client secret as invalid", "AADSTS7000215", "allow public client flows"}},
      {"Entra: a public client sent a secret", microsoftRefusalText({"invalid_client", 700025, ""}),
       {"AADSTS700025", "public client", "sends none", "proxy"}},
      {"Entra: client refused", microsoftRefusalText({"invalid_client", std::nullopt, ""}),
       {"client_id and tenant under [microsoft]"}, true},
      {"Entra: unauthorized client", microsoftRefusalText({"unauthorized_client", std::nullopt, ""}),
       {"client_id and tenant under [microsoft]"}, true},
      {"Entra: scope", microsoftRefusalText({"invalid_scope", std::nullopt, ""}), {"permissions"}},
      {"Entra: unavailable", microsoftRefusalText({"temporarily_unavailable", std::nullopt, ""}), {"few minutes"}},
      // A code too long for the first sentence goes with the words.
      {"Entra: a long code", microsoftRefusalText({"other", 50000, "AADSTS50000: Something.", std::string(60, 'x')}),
       {"(AADSTS50000). Microsoft said: \u201c" + std::string(60, 'x') + ": Something.\u201d"}},
      // A stored account whose client id sign-in.conf lost, and the keyring that doesn't give the
      // refresh token.
      {"Google: no client id", missingClientId(ProviderKind::gmail), {"client_id under [google]", "sign-in.conf"}, true},
      {"Microsoft: no client id", missingClientId(ProviderKind::graph), {"client_id under [microsoft]", "sign-in.conf"},
       true},
      {"keyring locked", {keyringReadText({0, "", StoreError::Kind::locked})}, {"keyring is locked"}},
      {"no keyring", {keyringReadText({0, "", StoreError::Kind::unavailable})}, {"no keyring answers"}},
      // The service's own state at a sign-in (a 429 or a 5xx at the code exchange).
      {"Google: asked to wait", serviceStateText(ProviderKind::gmail, TokenServiceState::throttled),
       {"Google's sign-in service asked Velmorant to wait", "few minutes"}},
      {"Microsoft: busy", serviceStateText(ProviderKind::graph, TokenServiceState::busy),
       {"Microsoft's sign-in service isn't available right now", "few minutes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& text = c.refusal.sentence;
    // Its first sentence is the status line, and names the cause in a few words (the line said
    // "This mailbox can't be reached" for one longer than that).
    const auto firstEnd = text.find(". ");
    ASSERT_NE(firstEnd, std::string::npos) << text;
    EXPECT_LE(firstEnd, kStatusLineLength) << text.substr(0, firstEnd);
    EXPECT_NE(text, kSignInFailedText);
    EXPECT_EQ(text.find("connection"), std::string::npos) << text;
    EXPECT_EQ(text.find("(other"), std::string::npos) << text;
    for (const auto& part : c.says) EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    EXPECT_EQ(c.refusal.mendedBySignInConf, c.restart) << text;
  }
  // What these codes are not: an administrator's ban of Velmorant, personal accounts, a client
  // secret, the app registration.
  EXPECT_EQ(googleRefusalText({"org_internal", std::nullopt, ""}).sentence.find("administrator"), std::string::npos);
  EXPECT_EQ(microsoftRefusalText({"invalid_request", 50107, ""}).sentence.find("Personal"), std::string::npos);
  EXPECT_EQ(microsoftRefusalText({"invalid_request", 700054, ""}).sentence.find("secret"), std::string::npos);
  for (const long number : {53003L, 700003L})
    EXPECT_EQ(microsoftRefusalText({"invalid_grant", number, ""}).sentence.find("app registration"), std::string::npos)
        << number;
  EXPECT_TRUE(needsAdminConsent({"invalid_grant", 65001, ""}));
  EXPECT_TRUE(needsAdminConsent({"access_denied", 90094, ""}));
  EXPECT_FALSE(needsAdminConsent({"invalid_request", 50194, ""}));
  EXPECT_EQ(gmailProfileRefusalText(403, {"rateLimitExceeded"}, ""), std::nullopt);
  // Neither client secret refusal is the client id's or the tenant's, nor a guess at the time.
  for (const long number : {7000215L, 700025L}) {
    const std::string text = microsoftRefusalText({"invalid_client", number, ""}).sentence;
    EXPECT_EQ(text.find("client_id"), std::string::npos) << text;
    EXPECT_EQ(text.find("tenant"), std::string::npos) << text;
  }
  for (const char* code : {"invalid_grant", "interaction_required", "login_required"})
    EXPECT_EQ(microsoftRefusalText({code, 50173, ""}).sentence.find("too long"), std::string::npos) << code;
}

// What the provider said reaches the sentence as its words, never as what it echoed: a code, a
// token or a secret (a long run of token characters) becomes an ellipsis, a GUID stays, only the
// first line counts, control characters go, and it is cut at 200 characters on a character's edge.
TEST(Refusals, TheProvidersWordsAreShownWithoutWhatTheyEchoed) {
  const auto repeat = [](std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  struct Case {
    const char* name;
    std::string description;
    std::string shown;
  };
  const Case cases[] = {
      {"plain", "The OAuth client was disabled.", "The OAuth client was disabled."},
      {"a refresh token echoed", "Token 1//0gAbCdEfGhIjKlMnOpQrStUv is bad", "Token \u2026 is bad"},
      {"a secret echoed", "client_secret=GOCSPX-abcdefghijklmnopqrstu was wrong", "\u2026 was wrong"},
      {"a GUID stays", "Application '9188040d-6c67-4c5b-b112-36a304b66dad' not found",
       "Application '9188040d-6c67-4c5b-b112-36a304b66dad' not found"},
      {"the first line only", "AADSTS50000: Something.\r\nTrace ID: 0f8fad5b", "AADSTS50000: Something."},
      {"control characters", "a\x01" "b\tc", "abc"},
      {"not UTF-8", "caf\xe9", ""},
      {"long runs", std::string(150, 'a') + " " + std::string(150, 'b'), "\u2026 \u2026"},
      {"cut on a character's edge", repeat("\u00e9", 150), repeat("\u00e9", 100) + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(shownDescription(c.description), c.shown) << c.name;
  EXPECT_EQ(refusedWithItsWords("Google", "the sign-in", {"other", std::nullopt, "", ""}),
            "Google refused the sign-in with no reason given.");
  EXPECT_EQ(providerCode({"invalid_request", 9002313, "", "invalid_request"}), "invalid_request, AADSTS9002313");
  EXPECT_EQ(providerWords({"other", 9002313, "AADSTS9002313: Invalid request.\r\nTrace ID: 1", ""}), "Invalid request");
  EXPECT_EQ(plainErrorCode(std::string(65, 'a')), "");
}

// The page after the redirect says the sign-in goes on, or what went wrong in the program's words;
// it carries the sentence as text, never as markup.
TEST(Refusals, TheBrowserPageSaysWhatHappened) {
  const std::string on = loopbackPage(std::nullopt);
  EXPECT_NE(on.find("finishing your sign-in"), std::string::npos);
  const std::string wrong = loopbackPage(std::string("Google refused <b>it</b> & more."));
  EXPECT_NE(wrong.find("couldn't sign you in. Google refused &lt;b&gt;it&lt;/b&gt; &amp; more."), std::string::npos);
  EXPECT_EQ(wrong.find("has your sign-in"), std::string::npos);
  EXPECT_EQ(wrong.find("finishing"), std::string::npos);
}

}  // namespace
}  // namespace velmorant::signin

#include "velmorant/signin/refusals.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "json_text.hpp"
#include "text.hpp"
#include "velmorant/signin/oauth_client.hpp"
#include "velmorant/signin/pkce.hpp"
#include "velmorant/text/html_escape.hpp"

namespace velmorant::signin {

namespace {

bool has(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool mentions(const std::string& text, std::string_view part) {
  return ascii_lower(text).find(part) != std::string::npos;
}

// A refusal mended where a change counts at once (the provider's console, the user's choice of
// account, time): trying again can succeed.
RefusalText mendedElsewhere(std::string sentence) { return {std::move(sentence), false}; }
// A refusal that only a change to sign-in.conf mends, and so only after a restart.
RefusalText mendedInSignInConf(std::string sentence) { return {std::move(sentence), true}; }

}  // namespace

RefusalText googleSecretMissing() { return mendedInSignInConf(kGoogleSecretMissingText); }

std::string plainErrorCode(std::string_view code) {
  if (code.empty() || code.size() > 64) return {};
  const bool plain = std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  });
  return plain ? ascii_lower(code) : std::string();
}

std::string shownDescription(std::string_view description) {
  // The first line: Entra's descriptions go on with trace and correlation lines.
  const auto end = description.find_first_of("\r\n");
  std::string_view line = description.substr(0, end);
  if (!validUtf8(line)) return {};
  const auto tokenChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '+' || c == '/' || c == '=' || c == '%';
  };
  const auto isGuid = [](std::string_view run) {
    if (run.size() != 36) return false;
    for (std::size_t i = 0; i < run.size(); ++i) {
      const char c = run[i];
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (dash ? c != '-' : !hex) return false;
    }
    return true;
  };
  std::string out;
  for (std::size_t i = 0; i < line.size();) {
    if (tokenChar(line[i])) {
      std::size_t j = i;
      while (j < line.size() && tokenChar(line[j])) ++j;
      const std::string_view run = line.substr(i, j - i);
      if (run.size() >= 20 && !isGuid(run)) {
        out += "\u2026";
      } else {
        out += run;
      }
      i = j;
      continue;
    }
    const auto u = static_cast<unsigned char>(line[i]);
    if (u >= 0x20 && u != 0x7f) out += line[i];
    ++i;
  }
  out = trimHorizontalSpace(out);
  // At most 200 characters, cut before a character's continuation bytes.
  if (out.size() > 200) {
    std::size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out = out.substr(0, cut) + "\u2026";
  }
  return out;
}

std::string providerCode(const ProviderRefusal& r) {
  std::string code = !r.error.empty() ? r.error : r.code == "other" ? std::string() : r.code;
  if (r.aadsts) code += (code.empty() ? "AADSTS" : ", AADSTS") + std::to_string(*r.aadsts);
  return code;
}

std::string providerWords(const ProviderRefusal& r) {
  std::string said = shownDescription(r.description);
  // Entra's words start with their number, which the code already gives.
  if (r.aadsts) {
    const std::string number = "AADSTS" + std::to_string(*r.aadsts) + ":";
    if (said.starts_with(number)) said = trimHorizontalSpace(said.substr(number.size()));
  }
  while (!said.empty() && (said.back() == '.' || said.back() == ' ')) said.pop_back();
  return said;
}

std::string refusedWithItsWords(std::string_view who, std::string_view what, const ProviderRefusal& r) {
  std::string code = providerCode(r);
  std::string words = providerWords(r);
  std::string head = std::string(who) + " refused " + std::string(what);
  // A code too long for the status line goes with the words.
  if (!code.empty() && head.size() + code.size() + 3 > kStatusLineLength) {
    const std::string word = providerCode({r.code, std::nullopt, {}, r.error});
    words = words.empty() ? word : word + ": " + words;
    code = r.aadsts ? "AADSTS" + std::to_string(*r.aadsts) : std::string();
  }
  if (!code.empty()) head += " (" + code + ")";
  if (words.empty()) return head + (code.empty() ? " with no reason given." : ".");
  return head + ". " + std::string(who) + " said: \u201c" + words + ".\u201d";
}

std::optional<long> aadstsNumber(std::string_view text) {
  const auto at = text.find("AADSTS");
  if (at == std::string_view::npos) return std::nullopt;
  long value = 0;
  std::size_t i = at + 6, digits = 0;
  for (; i < text.size() && digits < 9 && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
    value = value * 10 + (text[i] - '0');
  if (digits == 0) return std::nullopt;
  return value;
}

std::optional<ProviderRefusal> readTokenRefusal(const std::string& body) {
  const auto j = parseJson(body);
  if (!j || !j->is_object()) return std::nullopt;
  const auto error = j->find("error");
  if (error == j->end() || !error->is_string()) return std::nullopt;
  ProviderRefusal out;
  out.code = knownOAuthErrorCode(ascii_lower(error->get<std::string>()));
  out.error = plainErrorCode(error->get<std::string>());
  if (const auto d = j->find("error_description"); d != j->end() && d->is_string()) out.description = d->get<std::string>();
  // https://learn.microsoft.com/en-us/entra/identity-platform/reference-error-codes: "error_codes"
  // lists the AADSTS numbers; the description starts with "AADSTS<number>:".
  if (const auto codes = j->find("error_codes"); codes != j->end() && codes->is_array() && !codes->empty()) {
    const auto& first = codes->front();
    if (first.is_number_integer()) out.aadsts = first.get<long>();
    else if (first.is_string()) {
      const std::string text = first.get<std::string>();
      out.aadsts = aadstsNumber(text.starts_with("AADSTS") ? text : "AADSTS" + text);
    }
  }
  if (!out.aadsts) out.aadsts = aadstsNumber(out.description);
  return out;
}

std::optional<ProviderRefusal> readCallbackRefusal(const std::string& callbackAddress) {
  const auto items = queryItems(callbackAddress);
  const auto error = items.find("error");
  if (error == items.end()) return std::nullopt;
  ProviderRefusal out;
  out.code = knownOAuthErrorCode(ascii_lower(error->second));
  out.error = plainErrorCode(error->second);
  if (const auto d = items.find("error_description"); d != items.end()) out.description = d->second;
  out.aadsts = aadstsNumber(out.description);
  return out;
}

// https://developers.google.com/identity/protocols/oauth2/native-app ("Exchange authorization
// code for refresh and access tokens", "Error responses") and the token endpoint's answers:
// 400 invalid_request "client_secret is missing.", 401 invalid_client "Unauthorized" for a wrong
// secret, 401 invalid_client "The OAuth client was not found." for an unknown client id.
RefusalText googleRefusalText(const ProviderRefusal& r) {
  if (r.code == "invalid_request" && mentions(r.description, "client_secret")) return googleSecretMissing();
  // "Error 401: deleted_client", "The OAuth client was deleted.": a deleted client can be restored
  // for 30 days, and its refresh tokens work again once it is
  // (https://support.google.com/cloud/answer/6158849, "Manage OAuth Clients";
  // https://cloud.google.com/iam/docs/reference/rest/v1/projects.locations.oauthClients/delete:
  // "You can undelete an OauthClient for 30 days"); after that only a new client helps.
  if (r.error == "deleted_client" || (r.code == "invalid_client" && mentions(r.description, "deleted")))
    return mendedElsewhere(kGoogleDeletedClientText);
  if (r.code == "invalid_client") {
    if (mentions(r.description, "not found"))
      return mendedInSignInConf(
          "Google doesn't know Velmorant's client id. Check client_id under [google] in sign-in.conf against the "
          "Desktop app client in the Google Cloud console (Clients), then restart Velmorant.");
    return mendedInSignInConf(
        "Google refused Velmorant's client secret. Copy the secret of the same Desktop app client as the client "
        "id from the Google Cloud console (Clients) into client_secret under [google] in sign-in.conf, then "
        "restart Velmorant.");
  }
  if (r.code == "unauthorized_client")
    return mendedInSignInConf(
        "Google doesn't let this client sign in from a desktop program. In the Google Cloud console create a "
        "client of type Desktop app and put its id and secret in sign-in.conf under [google].");
  if (r.code == "invalid_scope")
    return mendedElsewhere(
        "Google refused the Gmail access Velmorant asks for. Add the scope "
        "https://www.googleapis.com/auth/gmail.modify under Data Access in the Google Cloud console, then try "
        "again.");
  if (r.code == "invalid_grant")
    return mendedElsewhere(
        "Google didn't accept the sign-in. It may have taken too long, or been finished twice. Try again.");
  // https://developers.google.com/identity/protocols/oauth2/native-app (org_internal) and
  // https://support.google.com/cloud/answer/15549945 (User type): the client's own project has the
  // user type Internal, and the account is outside the project's organisation.
  if (r.code == "org_internal")
    return mendedElsewhere(
        "This account is outside the organization of Velmorant's Google client. The client's Google Cloud project "
        "lets only accounts of its own organization sign in (its user type is Internal). In the Google Cloud "
        "console open Google Auth Platform, Audience, and set the user type to External; while the app is in "
        "Testing, also add this account as a test user (steps 3 and 5 of \u201cConnecting a Gmail account\u201d "
        "in Velmorant's README). Then try again.");
  if (r.code == "admin_policy_enforced") return mendedElsewhere(kOrganizationRefusedText);
  if (r.code == "server_error" || r.code == "temporarily_unavailable")
    return serviceStateText(ProviderKind::gmail, TokenServiceState::busy);
  if (r.code == "invalid_request" && mentions(r.description, "redirect"))
    return mendedElsewhere(
        "Google refused Velmorant's redirect address. Use a client of type Desktop app, which accepts the "
        "loopback address Velmorant listens on.");
  // The client's id and secret are named, but the console is where this one is most likely mended.
  return mendedElsewhere(refusedWithItsWords("Google", "the sign-in", r) +
                         " Check that the client in the Google Cloud console is of type Desktop app and that its "
                         "id and secret are the ones in sign-in.conf, then try again.");
}

TokenServiceState tokenServiceState(long httpStatus, const std::optional<ProviderRefusal>& r) {
  // RFC 6585 4: 429, "too many requests in a given amount of time", with a Retry-After.
  if (httpStatus == 429) return TokenServiceState::throttled;
  if (httpStatus >= 500 && httpStatus < 600) return TokenServiceState::busy;
  if (r && (r->code == "server_error" || r->code == "temporarily_unavailable")) return TokenServiceState::busy;
  return TokenServiceState::working;
}

std::string signInServiceName(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::gmail: return "Google's sign-in service";
    case ProviderKind::graph: return "Microsoft's sign-in service";
    case ProviderKind::fake: break;
  }
  return "The sign-in service";
}

RefusalText serviceStateText(ProviderKind kind, TokenServiceState state) {
  if (state == TokenServiceState::throttled)
    return mendedElsewhere(signInServiceName(kind) + " asked Velmorant to wait. Try again in a few minutes.");
  return mendedElsewhere(signInServiceName(kind) + " isn't available right now. Try again in a few minutes.");
}

RefusalText missingClientId(ProviderKind kind) {
  if (kind == ProviderKind::graph)
    return mendedInSignInConf(
        "Velmorant has no Microsoft client id. Put the Application (client) id of your app registration in client_id "
        "under [microsoft] in sign-in.conf (\u201cConnecting a Microsoft account\u201d in Velmorant's README), then "
        "restart Velmorant.");
  return mendedInSignInConf(
      "Velmorant has no Google client id. Put the id of your Desktop app client in client_id under [google] in "
      "sign-in.conf (\u201cConnecting a Gmail account\u201d in Velmorant's README), then restart Velmorant.");
}

bool needsAdminConsent(const ProviderRefusal& r) {
  return r.code == "consent_required" || r.aadsts == 65001 || r.aadsts == 90094 || r.aadsts == 90008;
}

// https://learn.microsoft.com/en-us/entra/identity-platform/reference-error-codes (the AADSTS
// numbers, each with its documented meaning and remedy),
// https://learn.microsoft.com/en-us/entra/identity-platform/reply-url (the redirect addresses the
// portal takes) and https://learn.microsoft.com/en-us/entra/identity-platform/v2-oauth2-auth-code-flow
// (the error answers of the authorize and token endpoints).
RefusalText microsoftRefusalText(const ProviderRefusal& r) {
  switch (r.aadsts.value_or(0)) {
    case 50194:
      return mendedInSignInConf(
          "This Microsoft app is registered for a single organization (AADSTS50194). It can't sign in through "
          "Microsoft's shared address: put the organization's directory id or domain in tenant under [microsoft] in "
          "sign-in.conf, then restart Velmorant.");
    case 700016:
      return mendedInSignInConf(
          "Microsoft doesn't know Velmorant's client id in this directory. Check client_id under [microsoft] in "
          "sign-in.conf against the Application (client) id of the app registration (and tenant, if you set "
          "one), then restart Velmorant.");
    case 50011:
    case 500113:
      return mendedElsewhere(std::string("Microsoft refused Velmorant's redirect address. ") + kMicrosoftRedirectStep +
                             " Then try again.");
    case 50020:
      return mendedElsewhere(
          "This account isn't in the organization the Microsoft app is registered for. Sign in with an account of "
          "that organization, or register the app for accounts in any organization.");
    case 500200:
      return mendedElsewhere(
          "Personal Microsoft accounts can't sign in with this Microsoft app. It is registered for work or school "
          "accounts only: sign in with a work or school account, or register the app for personal accounts too.");
    // InvalidRealmUri: the organization's federated sign-in names a realm its directory doesn't have.
    case 50107:
      return mendedElsewhere(
          "This account's organization has its federated sign-in set up wrong (AADSTS50107). The federation realm "
          "it names doesn't exist, so Microsoft couldn't sign in this account. Only the organization's administrator "
          "can mend it; ask them to check the domain's federation settings in Microsoft Entra.");
    // ResponseTypeNotEnabled: the registration doesn't allow ID tokens from the authorize address.
    case 700054:
      return mendedElsewhere(
          "Microsoft won't give this app registration an ID token (AADSTS700054). In the app registration, under "
          "Authentication, Implicit grant and hybrid flows, select ID tokens, then try again.");
    // InvalidClientSecret, "Invalid client secret is provided": the request carried a secret the
    // registration doesn't take. Velmorant sends Microsoft no secret, so the registration is one
    // that wants a secret (a web app), where a desktop program's has none.
    case 7000215:
      return mendedElsewhere(
          "Microsoft refused a client secret as invalid (AADSTS7000215). Velmorant signs in to Microsoft without "
          "one: in the app registration, under Authentication, use the platform Mobile and desktop applications and "
          "allow public client flows (step 3 of \u201cConnecting a Microsoft account\u201d in Velmorant's README), "
          "then try again.");
    // InvalidClientPublicClientWithCredential, "Client is public so neither 'client_assertion' nor
    // 'client_secret' should be presented": the registration is right, and a secret reached
    // Microsoft all the same, which Velmorant never sends: something on the way added it.
    case 700025:
      return mendedElsewhere(
          "Microsoft got a client secret with Velmorant's sign-in (AADSTS700025). The app registration is a public "
          "client, which must not send one, and Velmorant sends none: something between this computer and Microsoft "
          "added it, such as a proxy that signs requests in. Ask whoever runs this network.");
    case 7000218:
      return mendedElsewhere(
          "Microsoft treats this app as one that needs a client secret. In the app registration, under "
          "Authentication, use the platform Mobile and desktop applications and allow public client flows; "
          "Velmorant uses no secret for Microsoft.");
    // BlockedByConditionalAccess: the organization's policy doesn't allow this sign-in.
    case 53003:
      return mendedElsewhere(
          "Your organization's Conditional Access blocks this sign-in (AADSTS53003). Its policies don't allow it, "
          "for example from this device, place or app. Ask your organization's IT administrator: the sign-in logs in "
          "Microsoft Entra show which policy applied.");
    // DeviceObjectNotFound: the device the browser signed in with is no longer in the directory.
    case 700003:
      return mendedElsewhere(
          "This device is no longer in your organization's directory (AADSTS700003). Its registration with your "
          "organization was removed: sign in from a browser window that doesn't use your organization's device "
          "sign-in (a private window), or ask your IT administrator to register the device again.");
    default: break;
  }
  // A code that expired or was already used (AADSTS70008, 54005), or an answer without a number:
  // the sign-in took too long or was finished twice. Any other number says what it is itself.
  if (r.code == "invalid_grant" || r.code == "interaction_required" || r.code == "login_required") {
    if (!r.aadsts || *r.aadsts == 70008 || *r.aadsts == 54005)
      return mendedElsewhere("Microsoft didn't accept the sign-in (it may have taken too long). Try again.");
    return mendedElsewhere(refusedWithItsWords("Microsoft", "the sign-in", r) +
                           " Try again; if it says the same, the log has the details.");
  }
  if (r.code == "server_error" || r.code == "temporarily_unavailable")
    return serviceStateText(ProviderKind::graph, TokenServiceState::busy);
  if (r.code == "unauthorized_client" || r.code == "invalid_client")
    return mendedInSignInConf(
        "Microsoft doesn't let Velmorant's client id sign in this account. Check client_id and tenant under "
        "[microsoft] in sign-in.conf against the app registration, then restart Velmorant.");
  if (r.code == "invalid_scope")
    return mendedElsewhere(
        "Microsoft refused the permissions Velmorant asks for. Add them to the app registration as "
        "\u201cConnecting a Microsoft account\u201d in Velmorant's README says, then try again.");
  return mendedElsewhere(refusedWithItsWords("Microsoft", "the sign-in", r) +
                         " Check the app registration against \u201cConnecting a Microsoft account\u201d in "
                         "Velmorant's README, then try again.");
}

// https://developers.google.com/gmail/api/guides/handle-errors and
// https://cloud.google.com/apis/design/errors: a project without the API enabled answers 403 with
// reason "accessNotConfigured" (status PERMISSION_DENIED, detail reason SERVICE_DISABLED); an
// account without Gmail answers 400 "failedPrecondition" ("Mail service not enabled").
std::optional<RefusalText> gmailProfileRefusalText(long httpStatus, const std::vector<std::string>& reasons,
                                                   const std::string& status) {
  if (has(reasons, "accessNotConfigured") || has(reasons, "SERVICE_DISABLED"))
    return mendedElsewhere(
        "The Gmail API isn't turned on for the Google Cloud project of Velmorant's client. In the Google Cloud "
        "console, open APIs & Services, API Library, find \u201cGmail API\u201d and enable it (step 2 of "
        "\u201cConnecting a Gmail account\u201d in Velmorant's README); wait a few minutes, then try again.");
  if (has(reasons, "failedPrecondition") || status == "FAILED_PRECONDITION")
    return mendedElsewhere(
        "This Google account has no Gmail. Sign in with an account that uses Gmail, or turn Gmail on for it "
        "in the Google Workspace admin console.");
  if (httpStatus == 401)
    return mendedElsewhere(
        "Google didn't accept the access it had just given. Try again; if it keeps happening, remove "
        "Velmorant's access at myaccount.google.com/permissions and sign in again.");
  if (httpStatus >= 500) return mendedElsewhere("Gmail isn't answering right now. Try again in a few minutes.");
  return std::nullopt;
}

std::string unfinishedText(ProviderKind kind) {
  const char* name = kind == ProviderKind::gmail ? "Google" : kind == ProviderKind::graph ? "Microsoft" : "The provider";
  return std::string("Signing in didn't finish: ") + name +
         "'s answer couldn't be used. Try again; if it keeps happening, the log has the details.";
}

std::string loopbackPage(const std::optional<std::string>& sentence) {
  const std::string text = sentence ? "Velmorant couldn't sign you in. " + html_escaped(*sentence) +
                                          " You can close this tab."
                                    : std::string("Velmorant is finishing your sign-in. You can close this tab and "
                                                  "go back to Velmorant.");
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Velmorant</title></head><body><p>" + text +
         "</p></body></html>";
}

}  // namespace velmorant::signin

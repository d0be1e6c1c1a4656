// What a provider's refusal of a sign-in means, in a sentence that says what is wrong and what to
// do about it: the token endpoint's OAuth error codes (Google's and Microsoft's), the Gmail
// profile's answers, and the Microsoft identity platform's AADSTS numbers. Only a request that got
// no answer at all is a matter of the connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/signin/core_types.hpp"

namespace velmorant::signin {

// A refusal as the provider wrote it: the OAuth error code (only a known one, see
// `knownOAuthErrorCode`), the AADSTS number (Microsoft), the description, which may hold
// anything the answer carried and goes to private log arguments only, and `error`, the code as
// written when it is a plain word (`plainErrorCode`), which a code this client does not know is
// shown by.
struct ProviderRefusal {
  std::string code;
  std::optional<long> aadsts;
  std::string description;
  std::string error;
  friend bool operator==(const ProviderRefusal&, const ProviderRefusal&) = default;
};

// `code` in lower case when it is a plain word (ASCII letters, digits, '_', '-' and '.', at most
// 64), else empty: a code shaped like anything else (a query, a token) is not shown.
[[nodiscard]] std::string plainErrorCode(std::string_view code);
// What the provider said, fit to be shown: the description's first line without control
// characters, every run of 20 or more token characters (letters, digits, "-._~+/=%") but a GUID
// replaced by "…" (a code, a token or a secret the answer echoed), at most 200 characters.
[[nodiscard]] std::string shownDescription(std::string_view description);
// The provider's own words for a refusal the program has no sentence of its own for: its code
// and what it said ("some_code: The text."), or what of them there is.
[[nodiscard]] std::string providerSaid(const ProviderRefusal& refusal);

// The refusal in a token endpoint's JSON answer (`error`, `error_description`, Microsoft's
// `error_codes`; the AADSTS number read from the description when there is no list). None when the
// body is no such answer.
[[nodiscard]] std::optional<ProviderRefusal> readTokenRefusal(const std::string& body);
// The refusal in a redirect's query (`error`, `error_description`); none without `error`.
[[nodiscard]] std::optional<ProviderRefusal> readCallbackRefusal(const std::string& callbackAddress);
// The number after "AADSTS" in a text, when there is one.
[[nodiscard]] std::optional<long> aadstsNumber(std::string_view text);

// What the program says about a refusal, and how it is mended. `mendedBySignInConf`: the remedy is
// a change to sign-in.conf, which the program reads only at its start, so trying again before a
// restart can only fail the same way (the sheet offers the file's folder instead). It is chosen
// with the sentence, never read from its words.
struct RefusalText {
  std::string sentence;
  bool mendedBySignInConf = false;
  friend bool operator==(const RefusalText&, const RefusalText&) = default;
};

// The sentence for a refusal of Google's authorize or token endpoint (the Gmail sign-in).
[[nodiscard]] RefusalText googleRefusalText(const ProviderRefusal& refusal);
// The sentence for a refusal of the Microsoft identity platform, other than consent that an
// administrator must give (`needsAdminConsent`) and the user's own cancel.
[[nodiscard]] RefusalText microsoftRefusalText(const ProviderRefusal& refusal);
// Whether a token endpoint's refusal is the service's own passing trouble, which trying again
// may get past: a 5xx or 429 answer, server_error or temporarily_unavailable.
[[nodiscard]] bool passingRefusal(long httpStatus, const ProviderRefusal& refusal);
// Whether the refusal asks for consent only an administrator can give (AADSTS65001, 90094,
// consent_required).
[[nodiscard]] bool needsAdminConsent(const ProviderRefusal& refusal);
// The sentence for a Gmail profile answer other than 200 and other than a missing scope; none
// for one that says nothing more than that the answer could not be used. `reasons`: the
// `reason` members of Google's error body, `status` its `error.status`.
[[nodiscard]] std::optional<RefusalText> gmailProfileRefusalText(long httpStatus, const std::vector<std::string>& reasons,
                                                                 const std::string& status);

// Where the Microsoft app registration takes the redirect address Velmorant signs in with: the
// portal's box refuses an http address on 127.0.0.1, and takes http://localhost, whose port Entra
// disregards (https://learn.microsoft.com/en-us/entra/identity-platform/reply-url, "Localhost
// exceptions"). The README's step says the same.
inline constexpr const char* kMicrosoftRedirectStep =
    "In the app registration, under Authentication, choose Add a platform, Mobile and desktop applications, and "
    "enter http://localhost/oauth2redirect under Custom redirect URIs (step 3 of \u201cConnecting a Microsoft "
    "account\u201d in Velmorant's README).";

// The Google Desktop client's secret is missing: where it goes.
inline constexpr const char* kGoogleSecretMissingText =
    "Velmorant has no client secret for its Google client. A Google client of type Desktop app needs both "
    "its client id and its client secret: copy the secret shown next to the client id in the Google Cloud "
    "console into client_secret under [google] in sign-in.conf (\u201cConnecting a Gmail account\u201d in "
    "Velmorant's README), then restart Velmorant.";
// Google's client was deleted: restored in the console within 30 days, or replaced.
inline constexpr const char* kGoogleDeletedClientText =
    "Google says Velmorant's client was deleted. In the Google Cloud console (Google Auth Platform, Clients) a "
    "deleted client can be restored within 30 days of its deletion; restore it, then try again. After that, create "
    "a client of type Desktop app, put its id and secret in sign-in.conf under [google], and restart Velmorant.";
// Google refused a refresh for its client (unauthorized_client): the refresh token was made for
// another client than the one sign-in.conf names now, as after a change of client_id. Signing in
// again with the client now configured mends it.
inline constexpr const char* kGoogleRefreshOtherClientText =
    "Google won't renew a sign-in made with another client. Sign in again.";
// That refusal, mended in sign-in.conf.
[[nodiscard]] RefusalText googleSecretMissing();

// A sign-in that failed for a reason that is neither the connection nor the provider's refusal.
[[nodiscard]] std::string unfinishedText(ProviderKind kind);

// The page the browser shows after the redirect: that the sign-in goes on, or what went wrong
// (`sentence`, the same words the program shows).
[[nodiscard]] std::string loopbackPage(const std::optional<std::string>& sentence);

}  // namespace velmorant::signin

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
// The code of a refusal as the provider wrote it, with its AADSTS number ("some_code, AADSTS50058"),
// or what of them there is; empty for none.
[[nodiscard]] std::string providerCode(const ProviderRefusal& refusal);
// What the provider said of a refusal, fit to be shown (`shownDescription`), without the AADSTS
// number it starts with and without its closing full stop; empty for nothing.
[[nodiscard]] std::string providerWords(const ProviderRefusal& refusal);
// A refusal the program has no sentence of its own for: "<who> refused <what> (<code>)." and, when
// it said more, "<who> said: “<words>.”", the code short enough for the first sentence to be a
// status line of its own.
[[nodiscard]] std::string refusedWithItsWords(std::string_view who, std::string_view what,
                                              const ProviderRefusal& refusal);
// Where a refusal's first sentence ends (its ". "), which a status line shows alone; every
// refusal's is at most this long.
inline constexpr std::size_t kStatusLineLength = 80;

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
// The token endpoint's own state, read from an answer that is not a token before its refusal is:
// it asks to wait (429), it is out of service (a 5xx, or the codes server_error and
// temporarily_unavailable, RFC 6749 4.1.2.1), or neither (a refusal, or an answer that can't be
// used).
enum class TokenServiceState { working, busy, throttled };
[[nodiscard]] TokenServiceState tokenServiceState(long httpStatus, const std::optional<ProviderRefusal>& refusal);
// The sentence for a sign-in whose code exchange met a service that is busy or asks to wait:
// the service's state, never the client's set-up. `state` is not `working`.
[[nodiscard]] RefusalText serviceStateText(ProviderKind kind, TokenServiceState state);
// "Google's sign-in service", "Microsoft's sign-in service", "The sign-in service".
[[nodiscard]] std::string signInServiceName(ProviderKind kind);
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
// A stored account whose kind has no client id on this computer (sign-in.conf lost it after the
// sign-in): no token request is sent, and the account says where the id goes.
[[nodiscard]] RefusalText missingClientId(ProviderKind kind);

// Microsoft asks for consent again at a refresh (AADSTS65001, consent_required): "Send an
// interactive authorization request for this user and resource"
// (https://learn.microsoft.com/en-us/entra/identity-platform/reference-error-codes). The user
// gives it in the sign-in, and a personal account has no administrator; where the organization
// needs one, the sign-in itself says so.
inline constexpr const char* kMicrosoftConsentAgainText =
    "Microsoft asks for your consent to Velmorant again. Sign in again to give it.";
// A claims challenge that can't be read: no token can meet it silently, and a sign-in meets what
// the organization asks for.
inline constexpr const char* kMicrosoftNewSignInText =
    "Microsoft asked for a new sign-in to this account. Sign in again.";
// What the browser's page says when the user declined on the provider's page.
inline constexpr const char* kSignInCancelledText = "The sign-in was cancelled.";

// A sign-in that failed for a reason that is neither the connection nor the provider's refusal.
[[nodiscard]] std::string unfinishedText(ProviderKind kind);

// The page the browser shows after the redirect: that the sign-in goes on, or what went wrong
// (`sentence`, the same words the program shows).
[[nodiscard]] std::string loopbackPage(const std::optional<std::string>& sentence);

}  // namespace velmorant::signin

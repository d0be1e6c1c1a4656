// The OAuth 2.0 endpoints of Google's and of Microsoft's identity platform for an installed
// application, as far as the program uses them. Google: the authorize address (PKCE with S256,
// a loopback redirect), the token address (code exchange and refresh) and the revocation
// address. Microsoft (v2.0 under a tenant path): authorize and token, with an ID token and
// refresh tokens that rotate. Both check what the services check: the client id, the redirect
// given at authorize time against the one at exchange, the verifier against the challenge, a
// code used once, refresh tokens they issued and did not revoke.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmorant/testing/https_server.hpp"

namespace velmorant::testing {

// How the registered client and the user behave, from the mailbox file's "identity" object:
//   {"client_secret": "...",            Google: the Desktop client's secret (the default is one)
//    "single_tenant": true,             Microsoft: registered for its own directory only
//    "admin_consent": true,             Microsoft: users may not consent; an administrator must
//    "login_name": "m.e@contoso.example",  Microsoft: the user principal name (ID token)
//    "gmail_api": "disabled" | "no_gmail",  Gmail: the project without the API, an account without Gmail
//    "unassigned": true,                Microsoft: the application lets in only users assigned to it,
//                                       and this one is not (AADSTS50105 through the redirect)
//    "declines": true}                  the user answers No on the consent page (access_denied through
//                                       the redirect)
struct IdentityOptions {
  std::string client_secret = "GOCSPX-velmorant-test-secret";
  bool single_tenant = false;
  bool admin_consent = false;
  std::string login_name;  // empty: the mailbox's address
  std::string gmail_api;   // empty: enabled
  bool unassigned = false;
  bool declines = false;
};
[[nodiscard]] IdentityOptions identity_options(const nlohmann::json& box);

// The directory the Microsoft service's accounts and its single-tenant application belong to.
inline constexpr const char* kTestTenantId = "9188040d-6c67-4c5b-b112-36a304b66dad";
inline constexpr const char* kTestTenantDomain = "contoso.example";
// The redirect address the Microsoft application is registered with, as the portal's Redirect URI
// box takes it for a desktop app (any port matches it); the box refuses an http address on
// 127.0.0.1 (https://learn.microsoft.com/en-us/entra/identity-platform/reply-url).
inline constexpr const char* kRegisteredRedirect = "http://localhost/oauth2redirect";

// Google's answer to a Gmail profile request in a project without the Gmail API or for an account
// without Gmail (`what`: "disabled", "no_gmail"): the status and the error body.
[[nodiscard]] std::pair<int, std::string> gmail_profile_refusal(const std::string& what);

// `text` percent-encoded for a query or a form: every byte but letters, digits and "-._~".
[[nodiscard]] std::string percent_encode(const std::string& text);
// `text` as application/x-www-form-urlencoded writes it: a space is "+", every other byte but
// letters, digits and "-._~" percent-encoded.
[[nodiscard]] std::string form_encode(const std::string& text);

class IdentityService {
 public:
  enum class Flavour { google, microsoft };
  // `scope`: a scope the authorize request must ask for.
  IdentityService(Flavour flavour, std::string client_id, std::string scope, IdentityOptions options = {},
                  std::string address = "me@example.org");
  ~IdentityService();
  IdentityService(const IdentityService&) = delete;
  IdentityService& operator=(const IdentityService&) = delete;

  [[nodiscard]] std::string base() const { return server_.base_url(); }
  [[nodiscard]] const std::string& ca_file() const { return server_.ca_file(); }

  // Whether `token` is a live access token of this service.
  [[nodiscard]] bool accepts(const std::string& token) const;
  // Every access token issued so far stops working (as when they expire).
  void expire_access_tokens();
  // Every grant is withdrawn: access and refresh tokens stop working (as when the user removes
  // the application's access in their account).
  void revoke_everything();
  // The registered client stops taking the program's token requests, tokens and grants kept:
  // Google's Desktop client gets a new secret (the old one is refused), Microsoft's registration
  // no longer allows public client flows.
  void rotate_client() { client_rotated_ = true; }
  // The next code exchange is carried out (the code used, the tokens issued), then its connection
  // is closed before any byte of the answer, as a network that loses the answer does.
  void lose_next_exchange() { lose_exchange_ = true; }
  // How the token address answers from now on (the code exchange and the refresh alike, or only
  // the refresh when `how` ends with the word "refresh"):
  //   normal     as the service does;
  //   busy       503, the service's own trouble;
  //   close      the connection closed before any byte of an answer, as a network in the way that
  //              lets nothing through to the service does;
  //   reclient   (Google) a refresh is refused 401 unauthorized_client: its token was made for
  //              another client of the project than the one the program now sends;
  //   hold       no answer yet: each request waits until another word is given (at most two
  //              minutes), then is answered by it, as over a slow network;
  //   throttle [SECONDS]
  //              429 Too Many Requests, with "Retry-After: SECONDS" when given;
  //   consent    (Microsoft) a refresh is refused 400 invalid_grant AADSTS65001, consent_required:
  //              the user must consent again; the next code exchange (a sign-in) gives it, and the
  //              token address answers normally again.
  // False for a word it does not know (or reclient on Microsoft's, consent on Google's).
  bool set_token_answer(const std::string& how);
  // Whether a `lose` command's needle names this service's token address.
  [[nodiscard]] static bool token_needle(const std::string& needle) {
    return needle == "/token" || needle.ends_with("/oauth2/v2.0/token");
  }

  [[nodiscard]] const IdentityOptions& options() const { return options_; }
  // Whether an administrator approved the application (the admin-consent endpoint).
  [[nodiscard]] bool admin_consented() const { return admin_consented_.load(); }
  [[nodiscard]] int exchanges() const { return exchanges_.load(); }
  // Refresh requests received, refused or not.
  [[nodiscard]] int refreshes() const { return refreshes_.load(); }
  [[nodiscard]] std::vector<std::string> revoked() const;

 private:
  struct Grant {
    std::string challenge;
    std::string redirect;
    std::string scope;
  };
  void authorize(const httplib::Request& req, httplib::Response& res);
  void token(const httplib::Request& req, httplib::Response& res);
  void admin_consent(const httplib::Request& req, httplib::Response& res);
  // The refusal of a request through `tenant` by the application's registration, if any.
  [[nodiscard]] std::optional<std::pair<std::string, std::string>> tenant_refusal(const std::string& tenant) const;
  std::string issue(const std::string& prefix);

  const Flavour flavour_;
  const std::string client_id_;
  const std::string scope_;
  const IdentityOptions options_;
  const std::string address_;
  std::atomic<bool> admin_consented_{false};
  std::atomic<bool> client_rotated_{false};
  std::atomic<bool> lose_exchange_{false};
  enum class TokenAnswer { normal, busy, close, reclient, hold, throttle, consent };
  std::atomic<TokenAnswer> token_answer_{TokenAnswer::normal};
  std::atomic<bool> token_refresh_only_{false};
  std::atomic<int> retry_after_{-1};  // throttle: the Retry-After, none when negative
  std::mutex hold_mutex_;
  std::condition_variable held_;
  HttpsServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, Grant> codes_;
  std::set<std::string> refresh_tokens_;
  std::set<std::string> access_tokens_;
  std::vector<std::string> revoked_;
  std::atomic<int> exchanges_{0};
  std::atomic<int> refreshes_{0};
  int serial_ = 0;
};

}  // namespace velmorant::testing

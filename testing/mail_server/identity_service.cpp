#include "identity_service.hpp"

#include <openssl/sha.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "velmorant/sanitize/base64.hpp"

namespace velmorant::testing {
namespace {

using nlohmann::json;

void answer(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(), "application/json");
}

void refuse(httplib::Response& res, int status, const std::string& error, const std::string& description) {
  answer(res, status, json{{"error", error}, {"error_description", description}});
}

// The S256 challenge of a verifier (RFC 7636): base64url of its SHA-256, without padding.
std::string challenge_of(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64::encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest),
                        base64::Alphabet::url_safe, false);
}

bool verifier_shape(const std::string& v) {
  if (v.size() < 43 || v.size() > 128) return false;
  for (const char c : v) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~';
    if (!ok) return false;
  }
  return true;
}

// The scopes of a Microsoft token: those asked for, less the ones that only shape the sign-in.
std::string resource_scopes(const std::string& asked) {
  std::string out;
  std::size_t at = 0;
  while (at <= asked.size()) {
    const auto space = asked.find(' ', at);
    const std::string scope = asked.substr(at, space == std::string::npos ? std::string::npos : space - at);
    if (!scope.empty() && scope != "offline_access" && scope != "openid" && scope != "profile")
      out += (out.empty() ? "" : " ") + scope;
    if (space == std::string::npos) break;
    at = space + 1;
  }
  return out;
}

std::string base64url(const std::string& text) { return base64::encode(text, base64::Alphabet::url_safe, false); }

// Entra's error answer: the code, "AADSTS<number>: <text>" with its trace lines, and the list of
// numbers (https://learn.microsoft.com/en-us/entra/identity-platform/reference-error-codes).
json entra_error(const std::string& error, int number, const std::string& text) {
  return json{{"error", error},
              {"error_description", "AADSTS" + std::to_string(number) + ": " + text +
                                        "\r\nTrace ID: 0f8fad5b-d9cb-469f-a165-70867728950e\r\nCorrelation ID: "
                                        "7c9e6679-7425-40de-944b-e07fc1f90ae7\r\nTimestamp: 2026-12-28 12:00:00Z"},
              {"error_codes", {number}},
              {"timestamp", "2026-12-28 12:00:00Z"},
              {"trace_id", "0f8fad5b-d9cb-469f-a165-70867728950e"},
              {"correlation_id", "7c9e6679-7425-40de-944b-e07fc1f90ae7"},
              {"error_uri", "https://login.microsoftonline.com/error?code=" + std::to_string(number)}};
}

// The tenant segment of a Microsoft request's path ("/{tenant}/oauth2/v2.0/...").
std::string tenant_of(const std::string& path) {
  const auto end = path.find('/', 1);
  return end == std::string::npos ? std::string() : path.substr(1, end - 1);
}

// A redirect address without its port, as Entra compares localhost redirects
// (https://learn.microsoft.com/en-us/entra/identity-platform/reply-url#localhost-exceptions).
std::string without_port(const std::string& redirect) {
  for (const std::string loopback : {"http://localhost", "http://127.0.0.1"}) {
    if (!redirect.starts_with(loopback + ":")) continue;
    const auto path = redirect.find('/', loopback.size());
    return loopback + (path == std::string::npos ? std::string() : redirect.substr(path));
  }
  return redirect;
}

// Entra's answer to a redirect address the application did not register: its error page, since
// no address of that request can be trusted with the answer
// (https://learn.microsoft.com/en-us/entra/identity-platform/reference-error-codes, AADSTS50011).
json unregistered_redirect(const std::string& redirect, const std::string& client_id) {
  return entra_error("invalid_request", 50011,
                     "The redirect URI '" + redirect +
                         "' specified in the request does not match the redirect URIs configured for the "
                         "application '" + client_id + "'. Make sure the redirect URI sent in the request matches "
                         "one added to your application in the Azure portal.");
}

}  // namespace

IdentityOptions identity_options(const json& box) {
  IdentityOptions out;
  const auto it = box.find("identity");
  if (it == box.end() || !it->is_object()) return out;
  out.client_secret = it->value("client_secret", out.client_secret);
  out.single_tenant = it->value("single_tenant", false);
  out.admin_consent = it->value("admin_consent", false);
  out.login_name = it->value("login_name", std::string());
  out.gmail_api = it->value("gmail_api", std::string());
  out.unassigned = it->value("unassigned", false);
  out.declines = it->value("declines", false);
  return out;
}

// https://developers.google.com/gmail/api/guides/handle-errors and the answers Google gives:
// a project that has not enabled the Gmail API gets 403 "accessNotConfigured" with the
// SERVICE_DISABLED detail; an account without Gmail gets 400 "failedPrecondition".
std::pair<int, std::string> gmail_profile_refusal(const std::string& what) {
  if (what == "no_gmail") {
    return {400, json{{"error",
                       {{"code", 400},
                        {"message", "Mail service not enabled"},
                        {"errors", {{{"message", "Mail service not enabled"}, {"domain", "global"},
                                     {"reason", "failedPrecondition"}}}},
                        {"status", "FAILED_PRECONDITION"}}}}
                     .dump()};
  }
  const std::string message =
      "Gmail API has not been used in project 123456789012 before or it is disabled. Enable it by visiting "
      "https://console.developers.google.com/apis/api/gmail.googleapis.com/overview?project=123456789012 then "
      "retry.";
  return {403, json{{"error",
                     {{"code", 403},
                      {"message", message},
                      {"errors", {{{"message", message}, {"domain", "usageLimits"}, {"reason", "accessNotConfigured"},
                                   {"extendedHelp", "https://console.developers.google.com"}}}},
                      {"status", "PERMISSION_DENIED"},
                      {"details",
                       {{{"@type", "type.googleapis.com/google.rpc.ErrorInfo"},
                         {"reason", "SERVICE_DISABLED"},
                         {"domain", "googleapis.com"},
                         {"metadata", {{"service", "gmail.googleapis.com"}, {"consumer", "projects/123456789012"}}}}}}}}}
                   .dump()};
}

std::string percent_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 15];
    }
  }
  return out;
}

std::string form_encode(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  while (at <= text.size()) {
    const auto space = text.find(' ', at);
    out += percent_encode(text.substr(at, space == std::string::npos ? std::string::npos : space - at));
    if (space == std::string::npos) break;
    out += '+';
    at = space + 1;
  }
  return out;
}

bool IdentityService::set_token_answer(const std::string& how) {
  std::istringstream words(how);
  std::string word;
  words >> word;
  TokenAnswer next = TokenAnswer::normal;
  if (word == "normal") next = TokenAnswer::normal;
  else if (word == "busy") next = TokenAnswer::busy;
  else if (word == "close") next = TokenAnswer::close;
  else if (word == "hold") next = TokenAnswer::hold;
  else if (word == "throttle") next = TokenAnswer::throttle;
  else if (word == "reclient" && flavour_ == Flavour::google) next = TokenAnswer::reclient;
  else if (word == "consent" && flavour_ == Flavour::microsoft) next = TokenAnswer::consent;
  else return false;
  int seconds = -1;
  bool refresh_only = false;
  for (std::string more; words >> more;) {
    if (more == "refresh") {
      refresh_only = true;
    } else if (next == TokenAnswer::throttle && seconds < 0 && !more.empty() && more.size() <= 6 &&
               more.find_first_not_of("0123456789") == std::string::npos) {
      seconds = std::stoi(more);
    } else {
      return false;
    }
  }
  {
    std::lock_guard lock(hold_mutex_);
    retry_after_ = seconds;
    token_refresh_only_ = refresh_only;
    token_answer_ = next;
  }
  held_.notify_all();
  return true;
}

IdentityService::IdentityService(Flavour flavour, std::string client_id, std::string scope, IdentityOptions options,
                                 std::string address)
    : flavour_(flavour),
      client_id_(std::move(client_id)),
      scope_(std::move(scope)),
      options_(std::move(options)),
      address_(std::move(address)) {
  auto& r = server_.routes();
  r.set_tcp_nodelay(true);
  const auto on_authorize = [this](const httplib::Request& req, httplib::Response& res) { authorize(req, res); };
  const auto on_token = [this](const httplib::Request& req, httplib::Response& res) { token(req, res); };
  if (flavour_ == Flavour::google) {
    r.Get("/o/oauth2/v2/auth", on_authorize);
    r.Post("/token", on_token);
    r.Post("/revoke", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string token = req.get_param_value("token");
      std::lock_guard lock(mutex_);
      revoked_.push_back(token);
      const bool known = refresh_tokens_.erase(token) + access_tokens_.erase(token) > 0;
      if (!known) return refuse(res, 400, "invalid_token", "Token expired or revoked");
      answer(res, 200, json::object());
    });
  } else {
    // Any tenant segment: common, organizations, consumers or a tenant id.
    r.Get(R"(/[A-Za-z0-9.-]+/oauth2/v2\.0/authorize)", on_authorize);
    r.Post(R"(/[A-Za-z0-9.-]+/oauth2/v2\.0/token)", on_token);
    r.Get(R"(/[A-Za-z0-9.-]+/v2\.0/adminconsent)",
          [this](const httplib::Request& req, httplib::Response& res) { admin_consent(req, res); });
  }
  server_.start();
}

std::optional<std::pair<std::string, std::string>> IdentityService::tenant_refusal(const std::string& tenant) const {
  if (flavour_ != Flavour::microsoft) return std::nullopt;
  const bool ours = tenant == kTestTenantId || tenant == kTestTenantDomain;
  if (options_.single_tenant && (tenant == "common" || tenant == "organizations" || tenant == "consumers")) {
    return std::pair{std::string("invalid_request"),
                     entra_error("invalid_request", 50194,
                                 "Application '" + client_id_ +
                                     "'(Velmorant test) is not configured as a multi-tenant application. Usage of "
                                     "the /common endpoint is not supported for such applications created after "
                                     "'10/15/2018'. Use a tenant-specific endpoint or configure the application to "
                                     "be multi-tenant.")
                         .dump()};
  }
  if (!ours && tenant != "common" && tenant != "organizations" && tenant != "consumers") {
    return std::pair{std::string("unauthorized_client"),
                     entra_error("unauthorized_client", 700016,
                                 "Application with identifier '" + client_id_ + "' was not found in the directory '" +
                                     tenant +
                                     "'. This can happen if the application has not been installed by the "
                                     "administrator of the tenant or consented to by any user in the tenant.")
                         .dump()};
  }
  return std::nullopt;
}

void IdentityService::authorize(const httplib::Request& req, httplib::Response& res) {
  const auto get = [&](const char* name) { return req.get_param_value(name); };
  // https://developers.google.com/identity/protocols/oauth2/native-app ("Error 401: invalid_client")
  // and https://learn.microsoft.com/en-us/entra/identity-platform/reference-error-codes
  // (AADSTS700016): an unknown client is refused on the sign-in page; nothing is redirected, since
  // no redirect address of that client can be trusted.
  if (get("client_id") != client_id_) {
    if (flavour_ == Flavour::microsoft)
      return answer(res, 400, entra_error("unauthorized_client", 700016,
                                          "Application with identifier '" + get("client_id") +
                                              "' was not found in the directory."));
    return refuse(res, 401, "invalid_client", "The OAuth client was not found.");
  }
  const std::string redirect = get("redirect_uri");
  if (flavour_ == Flavour::google) {
    // https://developers.google.com/identity/protocols/oauth2/native-app ("Loopback IP address"):
    // a Desktop client's redirect goes to the loopback address over plain http, any port.
    if (!redirect.starts_with("http://127.0.0.1:") || redirect.find('#') != std::string::npos)
      return refuse(res, 400, "redirect_uri_mismatch", "The redirect URI is not a loopback address.");
  } else if (without_port(redirect) != kRegisteredRedirect) {
    // Only the registered address, its localhost port disregarded: an http address on 127.0.0.1
    // (which the portal's box does not take), [::1] (not supported) or another path is refused
    // (https://learn.microsoft.com/en-us/entra/identity-platform/reply-url).
    return answer(res, 400, unregistered_redirect(redirect, client_id_));
  }
  if (get("response_type") != "code") return refuse(res, 400, "unsupported_response_type", "Only code is supported.");
  if (get("code_challenge_method") != "S256" || get("code_challenge").size() != 43)
    return refuse(res, 400, "invalid_request", "A code challenge with S256 is required.");
  if (get("scope").find(scope_) == std::string::npos)
    return refuse(res, 400, "invalid_scope", "The scope asked for is not the mail scope.");
  // https://learn.microsoft.com/en-us/entra/identity-platform/v2-oauth2-auth-code-flow ("Error
  // response"): once the client and its redirect are known, a refusal goes back to the redirect with
  // error and error_description, form-encoded as its example is
  // ("error_description=the+user+canceled+the+authentication": a space is "+").
  if (flavour_ == Flavour::microsoft) {
    const auto back = [&](const std::string& error, const std::string& description) {
      res.set_redirect(redirect + "?error=" + form_encode(error) + "&error_description=" + form_encode(description) +
                       "&state=" + form_encode(get("state")));
    };
    if (const auto refused = tenant_refusal(tenant_of(req.path))) {
      const json body = json::parse(refused->second);
      return back(refused->first, body.at("error_description").get<std::string>());
    }
    // https://learn.microsoft.com/en-us/entra/identity-platform/v2-admin-consent: where users may
    // not consent, the sign-in stops until an administrator approved the application.
    // https://learn.microsoft.com/en-us/entra/identity-platform/reference-error-codes (AADSTS50105,
    // EntitlementGrantsNotFound: the signed-in user isn't assigned to a role for the app): an
    // application that requires assignment refuses everyone else at the sign-in, through the
    // redirect, with access_denied.
    if (options_.unassigned)
      return back("access_denied",
                  "AADSTS50105: Your administrator has configured the application Velmorant test ('" + client_id_ +
                      "') to block users unless they are specifically granted ('assigned') access to the "
                      "application. The signed in user '" + address_ + "' is blocked because they are not a direct "
                      "member of a group with access, nor had access directly assigned by an administrator. Please "
                      "contact your administrator to assign access to this application.\r\nTrace ID: "
                      "0f8fad5b-d9cb-469f-a165-70867728950e\r\nCorrelation ID: 7c9e6679-7425-40de-944b-e07fc1f90ae7");
    // https://learn.microsoft.com/en-us/entra/identity-platform/reference-error-codes (AADSTS65004,
    // ConsentDeclined: the user declined to consent to access the app): a "No" on the consent page.
    if (options_.declines)
      return back("access_denied",
                  "AADSTS65004: User declined to consent to access the app.\r\nTrace ID: "
                  "0f8fad5b-d9cb-469f-a165-70867728950e\r\nCorrelation ID: 7c9e6679-7425-40de-944b-e07fc1f90ae7");
    if (options_.admin_consent && !admin_consented_.load())
      return back("consent_required",
                  "AADSTS65001: The user or administrator has not consented to use the application with ID '" +
                      client_id_ + "' named 'Velmorant test'. Send an interactive authorization request for this "
                      "user and resource.");
  }
  // https://developers.google.com/identity/protocols/oauth2/native-app ("Handle the OAuth 2.0
  // server response"): a user who doesn't approve the request is sent back with
  // error=access_denied (and, RFC 6749 4.1.2.1, the request's state).
  if (flavour_ == Flavour::google && options_.declines)
    return res.set_redirect(redirect + "?error=access_denied&state=" + percent_encode(get("state")));
  std::lock_guard lock(mutex_);
  const std::string code = (flavour_ == Flavour::google ? "4/code-" : "M.code-") + std::to_string(++serial_);
  codes_[code] = Grant{get("code_challenge"), redirect, get("scope")};
  std::string location = redirect + "?code=" + percent_encode(code) + "&state=" + percent_encode(get("state"));
  if (flavour_ == Flavour::google) location += "&scope=" + percent_encode(scope_);
  res.set_redirect(location);
}

void IdentityService::token(const httplib::Request& req, httplib::Response& res) {
  const auto get = [&](const char* name) { return req.get_param_value(name); };
  const bool refresh = get("grant_type") == "refresh_token";
  // Every refresh asked for counts, the refused ones too.
  if (refresh) ++refreshes_;
  // The scripted answer, unless it is for refreshes only and this is a code exchange.
  const auto scripted = [&] { return refresh || !token_refresh_only_.load() ? token_answer_.load() : TokenAnswer::normal; };
  if (scripted() == TokenAnswer::hold) {
    std::unique_lock lock(hold_mutex_);
    held_.wait_for(lock, std::chrono::minutes(2), [this] { return token_answer_.load() != TokenAnswer::hold; });
  }
  switch (scripted()) {
    case TokenAnswer::normal:
    case TokenAnswer::hold: break;
    // https://www.rfc-editor.org/rfc/rfc6585#section-4: 429 Too Many Requests, "MAY include a
    // Retry-After header indicating how long to wait"; Entra's token endpoint throttles so, with
    // "Retry-After: 60" (https://learn.microsoft.com/en-us/entra/msal/dotnet/advanced/client-and-server-throttling).
    case TokenAnswer::throttle:
      res.status = 429;
      if (const int wait = retry_after_.load(); wait >= 0) res.set_header("Retry-After", std::to_string(wait));
      return res.set_content("Too Many Requests", "text/plain");
    // https://learn.microsoft.com/en-us/entra/identity-platform/reference-error-codes, AADSTS65001
    // (DelegationDoesNotExist): "The user or administrator hasn't consented to use the application
    // ... Send an interactive authorization request for this user and resource", with the
    // suberror consent_required (https://learn.microsoft.com/en-us/dotnet/api/microsoft.identity.client.uirequiredexceptionclassification:
    // "User consent is missing, or has been revoked. Issue can be resolved by user consenting
    // during the interactive authentication flow").
    case TokenAnswer::consent:
      if (refresh) {
        json body = entra_error("invalid_grant", 65001,
                                "The user or administrator has not consented to use the application with ID '" +
                                    client_id_ + "' named 'Velmorant test'. Send an interactive authorization "
                                                 "request for this user and resource.");
        body["suberror"] = "consent_required";
        return answer(res, 400, body);
      }
      break;
    // The service's own trouble: RFC 6749 section 5.2 gives the JSON error body to the refusals
    // it names, and leaves a server's failure to HTTP's 5xx; Entra answers a token request it
    // cannot serve now with 503 temporarily_unavailable
    // (https://learn.microsoft.com/en-us/entra/identity-platform/v2-oauth2-auth-code-flow, "Error
    // codes for token endpoint errors": "The server is temporarily too busy").
    case TokenAnswer::busy:
      if (flavour_ == Flavour::microsoft)
        return refuse(res, 503, "temporarily_unavailable", "The server is temporarily too busy to handle the request.");
      res.status = 503;
      return res.set_content("<html><body>Service Unavailable</body></html>", "text/html");
    // Nothing of the service answers: the connection is closed before any byte.
    case TokenAnswer::close: return close_before_answer(req);
    // A refresh token is linked to the client it was made for; another client of the same project
    // is refused 401 unauthorized_client "Unauthorized" (public reports against Google's client
    // libraries: github.com/googleapis/google-api-dotnet-client/issues/2802 and
    // github.com/googleapis/google-api-dotnet-client/issues/1486).
    case TokenAnswer::reclient:
      if (get("grant_type") == "refresh_token") return refuse(res, 401, "unauthorized_client", "Unauthorized");
      break;
  }
  if (flavour_ == Flavour::google) {
    // https://developers.google.com/identity/protocols/oauth2/native-app: the token request of a
    // Desktop client carries client_id and client_secret, PKCE or not. Google answers a missing
    // secret with 400 invalid_request "client_secret is missing." and a wrong one with 401
    // invalid_client "Unauthorized"; an unknown client with 401 invalid_client.
    if (get("client_id") != client_id_) return refuse(res, 401, "invalid_client", "The OAuth client was not found.");
    if (!options_.client_secret.empty()) {
      // A rotated client has a new secret: the one the program has is wrong from then on.
      const std::string secret = client_rotated_ ? options_.client_secret + "-rotated" : options_.client_secret;
      if (!req.has_param("client_secret")) return refuse(res, 400, "invalid_request", "client_secret is missing.");
      if (get("client_secret") != secret) return refuse(res, 401, "invalid_client", "Unauthorized");
    }
  } else {
    // A public client: Entra refuses a secret it never issued
    // (https://learn.microsoft.com/en-us/entra/identity-platform/reference-error-codes, AADSTS7000215).
    if (get("client_id") != client_id_)
      return answer(res, 400, entra_error("unauthorized_client", 700016,
                                          "Application with identifier '" + get("client_id") +
                                              "' was not found in the directory."));
    if (!get("client_secret").empty())
      return answer(res, 401, entra_error("invalid_client", 7000215, "Invalid client secret provided."));
    // A registration that no longer allows public client flows wants a credential the program
    // does not have (reference-error-codes, AADSTS7000218).
    if (client_rotated_)
      return answer(res, 401, entra_error("invalid_client", 7000218,
                                          "The request body must contain the following parameter: 'client_assertion' "
                                          "or 'client_secret'."));
    if (const auto refused = tenant_refusal(tenant_of(req.path))) {
      res.status = 400;
      res.set_header("Cache-Control", "no-store");
      return res.set_content(refused->second, "application/json");
    }
  }
  std::lock_guard lock(mutex_);
  const bool microsoft = flavour_ == Flavour::microsoft;
  const auto tokens = [&](bool with_refresh, const std::string& asked) {
    json out{{"access_token", issue(microsoft ? "EwB." : "ya29.")}, {"expires_in", 3599}, {"token_type", "Bearer"}};
    out["scope"] = microsoft ? resource_scopes(asked) : scope_;
    access_tokens_.insert(out["access_token"].get<std::string>());
    if (with_refresh) {
      const std::string refresh = issue(microsoft ? "M.refresh-" : "1//refresh-");
      refresh_tokens_.insert(refresh);
      out["refresh_token"] = refresh;
    }
    if (microsoft) {
      const json claims{{"aud", client_id_},
                        {"iss", base() + "/9188040d-6c67-4c5b-b112-36a304b66dad/v2.0"},
                        {"oid", "00000000-0000-0000-66f3-3332eca7ea81"},
                        {"tid", "9188040d-6c67-4c5b-b112-36a304b66dad"},
                        {"preferred_username", options_.login_name.empty() ? address_ : options_.login_name},
                        {"name", "Morgan Example"}};
      out["id_token"] = base64url(R"({"alg":"none","typ":"JWT"})") + "." + base64url(claims.dump()) + ".";
    }
    answer(res, 200, out);
  };
  const auto bad_grant = [&](const std::string& text) {
    if (microsoft)
      return answer(res, 400, json{{"error", "invalid_grant"}, {"error_description", "AADSTS70000: " + text},
                                   {"error_codes", {70000}}});
    refuse(res, 400, "invalid_grant", text);
  };
  const std::string grant = get("grant_type");
  if (grant == "authorization_code") {
    ++exchanges_;
    const auto it = codes_.find(get("code"));
    if (it == codes_.end()) return bad_grant("Malformed auth code.");
    const Grant g = it->second;
    codes_.erase(it);  // a code is good for one exchange, right or wrong
    if (g.redirect != get("redirect_uri")) return refuse(res, 400, "redirect_uri_mismatch", "Bad Request");
    if (!verifier_shape(get("code_verifier")) || challenge_of(get("code_verifier")) != g.challenge)
      return bad_grant("The code verifier does not match the code challenge.");
    tokens(true, g.scope);
    // A sign-in is where the user consents again.
    TokenAnswer asked = TokenAnswer::consent;
    (void)token_answer_.compare_exchange_strong(asked, TokenAnswer::normal);
    // The code is spent and the tokens are issued whether or not the answer arrives: a second
    // exchange of the same code is refused, and the service may revoke what the first one issued
    // (https://www.rfc-editor.org/rfc/rfc6749#section-4.1.2; Entra's
    // https://learn.microsoft.com/en-us/entra/identity-platform/reference-error-codes, AADSTS54005
    // "OAuth2 Authorization code was already redeemed").
    if (lose_exchange_.exchange(false)) close_before_answer(req);
    return;
  }
  if (grant == "refresh_token") {
    if (!refresh_tokens_.contains(get("refresh_token"))) return bad_grant("Token has been expired or revoked.");
    if (microsoft && get("scope").find("offline_access") == std::string::npos)
      return bad_grant("The refresh asks for no offline access.");
    // Microsoft hands out a new refresh token with every refresh and the old one stops working.
    if (microsoft) refresh_tokens_.erase(get("refresh_token"));
    return tokens(microsoft, get("scope"));
  }
  refuse(res, 400, "unsupported_grant_type", "Invalid grant_type.");
}

// https://learn.microsoft.com/en-us/entra/identity-platform/v2-admin-consent: the administrator
// approves the application for the directory; the answer goes to a redirect address the
// application registered (a loopback one matches whatever its port), with admin_consent=True and
// the tenant. An address that is not absolute (a "{port}" placeholder) is refused with AADSTS90102.
void IdentityService::admin_consent(const httplib::Request& req, httplib::Response& res) {
  const auto get = [&](const char* name) { return req.get_param_value(name); };
  const std::string tenant = tenant_of(req.path);
  if (tenant == "common" || tenant == "consumers")
    return answer(res, 400, entra_error("invalid_request", 90099,
                                        "The application must be approved in a directory: use organizations or the "
                                        "directory's id."));
  if (get("client_id") != client_id_)
    return answer(res, 400, entra_error("unauthorized_client", 700016,
                                        "Application with identifier '" + get("client_id") +
                                            "' was not found in the directory."));
  const std::string redirect = get("redirect_uri");
  if (redirect.find('{') != std::string::npos || redirect.find('}') != std::string::npos ||
      !redirect.starts_with("http"))
    return answer(res, 400, entra_error("invalid_request", 90102, "'redirect_uri' value must be a valid absolute URI."));
  if (without_port(redirect) != kRegisteredRedirect) return answer(res, 400, unregistered_redirect(redirect, client_id_));
  if (!get("scope").ends_with("/.default"))
    return answer(res, 400, entra_error("invalid_scope", 70011, "The provided value for the input parameter 'scope' is not valid."));
  admin_consented_ = true;
  res.set_redirect(redirect + "?admin_consent=True&tenant=" + percent_encode(kTestTenantId) +
                   "&scope=" + percent_encode(get("scope")) +
                   (req.has_param("state") ? "&state=" + percent_encode(get("state")) : std::string()));
}

IdentityService::~IdentityService() { server_.stop(); }

std::string IdentityService::issue(const std::string& prefix) {
  unsigned char bytes[12];
  const std::string seed = prefix + std::to_string(++serial_) + "-" + base();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(seed.data()), seed.size(), digest);
  std::copy(digest, digest + sizeof bytes, bytes);
  return prefix + std::to_string(serial_) + "." +
         base64::encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes), base64::Alphabet::url_safe,
                        false);
}

bool IdentityService::accepts(const std::string& token) const {
  std::lock_guard lock(mutex_);
  return access_tokens_.contains(token);
}

void IdentityService::expire_access_tokens() {
  std::lock_guard lock(mutex_);
  access_tokens_.clear();
}

void IdentityService::revoke_everything() {
  std::lock_guard lock(mutex_);
  access_tokens_.clear();
  refresh_tokens_.clear();
}

std::vector<std::string> IdentityService::revoked() const {
  std::lock_guard lock(mutex_);
  return revoked_;
}

}  // namespace velmorant::testing

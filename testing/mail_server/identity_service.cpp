#include "identity_service.hpp"

#include <openssl/sha.h>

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

}  // namespace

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

IdentityService::IdentityService(Flavour flavour, std::string client_id, std::string scope)
    : flavour_(flavour), client_id_(std::move(client_id)), scope_(std::move(scope)) {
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
  }
  server_.start();
}

void IdentityService::authorize(const httplib::Request& req, httplib::Response& res) {
  const auto get = [&](const char* name) { return req.get_param_value(name); };
  if (get("client_id") != client_id_) return refuse(res, 400, "invalid_client", "The client was not found.");
  const std::string redirect = get("redirect_uri");
  // An installed application's redirect goes to the loopback address over plain http.
  if (!redirect.starts_with("http://127.0.0.1:") || redirect.find('#') != std::string::npos)
    return refuse(res, 400, "redirect_uri_mismatch", "The redirect URI is not a loopback address.");
  if (get("response_type") != "code") return refuse(res, 400, "unsupported_response_type", "Only code is supported.");
  if (get("code_challenge_method") != "S256" || get("code_challenge").size() != 43)
    return refuse(res, 400, "invalid_request", "A code challenge with S256 is required.");
  if (get("scope").find(scope_) == std::string::npos)
    return refuse(res, 400, "invalid_scope", "The scope asked for is not the mail scope.");
  std::lock_guard lock(mutex_);
  const std::string code = (flavour_ == Flavour::google ? "4/code-" : "M.code-") + std::to_string(++serial_);
  codes_[code] = Grant{get("code_challenge"), redirect, get("scope")};
  std::string location = redirect + "?code=" + percent_encode(code) + "&state=" + percent_encode(get("state"));
  if (flavour_ == Flavour::google) location += "&scope=" + percent_encode(scope_);
  res.set_redirect(location);
}

void IdentityService::token(const httplib::Request& req, httplib::Response& res) {
  const auto get = [&](const char* name) { return req.get_param_value(name); };
  if (get("client_id") != client_id_) return refuse(res, 400, "invalid_client", "The client was not found.");
  if (!get("client_secret").empty()) return refuse(res, 401, "invalid_client", "This client has no secret.");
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
                        {"preferred_username", "me@example.org"},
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
    return tokens(true, g.scope);
  }
  if (grant == "refresh_token") {
    ++refreshes_;
    if (!refresh_tokens_.contains(get("refresh_token"))) return bad_grant("Token has been expired or revoked.");
    if (microsoft && get("scope").find("offline_access") == std::string::npos)
      return bad_grant("The refresh asks for no offline access.");
    // Microsoft hands out a new refresh token with every refresh and the old one stops working.
    if (microsoft) refresh_tokens_.erase(get("refresh_token"));
    return tokens(microsoft, get("scope"));
  }
  refuse(res, 400, "unsupported_grant_type", "Invalid grant_type.");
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

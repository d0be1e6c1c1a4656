#include "google_identity.hpp"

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

}  // namespace

GoogleIdentity::GoogleIdentity(std::string client_id, std::string scope)
    : client_id_(std::move(client_id)), scope_(std::move(scope)) {
  auto& r = server_.routes();
  r.set_tcp_nodelay(true);
  r.Get("/o/oauth2/v2/auth", [this](const httplib::Request& req, httplib::Response& res) {
    const auto get = [&](const char* name) { return req.get_param_value(name); };
    if (get("client_id") != client_id_) return refuse(res, 401, "invalid_client", "The OAuth client was not found.");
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
    const std::string code = "4/code-" + std::to_string(++serial_);
    codes_[code] = Grant{get("code_challenge"), redirect};
    res.set_redirect(redirect + "?state=" + percent_encode(get("state")) + "&code=" + percent_encode(code) +
                     "&scope=" + percent_encode(scope_));
  });
  r.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
    const auto get = [&](const char* name) { return req.get_param_value(name); };
    if (get("client_id") != client_id_) return refuse(res, 401, "invalid_client", "The OAuth client was not found.");
    if (!get("client_secret").empty()) return refuse(res, 401, "invalid_client", "This client has no secret.");
    std::lock_guard lock(mutex_);
    const auto tokens = [&](bool with_refresh) {
      json out{{"access_token", issue("ya29.")}, {"expires_in", 3599}, {"scope", scope_}, {"token_type", "Bearer"}};
      access_tokens_.insert(out["access_token"].get<std::string>());
      if (with_refresh) {
        const std::string refresh = issue("1//refresh-");
        refresh_tokens_.insert(refresh);
        out["refresh_token"] = refresh;
      }
      answer(res, 200, out);
    };
    const std::string grant = get("grant_type");
    if (grant == "authorization_code") {
      ++exchanges_;
      const auto it = codes_.find(get("code"));
      if (it == codes_.end()) return refuse(res, 400, "invalid_grant", "Malformed auth code.");
      const Grant g = it->second;
      codes_.erase(it);  // a code is good for one exchange, right or wrong
      if (g.redirect != get("redirect_uri")) return refuse(res, 400, "redirect_uri_mismatch", "Bad Request");
      if (!verifier_shape(get("code_verifier")) || challenge_of(get("code_verifier")) != g.challenge)
        return refuse(res, 400, "invalid_grant", "Missing code verifier.");
      return tokens(true);
    }
    if (grant == "refresh_token") {
      ++refreshes_;
      if (!refresh_tokens_.contains(get("refresh_token")))
        return refuse(res, 400, "invalid_grant", "Token has been expired or revoked.");
      return tokens(false);
    }
    refuse(res, 400, "unsupported_grant_type", "Invalid grant_type.");
  });
  r.Post("/revoke", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string token = req.get_param_value("token");
    std::lock_guard lock(mutex_);
    revoked_.push_back(token);
    const bool known = refresh_tokens_.erase(token) + access_tokens_.erase(token) > 0;
    if (!known) return refuse(res, 400, "invalid_token", "Token expired or revoked");
    answer(res, 200, json::object());
  });
  server_.start();
}

GoogleIdentity::~GoogleIdentity() { server_.stop(); }

std::string GoogleIdentity::issue(const std::string& prefix) {
  unsigned char bytes[12];
  const std::string seed = prefix + std::to_string(++serial_) + "-" + base();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(seed.data()), seed.size(), digest);
  std::copy(digest, digest + sizeof bytes, bytes);
  return prefix + std::to_string(serial_) + "." +
         base64::encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes), base64::Alphabet::url_safe,
                        false);
}

bool GoogleIdentity::accepts(const std::string& token) const {
  std::lock_guard lock(mutex_);
  return access_tokens_.contains(token);
}

void GoogleIdentity::expire_access_tokens() {
  std::lock_guard lock(mutex_);
  access_tokens_.clear();
}

void GoogleIdentity::revoke_everything() {
  std::lock_guard lock(mutex_);
  access_tokens_.clear();
  refresh_tokens_.clear();
}

std::vector<std::string> GoogleIdentity::revoked() const {
  std::lock_guard lock(mutex_);
  return revoked_;
}

}  // namespace velmorant::testing

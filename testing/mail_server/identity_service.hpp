// The OAuth 2.0 endpoints of Google's and of Microsoft's identity platform for an installed
// application, as far as the program uses them. Google: the authorize address (PKCE with S256,
// a loopback redirect), the token address (code exchange and refresh) and the revocation
// address. Microsoft (v2.0 under a tenant path): authorize and token, with an ID token and
// refresh tokens that rotate. Both check what the services check: the client id, the redirect
// given at authorize time against the one at exchange, the verifier against the challenge, a
// code used once, refresh tokens they issued and did not revoke.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "velmorant/testing/https_server.hpp"

namespace velmorant::testing {

// `text` percent-encoded for a query or a form: every byte but letters, digits and "-._~".
[[nodiscard]] std::string percent_encode(const std::string& text);

class IdentityService {
 public:
  enum class Flavour { google, microsoft };
  // `scope`: a scope the authorize request must ask for.
  IdentityService(Flavour flavour, std::string client_id, std::string scope);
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

  [[nodiscard]] int exchanges() const { return exchanges_.load(); }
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
  std::string issue(const std::string& prefix);

  const Flavour flavour_;
  const std::string client_id_;
  const std::string scope_;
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

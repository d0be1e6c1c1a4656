// Google's OAuth 2.0 endpoints for an installed application, as far as the program uses them:
// the authorize address (PKCE with S256 only, a loopback redirect), the token address (code
// exchange and refresh) and the revocation address. It checks what the service checks: the
// client id, the redirect given at authorize time against the one at exchange, the verifier
// against the challenge, a code used once, refresh tokens it issued and did not revoke.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "velmorant/testing/https_server.hpp"

namespace velmorant::testing {

class GoogleIdentity {
 public:
  GoogleIdentity(std::string client_id, std::string scope);
  ~GoogleIdentity();
  GoogleIdentity(const GoogleIdentity&) = delete;
  GoogleIdentity& operator=(const GoogleIdentity&) = delete;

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
  };
  std::string issue(const std::string& prefix);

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

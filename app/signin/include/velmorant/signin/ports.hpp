// The three ports through which the sign-in reaches the platform, the store key, and the errors
// a sign-in can end with.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velmorant/net/http.hpp"
#include "velmorant/signin/core_types.hpp"
#include "velmorant/signin/refusals.hpp"

namespace velmorant::signin {

// The kind's case name, a colon, then the provider account: "gmail:person@example.com".
[[nodiscard]] std::string storeKey(ProviderKind kind, std::string_view providerAccount);

// A refresh-token store's failure: the platform's status code and its description, and what it
// means for the user: no keyring answers (none runs, or it does not work), or it is locked.
struct StoreError {
  enum class Kind { unavailable, locked };
  int status = 0;
  std::string message;
  Kind kind = Kind::unavailable;
  friend bool operator==(const StoreError& a, const StoreError& b) { return a.status == b.status && a.kind == b.kind; }
};

// What a sign-in (or a step of one) can end with other than an account.
struct SignInError {
  enum class Kind {
    // Shown to the user by the coordinator.
    consentRequired,  // text: the administrator-consent address (may be empty)
    refused,          // text: the message; mendedBySignInConf as its `RefusalText` says
    accessMissing,    // text: the message
    canceled,
    notSetUp,  // the provider has no client id on this computer: nothing was opened or sent
    // The OAuth exchange.
    provider,  // text: the provider's error code
    stateMismatch,
    noCode,
    badResponse,
    noRefreshToken,
    // Passed through from a port or the Microsoft client.
    store,          // no keyring answers; text: the store's description; status: its code
    keyringLocked,  // the keyring is locked; text and status as for `store`
    transport,  // text: the transport's description
    microsoft,  // text: the Microsoft client's message
  };
  Kind kind = Kind::badResponse;
  std::string text;
  int status = 0;
  bool mendedBySignInConf = false;  // refused: only a change to sign-in.conf (and a restart) mends it
  friend bool operator==(const SignInError&, const SignInError&) = default;

  static SignInError of(Kind kind, std::string text = {}) { return {kind, std::move(text), 0, false}; }
  static SignInError refused(RefusalText refusal) {
    return {Kind::refused, std::move(refusal.sentence), 0, refusal.mendedBySignInConf};
  }
  // For logs: never holds a token, code or verifier.
  [[nodiscard]] std::string description() const;
};

[[nodiscard]] SignInError fromStore(const StoreError& error);

// The README section on the keyring that keeps sign-ins, as the texts name it.
inline constexpr const char* kKeyringReadmeSection = "Where your sign-ins are kept";
// The account's state when the keyring does not give its refresh token: it is locked, or none
// answers; what to do, and the README section that says more.
[[nodiscard]] std::string keyringReadText(const StoreError& error);
[[nodiscard]] SignInError fromTransport(const net::TransportError& error);

// One refresh token per store key. Synchronous; any thread.
class RefreshTokenStore {
 public:
  virtual ~RefreshTokenStore() = default;
  // The token, or nothing when no item exists.
  [[nodiscard]] virtual std::expected<std::optional<std::string>, StoreError> read(const std::string& key) = 0;
  // Creates the item or replaces its value.
  [[nodiscard]] virtual std::expected<void, StoreError> write(const std::string& key, const std::string& token) = 0;
  // Deleting a key that has no item succeeds.
  [[nodiscard]] virtual std::expected<void, StoreError> remove(const std::string& key) = 0;
};

// One sign-in's wait for the browser's redirect: the listener is open from its making until the
// callback came, the wait was cancelled or the object is destroyed.
class AuthorizationWait {
 public:
  virtual ~AuthorizationWait() = default;
  // The redirect address the listener answers, used byte for byte in the authorize address and the
  // code exchange.
  [[nodiscard]] virtual const std::string& redirectUri() const = 0;
  // Opens `url` in the browser and waits for the redirect; gives the full address it came to.
  [[nodiscard]] virtual std::expected<std::string, SignInError> authorize(const std::string& url) = 0;
  // What the browser's page says after the redirect: given the address it came to, the sentence
  // of what went wrong, or none when the sign-in goes on. Called on the thread of `authorize`.
  using Answer = std::function<std::optional<std::string>(const std::string& callbackAddress)>;
  virtual void setAnswer(Answer answer) { (void)answer; }
};

class OAuthWebSession {
 public:
  virtual ~OAuthWebSession() = default;
  // Opens a listener for a redirect shaped like `redirectUri` ("http://127.0.0.1:{port}/path").
  [[nodiscard]] virtual std::expected<std::unique_ptr<AuthorizationWait>, SignInError> open(
      const std::string& redirectUri) = 0;
  // Ends every wait now open as canceled (the user's Cancel); any thread.
  virtual void cancel() {}
  // Opens the page of the wait now open in the browser again (the user closed its tab); false
  // when no wait has opened a page. Any thread.
  virtual bool openAgain() { return false; }
};

// The two requests OAuth needs. Every HTTP answer is a result; only a request without an answer
// fails.
class OAuthHttp {
 public:
  virtual ~OAuthHttp() = default;
  [[nodiscard]] virtual std::expected<net::Response, net::TransportError> postForm(
      const std::string& url, const net::FormFields& fields, net::Cancellation* cancellation = nullptr) = 0;
  [[nodiscard]] virtual std::expected<net::Response, net::TransportError> getAuthorized(const std::string& url,
                                                                                        const std::string& token) = 0;
};

// The ports and the log a sign-in client works with.
class LogPort;
struct SignInPorts {
  std::shared_ptr<OAuthWebSession> session;
  std::shared_ptr<OAuthHttp> http;
  std::shared_ptr<RefreshTokenStore> store;
  std::shared_ptr<LogPort> log;
};

// The port over app/net.
class CurlOAuthHttp final : public OAuthHttp {
 public:
  explicit CurlOAuthHttp(net::Settings settings = {}) : settings_(std::move(settings)) {}
  std::expected<net::Response, net::TransportError> postForm(const std::string& url, const net::FormFields& fields,
                                                             net::Cancellation* cancellation) override;
  std::expected<net::Response, net::TransportError> getAuthorized(const std::string& url,
                                                                  const std::string& token) override;

 private:
  net::Settings settings_;
};

}  // namespace velmorant::signin
